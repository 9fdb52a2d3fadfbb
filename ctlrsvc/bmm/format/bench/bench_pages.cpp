#include "bench_pages.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <utility>

namespace bmm_bench {

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives an empty vector when the file can't be opened. A read error ends the loop just as the end
// of the file does, and the bytes read so far are returned; ParseNetpbm then rejects them if the
// raster is too short.
std::vector<std::uint8_t> ReadGzip(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::array<std::uint8_t, 1 << 16> chunk;
  int n;
  while ((n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0)
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  gzclose(file);
  return bytes;
}

// Netpbm header: magic, width, height and (not for P4) the maximum value, separated by white
// space and comments, then one white-space byte before the raster.
bool ParseNetpbm(const std::vector<std::uint8_t>& bytes, Page& page) {
  std::size_t at = 0;
  // A comment is skipped up to its newline, which the next round then takes as white space, so
  // several comments in a row are passed over too.
  auto skipSpace = [&] {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
  };
  // Returns 0 when no digit follows, which the later checks on the size and the maximum value turn
  // into a rejection.
  auto number = [&] {
    skipSpace();
    long v = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
      v = v * 10 + (bytes[at++] - '0');
    return v;
  };
  if (bytes.size() < 3 || bytes[0] != 'P') return false;
  const char magic = static_cast<char>(bytes[1]);
  at = 2;
  const long width = number();
  const long height = number();
  long samples = 0;
  if (magic == '4') {
    page.kind = PageKind::kBilevel;
  } else if (magic == '5' || magic == '6') {
    page.kind = magic == '5' ? PageKind::kGray : PageKind::kRgb;
    samples = magic == '5' ? 1 : 3;
    // Only a maximum of 255 is accepted, so that a sample is one byte and can be copied unscaled.
    if (number() != 255) return false;
  } else {
    return false;
  }
  ++at;  // the one white-space byte
  // The upper limit of 65536 makes the later narrowing to 32 bits lossless.
  if (width <= 0 || height <= 0 || width > 1 << 16 || height > 1 << 16) return false;
  // P4 pads each row to a whole byte: a width of 2550 takes 319 bytes.
  const std::size_t rowBytes = page.kind == PageKind::kBilevel
                                   ? static_cast<std::size_t>((width + 7) / 8)
                                   : static_cast<std::size_t>(width * samples);
  if (bytes.size() - at < rowBytes * static_cast<std::size_t>(height)) return false;
  page.width = static_cast<std::int32_t>(width);
  page.height = static_cast<std::int32_t>(height);
  if (page.kind == PageKind::kBilevel) {
    // Keep whole 64-pixel words and whole 64-row bands: every bilevel type stores them.
    page.width -= page.width % 64;
    page.height -= page.height % 64;
    // A row of 2550 pixels is cut to 2496 and keeps 312 bytes, while the source still advances by
    // its full 319, so the cut pixels are dropped on the right. A side shorter than 64 becomes 0
    // here; LoadCorpus rejects such a page.
    const std::size_t keep = static_cast<std::size_t>(page.width / 8);
    page.data.resize(keep * static_cast<std::size_t>(page.height));
    for (std::int32_t y = 0; y < page.height; ++y)
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + rowBytes * y), keep,
                  page.data.begin() + static_cast<std::ptrdiff_t>(keep * y));
  } else {
    page.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + rowBytes * height));
  }
  return true;
}

std::string DescribeFromName(const std::string& name) {
  // p01-text-manpage.pbm.gz -> text-manpage
  std::string s = name.substr(0, name.find('.'));
  const std::size_t dash = s.find('-');
  return dash == std::string::npos ? s : s.substr(dash + 1);
}

