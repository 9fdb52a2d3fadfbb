/*
 * Converts between picture rows and the page layouts of the bitmap types, in both directions.
 * ScanlineMaker pulls rows from an ImageReader and turns each into one scanline, with white where
 * the page extends past the picture; FillPage runs it over a whole page and sorts YCC scanlines
 * into their three planes. On the way back RowEmitter turns scanlines into rows for an
 * ImageWriter, and EmitPage does the same for a page in memory, through PageRowRgb when it is
 * planar YCC. ScanlineMaker and RowEmitter count their own lines and carry state from one line of
 * a YCC pair to the next, so they must be fed in order from the top.
 */
#include "convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace bmmtool {

namespace {

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The leftmost pixel is the highest bit of its byte, and a set bit means black: pixel 10 is bit 5
// of byte 1.
bool Bit(const std::uint8_t* row, std::int64_t x) { return row[x / 8] >> (7 - x % 8) & 1; }
// Can only turn pixels black, so the row has to be cleared to white first.
void SetBit(std::uint8_t* row, std::int64_t x) {
  row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// BT.601 full range in 16.16 fixed point. The luminance weights sum to 65536 and each chroma
// row of weights to 0, so a gray pixel gives Y = gray and Cb = Cr = 128 exactly.
int CbTerm(const std::uint8_t* p) { return -11059 * p[0] - 21709 * p[1] + 32768 * p[2]; }
int CrTerm(const std::uint8_t* p) { return 32768 * p[0] - 27439 * p[1] - 5329 * p[2]; }
// The average of four chroma terms, offset by 128 and rounded.
std::uint8_t Chroma(std::int64_t sum) {
  // The terms are scaled by 65536 and there are four of them, hence the shift by 18; the added 2 *
  // 65536 is half a unit, for rounding. The clamp matters at the extremes: four pure blue pixels
  // sum to 33423360, which comes out as 256 and must become 255.
  return Clamp(static_cast<int>((sum + (std::int64_t{128} * 4 + 2) * 65536) >> 18));
}

// Adding 32768 before each shift rounds to nearest. Sums can leave the byte range, as with y = 255
// and cr = 255, where red reaches 255 + 178 = 433 and is clamped to 255.
void YccToRgb(int y, int cb, int cr, std::uint8_t* rgb) {
  cb -= 128;
  cr -= 128;
  rgb[0] = Clamp(y + ((91881 * cr + 32768) >> 16));
  rgb[1] = Clamp(y + ((-22554 * cb - 46802 * cr + 32768) >> 16));
  rgb[2] = Clamp(y + ((116130 * cb + 32768) >> 16));
}

[[noreturn]] void Refuse(const std::string& name, const TypeInfo& type, PixelKind kind) {
  throw ToolError(name + ": a " + KindName(kind) + " picture does not fit type " + type.name +
                  " (" + type.title + ")");
}

}  // namespace

// BT.601 full range in 16.16 fixed point, as CbTerm and CrTerm.
int Luma(const std::uint8_t* p) {
  // With weights that sum to 65536 the result stays within 0 to 255, which lets callers narrow it
  // to a byte without clamping.
  return (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16;
}

// Writes exactly 3 * width bytes and leaves the rest of `out` alone; callers rely on this to keep
// white already laid down to the right of a narrower picture.
void ToRgb(PixelKind kind, const std::uint8_t* in, std::int32_t width, std::uint8_t* out) {
  for (std::int32_t x = 0; x < width; ++x) {
    std::uint8_t* o = out + 3 * x;
    switch (kind) {
      case PixelKind::kBilevel:
        o[0] = o[1] = o[2] = Bit(in, x) ? 0 : 255;
        break;
      case PixelKind::kGray:
        o[0] = o[1] = o[2] = in[x];
        break;
      case PixelKind::kRgb:
        std::memcpy(o, in + 3 * x, 3);
        break;
      case PixelKind::kCmyk:
        CmykToRgb(in + 4 * x, o);
        break;
    }
  }
}

// Moves the part common to all three inks into black, then scales the rest to what black leaves
// over. For (200, 100, 50), k is 55 and room 200, giving cyan 0, magenta 128 and yellow 191;
// CmykToRgb turns that back into (200, 100, 50).
void RgbToCmyk(const std::uint8_t* rgb, std::uint8_t* cmyk) {
  const int k = 255 - std::max({rgb[0], rgb[1], rgb[2]});
  cmyk[3] = static_cast<std::uint8_t>(k);
  // Pure black leaves room = 0, which the division below could not take.
  if (k == 255) {
    cmyk[0] = cmyk[1] = cmyk[2] = 0;
    return;
  }
  const int room = 255 - k;
  for (int i = 0; i < 3; ++i) cmyk[i] = Clamp(((room - rgb[i]) * 255 + room / 2) / room);
}

// Each channel is the light its own ink lets through times the light black lets through; 127
// rounds the division to nearest.
void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb) {
  for (int i = 0; i < 3; ++i) rgb[i] = Clamp(((255 - cmyk[i]) * (255 - cmyk[3]) + 127) / 255);
}

std::int32_t YccChromaRow(std::int32_t line, std::int32_t height) {
  const std::int64_t chromaHeight = ChromaExtent(height);
  if (line % 2 == 0) return line / 2 < chromaHeight ? line / 2 : -1;
  const std::int64_t row = line / 2 + chromaHeight - height / 2;
  return row >= (height + 1) / 2 && row < chromaHeight ? static_cast<std::int32_t>(row) : -1;
}

// The picture may be smaller than the page but not wider, since the buffers and scanlines are
// sized by the page width while the conversions run over the picture's width.
ScanlineMaker::ScanlineMaker(ImageReader& reader, const TypeInfo& type, std::int32_t width,
                             std::int32_t height, const EncodeOptions& options, std::string name)
    : reader_(reader),
      type_(type),
      options_(options),
      name_(std::move(name)),
      width_(width),
      height_(height) {
  const PixelKind in = reader.header().kind;
  // CMYK input is refused here, before a row is read; colour in a type that holds only gray or
  // black and white shows up pixel by pixel in next().
  if (in == PixelKind::kCmyk && type.kind != PixelKind::kCmyk) Refuse(name_, type, in);
  ycc_ = type.type == BitmapType::Ycc;
  lineBytes_ = RowBytes(type.kind, width);
  // Whole bytes only, so a bilevel page's width is expected to be a multiple of 8. PageRowRgb and
  // EmitPage use the same stride.
  if (type.kind == PixelKind::kBilevel) lineBytes_ = width / 8;
  if (ycc_) lineBytes_ = width + 2 * ChromaExtent(width);
  row_.resize(static_cast<std::size_t>(RowBytes(in, reader.header().width)));
  if (type.kind != in || type.kind == PixelKind::kGray || ycc_)
    rgb_.resize(static_cast<std::size_t>(3 * std::int64_t{width}));
  if (ycc_) {
    secondLuma_.resize(static_cast<std::size_t>(width));
    cb_.resize(static_cast<std::size_t>(ChromaExtent(width)));
    cr_.resize(cb_.size());
  }
}

// Picture row y as RGB across the page's width: white beyond the picture.
void ScanlineMaker::rgbRow(std::int32_t y) {
  std::fill(rgb_.begin(), rgb_.end(), 255);
  // Returns before touching the reader, which has no rows below the picture.
  if (y >= reader_.header().height) return;
  reader_.readRow(row_.data());
  ToRgb(reader_.header().kind, row_.data(), reader_.header().width, rgb_.data());
}

// A YCC scanline (see bitmap_band.h): the luminance row, then a Cb and a Cr row. The first line
// of each pair reads both picture rows and carries the pair's chroma row, the average of each
// 2 x 2 block; the second carries its luminance row kept from then, and 128 in the chroma bytes,
// which are either ignored or one of the planes' rounding rows, filled with 128.
void ScanlineMaker::nextYcc(std::uint8_t* out) {
  const std::int32_t y = next_++;
  const std::int64_t w = width_, a = ChromaExtent(w);
  std::uint8_t* luma = out;
  std::uint8_t* cb = out + w;
  std::uint8_t* cr = cb + a;
  std::memset(cb, 128, static_cast<std::size_t>(2 * a));
  // Needs the preceding even line to have been made already: that call read this row and left its
  // luminance in secondLuma_.
  if (y % 2 == 1) {
    std::memcpy(luma, secondLuma_.data(), secondLuma_.size());
    return;
  }
  std::fill(cb_.begin(), cb_.end(), 0);
  std::fill(cr_.begin(), cr_.end(), 0);
  const bool pair = y + 1 < height_;
  for (std::int32_t row = 0; row < (pair ? 2 : 1); ++row) {
    rgbRow(y + row);
    std::uint8_t* target = row == 0 ? luma : secondLuma_.data();
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb_[3 * x];
      target[x] = static_cast<std::uint8_t>(Luma(p));
      cb_[x / 2] += CbTerm(p);
      cr_[x / 2] += CrTerm(p);
    }
  }
  if (!pair) return;  // a last row without a partner keeps the neutral 128
  // Stops at whole 2 x 2 blocks. With width 5 the fifth column adds to cb_[2], but only entries 0
  // and 1 are written, so that column keeps the neutral 128.
  for (std::int64_t x = 0; x < w / 2; ++x) {
    cb[x] = Chroma(cb_[x]);
    cr[x] = Chroma(cr_[x]);
  }
}

