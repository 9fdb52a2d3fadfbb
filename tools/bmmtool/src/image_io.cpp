/*
 * Turns picture files into rows of pixels and rows back into files, for raw Netpbm, bilevel Sun
 * raster and PNG. OpenImage peeks at the first bytes of an InputFile and picks a reader, whose
 * constructor parses and checks the header before it makes row buffers; readRow is then called
 * once per row, top to bottom. CreateImageWriter picks a writer, whose constructor puts out the
 * header at once, so writeRow calls follow and finish comes last. In bilevel rows 1 is black, and
 * each reader and writer converts to or from its format's own polarity and padding. Errors are
 * thrown as ToolError, those of libpng after a longjmp has been caught.
 */
#include "image_io.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "tool_error.h"

namespace bmmtool {

namespace {

// Picture dimensions the tool accepts from a file header: larger values are damage, not pages
// (a 2 m long page at 2400 dpi is 189000 pixels), and the row bytes of every kind then stay far
// inside 32 bits.
constexpr std::int64_t kMaxDimension = 1 << 20;

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A picture without pixels (0 x N) is taken: it is what decode writes for an empty page.
void CheckDimensions(const std::string& name, std::int64_t width, std::int64_t height) {
  // Later arithmetic leans on this bound: with both sides at most 2^20 and at most 4 bytes per
  // pixel, row bytes times height stays within 2^42, so the 64-bit products cannot overflow and
  // the casts to 32-bit header fields lose nothing.
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension)
    throw ToolError(name + ": picture dimensions " + std::to_string(width) + " x " +
                    std::to_string(height) + " are outside 0 to " + std::to_string(kMaxDimension));
}

// A header whose rows the rest of the file cannot hold is refused before anything is made for
// them.
void CheckLength(InputFile& input, std::int64_t bytes, std::int64_t width, std::int64_t height) {
  // A negative result means the length is unknown, as with a pipe; the check is then skipped and a
  // short file shows up only when a row is read.
  const std::int64_t have = input.remaining();
  if (have >= 0 && have < bytes)
    throw ToolError(input.name() + ": file ends early (the header says " + std::to_string(width) +
                    " x " + std::to_string(height) + ", " + std::to_string(bytes) +
                    " bytes of rows; " + std::to_string(have) + " follow)");
}

// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a first byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t LoadBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A count of zero is let through without calling fwrite, since an empty row may come with a null
// data pointer. The data may still sit in the stdio buffer on return, so a full disk can also
// surface when the owner of the FILE closes it.
void WriteAll(std::FILE* file, const std::string& name, const void* data, std::size_t count) {
  if (count != 0 && std::fwrite(data, 1, count, file) != count)
    throw ToolError(name + ": cannot write: " + std::strerror(errno));
}

// ---- Netpbm ----------------------------------------------------------------------------------

// Reads the raw formats P4, P5, P6 and P7 (PAM). The plain (ASCII) variants are refused: raw
// files are what the netpbm tools write by default.
class PnmReader : public ImageReader {
 public:
  // Takes the second magic byte as the type without testing it, so the caller must have seen P4 to
  // P7 first, as OpenImage does. The order matters: dimensions are bounded before they are
  // multiplied, and the row total is compared with the file length before fileRow_ is sized.
  PnmReader(InputFile& input) : input_(input) {
    char magic[2];
    input_.readExactly(magic, 2, "Netpbm magic");
    type_ = magic[1];
    if (type_ == '7') {
      ReadPamHeader();
    } else {
      width_ = Number("width");
      height_ = Number("height");
      // P4 has no maxval in its header, so asking for one would eat into the pixel data; 1 stands
      // in so that the range check below passes.
      maxval_ = type_ == '4' ? 1 : Number("maxval");
      depth_ = type_ == '6' ? 3 : 1;
      // Number consumed the one whitespace byte that ends the header and checked it.
      bilevel_ = type_ == '4';
    }
    CheckDimensions(input_.name(), width_, height_);
    if (maxval_ < 1 || maxval_ > 65535) throw Damaged("maxval " + std::to_string(maxval_));
    if (maxval_ > 255)
      throw ToolError(
          input_.name() + ": 16-bit samples (maxval " + std::to_string(maxval_) +
          "); the bitmap types store 8 bits per sample: reduce it first (pamdepth 255)");
    // Only P4 packs pixels into bits. A PAM BLACKANDWHITE picture is bilevel too but has one byte
    // per pixel in the file, which is why the test is on type_ and not on bilevel_.
    const std::int64_t rowBytes = type_ == '4' ? (width_ + 7) / 8 : width_ * depth_;
    CheckLength(input_, rowBytes * height_, width_, height_);
    header_.width = static_cast<std::int32_t>(width_);
    header_.height = static_cast<std::int32_t>(height_);
    // Depth alone separates the other kinds: P5 and P6 give 1 and 3, and ReadPamHeader lets
    // through only 1, 3 or 4.
    header_.kind = bilevel_      ? PixelKind::kBilevel
                   : depth_ == 1 ? PixelKind::kGray
                   : depth_ == 3 ? PixelKind::kRgb
                                 : PixelKind::kCmyk;
    fileRow_.resize(static_cast<std::size_t>(rowBytes));
  }

