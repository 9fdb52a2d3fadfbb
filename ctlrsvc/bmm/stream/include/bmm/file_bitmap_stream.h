// A bitmap stream backed by a file.
#ifndef BMM_FILE_BITMAP_STREAM_H_
#define BMM_FILE_BITMAP_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "bmm/bmm_stream_export.h"
#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

class BMM_STREAM_API FileBitmapStream : public IBitmapStream {
 public:
  enum class Mode {
    kRead,   // an existing file, read only
    kWrite,  // created or truncated, read and write
    kUpdate  // an existing file, read and write
  };

  // Opens `path`. On failure returns an empty pointer and, when `error` is given, stores a text
  // naming the path and the system's reason ("cannot open 'x.bmm': No such file or directory").
  static std::shared_ptr<FileBitmapStream> Open(const std::string& path, Mode mode,
                                                std::string* error = nullptr);

  ~FileBitmapStream() override;
  FileBitmapStream(const FileBitmapStream&) = delete;
  FileBitmapStream& operator=(const FileBitmapStream&) = delete;

  std::int32_t getSize() override;
  bool seek(std::int32_t offset) override;
  std::int32_t read(void* buffer, std::int32_t count) override;
  std::int32_t write(const void* buffer, std::int32_t count) override;

  // False once a read or write has failed for a reason other than the end of the file.
  bool good() const { return good_; }
  // Text of the last failure, empty while good().
  const std::string& lastError() const { return lastError_; }

 private:
  FileBitmapStream(int fd, std::string path);
  int fd_;
  std::string path_;
  std::int64_t position_ = 0;
  bool good_ = true;
  std::string lastError_;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_FILE_BITMAP_STREAM_H_