// Makes the next scanline of the page; `out` must hold lineBytes_ bytes. It reads at most one
// picture row per call, except for YCC, where the first line of a pair reads two.
void ScanlineMaker::next(std::uint8_t* out) {
  if (lineBytes_ == 0) return;  // a page without columns: its picture's rows hold no bytes either
  if (ycc_) {
    nextYcc(out);
    return;
  }
  const ImageHeader& h = reader_.header();
  const PixelKind in = h.kind;
  const std::int64_t pictureWidth = h.width;
  const std::int32_t y = next_++;
  auto pixelAt = [&](std::int64_t x) {
    return " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  };
  // White: no bit set, 255 samples, no ink.
  std::memset(out, type_.kind == PixelKind::kGray || type_.kind == PixelKind::kRgb ? 255 : 0,
              static_cast<std::size_t>(lineBytes_));
  if (y >= h.height) return;
  switch (type_.kind) {
    case PixelKind::kBilevel:
      reader_.readRow(row_.data());
      if (in == PixelKind::kBilevel) {
        // Copies whole bytes, so bits in the last byte beyond the picture's columns arrive as the
        // reader gave them.
        std::memcpy(out, row_.data(), row_.size());
        return;
      }
      for (std::int64_t x = 0; x < pictureWidth; ++x) {
        const std::uint8_t* p = in == PixelKind::kGray ? &row_[x] : &row_[3 * x];
        // The kind is tested first because p points at a single sample for gray input, and p[1]
        // and p[2] would belong to later pixels or lie past the row.
        const bool gray = in == PixelKind::kGray || (p[0] == p[1] && p[1] == p[2]);
        const int value = gray ? p[0] : Luma(p);
        // A negative threshold means none was given, and then only exact 0 and 255 are accepted.
        // The comparison is strict: with 128, a value of 127 turns black and 128 stays white.
        if (options_.threshold >= 0) {
          if (value < options_.threshold) SetBit(out, x);
        } else if (!gray || (value != 0 && value != 255)) {
          throw ToolError(
              name_ + ": " +
              (gray ? "gray value " + std::to_string(value) : std::string("a colour pixel")) +
              pixelAt(x) + ": type " + type_.name +
              " holds black and white only; threshold it with --threshold N " +
              "(values below N become black) or convert it first");
        } else if (value == 0) {
          SetBit(out, x);
        }
      }
      return;
    case PixelKind::kGray:
      if (in == PixelKind::kGray) {
        // Read straight into the scanline; columns right of the picture keep the 255 set above.
        reader_.readRow(out);
        return;
      }
      reader_.readRow(row_.data());
      ToRgb(in, row_.data(), h.width, rgb_.data());
      for (std::int64_t x = 0; x < pictureWidth; ++x) {
        const std::uint8_t* p = &rgb_[3 * x];
        // Bilevel input cannot fail here, as ToRgb gives it three equal samples; only RGB pictures
        // can.
        if (p[0] != p[1] || p[1] != p[2])
          throw ToolError(name_ + ": a colour pixel" + pixelAt(x) +
                          ": type gray holds gray only (use rgb, ycc or cmyk)");
        out[x] = p[0];
      }
      return;
    case PixelKind::kCmyk:
      reader_.readRow(row_.data());
      if (in == PixelKind::kCmyk) {
        std::memcpy(out, row_.data(), row_.size());
        return;
      }
      ToRgb(in, row_.data(), h.width, rgb_.data());
      for (std::int64_t x = 0; x < pictureWidth; ++x) RgbToCmyk(&rgb_[3 * x], out + 4 * x);
      return;
    case PixelKind::kRgb:
      reader_.readRow(row_.data());
      ToRgb(in, row_.data(), h.width, out);
      return;
  }
}

// `page` must have room for the whole page: height scanlines, or for YCC the luminance plane
// followed by the Cb and Cr planes.
void FillPage(ImageReader& reader, const TypeInfo& type, std::int32_t width, std::int32_t height,
              const EncodeOptions& options, std::uint8_t* page, const std::string& name) {
  ScanlineMaker maker(reader, type, width, height, options, name);
  if (type.type != BitmapType::Ycc) {
    for (std::int32_t y = 0; y < height; ++y) maker.next(page + maker.lineBytes() * y);
    return;
  }
  // YCC: each scanline's luminance row and chroma row into their planes.
  const std::int64_t w = width, a = ChromaExtent(w), b = ChromaExtent(height);
  std::uint8_t* cbPlane = page + w * height;
  std::uint8_t* crPlane = cbPlane + a * b;
  // YccChromaRow need not reach every chroma row, for instance when a page is very low, so the
  // planes start out neutral.
  std::memset(cbPlane, 128, static_cast<std::size_t>(2 * a * b));
  std::vector<std::uint8_t> line(static_cast<std::size_t>(maker.lineBytes()));
  for (std::int32_t y = 0; y < height; ++y) {
    maker.next(line.data());
    std::memcpy(page + w * y, line.data(), static_cast<std::size_t>(w));
    const std::int32_t row = YccChromaRow(y, height);
    if (row < 0) continue;
    std::memcpy(cbPlane + a * row, line.data() + w, static_cast<std::size_t>(a));
    std::memcpy(crPlane + a * row, line.data() + w + a, static_cast<std::size_t>(a));
  }
}

// Keeps no state, so rows can be asked for in any order. In a YCC page two rows share a chroma
// row: rows 6 and 7 both use row 3.
void PageRowRgb(const TypeInfo& type, std::int32_t width, std::int32_t height,
                const std::uint8_t* page, std::int32_t y, std::uint8_t* rgb) {
  const std::int64_t w = width;
  switch (type.type) {
    case BitmapType::Ycc: {
      const std::int64_t a = ChromaExtent(w), b = ChromaExtent(height);
      const std::uint8_t* luma = page + w * y;
      const std::uint8_t* cb = page + w * height + a * (y / 2);
      const std::uint8_t* cr = cb + a * b;
      for (std::int64_t x = 0; x < w; ++x) YccToRgb(luma[x], cb[x / 2], cr[x / 2], rgb + 3 * x);
      return;
    }
    case BitmapType::Gray:
      ToRgb(PixelKind::kGray, page + w * y, width, rgb);
      return;
    case BitmapType::Rgb:
      std::memcpy(rgb, page + 3 * w * y, static_cast<std::size_t>(3 * w));
      return;
    case BitmapType::Cmyk:
      ToRgb(PixelKind::kCmyk, page + 4 * w * y, width, rgb);
      return;
    default:
      ToRgb(PixelKind::kBilevel, page + w / 8 * y, width, rgb);
      return;
  }
}

// The choice of buffer also chooses the path in emit(): converted_ stays empty when the page's
// rows can go out as they are.
RowEmitter::RowEmitter(const TypeInfo& type, std::int32_t width, PixelKind stored,
                       ImageWriter& writer)
    : type_(type), width_(width), stored_(stored), writer_(writer) {
  if (type.type == BitmapType::Ycc) {
    converted_.resize(static_cast<std::size_t>(3 * std::int64_t{width}));
    chroma_.resize(static_cast<std::size_t>(2 * ChromaExtent(width)));
  } else if (stored == PixelKind::kGray && type.kind == PixelKind::kBilevel)
    converted_.resize(static_cast<std::size_t>(width));
  else if (stored != type.kind)
    converted_.resize(static_cast<std::size_t>(3 * std::int64_t{width}));
}

void RowEmitter::emit(const std::uint8_t* line) {
  const std::int32_t y = next_++;
  if (type_.type == BitmapType::Ycc) {  // the first line of a pair carries the pair's chroma
    const std::int64_t a = ChromaExtent(width_);
    // Kept for the second line of the pair, whose own chroma bytes do not describe its pixels. The
    // Cb row comes first and the Cr row starts `a` bytes later.
    if (y % 2 == 0) std::memcpy(chroma_.data(), line + width_, chroma_.size());
    for (std::int64_t x = 0; x < width_; ++x)
      YccToRgb(line[x], chroma_[x / 2], chroma_[a + x / 2], &converted_[3 * x]);
    writer_.writeRow(converted_.data());
  } else if (converted_.empty()) {
    writer_.writeRow(line);
  } else if (stored_ == PixelKind::kGray) {  // a bilevel page as gray
    for (std::int64_t x = 0; x < width_; ++x) converted_[x] = Bit(line, x) ? 0 : 255;
    writer_.writeRow(converted_.data());
  } else {
    ToRgb(type_.kind, line, width_, converted_.data());
    writer_.writeRow(converted_.data());
  }
}

void EmitPage(const TypeInfo& type, std::int32_t width, std::int32_t height,
              const std::uint8_t* page, PixelKind stored, ImageWriter& writer) {
  const std::int64_t w = width;
  if (w == 0 || height == 0) {  // an empty picture: its header, no rows
    writer.finish();
    return;
  }
  // A YCC page in memory is planar, so it has no contiguous scanline to hand to RowEmitter;
  // PageRowRgb gathers each row from the three planes instead.
  if (type.type == BitmapType::Ycc) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(3 * w));
    for (std::int32_t y = 0; y < height; ++y) {
      PageRowRgb(type, width, height, page, y, rgb.data());
      writer.writeRow(rgb.data());
    }
  } else {
    const std::int64_t stride = type.kind == PixelKind::kBilevel ? w / 8 : RowBytes(type.kind, w);
    RowEmitter emitter(type, width, stored, writer);
    for (std::int32_t y = 0; y < height; ++y) emitter.emit(page + stride * y);
  }
  writer.finish();
}

}  // namespace bmmtool
