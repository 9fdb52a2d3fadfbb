// Netpbm pictures: PBM, PGM and PPM in their plain (P1 to P3) and raw (P4 to P6) forms, and PAM
// (P7) of the tuple types the tool maps, with samples of up to 16 bits. A file may hold several
// images one after another; the reader takes the one PictureOptions::image names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "picture_formats.h"
#include "tool_error.h"

namespace bmmtool::pictures {

namespace {

// What the tuples of a file mean.
enum class Tuples {
  // In this form and the next, a pixel is black or white with maxval 1, but the polarity is
  // opposite, so readRow tests each with its own rule before it sets a bit.
  kBits,        // PBM: one bit (raw) or digit (plain) per pixel, 1 = black
  kBlackWhite,  // PAM BLACKANDWHITE: one sample per pixel, 0 = black, 1 = white
  kGray,
  kRgb,
  kCmyk,
};

// Reads one image of the file, front to back. The constructor consumes headers and earlier rasters
// until the input stands at the first raster byte of the chosen image; each readRow then takes
// exactly the next row, so rows come out in file order and cannot be revisited.
class NetpbmReader : public ImageReader {
 public:
  NetpbmReader(InputFile& input, const PictureOptions& options) : input_(input) {
    // ToNextImage has already seen a further magic when the loop comes round, so a file with too
    // few images ends in its message and not in ReadHeader's. The first header has no such check
    // before it.
    for (std::int64_t image = 0;; ++image) {
      ReadHeader();
      if (image == options.image) break;
      SkipRaster();
      ToNextImage(image + 1, options.image);
    }
    // Tested after the loop, so deep samples or an alpha channel in an earlier, skipped image do
    // not matter.
    if (maxval_ > 255 && !options.depth8)
      RefuseDeep(input_.name(), "16-bit samples (maxval " + std::to_string(maxval_) + ")", options);
    if (alpha_ && !options.flatten)
      RefuseAlpha(input_.name(), "the PAM has an alpha channel (TUPLTYPE " + tupleType_ + ")",
                  options);
    // The narrowing loses nothing: both header forms limit a dimension to 7 digits, at most
    // 9999999.
    header_.width = static_cast<std::int32_t>(width_);
    header_.height = static_cast<std::int32_t>(height_);
    header_.kind = tuples_ == Tuples::kBits || tuples_ == Tuples::kBlackWhite ? PixelKind::kBilevel
                   : tuples_ == Tuples::kGray                                 ? PixelKind::kGray
                   : tuples_ == Tuples::kRgb                                  ? PixelKind::kRgb
                                                                              : PixelKind::kCmyk;
    // The length given is a lower bound, so a plain file with extra whitespace or comments is not
    // measured against more than it needs.
    CheckLength(input_, MinimumRasterBytes(), width_, height_);
    // Raw 8-bit rows that are already the tool's layout are read in place.
    direct_ = !plain_ && (tuples_ == Tuples::kBits ||
                          (maxval_ == 255 && !alpha_ && tuples_ != Tuples::kBlackWhite));
    // Raw PBM takes the direct path, so these buffers serve plain files, 16-bit or odd maxvals,
    // alpha, and BLACKANDWHITE, whose one byte per pixel has to be packed into bits.
    if (!direct_) {
      samples_.resize(static_cast<std::size_t>(width_ * depth_));
      if (!plain_) fileRow_.resize(static_cast<std::size_t>(RawRowBytes()));
    }
  }

