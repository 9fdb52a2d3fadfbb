// Picture files the tool reads and writes: PNG (through libpng), Netpbm (PBM, PGM, PPM, PAM)
// and standard Sun raster for bilevel pages. Pictures pass row by row, so a page is never held
// by the file layer; the caller keeps the one copy its conversion needs.
#ifndef BMMTOOL_IMAGE_IO_H_
#define BMMTOOL_IMAGE_IO_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bmmtool {

// How the samples of one row are held in memory:
//   kBilevel: packed bits, leftmost pixel in the most significant bit, 1 = black, (w + 7) / 8
//             bytes (the layout of the bilevel bitmap types and of raw PBM);
//   kGray:    one byte per pixel, 0 = black;
//   kRgb:     three bytes per pixel, R G B;
//   kCmyk:    four bytes per pixel, C M Y K, 0 = no ink.
enum class PixelKind { kBilevel, kGray, kRgb, kCmyk };

const char* KindName(PixelKind kind);
std::int64_t RowBytes(PixelKind kind, std::int64_t width);

struct ImageHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelKind kind = PixelKind::kGray;
};

// File formats, chosen by extension or by option.
enum class FileFormat { kPng, kPnm, kPbm, kPgm, kPpm, kPam, kSun };

// The format an output name asks for ("-" and unknown extensions give false).
bool FormatFromName(const std::string& name, FileFormat* format);
bool FormatFromOption(const std::string& text, FileFormat* format);

// A file or standard input ("-") read in order, with the first bytes available for a look
// before the reader is chosen.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  // Bytes in memory (fuzz targets, tests): `size` bytes at `data`, which must outlive the file.
  InputFile(const std::uint8_t* data, std::size_t size, std::string name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const { return name_; }
  // Up to `count` leading bytes, without consuming them.
  std::vector<std::uint8_t> peek(std::size_t count);
  // Reads up to `count` bytes; returns the number read (fewer only at the end of the file).
  std::size_t read(void* buffer, std::size_t count);
  // Reads exactly `count` bytes or throws "<name>: file ends early (<what>)".
  void readExactly(void* buffer, std::size_t count, const char* what);
  int getByte();  // EOF at the end
  // Bytes still to come where the input knows its size (a regular file, memory), else -1. A
  // header's dimensions are checked against it before anything is allocated for them.
  std::int64_t remaining();

 private:
  void learnSize();

  std::string name_;
  std::FILE* file_;
  bool owned_;
  std::int64_t size_ = -1;
  std::vector<std::uint8_t> pushback_;
  std::size_t pushbackAt_ = 0;
};

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  const ImageHeader& header() const { return header_; }
  // The next row, RowBytes(kind, width) bytes; throws when the file ends early or is damaged.
  virtual void readRow(std::uint8_t* row) = 0;

 protected:
  ImageHeader header_;
};

// Conversions of a PNG that the caller asks for; without them such a PNG is refused with a line
// that names the option, so nothing is converted unasked.
struct PictureOptions {
  bool depth8 = false;   // 16-bit samples scaled to 8 bits as libpng scales them (png_set_scale_16)
  bool flatten = false;  // an alpha channel put over white: v = (v a + 255 (255 - a)) / 255
};

// Opens a picture by its leading bytes: PNG, raw PBM/PGM/PPM, PAM, or a bilevel Sun raster.
std::unique_ptr<ImageReader> OpenImage(InputFile& input, const PictureOptions& options = {});

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // Takes rows of the header's kind, which must be one the format stores (NativeKind).
  virtual void writeRow(const std::uint8_t* row) = 0;
  virtual void finish() = 0;
};

// The kind a file format stores for a page of `kind`: the same where the format holds it,
// otherwise the nearest kind it holds without loss (bilevel as gray or RGB) or with the stated
// CMYK-to-RGB conversion; false where the format cannot hold the page (PBM and Sun raster
// hold bilevel pages only).
bool NativeKind(FileFormat format, PixelKind kind, PixelKind* stored);

// Writes to `file` (owned by the caller); `name` is used in messages.
std::unique_ptr<ImageWriter> CreateImageWriter(FileFormat format, const ImageHeader& header,
                                               std::FILE* file, const std::string& name);

}  // namespace bmmtool

#endif  // BMMTOOL_IMAGE_IO_H_