  void readRow(std::uint8_t* row) override {
    if (fileRow_.empty()) return;  // a picture without columns has rows of no bytes
    input_.readExactly(fileRow_.data(), fileRow_.size(), "picture rows");
    // Checked as soon as the last row's bytes are in, before that row is handed out, so a caller
    // reading to the end cannot finish without the check.
    if (++rowsRead_ == height_) RefuseMoreImages();
    if (type_ == '4') {
      std::memcpy(row, fileRow_.data(), fileRow_.size());
      // For width 10, 0xFF00 >> 2 is 0x3FC0, cut to 0xC0: the two leftmost bits of the last byte
      // stay and the other six become 0, that is white.
      if (width_ % 8 != 0)  // the unused bits of the last byte are undefined in PBM
        row[fileRow_.size() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width_ % 8));
      return;
    }
    if (bilevel_) {  // PAM BLACKANDWHITE: one byte per pixel, 0 = black, 1 = white
      // The loop below only sets bits for black pixels, so the row must start as all white
      // whatever the caller left in it.
      std::memset(row, 0, static_cast<std::size_t>((width_ + 7) / 8));
      for (std::int64_t x = 0; x < width_; ++x) {
        if (fileRow_[x] > 1) throw Damaged("BLACKANDWHITE sample above 1");
        if (fileRow_[x] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      return;
    }
    for (std::size_t i = 0; i < fileRow_.size(); ++i) {
      const unsigned v = fileRow_[i];
      if (v > static_cast<unsigned>(maxval_)) throw Damaged("sample above maxval");
      // Scales to 0 to 255, rounded to the nearest by adding half of maxval: with maxval 100, a
      // sample of 50 gives (12750 + 50) / 100 = 128. The check above keeps the result from passing
      // 255.
      row[i] = static_cast<std::uint8_t>(maxval_ == 255 ? v : (v * 255 + maxval_ / 2) / maxval_);
    }
  }

 private:
  ToolError Damaged(const std::string& what) const {
    return ToolError(input_.name() + ": damaged Netpbm file: " + what);
  }

  // A Netpbm file may hold several images one after the other; taking the first would drop the
  // rest unseen, so such a file is refused.
  void RefuseMoreImages() {
    // Peeking leaves the bytes in place. Fewer than two bytes means the file ends here or nearly
    // so, and trailing bytes that do not look like a Netpbm magic are ignored.
    const std::vector<std::uint8_t> next = input_.peek(2);
    if (next.size() == 2 && next[0] == 'P' && next[1] >= '1' && next[1] <= '7')
      throw ToolError(input_.name() +
                      ": holds more than one image; the tool reads one page per file (split it "
                      "first, for example with pamsplit)");
  }

  // A decimal header value after whitespace and comments; at most 7 digits.
  std::int64_t Number(const char* what) {
    // Skips whitespace and comments ahead of the number only. After the digits exactly one
    // whitespace byte is consumed, because after the last header value the pixel data starts right
    // there and its first byte may itself look like a space or newline.
    int c = input_.getByte();
    for (;;) {
      if (c == '#') {
        while (c != EOF && c != '\n') c = input_.getByte();
      } else if (c != EOF && std::isspace(c)) {
        // The newline that ends a comment also arrives here as ordinary whitespace, so several
        // comment lines in a row are skipped by the same loop.
        c = input_.getByte();
      } else {
        break;
      }
    }
    if (c == EOF) throw ToolError(input_.name() + ": file ends early (Netpbm header)");
    if (!std::isdigit(c)) throw Damaged(std::string("no number for the ") + what);
    std::int64_t value = 0;
    int digits = 0;
    while (c != EOF && std::isdigit(c)) {
      // The digit limit keeps value at 9999999 or less, so neither it nor the later check against
      // kMaxDimension can overflow. Leading zeros count as digits.
      if (++digits > 7) throw Damaged(std::string("the ") + what + " has more than 7 digits");
      value = value * 10 + (c - '0');
      c = input_.getByte();
    }
    if (c == EOF || !std::isspace(c)) throw Damaged(std::string("junk after the ") + what);
    return value;
  }

  std::string Line() {
    std::string line;
    for (;;) {
      const int c = input_.getByte();
      if (c == EOF) throw ToolError(input_.name() + ": file ends early (PAM header)");
      if (c == '\n') return line;
      // Bounds the memory a file without newlines can claim before it is refused.
      if (line.size() > 256) throw Damaged("header line longer than 256 bytes");
      line.push_back(static_cast<char>(c));
    }
  }

  // Reads KEY value lines in any order up to ENDHDR. Since Line consumes the newline, the input
  // then stands on the first pixel byte.
  void ReadPamHeader() {
    if (input_.getByte() != '\n') throw Damaged("no newline after P7");
    std::string tupleType;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    for (int lines = 0;; ++lines) {
      // Blank and comment lines count too, because the loop counter also advances on continue; a
      // header of endless comments therefore ends here.
      if (lines > 64) throw Damaged("more than 64 header lines");
      const std::string line = Line();
      if (line.empty() || line[0] == '#') continue;
      const std::size_t space = line.find_first_of(" \t");
      const std::string key = line.substr(0, space);
      std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      // A value of blanks alone becomes empty in this step: find_first_not_of returns npos, and
      // erase(0, npos) removes everything. On an empty value the next line also works, as npos + 1
      // wraps to 0. The trailing trim drops the carriage return of a CR LF line.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\r") + 1);
      auto number = [&](const char* what) {
        // Accepting digits only, and at most 7 of them, refuses signs and keeps stoll from ever
        // throwing an exception of its own.
        if (value.empty() || value.size() > 7 ||
            value.find_first_not_of("0123456789") != std::string::npos)
          throw Damaged(std::string("bad ") + what + " '" + value + "'");
        return std::stoll(value);
      };
      if (key == "ENDHDR") break;
      if (key == "WIDTH")
        width_ = number("WIDTH"), haveWidth = true;
      else if (key == "HEIGHT")
        height_ = number("HEIGHT"), haveHeight = true;
      else if (key == "DEPTH")
        depth_ = number("DEPTH"), haveDepth = true;
      else if (key == "MAXVAL")
        maxval_ = number("MAXVAL"), haveMaxval = true;
      else if (key == "TUPLTYPE")
        tupleType = value;
      else
        throw Damaged("unknown header line '" + key + "'");
    }
    // The flags are needed because depth_ and maxval_ have usable defaults, so a missing DEPTH or
    // MAXVAL would otherwise pass as 1 or 255.
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
      throw Damaged("WIDTH, HEIGHT, DEPTH and MAXVAL are required");
    struct Tuple {
      const char* name;
      std::int64_t depth;
    };
    static constexpr Tuple kTuples[] = {
        {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3}, {"CMYK", 4}};
    // The tuple type must agree with the depth, since the constructor derives the pixel kind from
    // the depth. A header without TUPLTYPE leaves the name empty, matches no entry and is refused
    // below.
    for (const Tuple& t : kTuples) {
      if (tupleType == t.name) {
        if (depth_ != t.depth)
          throw Damaged("TUPLTYPE " + tupleType + " with DEPTH " + std::to_string(depth_));
        bilevel_ = tupleType == "BLACKANDWHITE";
        if (bilevel_ && maxval_ != 1) throw Damaged("BLACKANDWHITE with MAXVAL above 1");
        return;
      }
    }
    throw ToolError(input_.name() + ": PAM tuple type '" + tupleType +
                    "' is not read (BLACKANDWHITE, GRAYSCALE, RGB and CMYK are; an alpha "
                    "channel must be removed first)");
  }

  InputFile& input_;
  char type_ = 0;
  std::int64_t width_ = 0, height_ = 0, depth_ = 1, maxval_ = 255;
  std::int64_t rowsRead_ = 0;
  bool bilevel_ = false;
  std::vector<std::uint8_t> fileRow_;
};

// Writes raw Netpbm. The rows passed in must already be of the header's kind, in the bitmap's
// polarity; only bilevel PAM needs converting, as P4 has the same packing and the same 1 = black.
class PnmWriter : public ImageWriter {
 public:
  PnmWriter(FileFormat format, const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), file_(file), name_(std::move(name)) {
    // CMYK goes to PAM whatever format was asked for, as P4, P5 and P6 have no four-channel form.
    const bool pam = format == FileFormat::kPam || h.kind == PixelKind::kCmyk;
    std::string text;
    if (pam) {
      static const char* const kTuple[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB", "CMYK"};
      static const int kDepth[] = {1, 1, 3, 4};
      // The kind's numeric value is the index, so both tables must keep the order of the PixelKind
      // values: bilevel, gray, RGB, CMYK.
      const int k = static_cast<int>(h.kind);
      text = "P7\nWIDTH " + std::to_string(h.width) + "\nHEIGHT " + std::to_string(h.height) +
             "\nDEPTH " + std::to_string(kDepth[k]) + "\nMAXVAL " +
             (h.kind == PixelKind::kBilevel ? "1" : "255") + "\nTUPLTYPE " + kTuple[k] +
             "\nENDHDR\n";
      pamBilevel_ = h.kind == PixelKind::kBilevel;
    } else {
      // The magic follows the kind of the rows and not the requested format, so header and data
      // agree; a caller wanting PGM from bilevel pixels has to pass gray rows, as NativeKind tells
      // it.
      const char* magic = h.kind == PixelKind::kBilevel ? "P4"
                          : h.kind == PixelKind::kGray  ? "P5"
                                                        : "P6";
      text = std::string(magic) + "\n" + std::to_string(h.width) + " " + std::to_string(h.height) +
             "\n" + (h.kind == PixelKind::kBilevel ? "" : "255\n");
    }
    WriteAll(file_, name_, text.data(), text.size());
  }

  // Row buffers are made with the first row: a page without rows allocates nothing, whatever
  // width it declares.
  void writeRow(const std::uint8_t* row) override {
    // Unpacks bits to bytes and inverts them, since PAM has 0 for black: the byte 0xA0 (1010 0000)
    // becomes 0 1 0 1 1 1 1 1.
    if (pamBilevel_) {
      pamRow_.resize(static_cast<std::size_t>(header_.width));
      for (std::int32_t x = 0; x < header_.width; ++x)
        pamRow_[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 1;
      WriteAll(file_, name_, pamRow_.data(), pamRow_.size());
    } else {
      WriteAll(file_, name_, row, static_cast<std::size_t>(RowBytes(header_.kind, header_.width)));
    }
  }
  // Nothing is held back for the end, as header and rows have already gone to the FILE. Closing it
  // stays with whoever opened it.
  void finish() override {}

 private:
  ImageHeader header_;
  std::FILE* file_;
  std::string name_;
  bool pamBilevel_ = false;
  std::vector<std::uint8_t> pamRow_;
};

// ---- Sun raster (standard files: depth 1, rows padded to 16 bits) ----------------------------

constexpr std::uint32_t kSunMagic = 0x59A66A95;
// Both types hold uncompressed rows; the reader takes either and the writer stores 1.
constexpr std::uint32_t kSunOld = 0, kSunStandard = 1;

// Rounds up to whole 16-bit units: width 16 gives 31 / 16 * 2 = 2 bytes, width 17 gives 32 / 16 *
// 2 = 4.
std::int64_t SunRowBytes(std::int64_t width) { return (width + 15) / 16 * 2; }

// Reads bilevel Sun rasters with either padded or unpadded rows. The magic is not tested here, as
// OpenImage chooses this reader by it.
class SunReader : public ImageReader {
 public:
  explicit SunReader(InputFile& input) : input_(input) {
    std::uint8_t h[32];
    input_.readExactly(h, sizeof h, "Sun raster header");
    // The fields are read as signed, so a value of 2^31 or more turns negative and is refused by
    // CheckDimensions.
    const std::int64_t width = static_cast<std::int32_t>(LoadBe32(h + 4));
    const std::int64_t height = static_cast<std::int32_t>(LoadBe32(h + 8));
    const std::uint32_t depth = LoadBe32(h + 12), length = LoadBe32(h + 16);
    const std::uint32_t type = LoadBe32(h + 20), mapType = LoadBe32(h + 24);
    const std::uint32_t mapLength = LoadBe32(h + 28);
    CheckDimensions(input_.name(), width, height);
    if (depth != 1)
      throw ToolError(input_.name() + ": Sun raster of depth " + std::to_string(depth) +
                      " (only bilevel Sun rasters, depth 1, are read)");
    if (type != kSunOld && type != kSunStandard)
      throw ToolError(input_.name() + ": Sun raster type " + std::to_string(type) +
                      " is not read (types 0 and 1, uncompressed, are)");
    if (mapType != 0 || mapLength != 0)
      throw ToolError(input_.name() + ": Sun raster with a colour map is not read");
    // The library's own bilevel layout stores rows of width / 8 bytes with no padding and says
    // so in its length field; standard files pad every row to 16 bits.
    const std::int64_t unpadded = (width + 7) / 8;
    // Padding is assumed unless the length field says exactly otherwise. At width 8 and height 10,
    // a length of 10 selects 1 byte per row, while 20, or a length of 0 as some old files carry,
    // keeps 2. At multiples of 16 the two layouts coincide.
    fileRowBytes_ = SunRowBytes(width);
    if (width % 8 == 0 && length == static_cast<std::uint64_t>(unpadded * height))
      fileRowBytes_ = unpadded;
    CheckLength(input_, fileRowBytes_ * height, width, height);
    header_ = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
               PixelKind::kBilevel};
    fileRow_.resize(static_cast<std::size_t>(fileRowBytes_));
  }

  void readRow(std::uint8_t* row) override {
    if (fileRow_.empty()) return;  // a picture without columns has rows of no bytes
    input_.readExactly(fileRow_.data(), fileRow_.size(), "Sun raster rows");
    // The file row may be a byte longer than the caller's row, which holds RowBytes for the width,
    // so only the pixel bytes are copied and the padding is dropped.
    const std::size_t bytes = static_cast<std::size_t>((header_.width + 7) / 8);
    std::memcpy(row, fileRow_.data(), bytes);
    if (header_.width % 8 != 0)
      row[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (header_.width % 8));
  }

 private:
  InputFile& input_;
  std::int64_t fileRowBytes_ = 0;
  std::vector<std::uint8_t> fileRow_;
};

class SunWriter : public ImageWriter {
 public:
  SunWriter(const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), file_(file), name_(std::move(name)) {
    // The length field is a signed 32-bit number to readers, hence the limit of 0x7FFFFFFF. The
    // test comes before the header is written, so a refused page leaves no bytes in the file.
    const std::int64_t length = SunRowBytes(h.width) * h.height;
    if (length > 0x7FFFFFFF) throw ToolError(name_ + ": page too large for a Sun raster file");
    // Zero filling also supplies the last two fields, at offsets 24 and 28: no colour map, of
    // length 0.
    std::uint8_t bytes[32] = {};
    StoreBe32(bytes, kSunMagic);
    StoreBe32(bytes + 4, static_cast<std::uint32_t>(h.width));
    StoreBe32(bytes + 8, static_cast<std::uint32_t>(h.height));
    StoreBe32(bytes + 12, 1);
    StoreBe32(bytes + 16, static_cast<std::uint32_t>(length));
    StoreBe32(bytes + 20, kSunStandard);
    WriteAll(file_, name_, bytes, sizeof bytes);
  }
  void writeRow(const std::uint8_t* row) override {
    // New elements are zero and the copy below never reaches the padding byte, so the padding
    // stays 0 in every row.
    fileRow_.resize(static_cast<std::size_t>(SunRowBytes(header_.width)), 0);
    std::memcpy(fileRow_.data(), row, static_cast<std::size_t>((header_.width + 7) / 8));
    WriteAll(file_, name_, fileRow_.data(), fileRow_.size());
  }
  void finish() override {}

