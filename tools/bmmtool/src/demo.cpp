// bmmtool demo: a generated 600 dpi page through all eight bitmap types.
//
// The page is an A4-sized sheet of 4992 x 7040 pixels (multiples of 64, so every type takes it
// unpadded): a title, paragraphs of text-like glyph lines, rules, a picture area and blank
// margins. The bilevel types get it with the picture halftoned by a 75 lpi clustered dot; the
// other types get a colour version (coloured title and rules, the picture in continuous tone),
// gray as its luminance, ycc and cmyk through the tool's stated conversions. Each stream is
// written, verified, read back and compared with what was written, and timed.
#include <bmm/memory_bitmap_stream.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "convert.h"
#include "library.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::ThumbnailInfo;

constexpr std::int32_t kWidth = 4992, kHeight = 7040, kDpi = 600;

// Reads picture rows from memory, to pass the generated page through the file-reading paths.
class MemoryImage : public ImageReader {
 public:
  MemoryImage(const ImageHeader& header, const std::uint8_t* data) : data_(data) {
    header_ = header;
  }
  void readRow(std::uint8_t* row) override {
    const std::size_t bytes = static_cast<std::size_t>(RowBytes(header_.kind, header_.width));
    std::memcpy(row, data_ + bytes * static_cast<std::size_t>(next_++), bytes);
  }

 private:
  const std::uint8_t* data_;
  std::int32_t next_ = 0;
};

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kTitle{150, 20, 30};
constexpr Rgb kRule{0, 60, 150};

// The page in two versions, drawn together: 1-bit (1 = black) and RGB.
class Page {
 public:
  Page()
      : bits_(static_cast<std::size_t>(kWidth / 8) * (kHeight + 1), 0),
        rgb_(static_cast<std::size_t>(kWidth) * kHeight * 3, 255) {}

  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kWidth), y1 = std::min(y1, kHeight);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c, true);
  }
  // An elliptical ring centred at (cx, cy) with radii rx, ry and stroke s.
  void Ring(int cx, int cy, int rx, int ry, int s, Rgb c) {
    for (int y = cy - ry; y <= cy + ry; ++y) {
      for (int x = cx - rx; x <= cx + rx; ++x) {
        const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
        const double ix = double(x - cx) / std::max(1, rx - s);
        const double iy = double(y - cy) / std::max(1, ry - s);
        if (dx * dx + dy * dy <= 1.0 && ix * ix + iy * iy > 1.0) Set(x, y, c, true);
      }
    }
  }
  void Set(int x, int y, Rgb c, bool black) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
    std::uint8_t& byte = bits_[static_cast<std::size_t>(y) * (kWidth / 8) + x / 8];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    byte = black ? byte | mask : byte & ~mask;
  }
  std::vector<std::uint8_t>& bits() { return bits_; }
  std::vector<std::uint8_t>& rgb() { return rgb_; }

 private:
  std::vector<std::uint8_t> bits_;  // one scanline more: the MLL writer's working line
  std::vector<std::uint8_t> rgb_;
};