  // `row` must have room for RowBytes(header_.kind, width_) bytes.
  void readRow(std::uint8_t* row) override {
    if (width_ == 0) return;  // a picture without columns has rows of no bytes
    const std::int64_t outBytes = RowBytes(header_.kind, width_);
    if (direct_) {
      input_.readExactly(row, static_cast<std::size_t>(outBytes), "picture rows");
      // With width 10 a row has 2 bytes, and 0xFF00 >> 2 is 0x3FC0, cut to 0xC0: the two pixels in
      // the top bits stay and the other six bits become 0, which is white.
      if (tuples_ == Tuples::kBits && width_ % 8 != 0)  // the last byte's unused bits are undefined
        row[outBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width_ % 8));
      return;
    }
    ReadSamples();
    if (header_.kind == PixelKind::kBilevel) {
      // The loop below sets bits for black pixels and clears none, so the row has to start out
      // white.
      std::memset(row, 0, static_cast<std::size_t>(outBytes));
      for (std::int64_t x = 0; x < width_; ++x) {
        const unsigned v = samples_[static_cast<std::size_t>(x * depth_)];
        // A transparent BLACKANDWHITE pixel (alpha 0) becomes white whatever its sample says.
        // Maxval is 1 here, so alpha is 0 or 1 and no blending is needed.
        const bool black =
            tuples_ == Tuples::kBits
                ? v == 1
                : v == 0 && (!alpha_ || samples_[static_cast<std::size_t>(x * depth_ + 1)] != 0);
        if (black) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      return;
    }
    // Alpha is the last sample of a tuple. It is used for blending and not written out, so
    // RGB_ALPHA reads 4 samples and writes 3 bytes per pixel.
    const std::int64_t colours = alpha_ ? depth_ - 1 : depth_;
    const std::uint16_t* in = samples_.data();
    for (std::int64_t x = 0; x < width_; ++x, in += depth_) {
      const unsigned a = alpha_ ? Scale(in[colours]) : 255;
      for (std::int64_t c = 0; c < colours; ++c)
        *row++ = alpha_ ? OverWhite(Scale(in[c]), a) : static_cast<std::uint8_t>(Scale(in[c]));
    }
  }

 private:
  ToolError Damaged(const std::string& what) const {
    return ToolError(input_.name() + ": damaged Netpbm file: " + what);
  }

  // Maps 0..maxval to 0..255, rounding to nearest: with maxval 100, 50 gives (12750 + 50) / 100 =
  // 128. The sample must not exceed maxval, which ReadSamples ensures; otherwise the result could
  // pass 255 and be cut by the cast in readRow. The largest product, 65535 * 255, fits 32 bits.
  unsigned Scale(unsigned v) const {
    return maxval_ == 255
               ? v
               : (v * 255 + static_cast<unsigned>(maxval_) / 2) / static_cast<unsigned>(maxval_);
  }

  // Bytes of one row as a raw file stores it: 10 pixels take 2 bytes in PBM, 30 in RGB with maxval
  // 255 and 60 in RGB with a maxval above 255.
  std::int64_t RawRowBytes() const {
    if (tuples_ == Tuples::kBits) return (width_ + 7) / 8;
    return width_ * depth_ * (maxval_ > 255 ? 2 : 1);
  }

  // The fewest bytes the raster can take: plain samples need a digit each and, but for PBM, a
  // separator between them.
  std::int64_t MinimumRasterBytes() const {
    if (!plain_) return RawRowBytes() * height_;
    const std::int64_t samples = width_ * height_ * depth_;
    // Three one-digit samples need at least "1 2 3", 5 bytes, with nothing required after the
    // last. The test for 0 samples keeps an empty picture from giving -1.
    return type_ == '1' || samples == 0 ? samples : 2 * samples - 1;
  }

  // ---- header ----