 private:
  ImageHeader header_;
  std::FILE* file_;
  std::string name_;
  std::vector<std::uint8_t> fileRow_;
};

// ---- PNG -------------------------------------------------------------------------------------

// libpng reports errors by longjmp. Every libpng call that can fail runs inside one of the small
// functions below, whose frames hold nothing with a destructor, so the jump skips no cleanup.
struct PngContext {
  // Holds a usable text from the start, for a failure reported before PngError has filled it. One
  // context serves as both error pointer and read pointer of libpng, so its address must not
  // change while the structures live.
  char message[256] = "unknown libpng error";
  InputFile* input = nullptr;
  std::FILE* output = nullptr;
};

// libpng requires that an error handler does not return. The text is copied, cut to fit if need
// be, because the jump abandons the frames it may live in; Fail then turns it into a ToolError on
// the C++ side.
[[noreturn]] void PngError(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", text);
  png_longjmp(png, 1);
}

// Given so that warnings are dropped; with a null handler libpng would print them to stderr.
void PngWarning(png_structp, png_const_charp) {}

// Reads through InputFile, so the signature bytes that OpenImage peeked at are delivered again.
// libpng counts on getting the full count, which makes a short read an error.
void PngRead(png_structp png, png_bytep data, png_size_t count) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (context->input->read(data, count) != count) png_error(png, "file ends early");
}

bool PngReadInfo(png_structp png, png_infop info) {
  // Every wrapper arms its own setjmp, because the jump target must be a frame that is still
  // active; one left by an earlier wrapper that has returned would be invalid.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Transformations have to be requested after png_read_info and before png_read_update_info, which
// works out the new row size. The interlace call belongs in the same window and gives the number
// of passes, 7 for an interlaced file and 1 otherwise.
bool PngReadUpdate(png_structp png, png_infop info, bool invertMono, bool expandGray, bool palette,
                   bool scale16, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (scale16) png_set_scale_16(png);
  if (palette) png_set_palette_to_rgb(png);
  if (expandGray) png_set_expand_gray_1_2_4_to_8(png);
  if (invertMono) png_set_invert_mono(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool PngReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// The libpng structures, released also when a constructor throws after making them.
struct PngReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // libpng accepts null pointers here, so this also works when creation failed halfway.
  ~PngReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};
struct PngWriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteStructs() { png_destroy_write_struct(&png, &info); }
};

class PngReader : public ImageReader {
 public:
  PngReader(InputFile& input, const PictureOptions& options) : input_(input) {
    context_.input = &input;
    structs_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context_, PngError, PngWarning);
    if (structs_.png != nullptr) structs_.info = png_create_info_struct(structs_.png);
    if (structs_.png == nullptr || structs_.info == nullptr)
      throw ToolError("out of memory for libpng");
    png_structp png = structs_.png;
    png_infop info = structs_.info;
    // A page may be large: the 1000000-pixel default limit of libpng is lifted to ours.
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_set_read_fn(png, &context_, PngRead);
    if (!PngReadInfo(png, info)) Fail();
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    // Alpha and 16-bit samples lose information on the way to the bitmap types, so they are
    // refused unless the caller has opted in.
    alpha_ = (colour & PNG_COLOR_MASK_ALPHA) != 0;
    if (alpha_ && !options.flatten)
      throw ToolError(input_.name() + ": the PNG has an alpha channel; the bitmap types store " +
                      "none: --flatten puts it over white");
    if (depth == 16 && !options.depth8)
      throw ToolError(input_.name() + ": 16-bit PNG samples; the bitmap types store 8 bits " +
                      "per sample: --depth 8 scales them");
    const bool gray = (colour & ~PNG_COLOR_MASK_ALPHA) == PNG_COLOR_TYPE_GRAY;
    // PNG allows depth 1 with plain gray but not with gray plus alpha, so a bilevel picture never
    // needs flattening. Gray of 2 or 4 bits is expanded to 8, and palette pictures become RGB.
    const bool bilevel = gray && depth == 1;
    int passes = 1;
    if (!PngReadUpdate(png, info, bilevel, gray && depth < 8 && !bilevel,
                       colour == PNG_COLOR_TYPE_PALETTE, depth == 16, &passes))
      Fail();
    header_ = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
               bilevel ? PixelKind::kBilevel
               : gray  ? PixelKind::kGray
                       : PixelKind::kRgb};
    // With an alpha channel libpng's rows carry one more sample per pixel, taken out by Flatten.
    channels_ = header_.kind == PixelKind::kRgb ? 3 : 1;
    // Callers size their rows by header_, so libpng must deliver exactly that many bytes, plus one
    // alpha sample per pixel: 10 RGB pixels with alpha need 30 / 3 * 4 = 40 bytes. A different
    // size would overrun a row, so it is refused.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<std::size_t>(RowBytes(header_.kind, width) / channels_ *
                                             (channels_ + (alpha_ ? 1 : 0))))
      throw ToolError(input_.name() + ": unexpected PNG row layout");
    if (alpha_) alphaRow_.resize(rowBytes);
    if (passes > 1) {  // interlaced: the passes fill the whole picture before row 0 is final
      // Deflate packs at most 1032 bytes into one: a file too short for the picture is
      // refused before the buffer is made for it.
      const std::int64_t have = input_.remaining();
      // The added 1 is the filter byte that precedes each row in the PNG data. Where the length is
      // unknown this test is skipped and only the size limit below applies.
      if (have >= 0 && (static_cast<std::int64_t>(rowBytes) + 1) * height > 1032 * (have + 64))
        throw ToolError(input_.name() + ": file ends early (an interlaced PNG of " +
                        std::to_string(width) + " x " + std::to_string(height) + " in " +
                        std::to_string(have) + " more bytes)");
      if (std::uint64_t{rowBytes} * height > 0x7FFFFFFF)
        throw ToolError(input_.name() + ": interlaced PNG of " + std::to_string(width) + " x " +
                        std::to_string(height) + " is too large to buffer; store it without " +
                        "interlacing");
      // Every pass goes over the same rows, since libpng puts only the pixels of that pass into
      // the row and relies on the others still being there from earlier passes.
      whole_.assign(rowBytes * height, 0);
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
          if (!PngReadRow(png, whole_.data() + rowBytes * y)) Fail();
    }
  }
  void readRow(std::uint8_t* row) override {
    // A row comes from whole_ if the picture was interlaced, else straight from libpng; with alpha
    // it goes through alphaRow_, because the caller's row has no room for the extra sample.
    const std::size_t rowBytes =
        alpha_ ? alphaRow_.size() : static_cast<std::size_t>(RowBytes(header_.kind, header_.width));
    std::uint8_t* target = alpha_ ? alphaRow_.data() : row;
    if (!whole_.empty())
      std::memcpy(target, whole_.data() + rowBytes * next_++, rowBytes);
    else if (!PngReadRow(structs_.png, target))
      Fail();
    if (alpha_) Flatten(row);
  }

 private:
  [[noreturn]] void Fail() { throw ToolError(input_.name() + ": bad PNG: " + context_.message); }

  // alphaRow_ over white into `row`, rounded to the nearest.
  void Flatten(std::uint8_t* row) const {
    const std::uint8_t* in = alphaRow_.data();
    for (std::int32_t x = 0; x < header_.width; ++x, in += channels_ + 1) {
      // Input advances by channels_ + 1 and output by channels_, which drops the alpha. Black at
      // alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127; alpha 0 gives 255, white, whatever the
      // colour.
      const unsigned a = in[channels_];
      for (int c = 0; c < channels_; ++c)
        *row++ = static_cast<std::uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
    }
  }

  InputFile& input_;
  // Declared before structs_, so it is destroyed after it: libpng keeps pointers into the context
  // until its structures are released.
  PngContext context_;
  PngReadStructs structs_;
  bool alpha_ = false;
  int channels_ = 1;
  std::vector<std::uint8_t> alphaRow_;  // a row as libpng gives it, alpha included
  std::vector<std::uint8_t> whole_;
  std::size_t next_ = 0;
};

