// Conversions between picture rows and the buffer layouts of the bitmap types.
//
// Buffer layouts (what the library's writeData takes and readData delivers):
//   bilevel types: rows of width / 8 bytes, leftmost pixel in the most significant bit,
//                  1 = black;
//   gray:          one byte per pixel, rows of width bytes;
//   rgb:           R G B per pixel, rows of 3 x width bytes;
//   cmyk:          C M Y K per pixel (0 = no ink), rows of 4 x width bytes;
//   ycc:           a Y plane of width x height bytes, then a Cb plane and a Cr plane of
//                  A x B bytes each, A and B being half the width and height rounded up to a
//                  multiple of 8 (the tool fills the columns and rows beyond the half with 128).
// The layouts fix only where the samples go; what they mean is the tool's choice, stated here:
// YCC is full-range BT.601 (the JPEG/JFIF matrix), Cb and Cr are the average of each 2 x 2
// block; CMYK from RGB takes K = 255 - max(R, G, B) and C, M, Y from what remains (no ink
// limit, no colour profile), and back R = (255 - C)(255 - K) / 255.
#ifndef BMMTOOL_CONVERT_H_
#define BMMTOOL_CONVERT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "layouts.h"

namespace bmmtool {

struct EncodeOptions {
  int threshold = -1;  // >= 0: gray or luminance below it is black, for bilevel types
};

// The chroma row that YCC scanline `line` of a page `height` lines high carries, or -1 (the
// scanline layout of the band writer and reader: row j on line 2j, the planes' rounding rows on
// the second lines of the last pairs).
std::int32_t YccChromaRow(std::int32_t line, std::int32_t height);

// Turns picture rows into the scanlines of a page of `type`, width x height: the picture at the
// top left, white beyond it. A scanline is a row of the type's buffer layout; for ycc it is the
// band writer's: a luminance row, then a Cb and a Cr row. Reads the picture rows as the
// scanlines are asked for and holds no more than two rows. Throws, naming the pixel, where a
// sample does not fit the type.
class ScanlineMaker {
 public:
  ScanlineMaker(ImageReader& reader, const TypeInfo& type, std::int32_t width, std::int32_t height,
                const EncodeOptions& options, std::string name);
  std::int64_t lineBytes() const { return lineBytes_; }
  // The next scanline, lineBytes() bytes into `line`.
  void next(std::uint8_t* line);

 private:
  void rgbRow(std::int32_t y);
  void nextYcc(std::uint8_t* line);

  ImageReader& reader_;
  const TypeInfo& type_;
  EncodeOptions options_;
  std::string name_;
  std::int32_t width_, height_;
  bool ycc_ = false;
  std::int64_t lineBytes_ = 0;
  std::int32_t next_ = 0;
  std::vector<std::uint8_t> row_, rgb_, secondLuma_;
  std::vector<std::int64_t> cb_, cr_;
};

// Hands scanlines of a page of `type` (as ScanlineMaker makes them) to `writer` as rows of
// `stored` (NativeKind of the file format).
class RowEmitter {
 public:
  RowEmitter(const TypeInfo& type, std::int32_t width, PixelKind stored, ImageWriter& writer);
  void emit(const std::uint8_t* line);

 private:
  const TypeInfo& type_;
  std::int64_t width_;
  PixelKind stored_;
  ImageWriter& writer_;
  std::int32_t next_ = 0;
  std::vector<std::uint8_t> converted_, chroma_;
};

// Fills `page` (the type's buffer layout for width x height, already sized) from the picture.
// The picture may be smaller than the page: the rest is white. Throws, naming the pixel, where
// a sample does not fit the type (a gray value for a bilevel type, colour for gray).
void FillPage(ImageReader& reader, const TypeInfo& type, std::int32_t width, std::int32_t height,
              const EncodeOptions& options, std::uint8_t* page, const std::string& name);

// Hands the page to `writer` row by row, as rows of `stored` (NativeKind of the file format). A
// page without pixels gives the picture's header alone.
void EmitPage(const TypeInfo& type, std::int32_t width, std::int32_t height,
              const std::uint8_t* page, PixelKind stored, ImageWriter& writer);

// Row `y` of the page as RGB, for previews: 3 x width bytes into `rgb`.
void PageRowRgb(const TypeInfo& type, std::int32_t width, std::int32_t height,
                const std::uint8_t* page, std::int32_t y, std::uint8_t* rgb);

// One row of `width` pixels of `kind` as RGB: 3 x width bytes into `out`.
void ToRgb(PixelKind kind, const std::uint8_t* in, std::int32_t width, std::uint8_t* out);

// The luminance of an RGB pixel (the Y of the stated YCC conversion).
int Luma(const std::uint8_t* rgb);

// The stated colour conversions, for the demo's page and for tests.
void RgbToCmyk(const std::uint8_t* rgb, std::uint8_t* cmyk);
void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb);

}  // namespace bmmtool

#endif  // BMMTOOL_CONVERT_H_