  void ReadHeader() {
    char magic[2];
    input_.readExactly(magic, 2, "Netpbm magic");
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') throw Damaged("no Netpbm magic");
    // Runs once per image, so what an earlier PAM header left in alpha_ and tupleType_ must be
    // cleared; TUPLTYPE lines append to the string.
    type_ = magic[1];
    plain_ = type_ <= '3';
    alpha_ = false;
    tupleType_.clear();
    if (type_ == '7') {
      ReadPamHeader();
    } else {
      width_ = Number("width");
      height_ = Number("height");
      // PBM headers have no maxval. Asking for one would eat into the raster.
      const bool bits = type_ == '1' || type_ == '4';
      maxval_ = bits ? 1 : Number("maxval");
      // Number consumed the one whitespace byte that ends the header and checked it.
      depth_ = type_ == '3' || type_ == '6' ? 3 : 1;
      tuples_ = bits ? Tuples::kBits : depth_ == 3 ? Tuples::kRgb : Tuples::kGray;
    }
    CheckDimensions(input_.name(), width_, height_);
    // Scale divides by maxval, so 0 must not get through, and samples_ holds 16 bits, so 65535 is
    // the top.
    if (maxval_ < 1 || maxval_ > 65535) throw Damaged("maxval " + std::to_string(maxval_));
  }

  // A decimal header value after whitespace and comments; at most 7 digits.
  std::int64_t Number(const char* what) {
    int c = input_.getByte();
    for (;;) {
      // A comment is dropped up to its newline, which the next branch then passes over as
      // whitespace.
      if (c == '#') {
        while (c != EOF && c != '\n') c = input_.getByte();
      } else if (c != EOF && std::isspace(c)) {
        c = input_.getByte();
      } else {
        break;
      }
    }
    if (c == EOF) throw ToolError(input_.name() + ": file ends early (Netpbm header)");
    if (!std::isdigit(c)) throw Damaged(std::string("no number for the ") + what);
    std::int64_t value = 0;
    int digits = 0;
    // Reads one byte past the digits. After the last number of a raw header that byte is the
    // single separator, so the input is left on the first raster byte; skipping further whitespace
    // here could swallow pixel data.
    while (c != EOF && std::isdigit(c)) {
      // Seven digits, leading zeros included, keep products of width, height, depth and sample
      // size well within 64 bits.
      if (++digits > 7) throw Damaged(std::string("the ") + what + " has more than 7 digits");
      value = value * 10 + (c - '0');
      c = input_.getByte();
    }
    if (c == EOF || !std::isspace(c)) throw Damaged(std::string("junk after the ") + what);
    return value;
  }

  // Returns the line without its newline. The length limit stops a file without newlines from
  // being collected in memory.
  std::string Line() {
    std::string line;
    for (;;) {
      const int c = input_.getByte();
      if (c == EOF) throw ToolError(input_.name() + ": file ends early (PAM header)");
      if (c == '\n') return line;
      if (line.size() > 256) throw Damaged("header line longer than 256 bytes");
      line.push_back(static_cast<char>(c));
    }
  }

