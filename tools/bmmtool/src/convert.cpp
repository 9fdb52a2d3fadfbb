#include "convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace bmmtool {

namespace {

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

bool Bit(const std::uint8_t* row, std::int64_t x) { return row[x / 8] >> (7 - x % 8) & 1; }
void SetBit(std::uint8_t* row, std::int64_t x) {
  row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// BT.601 full range in 16.16 fixed point. The luminance weights sum to 65536 and each chroma
// row of weights to 0, so a gray pixel gives Y = gray and Cb = Cr = 128 exactly.
int CbTerm(const std::uint8_t* p) { return -11059 * p[0] - 21709 * p[1] + 32768 * p[2]; }
int CrTerm(const std::uint8_t* p) { return 32768 * p[0] - 27439 * p[1] - 5329 * p[2]; }
// The average of four chroma terms, offset by 128 and rounded.
std::uint8_t Chroma(std::int64_t sum) {
  return Clamp(static_cast<int>((sum + (std::int64_t{128} * 4 + 2) * 65536) >> 18));
}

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
  return (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16;
}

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

void RgbToCmyk(const std::uint8_t* rgb, std::uint8_t* cmyk) {
  const int k = 255 - std::max({rgb[0], rgb[1], rgb[2]});
  cmyk[3] = static_cast<std::uint8_t>(k);
  if (k == 255) {
    cmyk[0] = cmyk[1] = cmyk[2] = 0;
    return;
  }
  const int room = 255 - k;
  for (int i = 0; i < 3; ++i) cmyk[i] = Clamp(((room - rgb[i]) * 255 + room / 2) / room);
}

void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb) {
  for (int i = 0; i < 3; ++i) rgb[i] = Clamp(((255 - cmyk[i]) * (255 - cmyk[3]) + 127) / 255);
}

void FillPage(ImageReader& reader, const TypeInfo& type, std::int32_t width, std::int32_t height,
              const EncodeOptions& options, std::uint8_t* page, const std::string& name) {
  const ImageHeader& h = reader.header();
  const PixelKind in = h.kind;
  const std::int64_t w = width, pictureWidth = h.width;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(RowBytes(in, h.width)));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(3 * w));
  auto pixelAt = [&](std::int64_t x, std::int64_t y) {
    return " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  };

  switch (type.kind == PixelKind::kRgb && type.type == BitmapType::Ycc ? PixelKind::kRgb
                                                                       : type.kind) {
    case PixelKind::kBilevel: {
      if (in == PixelKind::kCmyk) Refuse(name, type, in);
      const std::int64_t stride = w / 8;
      std::memset(page, 0, static_cast<std::size_t>(stride * height));
      for (std::int32_t y = 0; y < h.height; ++y) {
        reader.readRow(row.data());
        std::uint8_t* out = page + stride * y;
        if (in == PixelKind::kBilevel) {
          std::memcpy(out, row.data(), row.size());
          continue;
        }
        for (std::int64_t x = 0; x < pictureWidth; ++x) {
          const std::uint8_t* p = in == PixelKind::kGray ? &row[x] : &row[3 * x];
          const bool gray = in == PixelKind::kGray || (p[0] == p[1] && p[1] == p[2]);
          const int value = gray ? p[0] : Luma(p);
          if (options.threshold >= 0) {
            if (value < options.threshold) SetBit(out, x);
          } else if (!gray || (value != 0 && value != 255)) {
            throw ToolError(
                name + ": " +
                (gray ? "gray value " + std::to_string(value) : std::string("a colour pixel")) +
                pixelAt(x, y) + ": type " + type.name +
                " holds black and white only; threshold it with --threshold N " +
                "(values below N become black) or convert it first");
          } else if (value == 0) {
            SetBit(out, x);
          }
        }
      }
      return;
    }
    case PixelKind::kGray: {
      if (in == PixelKind::kCmyk) Refuse(name, type, in);
      std::memset(page, 255, static_cast<std::size_t>(w * height));
      for (std::int32_t y = 0; y < h.height; ++y) {
        std::uint8_t* out = page + w * y;
        if (in == PixelKind::kGray) {
          reader.readRow(out);
          continue;
        }
        reader.readRow(row.data());
        ToRgb(in, row.data(), h.width, rgb.data());
        for (std::int64_t x = 0; x < pictureWidth; ++x) {
          const std::uint8_t* p = &rgb[3 * x];
          if (p[0] != p[1] || p[1] != p[2])
            throw ToolError(name + ": a colour pixel" + pixelAt(x, y) +
                            ": type gray holds gray only (use rgb, ycc or cmyk)");
          out[x] = p[0];
        }
      }
      return;
    }
    case PixelKind::kCmyk: {
      const std::int64_t stride = 4 * w;
      std::memset(page, 0, static_cast<std::size_t>(stride * height));
      for (std::int32_t y = 0; y < h.height; ++y) {
        reader.readRow(row.data());
        std::uint8_t* out = page + stride * y;
        if (in == PixelKind::kCmyk) {
          std::memcpy(out, row.data(), row.size());
          continue;
        }
        ToRgb(in, row.data(), h.width, rgb.data());
        for (std::int64_t x = 0; x < pictureWidth; ++x) RgbToCmyk(&rgb[3 * x], out + 4 * x);
      }
      return;
    }
    case PixelKind::kRgb:
      break;
  }
  if (in == PixelKind::kCmyk) Refuse(name, type, in);
  if (type.type == BitmapType::Rgb) {
    std::memset(page, 255, static_cast<std::size_t>(3 * w * height));
    for (std::int32_t y = 0; y < h.height; ++y) {
      reader.readRow(row.data());
      ToRgb(in, row.data(), h.width, page + 3 * w * y);
    }
    return;
  }
  // YCC: the Y row at once, the chroma of each pair of rows when its second row is done.
  const std::int64_t a = ChromaExtent(w), b = ChromaExtent(height);
  std::uint8_t* luma = page;
  std::uint8_t* cbPlane = page + w * height;
  std::uint8_t* crPlane = cbPlane + a * b;
  std::memset(cbPlane, 128, static_cast<std::size_t>(2 * a * b));
  std::vector<std::int64_t> cb(static_cast<std::size_t>(a)), cr(static_cast<std::size_t>(a));
  std::fill(rgb.begin(), rgb.end(), 255);
  for (std::int32_t y = 0; y < height; ++y) {
    if (y < h.height) {
      reader.readRow(row.data());
      ToRgb(in, row.data(), h.width, rgb.data());
    } else {
      std::fill(rgb.begin(), rgb.end(), 255);
    }
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[3 * x];
      luma[w * y + x] = static_cast<std::uint8_t>(Luma(p));
      cb[x / 2] += CbTerm(p);
      cr[x / 2] += CrTerm(p);
    }
    if (y % 2 == 1) {
      for (std::int64_t x = 0; x < w / 2; ++x) {
        cbPlane[a * (y / 2) + x] = Chroma(cb[x]);
        crPlane[a * (y / 2) + x] = Chroma(cr[x]);
      }
      std::fill(cb.begin(), cb.end(), 0);
      std::fill(cr.begin(), cr.end(), 0);
    }
  }
}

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

void EmitPage(const TypeInfo& type, std::int32_t width, std::int32_t height,
              const std::uint8_t* page, PixelKind stored, ImageWriter& writer) {
  const std::int64_t w = width;
  const std::int64_t stride =
      RowBytes(type.type == BitmapType::Ycc ? PixelKind::kGray : type.kind, w);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(3 * w));
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(w));
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = page + stride * y;
    if (stored == type.kind && type.type != BitmapType::Ycc) {
      writer.writeRow(row);
    } else if (stored == PixelKind::kGray) {  // a bilevel page as gray
      for (std::int64_t x = 0; x < w; ++x) gray[x] = Bit(row, x) ? 0 : 255;
      writer.writeRow(gray.data());
    } else {
      PageRowRgb(type, width, height, page, y, rgb.data());
      writer.writeRow(rgb.data());
    }
  }
  writer.finish();
}

}  // namespace bmmtool
