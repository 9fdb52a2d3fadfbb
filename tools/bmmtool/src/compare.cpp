// bmmtool compare: the pixels in which two pages differ, for print engineers checking what a
// change of the rasteriser did. Either page may be a stream of any type or a picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "convert.h"
#include "image_io.h"
#include "json_report.h"
#include "library.h"
#include "page_stream.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

using kiv::ctlrsvc::bmm::ReadVerdict;

// A page delivered row by row, in one pixel kind.
class Page {
 public:
  virtual ~Page() = default;
  ImageHeader header;
  std::string what;  // "rl32 stream", "picture"
  virtual void readRow(std::uint8_t* row) = 0;
  // After the last row: throws for a page that was not what was stored.
  virtual void finish() {}
};

// A stream whose page fails its check: status 1 with the finding, as decode gives it.
class PageDamaged : public ToolError {
 public:
  explicit PageDamaged(const std::string& text) : ToolError(text, kExitCheckFailed) {}
};

// A stream, read band by band through a checked band reader after its header is verified, as
// decode reads it.
class StreamPage : public Page {
 public:
  StreamPage(std::shared_ptr<IBitmapStream> stream, BitmapType type, const std::string& name,
             std::int64_t maxPixels)
      : type_(Describe(type)), name_(name) {
    auto format = FormatFor(type);
    const std::string reason = VerifyStream(*format, stream, 0, 0);
    if (!reason.empty()) throw PageDamaged(name + ": " + reason);
    BitmapInfo info;
    IBitmapFormat::ThumbnailFileList thumbnails;
    ReadStreamInfo(*format, stream, type, name, info, thumbnails);
    // The YCC planes become RGB pixels; the other layouts are rows of their own kind.
    header = {info.getPixelWidth(), info.getPixelHeight(),
              type == BitmapType::Ycc ? PixelKind::kRgb : type_.kind};
    what = std::string(type_.name) + " stream";
    if (header.width == 0 || header.height == 0) return;
    CheckHoldsPage(*format, info, name);
    CheckPixelLimit(header.width, header.height, maxPixels, name);
    reader_ = BandReaderFor(stream, info, name);
    line_.resize(static_cast<std::size_t>(reader_->getLineBytes()));
    copy_.bytes = static_cast<std::size_t>(RowBytes(header.kind, header.width));
    emitter_ = std::make_unique<RowEmitter>(type_, header.width, header.kind, copy_);
  }
  void readRow(std::uint8_t* row) override {
    if (!reader_) return;  // a page 0 pixels wide: its rows hold no byte
    Reports reports;       // the reader's findings are in its verdict
    if (reader_->readLines(line_.data(), 1) != 1)
      throw PageDamaged(name_ + ": the page ends early");
    finish();
    copy_.target = row;
    emitter_->emit(line_.data());
  }
  void finish() override {
    if (!reader_) return;
    const ReadVerdict verdict = reader_->verdict();
    if (!verdict.passed()) throw PageDamaged(name_ + ": " + VerdictText(verdict, type_.type));
  }

 private:
  // Takes the emitter's row into the caller's.
  struct RowCopy : ImageWriter {
    std::uint8_t* target = nullptr;
    std::size_t bytes = 0;
    void writeRow(const std::uint8_t* row) override { std::memcpy(target, row, bytes); }
    void finish() override {}
  };

  const TypeInfo& type_;
  std::string name_;
  std::unique_ptr<kiv::ctlrsvc::bmm::IBandReader> reader_;
  std::vector<std::uint8_t> line_;
  RowCopy copy_;
  std::unique_ptr<RowEmitter> emitter_;
};

class PicturePage : public Page {
 public:
  explicit PicturePage(const std::string& path)
      : input_(std::make_unique<InputFile>(path)), reader_(OpenImage(*input_)) {
    header = reader_->header();
    what = "picture";
  }
  void readRow(std::uint8_t* row) override { reader_->readRow(row); }

 private:
  std::unique_ptr<InputFile> input_;
  std::unique_ptr<ImageReader> reader_;
};