bool PngWriteHeader(png_structp png, png_infop info, const ImageHeader& h) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Anything but RGB is declared gray, so CMYK rows must not arrive here; NativeKind has them
  // stored as RGB for PNG.
  const int colour = h.kind == PixelKind::kRgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, static_cast<png_uint_32>(h.width), static_cast<png_uint_32>(h.height),
               h.kind == PixelKind::kBilevel ? 1 : 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // In PNG a 1-bit gray sample 0 is black; in the bitmap 1 is black.
  if (h.kind == PixelKind::kBilevel) png_set_invert_mono(png);
  return true;
}

bool PngWriteRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool PngWriteEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

// Compresses rows into the caller's FILE, which it does not close. finish has to follow the last
// row, because it writes the chunk that ends a PNG.
class PngWriter : public ImageWriter {
 public:
  PngWriter(const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), name_(std::move(name)) {
    s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context_, PngError, PngWarning);
    if (s_.png != nullptr) s_.info = png_create_info_struct(s_.png);
    if (s_.png == nullptr || s_.info == nullptr) throw ToolError("out of memory for libpng");
    png_init_io(s_.png, file);
    png_set_compression_level(s_.png, 6);
    if (!PngWriteHeader(s_.png, s_.info, h)) Fail();
  }

  void writeRow(const std::uint8_t* row) override {
    row_.resize(static_cast<std::size_t>(RowBytes(header_.kind, header_.width)));
    std::memcpy(row_.data(), row, row_.size());  // libpng's transforms work on its argument
    if (!PngWriteRow(s_.png, row_.data())) Fail();
  }
  void finish() override {
    if (!PngWriteEnd(s_.png, s_.info)) Fail();
  }

 private:
  [[noreturn]] void Fail() { throw ToolError(name_ + ": cannot write PNG: " + context_.message); }

  ImageHeader header_;
  std::string name_;
  PngContext context_;
  PngWriteStructs s_;
  std::vector<std::uint8_t> row_;
};

}  // namespace

