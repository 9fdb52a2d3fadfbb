// Picture files the tool reads and writes: PNG (through libpng), Netpbm (PBM, PGM, PPM, PAM,
// plain and raw, 8 and 16 bits) and Sun raster (depths 1, 8, 24 and 32, standard and
// byte-encoded). Pictures pass row by row, so a page is never held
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

// Conversions of a picture that the caller asks for; without them a picture that needs one is
// refused, so nothing is converted unasked.
struct PictureOptions {
  // 16-bit samples scaled to 8 bits: a PNG's as libpng scales them (png_set_scale_16), a Netpbm
  // file's as v x 255 / maxval rounded.
  bool depth8 = false;
  // Transparency (an alpha channel, a PNG's tRNS chunk) put over white:
  // v = (v a + 255 (255 - a)) / 255 rounded.
  bool flatten = false;
  // Which image of a Netpbm file holding several, counted from 0. Other formats hold one.
  std::int64_t image = 0;
  // The refusals name --flatten and --depth 8 (for a command that has them); otherwise they say
  // what to do to the file first.
  bool namesOptions = false;
};

// Opens a picture by its leading bytes: PNG, Netpbm (P1 to P7) or Sun raster.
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
// CMYK-to-RGB conversion; false where the format cannot hold the page (PBM holds bilevel pages
// only, PGM bilevel and gray).
bool NativeKind(FileFormat format, PixelKind kind, PixelKind* stored);

// Writes to `file` (owned by the caller); `name` is used in messages.
std::unique_ptr<ImageWriter> CreateImageWriter(FileFormat format, const ImageHeader& header,
                                               std::FILE* file, const std::string& name);

// For the first bytes of a file that fails as a bw stream: "" unless they begin a Sun raster
// picture in another form than the bw stream's (a standard, byte-encoded or RGB raster, a depth
// other than 1, a colour map, rows padded to 16 bits), and then a line saying which.
std::string ForeignSunRaster(const std::uint8_t* lead, std::size_t size);

}  // namespace bmmtool

#endif  // BMMTOOL_IMAGE_IO_H_