// Where a page comes from: a stream (kept, so that standard input is read once and the page can
// be read again from its start) or a picture file.
struct Source {
  std::string path, name;
  std::shared_ptr<IBitmapStream> stream;  // null for a picture
  BitmapType type = BitmapType::Bw;
};

// A file is read as a stream when its leading bytes name a type and, for the Sun raster magic
// that the bw type shares with Sun raster pictures, when it passes that format's check.
Source Locate(const std::string& path) {
  Source source{path, Display(path), OpenForReading(path), BitmapType::Bw};
  std::string why;
  const std::optional<BitmapType> type = DetectType(*source.stream, &why);
  const bool isStream = type.has_value();
  if (type) source.type = *type;
  if (path == "-" && !isStream)
    throw ToolError(source.name +
                    ": compare reads streams from standard input, pictures from files");
  if (isStream && (source.type != BitmapType::Bw || path == "-" ||
                   VerifyStream(*FormatFor(source.type), source.stream, 0, 0).empty()))
    return source;
  source.stream.reset();
  return source;
}

// The page of `source`, from its first row; refused beyond the pixel limit before any row is
// read.
std::unique_ptr<Page> OpenPage(const Source& source, std::int64_t maxPixels) {
  std::unique_ptr<Page> page;
  if (source.stream)
    page = std::make_unique<StreamPage>(source.stream, source.type, source.name, maxPixels);
  else
    page = std::make_unique<PicturePage>(source.path);
  CheckPixelLimit(page->header.width, page->header.height, maxPixels, source.name);
  return page;
}

// The kind both pages are compared in: their own when they agree, else the one that holds both
// without loss (bilevel and gray as gray), else RGB by the stated conversions.
PixelKind CommonKind(PixelKind a, PixelKind b) {
  if (a == b) return a;
  const auto grayish = [](PixelKind k) {
    return k == PixelKind::kBilevel || k == PixelKind::kGray;
  };
  if (grayish(a) && grayish(b)) return PixelKind::kGray;
  return PixelKind::kRgb;
}

const char* KindKey(PixelKind kind) {
  switch (kind) {
    case PixelKind::kBilevel:
      return "bilevel";
    case PixelKind::kGray:
      return "gray";
    case PixelKind::kRgb:
      return "rgb";
    case PixelKind::kCmyk:
      return "cmyk";
  }
  return "?";
}

int Channels(PixelKind kind) {
  return kind == PixelKind::kCmyk ? 4 : kind == PixelKind::kRgb ? 3 : 1;
}

bool Bit(const std::uint8_t* row, std::int64_t x) { return row[x / 8] >> (7 - x % 8) & 1; }

// Reads one row of `page` in `kind`.
class RowReader {
 public:
  RowReader(Page& page, PixelKind kind)
      : page_(page),
        kind_(kind),
        own_(static_cast<std::size_t>(RowBytes(page.header.kind, page.header.width))),
        out_(static_cast<std::size_t>(RowBytes(kind, page.header.width))) {}
  const std::uint8_t* next() {
    page_.readRow(own_.data());
    const std::int32_t w = page_.header.width;
    if (kind_ == page_.header.kind) return own_.data();
    if (kind_ == PixelKind::kGray) {  // from bilevel
      for (std::int32_t x = 0; x < w; ++x) out_[x] = Bit(own_.data(), x) ? 0 : 255;
    } else {
      ToRgb(page_.header.kind, own_.data(), w, out_.data());
    }
    return out_.data();
  }

 private:
  Page& page_;
  PixelKind kind_;
  std::vector<std::uint8_t> own_, out_;
};

// The lightness of pixel x of a row of `kind`, for the faded copy.
int Lightness(PixelKind kind, const std::uint8_t* row, std::int64_t x) {
  std::uint8_t rgb[3];
  switch (kind) {
    case PixelKind::kBilevel:
      return Bit(row, x) ? 0 : 255;
    case PixelKind::kGray:
      return row[x];
    case PixelKind::kRgb:
      return Luma(row + 3 * x);
    case PixelKind::kCmyk:
      CmykToRgb(row + 4 * x, rgb);
      return Luma(rgb);
  }
  return 255;
}

