/// @file
/// A bitmap stream backed by a file.
#ifndef BMM_FILE_BITMAP_STREAM_H_
#define BMM_FILE_BITMAP_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "bmm/bmm_stream_export.h"
#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

/// A stream over a regular file (library bmm::stream), read and written in place at the
/// stream's position: nothing of the file is held in memory.
///
/// The object owns the file descriptor and closes it when the last pointer to it goes. One
/// object is used by one thread at a time (the position is shared by every call); distinct
/// objects may be used at once, also over the same file for reading. A failed read or write is
/// noted (good(), lastError()) and shows as a short count, which the library reports; nothing
/// is thrown.
class BMM_STREAM_API FileBitmapStream : public IBitmapStream {
 public:
  /// How a file is opened.
  enum class Mode {
    kRead,   ///< An existing file, read only (a write stores nothing).
    kWrite,  ///< Created or truncated, read and write.
    kUpdate  ///< An existing file, read and write.
  };

  /// Opens the regular file `path` positioned at 0. On failure (no such file, no permission, a
  /// directory or another kind of file) returns an empty pointer and, when `error` is given,
  /// stores a text naming the path and the system's reason ("cannot open 'x.bmm': No such file
  /// or directory"); `error` is left alone on success.
  static std::shared_ptr<FileBitmapStream> Open(const std::string& path, Mode mode,
                                                std::string* error = nullptr);

  /// Closes the file.
  ~FileBitmapStream() override;
  FileBitmapStream(const FileBitmapStream&) = delete;
  FileBitmapStream& operator=(const FileBitmapStream&) = delete;

  /// The file's size in bytes as the system gives it now, capped at 0x7FFFFFFF; 0 when the
  /// system cannot say.
  std::int32_t getSize() override;
  /// Moves the position to `offset`, which may lie beyond the end; false for a negative offset,
  /// which leaves the position as it was.
  bool seek(std::int32_t offset) override;
  /// Reads up to `count` bytes at the position into `buffer` (retrying interrupted and partial
  /// reads), advances the position by as many and returns their number: fewer at the end of
  /// the file, and fewer on a system error, which also clears good().
  std::int32_t read(void* buffer, std::int32_t count) override;
  /// Writes `count` bytes from `buffer` at the position (retrying interrupted and partial
  /// writes), advances the position by as many and returns their number: fewer on a system
  /// error (a full disk, a file opened with kRead), 0 for a file that would pass 0x7FFFFFFF
  /// bytes; either clears good().
  std::int32_t write(const void* buffer, std::int32_t count) override;

  /// False once a read or write has failed for a reason other than the end of the file.
  bool good() const { return good_; }
  /// Text of the last failure ("cannot write 'x.bmm': No space left on device"), empty while
  /// good().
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
