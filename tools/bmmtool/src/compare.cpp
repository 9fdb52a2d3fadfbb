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
#include "tool_error.h"

namespace bmmtool {

namespace {

// A page delivered row by row, in one pixel kind.
class Page {
 public:
  virtual ~Page() = default;
  ImageHeader header;
  std::string what;  // "rl32 stream", "picture"
  virtual void readRow(std::uint8_t* row) = 0;
};

// A stream, read band by band through its format (verified first, as decode does); a type
// without a band reader in this build is read whole.
class StreamPage : public Page {
 public:
  StreamPage(std::shared_ptr<IBitmapStream> stream, BitmapType type, const std::string& name)
      : type_(Describe(type)), name_(name) {
    auto format = FormatFor(type);
    const std::string reason = VerifyStream(*format, stream, 0, 0);
    if (!reason.empty()) throw ToolError(name + ": " + reason);
    BitmapInfo info;
    IBitmapFormat::ThumbnailFileList thumbnails;
    ReadStreamInfo(*format, stream, type, name, info, thumbnails);
    // The YCC planes become RGB pixels; the other layouts are rows of their own kind.
    header = {info.getPixelWidth(), info.getPixelHeight(),
              type == BitmapType::Ycc ? PixelKind::kRgb : type_.kind};
    what = std::string(type_.name) + " stream";
    if (header.width == 0 || header.height == 0) return;
    CheckHoldsPage(*format, info, name);
    reader_ = BandReaderFor(stream, info, name);
    line_.resize(static_cast<std::size_t>(reader_->getLineBytes()));
    copy_.bytes = static_cast<std::size_t>(RowBytes(header.kind, header.width));
    emitter_ = std::make_unique<RowEmitter>(type_, header.width, header.kind, copy_);
  }
  void readRow(std::uint8_t* row) override {
    Reports reports;
    if (reader_->readLines(line_.data(), 1) != 1)
      throw ToolError(name_ + ": the page ends early", kExitCheckFailed);
    reports.throwIfFatal(name_, kExitCheckFailed);
    copy_.target = row;
    emitter_->emit(line_.data());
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

// A file is read as a stream when its leading bytes name a type and, for the Sun raster magic
// that the bw type shares with Sun raster pictures, when it passes that format's check.
std::unique_ptr<Page> OpenPage(const std::string& path) {
  const std::string name = Display(path);
  if (path != "-") {
    auto stream = OpenForReading(path);
    std::string why;
    const std::optional<BitmapType> type = DetectType(*stream, &why);
    if (type && (*type != BitmapType::Bw || VerifyStream(*FormatFor(*type), stream, 0, 0).empty()))
      return std::make_unique<StreamPage>(stream, *type, name);
    return std::make_unique<PicturePage>(path);
  }
  auto stream = OpenForReading(path);
  std::string why;
  const std::optional<BitmapType> type = DetectType(*stream, &why);
  if (!type)
    throw ToolError(name + ": compare reads streams from standard input, pictures from files");
  return std::make_unique<StreamPage>(stream, *type, name);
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

// The diff picture, 1/scale of the page: a faded gray copy of page A, every block of the page
// that holds a differing pixel in red with a pink halo two pixels wide, and a blue frame a few
// pixels outside the bounding box of the differences, so that a single differing pixel on a
// large page is found at a glance.
class DiffPicture {
 public:
  DiffPicture(std::int32_t width, std::int32_t height, int scale)
      : scale_(scale),
        width_((width + scale - 1) / scale),
        height_((height + scale - 1) / scale),
        sum_(static_cast<std::size_t>(width_)),
        faded_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)),
        marked_(faded_.size()) {}

  void add(std::int32_t y, std::int32_t x, int lightness, bool differs) {
    sum_[x / scale_] += static_cast<std::uint32_t>(lightness);
    if (differs) marked_[Index(y / scale_, x / scale_)] = 1;
  }
  // After the last pixel of page row `y`, with the page's width and height.
  void endRow(std::int32_t y, std::int32_t width, std::int32_t height) {
    if ((y + 1) % scale_ != 0 && y + 1 != height) return;
    const std::int32_t rows = y % scale_ + 1;
    for (std::int32_t bx = 0; bx < width_; ++bx) {
      const std::int32_t cols = std::min(scale_, width - bx * scale_);
      const std::uint32_t mean = sum_[bx] / static_cast<std::uint32_t>(rows * cols);
      // Faded: the page's tones squeezed into the lightest quarter, so red stands out.
      faded_[Index(y / scale_, bx)] = static_cast<std::uint8_t>(255 - (255 - mean) / 4);
      sum_[bx] = 0;
    }
  }

  void write(std::FILE* file, const std::string& name, bool any, std::int32_t x0, std::int32_t y0,
             std::int32_t x1, std::int32_t y1) {
    const ImageHeader header{width_, height_, PixelKind::kRgb};
    auto writer = CreateImageWriter(FileFormat::kPng, header, file, name);
    constexpr int kMargin = 3;
    const std::int64_t fx0 = x0 / scale_ - kMargin, fy0 = y0 / scale_ - kMargin;
    const std::int64_t fx1 = x1 / scale_ + kMargin, fy1 = y1 / scale_ + kMargin;
    const std::vector<std::uint8_t> near = Grown();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width_) * 3);
    for (std::int32_t y = 0; y < height_; ++y) {
      for (std::int32_t x = 0; x < width_; ++x) {
        std::uint8_t* p = &row[static_cast<std::size_t>(x) * 3];
        const bool frame = any && y >= fy0 && y <= fy1 && x >= fx0 && x <= fx1 &&
                           (y == fy0 || y == fy1 || x == fx0 || x == fx1);
        if (marked_[Index(y, x)]) {
          p[0] = 230, p[1] = 0, p[2] = 0;
        } else if (near[Index(y, x)]) {
          p[0] = 255, p[1] = 150, p[2] = 150;
        } else if (frame) {
          p[0] = 0, p[1] = 80, p[2] = 255;
        } else {
          p[0] = p[1] = p[2] = faded_[Index(y, x)];
        }
      }
      writer->writeRow(row.data());
    }
    writer->finish();
  }