// How much pixel x of two rows differs: 0 for pixels that agree (every sample within `fuzz`),
// else 1 to 255, the largest sample difference (255 for bilevel pixels, which differ wholly).
// *largest takes the largest sample difference, within `fuzz` or not.
int Difference(PixelKind kind, int channels, const std::uint8_t* ra, const std::uint8_t* rb,
               std::int32_t x, int fuzz, int* largest) {
  if (kind == PixelKind::kBilevel) return Bit(ra, x) != Bit(rb, x) ? 255 : 0;
  int d = 0;
  for (int c = 0; c < channels; ++c)
    d = std::max(d, std::abs(int{ra[x * channels + c]} - int{rb[x * channels + c]}));
  *largest = std::max(*largest, d);
  return d > fuzz ? d : 0;
}

// The diff picture, 1/scale of the page, written as the page is read: a faded gray copy of page
// A, every block of the page that holds a differing pixel in red (deeper as the difference is
// larger) with a pink halo two pixels wide, and a blue frame a few pixels outside the bounding
// box of the differences (known from a first pass), so that a single differing pixel on a large
// page is found at a glance. It holds a few rows of the picture, never the page or the picture:
// a block row is made of `scale` page rows, and a picture row goes out once the block rows
// within the halo's reach below it are known.
class DiffPicture {
 public:
  DiffPicture(std::int32_t width, std::int32_t height, int scale, ImageWriter& writer,
              std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
      : scale_(scale),
        pageWidth_(width),
        pageHeight_(height),
        width_((width + scale - 1) / scale),
        height_((height + scale - 1) / scale),
        writer_(writer),
        any_(x1 >= x0),
        fx0_(x0 / scale - kMargin),
        fy0_(y0 / scale - kMargin),
        fx1_(x1 / scale + kMargin),
        fy1_(y1 / scale + kMargin),
        sum_(static_cast<std::size_t>(width_)),
        ring_(kRing * static_cast<std::size_t>(width_) * 2),
        near_(static_cast<std::size_t>(width_)),
        out_(static_cast<std::size_t>(width_) * 3) {}

  // Pixel x of page row y: its lightness in A and how much it differs (Difference).
  void add(std::int32_t y, std::int32_t x, int lightness, int difference) {
    const std::int32_t bx = x / scale_;
    sum_[static_cast<std::size_t>(bx)] += static_cast<std::uint32_t>(lightness);
    std::uint8_t& level = Level(y / scale_, bx);
    level = static_cast<std::uint8_t>(std::max<int>(level, difference));
  }

  // After the last pixel of page row `y`.
  void endRow(std::int32_t y) {
    if ((y + 1) % scale_ != 0 && y + 1 != pageHeight_) return;
    const std::int32_t by = y / scale_, rows = y % scale_ + 1;
    for (std::int32_t bx = 0; bx < width_; ++bx) {
      const std::int32_t cols = std::min(scale_, pageWidth_ - bx * scale_);
      const std::uint32_t mean =
          sum_[static_cast<std::size_t>(bx)] / static_cast<std::uint32_t>(rows * cols);
      // Faded: the page's tones squeezed into the lightest quarter, so red stands out.
      Faded(by, bx) = static_cast<std::uint8_t>(255 - (255 - mean) / 4);
      sum_[static_cast<std::size_t>(bx)] = 0;
    }
    if (by >= kHalo) emit(by - kHalo);
    if (by + 1 == height_)
      for (std::int32_t r = std::max(0, by - kHalo + 1); r <= by; ++r) emit(r);
    else
      ClearRow(by + 1);
  }

 private:
  static constexpr int kMargin = 3, kHalo = 2, kRing = 2 * kHalo + 2;

  std::uint8_t& Level(std::int32_t by, std::int32_t bx) {
    return ring_[(static_cast<std::size_t>(by % kRing) * 2) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(bx)];
  }
  std::uint8_t& Faded(std::int32_t by, std::int32_t bx) {
    return ring_[(static_cast<std::size_t>(by % kRing) * 2 + 1) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(bx)];
  }
  void ClearRow(std::int32_t by) { std::fill_n(&Level(by, 0), width_, std::uint8_t{0}); }

  // Writes picture row `by`; the block rows up to kHalo below it are complete.
  void emit(std::int32_t by) {
    // near_: a differing block within kHalo rows and columns (a square reach).
    std::fill(near_.begin(), near_.end(), std::uint8_t{0});
    for (std::int32_t r = std::max(0, by - kHalo); r <= std::min(height_ - 1, by + kHalo); ++r)
      for (std::int32_t bx = 0; bx < width_; ++bx)
        if (Level(r, bx) != 0)
          for (std::int32_t i = std::max(0, bx - kHalo); i <= std::min(width_ - 1, bx + kHalo); ++i)
            near_[static_cast<std::size_t>(i)] = 1;
    for (std::int32_t bx = 0; bx < width_; ++bx) {
      std::uint8_t* p = &out_[static_cast<std::size_t>(bx) * 3];
      const int level = Level(by, bx);
      const bool frame = any_ && by >= fy0_ && by <= fy1_ && bx >= fx0_ && bx <= fx1_ &&
                         (by == fy0_ || by == fy1_ || bx == fx0_ || bx == fx1_);
      if (level != 0) {  // from a light red for a difference of 1 to (230, 0, 0) for 255
        p[0] = static_cast<std::uint8_t>(255 - 25 * level / 255);
        p[1] = p[2] = static_cast<std::uint8_t>(100 * (255 - level) / 255);
      } else if (near_[static_cast<std::size_t>(bx)]) {
        p[0] = 255, p[1] = 150, p[2] = 150;
      } else if (frame) {
        p[0] = 0, p[1] = 80, p[2] = 255;
      } else {
        p[0] = p[1] = p[2] = Faded(by, bx);
      }
    }
    writer_.writeRow(out_.data());
  }

  std::int32_t scale_, pageWidth_, pageHeight_, width_, height_;
  ImageWriter& writer_;
  bool any_;
  std::int64_t fx0_, fy0_, fx1_, fy1_;
  std::vector<std::uint32_t> sum_;  // lightness sums of the current block row
  std::vector<std::uint8_t> ring_;  // kRing block rows: levels and faded tones
  std::vector<std::uint8_t> near_, out_;
};

// The scale that keeps the picture near screen size (its longer side at most kScreenSide).
int DefaultScale(std::int32_t width, std::int32_t height) {
  constexpr std::int32_t kScreenSide = 1920;
  const std::int32_t side = std::max(width, height);
  return std::max(1, (side + kScreenSide - 1) / kScreenSide);
}

}  // namespace