// Draws one glyph of a small invented alphabet at pen position x on baseline y; returns its
// advance. Strokes, bowls and dots at the proportions of 10 pt text at 600 dpi.
int Glyph(Page& page, int which, int x, int base, int scale, Rgb c) {
  const int s = 5 * scale, xh = 36 * scale, asc = 52 * scale, desc = 16 * scale;
  const int w = (which % 3 == 0 ? 30 : 26) * scale;
  const int top = base - xh, mid = base - xh / 2;
  switch (which % 12) {
    case 0:  // l
      page.Fill(x, base - asc, x + s, base, c);
      return s + 10 * scale;
    case 1:  // o
      page.Ring(x + w / 2, mid, w / 2, xh / 2, s, c);
      break;
    case 2:  // n
      page.Fill(x, top, x + s, base, c);
      page.Fill(x, top, x + w, top + s, c);
      page.Fill(x + w - s, top, x + w, base, c);
      break;
    case 3:  // e
      page.Ring(x + w / 2, mid, w / 2, xh / 2, s, c);
      page.Fill(x, mid - s / 2, x + w, mid + s / 2, c);
      break;
    case 4:  // p
      page.Ring(x + w / 2, mid, w / 2, xh / 2, s, c);
      page.Fill(x, top, x + s, base + desc, c);
      break;
    case 5:  // d
      page.Ring(x + w / 2, mid, w / 2, xh / 2, s, c);
      page.Fill(x + w - s, base - asc, x + w, base, c);
      break;
    case 6:  // i
      page.Fill(x, top, x + s, base, c);
      page.Fill(x, top - 12 * scale, x + s, top - 6 * scale, c);
      return s + 10 * scale;
    case 7:  // t
      page.Fill(x + w / 3, base - asc + 8 * scale, x + w / 3 + s, base, c);
      page.Fill(x, top, x + 2 * w / 3, top + s, c);
      return 2 * w / 3 + 8 * scale;
    case 8:  // m
      page.Fill(x, top, x + s, base, c);
      page.Fill(x, top, x + w + 14 * scale, top + s, c);
      page.Fill(x + (w + 14 * scale) / 2, top, x + (w + 14 * scale) / 2 + s, base, c);
      page.Fill(x + w + 14 * scale - s, top, x + w + 14 * scale, base, c);
      return w + 14 * scale + 8 * scale;
    case 9:  // a
      page.Ring(x + w / 2, mid + xh / 6, w / 2, xh / 3, s, c);
      page.Fill(x + w - s, top, x + w, base, c);
      page.Fill(x, top, x + w, top + s, c);
      break;
    case 10:  // r
      page.Fill(x, top, x + s, base, c);
      page.Fill(x, top, x + 2 * w / 3, top + s, c);
      return 2 * w / 3 + 8 * scale;
    default:  // s
      page.Fill(x, top, x + w, top + s, c);
      page.Fill(x, mid - s / 2, x + w, mid + s / 2, c);
      page.Fill(x, base - s, x + w, base, c);
      page.Fill(x, top, x + s, mid, c);
      page.Fill(x + w - s, mid, x + w, base, c);
      break;
  }
  return w + 8 * scale;
}

// Lines of words from `top` until `bottom`, ragged right, a blank line between paragraphs.
void Text(Page& page, std::mt19937& random, int left, int right, int top, int bottom, int scale,
          Rgb c) {
  const int pitch = 84 * scale;
  int linesLeft = 4 + static_cast<int>(random() % 6);
  for (int base = top + 56 * scale; base + 20 * scale < bottom; base += pitch) {
    if (linesLeft-- == 0) {
      linesLeft = 4 + static_cast<int>(random() % 6);
      continue;
    }
    const int end = linesLeft == 0 ? left + (right - left) * (30 + random() % 50) / 100 : right;
    int x = left;
    while (true) {
      const int letters = 2 + static_cast<int>(random() % 8);
      if (x + letters * 34 * scale > end) break;
      for (int i = 0; i < letters; ++i)
        x += Glyph(page, static_cast<int>(random() % 12), x, base, scale, c);
      x += 24 * scale;
    }
  }
}

// The picture: a sky, a sun and hills, in continuous tone; the bilevel version halftoned.
Rgb Scene(double u, double v) {
  const double sun = std::exp(-((u - 0.72) * (u - 0.72) + (v - 0.25) * (v - 0.25)) * 40.0);
  const double hill = 0.62 + 0.08 * std::sin(u * 9.0) + 0.05 * std::sin(u * 23.0 + 1.0);
  if (v > hill) {
    const double shade = 0.35 + 0.4 * (v - hill) / (1.0 - hill) + 0.1 * std::sin(u * 60.0);
    return {static_cast<std::uint8_t>(40 + 60 * shade), static_cast<std::uint8_t>(90 + 120 * shade),
            static_cast<std::uint8_t>(30 + 40 * shade)};
  }
  const double r = 90 + 150 * v + 160 * sun, g = 140 + 90 * v + 140 * sun, b = 230 - 40 * v;
  return {static_cast<std::uint8_t>(std::min(r, 255.0)),
          static_cast<std::uint8_t>(std::min(g, 255.0)),
          static_cast<std::uint8_t>(std::min(b, 255.0))};
}

void Picture(Page& page, int x0, int y0, int x1, int y1) {
  // 8 x 8 clustered-dot thresholds: cells ranked by a round spot function, dots grow from the
  // cell's centre (75 lines per inch at 600 dpi).
  int rank[64];
  double spot[64];
  for (int i = 0; i < 64; ++i) {
    const double x = ((i % 8) + 0.5) / 4.0 - 1.0, y = ((i / 8) + 0.5) / 4.0 - 1.0;
    spot[i] = -(x * x + y * y) + 1e-6 * i;
  }
  for (int i = 0; i < 64; ++i) {
    rank[i] = 0;
    for (int j = 0; j < 64; ++j) rank[i] += spot[j] > spot[i];
  }
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgb c = Scene(double(x - x0) / (x1 - x0), double(y - y0) / (y1 - y0));
      const int luma = (19595 * c.r + 38470 * c.g + 7471 * c.b + 32768) >> 16;
      const int threshold = (rank[(y % 8) * 8 + x % 8] * 255 + 128) / 64;
      page.Set(x, y, c, luma < threshold);
    }
  }
}