const char* KindName(PixelKind kind) {
  switch (kind) {
    case PixelKind::kBilevel:
      return "bilevel";
    case PixelKind::kGray:
      return "gray";
    case PixelKind::kRgb:
      return "RGB";
    case PixelKind::kCmyk:
      return "CMYK";
  }
  return "?";
}

// Bytes in a row as readers deliver it and writers take it, without file padding. Bilevel rounds
// up, so 10 pixels take 2 bytes.
std::int64_t RowBytes(PixelKind kind, std::int64_t width) {
  switch (kind) {
    case PixelKind::kBilevel:
      return (width + 7) / 8;
    case PixelKind::kGray:
      return width;
    case PixelKind::kRgb:
      return width * 3;
    case PixelKind::kCmyk:
      return width * 4;
  }
  return 0;
}

// Compares without regard to case and leaves *format untouched when the name is unknown.
bool FormatFromOption(const std::string& text, FileFormat* format) {
  struct Entry {
    const char* name;
    FileFormat format;
  };
  static constexpr Entry kNames[] = {{"png", FileFormat::kPng}, {"pnm", FileFormat::kPnm},
                                     {"pbm", FileFormat::kPbm}, {"pgm", FileFormat::kPgm},
                                     {"ppm", FileFormat::kPpm}, {"pam", FileFormat::kPam},
                                     {"sun", FileFormat::kSun}, {"ras", FileFormat::kSun}};
  const std::string lower = Lower(text);
  for (const Entry& e : kNames) {
    if (lower == e.name) {
      *format = e.format;
      return true;
    }
  }
  return false;
}