// A canvas for one bilevel page, white at first because its bytes start at zero and a set bit is
// black. Rows take width / 8 bytes, so the width must be a multiple of 8.
class Bilevel {
 public:
  Bilevel(std::int32_t width, std::int32_t height)
      : width_(width), height_(height), bytes_(static_cast<std::size_t>(width / 8) * height) {}
  // Points outside the canvas are ignored, which lets the drawing functions run strokes over the
  // edge. Pixel x = 10 is byte 1 of its row with mask 0x20.
  void set(std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    bytes_[static_cast<std::size_t>(y) * (width_ / 8) + x / 8] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  void box(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
    for (std::int32_t y = y0; y < y0 + h; ++y)
      for (std::int32_t x = x0; x < x0 + w; ++x) set(x, y);
  }
  // Moves the pixels out, so this must be the last call on the canvas. The page's kind stays at
  // its default, bilevel.
  Page page(std::string name, std::string description) {
    Page p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.width = width_;
    p.height = height_;
    p.data = std::move(bytes_);
    return p;
  }

 private:
  std::int32_t width_, height_;
  std::vector<std::uint8_t> bytes_;
};

// A smooth picture with some grain, values 0..1: the "photograph" of the generated pages.
double Photo(double u, double v, std::mt19937& rng) {
  std::uniform_real_distribution<double> grain(-0.04, 0.04);
  // The waves stay within 0.05 to 0.95 and the grain adds at most 0.04 either way, so the clamp is
  // only a guard. Each call draws from `rng`, even for the same point.
  const double s =
      0.5 + 0.25 * std::sin(u * 9.0 + std::cos(v * 5.0)) + 0.2 * std::cos(v * 13.0 - u * 3.0);
  return std::clamp(s + grain(rng), 0.0, 1.0);
}

// Words of glyphs from x0 to x1 on the line at y, each glyph a random 5 x 7 pattern drawn with
// square strokes of `cell` pixels.
void DrawWords(Bilevel& b, std::int32_t x0, std::int32_t x1, std::int32_t y, std::int32_t cell,
               std::mt19937& rng) {
  const std::int32_t glyphW = 6 * cell;
  std::uniform_int_distribution<int> pattern(0, (1 << 30) - 1), wordLen(2, 9);
  std::int32_t x = x0;
  // Ten glyph widths are the longest word, nine letters, and the gap after it, so a word that is
  // started also ends before x1. A span narrower than that stays empty.
  while (x + 10 * glyphW < x1) {
    const int letters = wordLen(rng);
    for (int l = 0; l < letters; ++l, x += glyphW) {
      // One draw decides the whole glyph: the highest bit tested is 6 * 4 + 4 = 28, within the 30
      // random bits. Positions where gx + gy is a multiple of 3 stay white whatever the bits say.
      const int bits = pattern(rng);
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
          if ((bits >> (gy * 4 + gx)) & 1 && (gx + gy) % 3 != 0)
            b.box(x + gx * cell, y + gy * cell, cell, cell);
    }
    x += glyphW;
  }
}

// Text: lines of words, margins white.
Page TextPage(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  Bilevel b(w, h);
  const std::int32_t cell = std::max(1, w / 700);  // stroke width
  const std::int32_t lineH = 12 * cell, margin = w / 10;
  for (std::int32_t y = margin; y + lineH < h - margin; y += lineH)
    DrawWords(b, margin, w - margin, y, cell, rng);
  return b.page("gen-text", "text");
}

// A ruled table: a grid of rules two pixels wide, a heavier rule under the head row, and a few
// words in each cell.
Page TablePage(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  Bilevel b(w, h);
  const std::int32_t cell = std::max(1, w / 700);
  const std::int32_t margin = w / 12, rowH = 16 * cell, columns = 6;
  const std::int32_t columnW = (w - 2 * margin) / columns, rule = std::max(1, cell / 2);
  // Rounded down to a whole number of rows, so that the loop meets `bottom` exactly, draws the
  // closing rule and stops before filling another row. At 4992 x 7040 the margin is 416 and a row
  // 112, giving 55 rows and a bottom of 6576.
  const std::int32_t bottom = margin + (h - 2 * margin) / rowH * rowH;
  for (std::int32_t y = margin; y <= bottom; y += rowH) {
    b.box(margin, y, columns * columnW + rule, y == margin + rowH ? 3 * rule : rule);
    if (y == bottom) break;
    for (std::int32_t c = 0; c < columns; ++c)
      DrawWords(b, margin + c * columnW + 2 * cell, margin + (c + 1) * columnW - cell, y + 4 * cell,
                cell, rng);
  }
  // One rule more than there are columns closes the table on the right.
  for (std::int32_t c = 0; c <= columns; ++c)
    b.box(margin + c * columnW, margin, rule, bottom - margin);
  return b.page("gen-ruled-table", "ruled table");
}

// The threshold of a clustered-dot screen (8 x 8 cell, two dots) at (x, y), 0..63.
int ClusterThreshold(std::int32_t x, std::int32_t y) {
  static constexpr int kCluster[8][8] = {
      {24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},
      {22, 6, 4, 16, 43, 57, 63, 53},   {30, 20, 18, 28, 33, 41, 55, 39},
      {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
      {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29}};
  return kCluster[y % 8][x % 8];
}

// Halftone: the clustered-dot screen over the photo.
Page HalftonePage(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  Bilevel b(w, h);
  // Darker spots have lower photo values and pass more thresholds: a value of 0.25 becomes 16, so
  // the pixels whose threshold is 16 or more turn black.
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      if (Photo(double(x) / w, double(y) / h, rng) * 64.0 < ClusterThreshold(x, y) + 0.5)
        b.set(x, y);
  return b.page("gen-halftone", "halftone");
}

// A round-dot screen as a RIP's threshold array makes it, exactly periodic: at pixel (x, y) the
// screen coordinates are u = (a x + b y) / d and v = (a y - b x) / d (computed modulo d, so the
// pattern repeats exactly), a dot centred wherever both are whole.
struct Screen {
  std::int64_t a, b, d;
  const char* name;
  const char* description;
};

// Uniform tints: the page in large blocks (3 across, 4 down, white gutters), each a uniform
// tint of 5 to 95 % black through `screen`.
Page TintPage(std::int32_t w, std::int32_t h, const Screen& screen) {
  Bilevel b(w, h);
  const std::int32_t across = 3, down = 4, gutter = std::max(8, w / 40);
  // The gutters are taken off first, one more than there are blocks. At 4992 x 7040 the gutter is
  // 124 and a block 1498 x 1605.
  const std::int32_t blockW = (w - (across + 1) * gutter) / across;
  const std::int32_t blockH = (h - (down + 1) * gutter) / down;
  const double turn = 2 * std::acos(-1.0) / static_cast<double>(screen.d);
  // The remainder of a negative number is negative in C++, and a * y - b * x often is one; adding
  // d folds it into 0..d-1. With the 15 degree screen, pixel (1, 0) gives v = -40, folded to 924.
  auto phase = [&](std::int64_t n) { return ((n % screen.d) + screen.d) % screen.d; };
  for (std::int32_t row = 0; row < down; ++row)
    for (std::int32_t col = 0; col < across; ++col) {
      // Block 0 gets 0.05 and block 11 gets 0.95, in equal steps between.
      const double level = 0.05 + 0.9 * (row * across + col) / (across * down - 1);
      const std::int32_t x0 = gutter + col * (blockW + gutter);
      const std::int32_t y0 = gutter + row * (blockH + gutter);
      for (std::int32_t y = y0; y < y0 + blockH; ++y)
        for (std::int32_t x = x0; x < x0 + blockW; ++x) {
          const auto u = static_cast<double>(phase(screen.a * x + screen.b * y));
          const auto v = static_cast<double>(phase(screen.a * y - screen.b * x));
          // The spot value is 0 at a dot's centre, where both cosines are 1, and rises to 1 midway
          // between centres, so a higher level makes the dots grow until they merge.
          const double spot = 0.5 - (std::cos(turn * u) + std::cos(turn * v)) / 4;
          if (spot < level) b.set(x, y);
        }
    }
  return b.page(screen.name, screen.description);
}

// 0 degrees, a cell of 8 pixels (75 lines per inch at 600 dpi): every scanline repeats the one 8
// above, within LZ4's reach. 14.9 degrees (atan(4/15)), a cell of 6.2 pixels (97 lpi): the
// pattern repeats every 482 pixels both ways (a supercell), beyond LZ4's 64 KiB window, so LZ4
// finds long near-repeats instead.
constexpr Screen kScreen0{1, 0, 8, "gen-tints-0deg", "uniform tints, 0 degree screen"};
// A step of 482 pixels adds 150 * 482 = 75 * 964 to one coordinate and 40 * 482 = 20 * 964 to the
// other, both whole multiples of d, which is why the pattern repeats there.
constexpr Screen kScreen15{150, 40, 964, "gen-tints-15deg", "uniform tints, 15 degree screen"};

// Line art: axes, a grid, curves and boxes drawn with strokes a few pixels wide.
Page LineArtPage(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  Bilevel b(w, h);
  const std::int32_t t = std::max(1, w / 1500);
  std::uniform_int_distribution<std::int32_t> px(0, w - 1), py(0, h - 1);
  for (std::int32_t x = w / 10; x < w * 9 / 10; x += w / 20) b.box(x, h / 10, t, h * 8 / 10);
  for (std::int32_t y = h / 10; y < h * 9 / 10; y += h / 25) b.box(w / 10, y, w * 8 / 10, t);
  for (int c = 0; c < 6; ++c) {
    const double f = 2.0 + c, phase = c * 0.7;
    for (std::int32_t x = w / 10; x < w * 9 / 10; ++x) {
      // f runs from 2 to 7 and counts the waves across the full page width; the curve swings a
      // third of the height to either side of the middle.
      const double s = std::sin(f * x / w * 6.283 + phase);
      b.box(x, static_cast<std::int32_t>(h / 2 + s * h / 3.0), t * 2, t * 2);
    }
  }
  for (int r = 0; r < 40; ++r) {
    // The corner may lie anywhere on the page, so a box can reach past the right or bottom edge,
    // where Bilevel::set drops the excess.
    const std::int32_t x = px(rng), y = py(rng);
    b.box(x, y, w / 15, t);
    b.box(x, y + h / 30, w / 15, t);
    b.box(x, y, t, h / 30);
    b.box(x + w / 15, y, t, h / 30 + t);
  }
  return b.page("gen-lineart", "line art");
}

// Photo-like: the photo dithered by error diffusion (Floyd-Steinberg), so no run is regular.
Page DitheredPage(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  Bilevel b(w, h);
  // Pixel x keeps its error at index x + 1. The spare entry at each end takes what the first and
  // last pixels pass outwards, so the inner loop needs no edge tests.
  std::vector<double> row(static_cast<std::size_t>(w) + 2), next(static_cast<std::size_t>(w) + 2);
  for (std::int32_t y = 0; y < h; ++y) {
    std::fill(next.begin(), next.end(), 0.0);
    for (std::int32_t x = 0; x < w; ++x) {
      // `want` is darkness, the inverse of the photo's value, plus the error received from earlier
      // pixels. A want of 0.7 prints black and leaves -0.3, making the neighbours lighter; the
      // four shares add up to 16/16, so the whole error is passed on.
      const double want = 1.0 - Photo(double(x) / w, double(y) / h, rng) + row[x + 1];
      const double got = want > 0.5 ? 1.0 : 0.0;
      if (got > 0) b.set(x, y);
      const double e = want - got;
      row[x + 2] += e * 7 / 16;
      next[x] += e * 3 / 16;
      next[x + 1] += e * 5 / 16;
      next[x + 2] += e * 1 / 16;
    }
    // The errors gathered for the row below become the current ones; the old row is cleared at the
    // top of the loop before it is reused.
    std::swap(row, next);
  }
  return b.page("gen-photo-dither", "error-diffused photo");
}

// Builds a gray or RGB page without the canvas. Each sample is its own Photo call, with u shifted
// by 0.1 per channel, so the channels differ in both picture and grain.
Page TonePage(std::int32_t w, std::int32_t h, PageKind kind, std::mt19937& rng) {
  Page p;
  p.kind = kind;
  p.width = w;
  p.height = h;
  const int samples = kind == PageKind::kGray ? 1 : 3;
  p.name = kind == PageKind::kGray ? "gen-photo-gray" : "gen-photo-rgb";
  p.description = kind == PageKind::kGray ? "photo-like gray" : "photo-like RGB";
  p.data.reserve(static_cast<std::size_t>(w) * h * samples);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      for (int s = 0; s < samples; ++s)
        p.data.push_back(
            static_cast<std::uint8_t>(255.0 * Photo(double(x) / w + s * 0.1, double(y) / h, rng)));
  return p;
}

}  // namespace

std::vector<Page> LoadCorpus(const std::string& folder) {
  std::vector<Page> pages;
  std::error_code error;
  // A missing folder is no error and prints nothing: the empty result makes BenchmarkPages use
  // generated pages.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return pages;
  // Names relative to the folder, so pages of subfolders keep their folder in their name.
  std::vector<std::string> names;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  // The error-code forms keep the walk from throwing. A failure ends it and is printed below, and
  // the files found up to then are still loaded.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, options, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (!it->is_regular_file(error)) continue;
    if (EndsWith(name, ".pbm.gz") || EndsWith(name, ".pgm.gz") || EndsWith(name, ".ppm.gz"))
      names.push_back(name);
  }
  if (error) std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
  // Directory order is unspecified, so sorting gives the same page order on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Page page;
    page.name = name.substr(0, name.size() - 3);
    page.description = DescribeFromName(std::filesystem::path(name).filename().string());
    // The size is tested again because cutting to multiples of 64 may have left a side of 0.
    if (ParseNetpbm(ReadGzip(folder + "/" + name), page) && page.width > 0 && page.height > 0)
      pages.push_back(std::move(page));
    else
      std::fprintf(stderr, "skipping %s: not a page this benchmark reads\n", name.c_str());
  }
  return pages;
}