  void ReadPamHeader() {
    if (input_.getByte() != '\n') throw Damaged("no newline after P7");
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    // Blank lines and comments count towards the limit too, so a header cannot run on endlessly.
    for (int lines = 0;; ++lines) {
      if (lines > 64) throw Damaged("more than 64 header lines");
      const std::string line = Line();
      if (line.empty() || line[0] == '#') continue;
      const std::size_t space = line.find_first_of(" \t");
      const std::string key = line.substr(0, space);
      std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      // An all-blank value ends up empty: the first erase then gets npos as its count and removes
      // everything, and the second gets npos + 1, which is 0.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\r") + 1);
      // Reads `value` by reference, so it sees the current line's text. The digit and length tests
      // come first, so stoll can neither fail nor overflow.
      auto number = [&](const char* what) {
        if (value.empty() || value.size() > 7 ||
            value.find_first_not_of("0123456789") != std::string::npos)
          throw Damaged(std::string("bad ") + what + " '" + value + "'");
        return std::stoll(value);
      };
      if (key == "ENDHDR") break;
      // A repeated WIDTH, HEIGHT, DEPTH or MAXVAL line replaces the earlier value; TUPLTYPE lines
      // accumulate instead.
      if (key == "WIDTH") {
        width_ = number("WIDTH"), haveWidth = true;
      } else if (key == "HEIGHT") {
        height_ = number("HEIGHT"), haveHeight = true;
      } else if (key == "DEPTH") {
        depth_ = number("DEPTH"), haveDepth = true;
      } else if (key == "MAXVAL") {
        maxval_ = number("MAXVAL"), haveMaxval = true;
      } else if (key == "TUPLTYPE") {  // several lines make one type, joined by a space
        if (tupleType_.size() + value.size() > 256) throw Damaged("TUPLTYPE too long");
        tupleType_ += (tupleType_.empty() ? "" : " ") + value;
      } else {
        throw Damaged("unknown header line '" + key + "'");
      }
    }
    // The flags are needed because the fields hold defaults or an earlier image's values, which
    // would otherwise pass for this header's.
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
      throw Damaged("WIDTH, HEIGHT, DEPTH and MAXVAL are required");
    struct Tuple {
      const char* name;
      std::int64_t depth;
      Tuples tuples;
      bool alpha;
    };
    static constexpr Tuple kTuples[] = {
        {"BLACKANDWHITE", 1, Tuples::kBlackWhite, false},
        {"BLACKANDWHITE_ALPHA", 2, Tuples::kBlackWhite, true},
        {"GRAYSCALE", 1, Tuples::kGray, false},
        {"GRAYSCALE_ALPHA", 2, Tuples::kGray, true},
        {"RGB", 3, Tuples::kRgb, false},
        {"RGB_ALPHA", 4, Tuples::kRgb, true},
        {"CMYK", 4, Tuples::kCmyk, false},
        // Without a tuple type the depth says what the samples are, as the netpbm tools read
        // them; depth 4 could be RGB_ALPHA or CMYK and is refused below.
        {"", 1, Tuples::kGray, false},
        {"", 2, Tuples::kGray, true},
        {"", 3, Tuples::kRgb, false},
    };
    for (const Tuple& t : kTuples) {
      // A named type matches by name alone, so that RGB with DEPTH 4 is reported as a
      // contradiction and not as an unknown type. Without a name, the depth selects the entry.
      if (tupleType_ != t.name || (tupleType_.empty() && depth_ != t.depth)) continue;
      if (depth_ != t.depth)
        throw Damaged("TUPLTYPE " + tupleType_ + " with DEPTH " + std::to_string(depth_));
      tuples_ = t.tuples;
      alpha_ = t.alpha;
      // readRow takes sample 0 as black and other values as white, which would turn intermediate
      // levels white if a larger maxval were let in.
      if (tuples_ == Tuples::kBlackWhite && maxval_ != 1)
        throw Damaged("BLACKANDWHITE with MAXVAL above 1");
      return;
    }
    if (tupleType_.empty())
      throw ToolError(input_.name() + ": PAM of depth " + std::to_string(depth_) +
                      " without a tuple type; the tool maps depths 1 (gray), 2 (gray and alpha) "
                      "and 3 (RGB): give TUPLTYPE (RGB_ALPHA or CMYK for depth 4)");
    throw ToolError(input_.name() + ": PAM tuple type '" + tupleType_ +
                    "' is not read (BLACKANDWHITE, GRAYSCALE, RGB and CMYK are, the first three "
                    "also with _ALPHA)");
  }

  // ---- raster ----

  // The next byte after whitespace and comments, or EOF.
  int SkipSpace() {
    for (;;) {
      // The byte returned has been consumed, so PlainSample must use it as the first character of
      // its sample.
      int c = input_.getByte();
      if (c == '#') {
        while (c != EOF && c != '\n') c = input_.getByte();
        continue;
      }
      if (c == EOF || !std::isspace(c)) return c;
    }
  }