 private:
  std::size_t Index(std::int32_t y, std::int32_t x) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  // The marks grown by kHalo pixels in each direction: a row pass, then a column pass.
  std::vector<std::uint8_t> Grown() const {
    constexpr std::int32_t kHalo = 2;
    std::vector<std::uint8_t> rows(marked_.size()), out(marked_.size());
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x)
        if (marked_[Index(y, x)])
          for (std::int32_t i = std::max(0, x - kHalo); i <= std::min(width_ - 1, x + kHalo); ++i)
            rows[Index(y, i)] = 1;
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x)
        if (rows[Index(y, x)])
          for (std::int32_t j = std::max(0, y - kHalo); j <= std::min(height_ - 1, y + kHalo); ++j)
            out[Index(j, x)] = 1;
    return out;
  }

  std::int32_t scale_, width_, height_;
  std::vector<std::uint32_t> sum_;  // lightness sums of the current block row
  std::vector<std::uint8_t> faded_, marked_;
};

}  // namespace

int CompareCommand(const std::string& pathA, const std::string& pathB,
                   const CompareOptions& options, const OutputWriter& writeOutput) {
  const std::string nameA = Display(pathA), nameB = Display(pathB);
  if (pathA == "-" && pathB == "-") throw ToolError("only one page can come from standard input");
  std::unique_ptr<Page> a, b;
  try {
    a = OpenPage(pathA);
    b = OpenPage(pathB);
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

  std::unique_ptr<DiffPicture> picture;
  if (!options.diffPath.empty()) picture = std::make_unique<DiffPicture>(w, h, options.scale);
  RowReader readA(*a, kind), readB(*b, kind);
  std::int64_t differing = 0;
  int largest = 0;
  std::int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* ra = readA.next();
    const std::uint8_t* rb = readB.next();
    for (std::int32_t x = 0; x < w; ++x) {
      bool differs;
      if (kind == PixelKind::kBilevel) {
        differs = Bit(ra, x) != Bit(rb, x);
      } else {
        differs = false;
        for (int c = 0; c < channels; ++c) {
          const int d = std::abs(int{ra[x * channels + c]} - int{rb[x * channels + c]});
          largest = std::max(largest, d);
          differs = differs || d != 0;
        }
      }
      if (differs) {
        ++differing;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
      if (picture) picture->add(y, x, Lightness(kind, ra, x), differs);
    }
    if (picture) picture->endRow(y, w, h);
  }
  if (picture)
    writeOutput(options.diffPath, [&](std::FILE* file, const std::string& name) {
      picture->write(file, name, differing > 0, x0, y0, x1, y1);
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
    std::printf("%s\n", JsonText(doc).c_str());
  } else if (differing == 0) {
    std::printf("%s, %s: identical (%lld %s pixels, %d x %d)\n", nameA.c_str(), nameB.c_str(),
                static_cast<long long>(pixels), KindKey(kind), w, h);
  } else {
    std::printf("%s, %s: %lld of %lld pixels differ (compared as %s)\n", nameA.c_str(),
                nameB.c_str(), static_cast<long long>(differing), static_cast<long long>(pixels),
                KindKey(kind));
    std::printf("  bounding box  x %d to %d, y %d to %d (%d x %d pixels)\n", x0, x1, y0, y1,
                x1 - x0 + 1, y1 - y0 + 1);
    if (eightBit) std::printf("  largest sample difference  %d\n", largest);
  }
  return differing == 0 ? kExitOk : kExitCheckFailed;
}

}  // namespace bmmtool