void Draw(Page& page) {
  std::mt19937 random(20261222);
  const int left = 480, right = kWidth - 480;
  // Title, rule, two blocks of text around the picture with its frame and caption, a footer.
  Text(page, random, left, left + 2600, 440, 640, 2, kTitle);
  page.Fill(left, 700, right, 710, kRule);
  Text(page, random, left, right, 760, 2700, 1, kBlack);
  page.Fill(left, 2790, right, 2796, kRule);
  page.Fill(left, 2820, right, 2824, kBlack);
  page.Fill(left, 5020, right, 5024, kBlack);
  page.Fill(left, 2820, left + 4, 5024, kBlack);
  page.Fill(right - 4, 2820, right, 5024, kBlack);
  Picture(page, left + 4, 2824, right - 4, 5020);
  Text(page, random, left, left + 2200, 5040, 5140, 1, kBlack);
  Text(page, random, left, right, 5200, 6360, 1, kBlack);
  page.Fill(left, 6420, right, 6424, kRule);
  Text(page, random, right - 400, right, 6440, 6560, 1, kBlack);
}

// RGB thumbnail of the page, each pixel the average of a factor x factor block.
std::vector<std::uint8_t> Reduce(const std::vector<std::uint8_t>& rgb, int factor, int* w, int* h) {
  *w = kWidth / factor, *h = kHeight / factor;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*w) * *h * 3);
  for (int ty = 0; ty < *h; ++ty) {
    for (int tx = 0; tx < *w; ++tx) {
      for (int k = 0; k < 3; ++k) {
        long sum = 0;
        for (int y = ty * factor; y < (ty + 1) * factor; ++y)
          for (int x = tx * factor; x < (tx + 1) * factor; ++x)
            sum += rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + k];
        out[(static_cast<std::size_t>(ty) * *w + tx) * 3 + k] =
            static_cast<std::uint8_t>(sum / (factor * factor));
      }
    }
  }
  return out;
}

// A quarter-resolution PNG of a page read back: gray for the bilevel and gray types, else RGB.
void Preview(const TypeInfo& type, const std::uint8_t* page, const std::string& path) {
  constexpr int kFactor = 4;
  const bool gray = type.kind == PixelKind::kBilevel || type.kind == PixelKind::kGray;
  const ImageHeader header{kWidth / kFactor, kHeight / kFactor,
                           gray ? PixelKind::kGray : PixelKind::kRgb};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw ToolError("cannot create '" + path + "': " + std::strerror(errno));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  auto writer = CreateImageWriter(FileFormat::kPng, header, file, path);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kWidth) * 3 * kFactor);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(RowBytes(header.kind, header.width)));
  for (int y = 0; y < header.height; ++y) {
    for (int i = 0; i < kFactor; ++i)
      PageRowRgb(type, kWidth, kHeight, page, y * kFactor + i, &rows[std::size_t(kWidth) * 3 * i]);
    for (int x = 0; x < header.width; ++x) {
      int sum[3] = {0, 0, 0};
      for (int i = 0; i < kFactor; ++i)
        for (int j = 0; j < kFactor; ++j)
          for (int k = 0; k < 3; ++k)
            sum[k] += rows[std::size_t(kWidth) * 3 * i + (x * kFactor + j) * 3 + k];
      if (gray) {
        out[x] = static_cast<std::uint8_t>(sum[0] / (kFactor * kFactor));
      } else {
        for (int k = 0; k < 3; ++k)
          out[x * 3 + k] = static_cast<std::uint8_t>(sum[k] / (kFactor * kFactor));
      }
    }
    writer->writeRow(out.data());
  }
  writer->finish();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw ToolError("cannot create '" + path + "': " + std::strerror(errno));
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) throw ToolError("cannot write '" + path + "'");
}

}  // namespace