int CompareCommand(const CompareOptions& options, const OutputWriter& writeOutput) {
  const std::string &pathA = options.a, &pathB = options.b;
  const std::string nameA = Display(pathA), nameB = Display(pathB);
  if (pathA == "-" && pathB == "-") throw ToolError("only one page can come from standard input");
  CheckInput(pathA);
  CheckInput(pathB);
  Source sourceA, sourceB;
  std::unique_ptr<Page> a, b;
  try {
    sourceA = Locate(pathA);
    sourceB = Locate(pathB);
    a = OpenPage(sourceA, options.maxPixels);
    b = OpenPage(sourceB, options.maxPixels);
  } catch (const PageDamaged&) {
    throw;
  } catch (const ToolError& e) {
    throw ToolError(e.what());  // a page that cannot be read is trouble, not a difference
  }
  const ImageHeader ha = a->header, hb = b->header;
  if (ha.width != hb.width || ha.height != hb.height)
    throw ToolError(nameA + " is " + std::to_string(ha.width) + " x " + std::to_string(ha.height) +
                    ", " + nameB + " is " + std::to_string(hb.width) + " x " +
                    std::to_string(hb.height) + ": compare takes pages of the same dimensions");
  const PixelKind kind = CommonKind(ha.kind, hb.kind);
  const int channels = Channels(kind);
  const std::int32_t w = ha.width, h = ha.height;

  // First pass: what differs, and where.
  std::int64_t differing = 0;
  int largest = 0;
  std::int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  {
    RowReader readA(*a, kind), readB(*b, kind);
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* ra = readA.next();
      const std::uint8_t* rb = readB.next();
      for (std::int32_t x = 0; x < w; ++x) {
        if (Difference(kind, channels, ra, rb, x, options.fuzz, &largest) == 0) continue;
        ++differing;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    a->finish();
    b->finish();
  }
  // Second pass, for the picture: both pages again from their first row, the picture written
  // as they are read, with the frame where the first pass found the differences.
  const int scale = options.scale > 0 ? options.scale : DefaultScale(w, h);
  if (!options.diffPath.empty())
    writeOutput(options.diffPath, [&](std::FILE* file, const std::string& name) {
      a = OpenPage(sourceA, options.maxPixels);
      b = OpenPage(sourceB, options.maxPixels);
      RowReader readA(*a, kind), readB(*b, kind);
      const ImageHeader header{(w + scale - 1) / scale, (h + scale - 1) / scale, PixelKind::kRgb};
      auto writer = CreateImageWriter(FileFormat::kPng, header, file, name);
      DiffPicture picture(w, h, scale, *writer, x0, y0, x1, y1);
      int unused = 0;
      for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* ra = readA.next();
        const std::uint8_t* rb = readB.next();
        for (std::int32_t x = 0; x < w; ++x)
          picture.add(y, x, Lightness(kind, ra, x),
                      Difference(kind, channels, ra, rb, x, options.fuzz, &unused));
        picture.endRow(y);
      }
      writer->finish();
    });

  const std::int64_t pixels = std::int64_t{w} * h;
  const bool eightBit = kind != PixelKind::kBilevel;
  if (options.json) {
    Json doc;
    doc["a"] = PathJson(nameA);
    doc["b"] = PathJson(nameB);
    doc["a_kind"] = a->what;
    doc["b_kind"] = b->what;
    doc["width"] = w;
    doc["height"] = h;
    doc["compared_as"] = KindKey(kind);
    doc["pixels"] = pixels;
    doc["differing_pixels"] = differing;
    doc["max_sample_difference"] = eightBit ? Json(largest) : Json(nullptr);
    doc["bounding_box"] =
        differing == 0
            ? Json(nullptr)
            : Json({{"x", x0}, {"y", y0}, {"width", x1 - x0 + 1}, {"height", y1 - y0 + 1}});
    doc["identical"] = differing == 0;
    doc["diff"] = options.diffPath.empty() ? Json(nullptr) : Json(options.diffPath);
    doc["fuzz"] = options.fuzz;
    std::printf("%s\n", JsonText(doc).c_str());
  } else if (differing == 0) {
    const std::string within =
        options.fuzz > 0 && largest > 0 ? " within --fuzz " + std::to_string(options.fuzz) : "";
    std::printf("%s, %s: identical%s (%lld %s pixels, %d x %d)\n", nameA.c_str(), nameB.c_str(),
                within.c_str(), static_cast<long long>(pixels), KindKey(kind), w, h);
  } else {
    std::printf("%s, %s: %lld of %lld pixels differ (compared as %s)\n", nameA.c_str(),
                nameB.c_str(), static_cast<long long>(differing), static_cast<long long>(pixels),
                KindKey(kind));
    std::printf("  bounding box  x %d to %d, y %d to %d (%d x %d pixels)\n", x0, x1, y0, y1,
                x1 - x0 + 1, y1 - y0 + 1);
    if (eightBit) std::printf("  largest sample difference  %d\n", largest);
  }
  if (!options.json && !options.diffPath.empty())
    std::printf("  diff picture  %s, 1/%d of the page (%d x %d pixels)\n", options.diffPath.c_str(),
                scale, (w + scale - 1) / scale, (h + scale - 1) / scale);
  return differing == 0 ? kExitOk : kExitCheckFailed;
}

}  // namespace bmmtool