bool FormatFromName(const std::string& name, FileFormat* format) {
  const std::size_t dot = name.find_last_of('.');
  // A slash after the last dot means the dot belongs to a directory: "out.d/page" has no
  // extension, while "out.d/page.PNG" gives PNG.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  return FormatFromOption(name.substr(dot + 1), format);
}

// Tells whether the format can take pixels of this kind and, if so, which kind the rows must be
// converted to before they reach the writer. Widening is allowed, such as bilevel to gray for PGM,
// but PGM refuses colour. *stored has meaning only when the result is true.
bool NativeKind(FileFormat format, PixelKind kind, PixelKind* stored) {
  switch (format) {
    case FileFormat::kPbm:
    case FileFormat::kSun:
      *stored = kind;
      return kind == PixelKind::kBilevel;
    case FileFormat::kPgm:
      *stored = PixelKind::kGray;
      return kind == PixelKind::kBilevel || kind == PixelKind::kGray;
    case FileFormat::kPpm:
      *stored = PixelKind::kRgb;
      return true;
    case FileFormat::kPng:
      *stored = kind == PixelKind::kCmyk ? PixelKind::kRgb : kind;
      return true;
    case FileFormat::kPnm:
    case FileFormat::kPam:
      *stored = kind;
      return true;
  }
  return false;
}

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "(standard input)" : path) {
  if (path == "-") {
    file_ = stdin;
    // Keeps the destructor from closing stdin, which belongs to the process.
    owned_ = false;
    learnSize();  // standard input redirected from a file
    return;
  }
  file_ = std::fopen(path.c_str(), "rb");
  owned_ = true;
  if (file_ == nullptr) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
  learnSize();
}