int RunDemo(const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw ToolError("cannot create '" + directory + "': " + error.message());

  Page page;
  Draw(page);
  std::vector<std::uint8_t>& rgb = page.rgb();
  std::printf(
      "bmmtool demo: a %d dpi page of %d x %d pixels (%.0f x %.0f mm), streams and "
      "previews in %s/\n\n",
      kDpi, kWidth, kHeight, kWidth * 25.4 / kDpi, kHeight * 25.4 / kDpi, directory.c_str());
  std::printf("type  name   %12s  %8s  %10s  %10s  %-8s  %s\n", "stream bytes", "ratio",
              "write MB/s", "read MB/s", "verified", "exact");

  int status = kExitOk;
  for (const TypeInfo& type : AllTypes()) {
    const std::string stem =
        directory + "/page-" + std::to_string(static_cast<int>(type.type)) + "-" + type.name;
    std::printf("%4d  %-5s  ", static_cast<int>(type.type), type.name);
    std::fflush(stdout);
    try {
      auto format = FormatFor(type.type);
      BitmapInfo info = PrepareRecord(*format, type.type, kWidth, kHeight, type.name);
      // The page in the type's buffer layout.
      std::vector<std::uint8_t> buffer;
      std::uint8_t* data;
      if (type.kind == PixelKind::kBilevel) {
        data = page.bits().data();
      } else {
        buffer.assign(WriteBufferSize(*format, info), 0);
        if (type.type == BitmapType::Gray) {
          for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i) {
            const std::uint8_t* p = &rgb[3 * i];
            buffer[i] = static_cast<std::uint8_t>(
                (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
          }
        } else {
          MemoryImage image({kWidth, kHeight, PixelKind::kRgb}, rgb.data());
          FillPage(image, type, kWidth, kHeight, EncodeOptions{}, buffer.data(), type.name);
        }
        data = buffer.data();
      }
      // writeData leaves the buffer as it found it (MLL borrows its last scanline for a moment),
      // so what was read back is compared with the buffer itself.
      const std::size_t raw = static_cast<std::size_t>(info.getSize());

      auto stream = std::make_shared<MemoryBitmapStream>();
      const auto writeStart = std::chrono::steady_clock::now();
      {
        Reports reports;
        format->writeData(stream, info, data);
        reports.throwIfFatal(type.name, kExitCheckFailed);
      }
      const double writeTime = Seconds(writeStart);

      // CMYK: three RGB thumbnails at 1/64, 1/32 and 1/16 of the page.
      std::vector<std::vector<std::uint8_t>> thumbs;
      if (type.type == BitmapType::Cmyk) {
        IBitmapFormat::ThumbnailFileList list;
        for (const int factor : {64, 32, 16}) {
          int tw, th;
          thumbs.push_back(Reduce(rgb, factor, &tw, &th));
          Reports reports;
          const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
          const auto size = static_cast<std::int32_t>(thumbs.back().size());
          format->addThumbnail(stream, ThumbnailInfo(tw, th, size), info, list);
          reports.throwIfFatal(type.name, kExitCheckFailed);
          stream->seek(offset);
          stream->write(thumbs.back().data(), size);
        }
      }
      const bool verified = VerifyStream(*format, stream, kWidth, kHeight).empty();

      BitmapInfo back;
      IBitmapFormat::ThumbnailFileList list;
      std::vector<std::uint8_t> read;
      const auto readStart = std::chrono::steady_clock::now();
      ReadPage(*format, stream, type.type, type.name, back, list, read);
      const double readTime = Seconds(readStart);
      bool exact = back.getPixelWidth() == kWidth && back.getPixelHeight() == kHeight &&
                   read.size() >= raw && std::memcmp(read.data(), data, raw) == 0 &&
                   list.size() == thumbs.size();
      for (std::size_t i = 0; exact && i < thumbs.size(); ++i)
        exact = ReadAt(*stream, list[i].getOffset(), list[i].getSize()) == thumbs[i];

      const double streamBytes = static_cast<double>(stream->bytes().size());
      std::printf("%12zu  %8.4f  %10.0f  %10.0f  %-8s  %s\n", stream->bytes().size(),
                  streamBytes / double(raw), double(raw) / 1e6 / std::max(writeTime, 1e-9),
                  double(raw) / 1e6 / std::max(readTime, 1e-9), verified ? "yes" : "NO",
                  exact ? "yes" : "NO");
      if (!verified || !exact) status = kExitCheckFailed;
      WriteFile(stem + ".bmm", stream->bytes());
      Preview(type, read.data(), stem + ".png");
    } catch (const ToolError& e) {
      std::printf("failed: %s\n", e.what());
      status = kExitCheckFailed;
    }
  }
  std::printf(
      "\nratio = stream bytes / raw bitmap bytes; MB/s = raw bitmap bytes per second.\n"
      "Look into a stream with: bmmtool info %s/page-2-rl32.bmm\n",
      directory.c_str());
  return status;
}

}  // namespace bmmtool