std::vector<Page> GeneratedPages(bool tiny) {
  // The pages below share this generator, so adding, removing or reordering one that draws from it
  // changes those after it.
  std::mt19937 rng(20261222);
  std::vector<Page> pages;
  if (tiny) {
    pages.push_back(TextPage(256, 128, rng));
    pages.push_back(TintPage(256, 128, kScreen15));
    pages.push_back(TonePage(64, 64, PageKind::kGray, rng));
    return pages;
  }
  // Both sides are multiples of 64 (78 and 110 times), as the corpus pages are after cutting.
  const std::int32_t w = 4992, h = 7040;
  pages.push_back(TextPage(w, h, rng));
  pages.push_back(HalftonePage(w, h, rng));
  pages.push_back(Bilevel(w, h).page("gen-blank", "blank"));
  pages.push_back(LineArtPage(w, h, rng));
  for (Page& page : ExtraPages()) pages.push_back(std::move(page));
  pages.push_back(TonePage(w / 2, h / 2, PageKind::kGray, rng));
  pages.push_back(TonePage(w / 2, h / 2, PageKind::kRgb, rng));
  return pages;
}

std::vector<Page> ExtraPages() {
  // A generator of its own makes these pages the same beside the corpus as within GeneratedPages.
  std::mt19937 rng(20261224);
  const std::int32_t w = 4992, h = 7040;
  std::vector<Page> pages;
  pages.push_back(TintPage(w, h, kScreen0));
  pages.push_back(TintPage(w, h, kScreen15));
  pages.push_back(DitheredPage(w, h, rng));
  pages.push_back(TablePage(w, h, rng));
  return pages;
}