  unsigned PlainSample() {
    int c = SkipSpace();
    if (c == EOF) throw ToolError(input_.name() + ": file ends early (picture rows)");
    // "0110" is four pixels, so one digit is taken per call and the byte after it stays unread.
    if (type_ == '1') {  // digits of plain PBM need no separator
      if (c != '0' && c != '1') throw Damaged("a plain PBM pixel that is not 0 or 1");
      return static_cast<unsigned>(c - '0');
    }
    if (!std::isdigit(c)) throw Damaged("a plain sample that is not a number");
    unsigned v = 0;
    for (int digits = 0; c != EOF && std::isdigit(c); c = input_.getByte()) {
      // Five digits hold any sample up to 65535 and keep `v` from overflowing. The comparison with
      // maxval itself is made in ReadSamples.
      if (++digits > 5) throw Damaged("sample above maxval");
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // A comment may follow a sample directly, as in "12#note", and ends it. End of file is
    // accepted too, so the last sample needs no newline.
    if (c == '#') {
      while (c != EOF && c != '\n') c = input_.getByte();
    } else if (c != EOF && !std::isspace(c)) {
      throw Damaged("junk after a plain sample");
    }
    return v;
  }

  // One row's samples into samples_, each checked against maxval.
  void ReadSamples() {
    if (plain_) {
      // Samples may be spread over text lines in any way: a picture row is counted in samples, not
      // in line ends.
      for (std::uint16_t& s : samples_) {
        const unsigned v = PlainSample();
        if (v > static_cast<unsigned>(maxval_)) throw Damaged("sample above maxval");
        s = static_cast<std::uint16_t>(v);
      }
      return;
    }
    input_.readExactly(fileRow_.data(), fileRow_.size(), "picture rows");
    const bool wide = maxval_ > 255;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      // Wide samples have their high byte first: 0x01 0x2C is 300.
      const unsigned v = wide ? unsigned{fileRow_[2 * i]} << 8 | fileRow_[2 * i + 1] : fileRow_[i];
      if (v > static_cast<unsigned>(maxval_)) throw Damaged("sample above maxval");
      samples_[i] = static_cast<std::uint16_t>(v);
    }
  }

  // Passes over the raster of an image before the one asked for: what the file holds is read
  // and dropped a chunk at a time, whatever the header claims.
  void SkipRaster() {
    if (plain_) {
      // The byte length of a plain raster is unknown until it is parsed, so each sample is read
      // and dropped. Their values are not compared with maxval.
      for (std::int64_t n = width_ * height_ * depth_; n > 0; --n) PlainSample();
      return;
    }
    std::uint8_t chunk[65536];
    // A raster of 150000 bytes goes in reads of 65536, 65536 and 18928.
    for (std::int64_t left = RawRowBytes() * height_; left > 0;) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
      input_.readExactly(chunk, count, "picture rows of an earlier image");
      left -= static_cast<std::int64_t>(count);
    }
  }