InputFile::InputFile(const std::uint8_t* data, std::size_t size, std::string name)
    : name_(std::move(name)), owned_(true), size_(static_cast<std::int64_t>(size)) {
  // fmemopen refuses a zero-byte buffer; an empty input is a one-byte buffer with no byte in it.
  static std::uint8_t empty = 0;
  // The stream reads straight from the caller's memory, so data must outlive this object. The
  // const_cast is harmless because the stream is opened for reading only.
  file_ =
      ::fmemopen(size == 0 ? &empty : const_cast<std::uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (file_ == nullptr) throw ToolError(name_ + ": cannot read: " + std::strerror(errno));
  // Takes the placeholder byte, so that the first real read meets the end of the input.
  if (size == 0) std::fgetc(file_);
}

void InputFile::learnSize() {
  struct stat st {};
  // Only a regular file has a meaningful st_size; for a pipe or terminal size_ is left alone.
  if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
}

std::int64_t InputFile::remaining() {
  if (size_ < 0) return -1;
  // The file position runs ahead of what callers have consumed by the peeked bytes, so those are
  // added back. In a 100-byte file, after peek(8) and a read of 2, this is 100 - 8 + 6 = 98.
  const off_t at = ::ftello(file_);
  if (at < 0) return -1;
  return size_ - at + static_cast<std::int64_t>(pushback_.size() - pushbackAt_);
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

// Looks ahead without consuming, and works on pipes because it never seeks. It returns fewer bytes
// than asked for at the end of the input, so callers must check the size.
std::vector<std::uint8_t> InputFile::peek(std::size_t count) {
  while (pushback_.size() - pushbackAt_ < count) {
    const int c = std::getc(file_);
    if (c == EOF) break;
    pushback_.push_back(static_cast<std::uint8_t>(c));
  }
  const std::size_t n = std::min(count, pushback_.size() - pushbackAt_);
  return {pushback_.begin() + static_cast<std::ptrdiff_t>(pushbackAt_),
          pushback_.begin() + static_cast<std::ptrdiff_t>(pushbackAt_ + n)};
}

std::size_t InputFile::read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Peeked bytes come first, then the file, which keeps the order intact when a read spans both. A
  // short count means the end of the input; a read error throws instead.
  std::size_t done = std::min(count, pushback_.size() - pushbackAt_);
  if (done != 0) std::memcpy(out, pushback_.data() + pushbackAt_, done);
  pushbackAt_ += done;
  if (done < count) done += std::fread(out + done, 1, count - done, file_);
  if (done < count && std::ferror(file_))
    throw ToolError(name_ + ": cannot read: " + std::strerror(errno));
  return done;
}

void InputFile::readExactly(void* buffer, std::size_t count, const char* what) {
  if (read(buffer, count) != count) throw ToolError(name_ + ": file ends early (" + what + ")");
}

int InputFile::getByte() {
  std::uint8_t c;
  // Returning through an unsigned byte keeps 0xFF as 255, distinct from the negative EOF.
  return read(&c, 1) == 1 ? c : EOF;
}

std::unique_ptr<ImageReader> OpenImage(InputFile& input, const PictureOptions& options) {
  // The choice rests on content and not on the file name. As peek consumes nothing, the chosen
  // reader parses from the first byte. Each reader keeps a reference to input, which must
  // therefore outlive it.
  const std::vector<std::uint8_t> lead = input.peek(8);
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (lead.size() == 8 && std::equal(lead.begin(), lead.end(), kPngSignature))
    return std::make_unique<PngReader>(input, options);
  if (lead.size() >= 2 && lead[0] == 'P' && lead[1] >= '4' && lead[1] <= '7')
    return std::make_unique<PnmReader>(input);
  // Recognised only to give a more helpful message than the general refusal below.
  if (lead.size() >= 2 && lead[0] == 'P' && lead[1] >= '1' && lead[1] <= '3')
    throw ToolError(input.name() + ": plain (ASCII) Netpbm is not read; convert it to raw " +
                    "first (pnmtopnm)");
  if (lead.size() >= 4 && LoadBe32(lead.data()) == kSunMagic)
    return std::make_unique<SunReader>(input);
  throw ToolError(input.name() + ": not a picture the tool reads (PNG, PBM, PGM, PPM, PAM or " +
                  "bilevel Sun raster)");
}

std::unique_ptr<ImageWriter> CreateImageWriter(FileFormat format, const ImageHeader& header,
                                               std::FILE* file, const std::string& name) {
  switch (format) {
    case FileFormat::kPng:
      return std::make_unique<PngWriter>(header, file, name);
    case FileFormat::kSun:
      return std::make_unique<SunWriter>(header, file, name);
    // The Netpbm formats share one writer, which needs the format only to tell PAM from the rest.
    default:
      return std::make_unique<PnmWriter>(format, header, file, name);
  }
}

}  // namespace bmmtool