std::vector<Page> BenchmarkPages(const std::string& corpus, bool generated, bool tiny,
                                 std::size_t& fromCorpus) {
  std::vector<Page> pages;
  if (!tiny && !generated) pages = LoadCorpus(corpus);
  // Counted before the extra pages are appended, so that the caller can tell the two groups apart.
  // The fallback returns at once because the full generated set already contains ExtraPages.
  fromCorpus = pages.size();
  if (fromCorpus == 0) return GeneratedPages(tiny);
  for (Page& page : ExtraPages()) pages.push_back(std::move(page));
  return pages;
}

// Reads the data as one bit per pixel, so only bilevel pages may be passed.
Page DoubleResolution(const Page& page) {
  Bilevel b(page.width * 2, page.height * 2);
  const std::size_t rowBytes = static_cast<std::size_t>(page.width / 8);
  for (std::int32_t y = 0; y < page.height; ++y)
    for (std::int32_t x = 0; x < page.width; ++x)
      if (page.data[y * rowBytes + x / 8] & (0x80 >> (x % 8))) b.box(2 * x, 2 * y, 2, 2);
  return b.page(page.name + "@1200dpi", page.description);
}

std::uint32_t ByteTableCrc(const void* data, std::size_t size) {
  // Built once, on the first call, which therefore takes longer than later ones.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      // Each entry is the register after its top byte i has been shifted out bit by bit, the
      // polynomial applied whenever a 1 leaves.
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  // The register's top byte combined with the next data byte selects the entry, replacing eight
  // single-bit steps. There is no final inversion, so zero bytes of input return 0xFFFFFFFF.
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc >> 24) ^ p[i]] ^ (crc << 8);
  return crc;
}

}  // namespace bmm_bench