  // After an image: whitespace, then the next image's magic.
  void ToNextImage(std::int64_t next, std::int64_t asked) {
    for (;;) {
      // Peeking leaves the first byte that is not whitespace in the input, and the magic below
      // likewise, for ReadHeader to consume.
      const std::vector<std::uint8_t> c = input_.peek(1);
      if (c.empty() || !std::isspace(c[0])) break;
      input_.getByte();
    }
    const std::vector<std::uint8_t> magic = input_.peek(2);
    // `next` equals the number of images already passed. End of file and bytes that are no magic
    // get the same message: with one image and image 2 asked for, "holds 1 image; image 2 was
    // asked for".
    if (magic.size() < 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
      throw ToolError(input_.name() + ": holds " + std::to_string(next) + " image" +
                      (next == 1 ? "" : "s") + "; image " + std::to_string(asked) +
                      " was asked for (counted from 0)");
  }

  // Held by reference, so the input must outlive the reader.
  InputFile& input_;
  // The digit after 'P' as a character, '1' to '7'.
  char type_ = 0;
  bool plain_ = false;
  std::int64_t width_ = 0, height_ = 0, depth_ = 1, maxval_ = 255;
  Tuples tuples_ = Tuples::kGray;
  bool alpha_ = false;
  // True when readRow can read file bytes straight into the caller's row; samples_ and fileRow_
  // then stay empty.
  bool direct_ = false;
  std::string tupleType_;
  std::vector<std::uint8_t> fileRow_;
  // One row of samples, interleaved by pixel and with alpha still included, before scaling to 8
  // bits.
  std::vector<std::uint16_t> samples_;
};

// The constructor writes the header at once and each writeRow appends one row, so rows must come
// top to bottom and match the number the header declares; the class does not count them. It does
// not close the file.
class NetpbmWriter : public ImageWriter {
 public:
  NetpbmWriter(FileFormat format, const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), file_(file), name_(std::move(name)) {
    // PBM, PGM and PPM cannot hold four colour samples, so a CMYK page becomes a PAM even when
    // another format was asked for.
    const bool pam = format == FileFormat::kPam || h.kind == PixelKind::kCmyk;
    std::string text;
    if (pam) {
      static const char* const kTuple[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB", "CMYK"};
      static const int kDepth[] = {1, 1, 3, 4};
      // Indexes both tables by the enum's value, so they must keep the order of PixelKind:
      // bilevel, gray, RGB, CMYK.
      const int k = static_cast<int>(h.kind);
      text = "P7\nWIDTH " + std::to_string(h.width) + "\nHEIGHT " + std::to_string(h.height) +
             "\nDEPTH " + std::to_string(kDepth[k]) + "\nMAXVAL " +
             (h.kind == PixelKind::kBilevel ? "1" : "255") + "\nTUPLTYPE " + kTuple[k] +
             "\nENDHDR\n";
      pamBilevel_ = h.kind == PixelKind::kBilevel;
    } else {
      const char* magic = h.kind == PixelKind::kBilevel ? "P4"
                          : h.kind == PixelKind::kGray  ? "P5"
                                                        : "P6";
      // A gray page of 600 by 400 gets "P5\n600 400\n255\n"; a bilevel one ends after the
      // dimensions, as PBM has no maxval.
      text = std::string(magic) + "\n" + std::to_string(h.width) + " " + std::to_string(h.height) +
             "\n" + (h.kind == PixelKind::kBilevel ? "" : "255\n");
    }
    WriteAll(file_, name_, text.data(), text.size());
  }

  // Row buffers are made with the first row: a page without rows allocates nothing, whatever
  // width it declares.
  void writeRow(const std::uint8_t* row) override {
    if (pamBilevel_) {
      pamRow_.resize(static_cast<std::size_t>(header_.width));
      // Unpacks one bit per pixel into one byte and flips it, since a 1 bit is black in the row
      // and a 0 sample is black in PAM. Pixel 10 is bit 5 of row[1].
      for (std::int32_t x = 0; x < header_.width; ++x)
        pamRow_[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
      WriteAll(file_, name_, pamRow_.data(), pamRow_.size());
    } else {
      // The row already has the file's layout, packed bits with 1 as black for P4 and 8-bit
      // samples otherwise, so it goes out unchanged.
      WriteAll(file_, name_, row, static_cast<std::size_t>(RowBytes(header_.kind, header_.width)));
    }
  }
  // Nothing is buffered here between rows and the formats have no trailer.
  void finish() override {}

 private:
  ImageHeader header_;
  std::FILE* file_;
  std::string name_;
  bool pamBilevel_ = false;
  std::vector<std::uint8_t> pamRow_;
};

}  // namespace

// Headers, and the rasters of images before the chosen one, are read during this call, so a
// damaged or refused file throws here and not at the first row.
std::unique_ptr<ImageReader> OpenNetpbm(InputFile& input, const PictureOptions& options) {
  return std::make_unique<NetpbmReader>(input, options);
}

// The header is written to `file` before this returns, so write errors can already surface here.
std::unique_ptr<ImageWriter> CreateNetpbmWriter(FileFormat format, const ImageHeader& header,
                                                std::FILE* file, const std::string& name) {
  return std::make_unique<NetpbmWriter>(format, header, file, name);
}

}  // namespace bmmtool::pictures
