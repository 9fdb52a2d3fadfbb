/*
 * Reads and writes pictures row by row behind the ImageReader and ImageWriter interfaces, with the
 * PNG side done here through libpng and the Netpbm and Sun raster sides reached through the
 * pictures namespace. An InputFile wraps a path, standard input or a memory block; OpenImage peeks
 * at its first bytes and picks the reader, which then gets the same bytes again from the pushback
 * buffer. Rows come in order, top first, in the layout RowBytes gives for the header's kind. On
 * output NativeKind picks the kind to store, CreateImageWriter makes the writer, and finish() must
 * follow the last row. Failures reach the caller as ToolError.
 */
#include "image_io.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "picture_formats.h"
#include "tool_error.h"

namespace bmmtool {

namespace pictures {

// Zero is accepted for either dimension, and so is kMaxDimension itself. The parameters are 64
// bits wide so that a value too large for the header's 32-bit fields can be tested before it is
// narrowed.
void CheckDimensions(const std::string& name, std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension)
    throw ToolError(name + ": picture dimensions " + std::to_string(width) + " x " +
                    std::to_string(height) + " are outside 0 to " + std::to_string(kMaxDimension));
}

// Compares the bytes the rows need with what the input still holds, before rows are read. A length
// that is not known (remaining() gives -1, as for a pipe) passes, and bytes beyond the rows are no
// error. With 100 x 10 gray pixels, 1000 bytes are needed: 999 left throws, 1000 or more passes.
void CheckLength(InputFile& input, std::int64_t bytes, std::int64_t width, std::int64_t height) {
  const std::int64_t have = input.remaining();
  if (have >= 0 && have < bytes)
    throw ToolError(input.name() + ": file ends early (the header says " + std::to_string(width) +
                    " x " + std::to_string(height) + ", " + std::to_string(bytes) +
                    " bytes of rows; " + std::to_string(have) + " follow)");
}

// Does not return, so callers need no branch after it. namesOptions chooses whether the advice
// names the tool's own option or speaks in general terms; RefuseDeep works the same way.
void RefuseAlpha(const std::string& name, const std::string& what, const PictureOptions& options) {
  throw ToolError(
      name + ": " + what + "; the bitmap types store none: " +
      (options.namesOptions ? "--flatten puts it over white" : "put it over a background first"));
}

void RefuseDeep(const std::string& name, const std::string& what, const PictureOptions& options) {
  throw ToolError(name + ": " + what + "; the bitmap types store 8 bits per sample: " +
                  (options.namesOptions ? "--depth 8 scales them"
                                        : "reduce them first (for example pamdepth 255)"));
}

// The bytes are widened to 32 unsigned bits before the shift: as a plain int, a first byte of 128
// or more shifted by 24 would not fit. The bytes 1, 2, 3, 4 give 0x01020304.
std::uint32_t LoadBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A count of zero returns without touching `data`, which may then be null. A short write counts as
// a failure, and errno must still be the one fwrite left when the message is built.
void WriteAll(std::FILE* file, const std::string& name, const void* data, std::size_t count) {
  if (count != 0 && std::fwrite(data, 1, count, file) != count)
    throw ToolError(name + ": cannot write: " + std::strerror(errno));
}

}  // namespace pictures

namespace {

using pictures::kMaxDimension;
using pictures::RefuseAlpha;
using pictures::RefuseDeep;

// tolower is defined for unsigned char values and EOF only, so a char that may be negative is cast
// first.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- PNG -------------------------------------------------------------------------------------

// libpng reports errors by longjmp. Every libpng call that can fail runs inside one of the small
// functions below, whose frames hold nothing with a destructor, so the jump skips no cleanup.
struct PngContext {
  // The default text stands until PngError replaces it, so Fail() has something to print in every
  // case.
  char message[256] = "unknown libpng error";
  InputFile* input = nullptr;
  std::FILE* output = nullptr;
};

// Runs inside libpng, which requires that an error handler does not return. The text is copied
// (cut to 255 characters) because the jump abandons the frames it may live in; the wrapper that
// called setjmp then returns false and its caller turns the message into a ToolError.
[[noreturn]] void PngError(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng has no notion of a short read, so fewer bytes than asked for must end in png_error;
// returning normally would let it decode whatever the buffer held.
void PngRead(png_structp png, png_bytep data, png_size_t count) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (context->input->read(data, count) != count) png_error(png, "file ends early");
}

bool PngReadInfo(png_structp png, png_infop info) {
  // Each wrapper sets the jump target anew, because a jump is valid only while the function that
  // called setjmp is still running. A libpng call made outside such a wrapper would jump into a
  // frame that is gone.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool PngReadUpdate(png_structp png, png_infop info, bool invertMono, bool expandGray, bool palette,
                   bool transparency, bool scale16, int* passes) {
  // The transforms must be requested after the header is read and before png_read_update_info,
  // which works out the row layout they lead to. `*passes` becomes 1 for a plain picture and 7 for
  // an interlaced one.
  if (setjmp(png_jmpbuf(png))) return false;
  if (scale16) png_set_scale_16(png);
  if (palette) png_set_palette_to_rgb(png);
  if (transparency) png_set_tRNS_to_alpha(png);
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

// Whether a tRNS chunk makes any pixel less than opaque: a palette's entries may all say 255.
bool PngTransparency(png_structp png, png_infop info, int colour) {
  if (png_get_valid(png, info, PNG_INFO_tRNS) == 0) return false;
  if (colour != PNG_COLOR_TYPE_PALETTE) return true;  // a gray or RGB value that is transparent
  png_bytep alpha = nullptr;
  int count = 0;
  png_color_16p value = nullptr;
  if (png_get_tRNS(png, info, &alpha, &count, &value) == 0 || alpha == nullptr) return false;
  // Palette entries beyond `count` are opaque by the PNG standard, so looking at the listed ones
  // is enough. The values 255, 255, 254 count as transparency; 255, 255 do not.
  return std::any_of(alpha, alpha + count, [](png_byte a) { return a != 255; });
}

// The libpng structures, released also when a constructor throws after making them.
struct PngReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also right when creation failed halfway: libpng skips the null pointers.
  ~PngReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};
struct PngWriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteStructs() { png_destroy_write_struct(&png, &info); }
};

class PngReader : public ImageReader {
 public:
  // `input` is kept by reference and read from again in readRow, so it must outlive the reader.
  // The checks run before the large buffers are made, and a throw anywhere in here still releases
  // the libpng structures through structs_.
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
    // Transparency given by a tRNS chunk (a palette's alpha values, or one gray or RGB value)
    // becomes an alpha channel, as the alpha of the PNG colour types with one is.
    // A palette's tRNS chunk that makes nothing transparent needs no --flatten; its rows still
    // carry the alpha samples (all 255) that libpng's expansion adds.
    const bool transparency = PngTransparency(png, info, colour);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // alpha_ describes the row layout, not the look of the picture: it must be true whenever
    // libpng will add an alpha sample, or the row length check below fails.
    alpha_ = (colour & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (((colour & PNG_COLOR_MASK_ALPHA) != 0 || transparency) && !options.flatten)
      RefuseAlpha(
          input_.name(),
          transparency ? "the PNG has transparency (a tRNS chunk)" : "the PNG has an alpha channel",
          options);
    if (depth == 16 && !options.depth8) RefuseDeep(input_.name(), "16-bit PNG samples", options);
    const bool gray = (colour & ~PNG_COLOR_MASK_ALPHA) == PNG_COLOR_TYPE_GRAY;
    // A 1-bit gray picture with a tRNS chunk is not bilevel here: flattening needs whole samples,
    // so it is expanded to 8-bit gray with alpha and delivered as gray.
    const bool bilevel = gray && depth == 1 && !alpha_;
    int passes = 1;
    if (!PngReadUpdate(png, info, bilevel, gray && depth < 8 && !bilevel,
                       colour == PNG_COLOR_TYPE_PALETTE, trns, depth == 16, &passes))
      Fail();
    // A palette picture lands in kRgb, since its colour type is not gray and libpng expands its
    // entries to RGB.
    header_ = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
               bilevel ? PixelKind::kBilevel
               : gray  ? PixelKind::kGray
                       : PixelKind::kRgb};
    // With an alpha channel libpng's rows carry one more sample per pixel, taken out by Flatten.
    channels_ = header_.kind == PixelKind::kRgb ? 3 : 1;
    // Checks that the transforms gave the layout that readRow and Flatten count on. For 10 RGB
    // pixels with alpha, 30 / 3 * 4 = 40 bytes are expected; for 10 bilevel pixels, 2 bytes.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<std::size_t>(RowBytes(header_.kind, width) / channels_ *
                                             (channels_ + (alpha_ ? 1 : 0))))
      throw ToolError(input_.name() + ": unexpected PNG row layout");
    if (alpha_) alphaRow_.resize(rowBytes);
    if (passes > 1) {  // interlaced: the passes fill the whole picture before row 0 is final
      // Deflate packs at most 1032 bytes into one: a file too short for the picture is
      // refused before the buffer is made for it.
      const std::int64_t have = input_.remaining();
      // The added 1 is the filter byte that precedes each PNG row, and the 64 is slack on the
      // bytes left. For 1000 x 1000 RGB, 3001 * 1000 = 3001000 bytes must come out: 1000 bytes
      // left allow 1032 * 1064 = 1098048 and are refused, 3000 allow 3162048 and go on. An unknown
      // length skips the test.
      if (have >= 0 && (static_cast<std::int64_t>(rowBytes) + 1) * height > 1032 * (have + 64))
        throw ToolError(input_.name() + ": file ends early (an interlaced PNG of " +
                        std::to_string(width) + " x " + std::to_string(height) + " in " +
                        std::to_string(have) + " more bytes)");
      if (std::uint64_t{rowBytes} * height > 0x7FFFFFFF)
        throw ToolError(input_.name() + ": interlaced PNG of " + std::to_string(width) + " x " +
                        std::to_string(height) + " is too large to buffer; store it without " +
                        "interlacing");
      // Each pass fills in only its own pixels and leaves the others as they are, so a row must be
      // given the same memory in all passes.
      whole_.assign(rowBytes * height, 0);
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
          if (!PngReadRow(png, whole_.data() + rowBytes * y)) Fail();
    }
  }
  // Must be called at most once per picture row. An interlaced picture is served from whole_,
  // whose being non-empty is the sign for it; otherwise the next row is decoded from the input
  // now, so damage further down the file shows up only when its row is reached.
  void readRow(std::uint8_t* row) override {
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
    // Alpha is the last sample of a pixel, so the input advances by channels_ + 1 and the output
    // by channels_: for RGB, four bytes in and three out.
    const std::uint8_t* in = alphaRow_.data();
    for (std::int32_t x = 0; x < header_.width; ++x, in += channels_ + 1) {
      const unsigned a = in[channels_];
      for (int c = 0; c < channels_; ++c) *row++ = pictures::OverWhite(in[c], a);
    }
  }

  InputFile& input_;
  // libpng holds the address of this member, so the reader must stay where it was built. Declared
  // before structs_, it is also destroyed after it.
  PngContext context_;
  PngReadStructs structs_;
  bool alpha_ = false;
  int channels_ = 1;
  std::vector<std::uint8_t> alphaRow_;  // a row as libpng gives it, alpha included
  std::vector<std::uint8_t> whole_;
  std::size_t next_ = 0;
};

// Writes through stdio, keeping the reason of a failed write (a full disk) for the message.
void PngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  // errno may be zero after a short write; EIO then stands in, so that the message does not report
  // success as the reason.
  if (std::fwrite(data, 1, count, context->output) != count)
    png_error(png, std::strerror(errno != 0 ? errno : EIO));
}

// Called when libpng wants its output flushed. A failure here takes the same way out as one in
// PngWrite.
void PngFlush(png_structp png) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (std::fflush(context->output) != 0) png_error(png, std::strerror(errno != 0 ? errno : EIO));
}

// Expects a kind that NativeKind gives for PNG, where CMYK has already become RGB: whatever is not
// RGB is declared as gray, with 1 bit for bilevel and 8 otherwise.
bool PngWriteHeader(png_structp png, png_infop info, const ImageHeader& h) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int colour = h.kind == PixelKind::kRgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, static_cast<png_uint_32>(h.width), static_cast<png_uint_32>(h.height),
               h.kind == PixelKind::kBilevel ? 1 : 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Writes the signature and header at once, so the output file must be set up by now. The
  // inversion is requested after it and applies to the rows that follow.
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

class PngWriter : public ImageWriter {
 public:
  // `file` stays the caller's: it is written to and flushed but not closed. As the PNG header goes
  // out here, a full disk can already throw while the writer is being made.
  PngWriter(const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), name_(std::move(name)) {
    s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context_, PngError, PngWarning);
    if (s_.png != nullptr) s_.info = png_create_info_struct(s_.png);
    if (s_.png == nullptr || s_.info == nullptr) throw ToolError("out of memory for libpng");
    context_.output = file;
    png_set_write_fn(s_.png, &context_, PngWrite, PngFlush);
    png_set_compression_level(s_.png, 6);
    if (!PngWriteHeader(s_.png, s_.info, h)) Fail();
  }

  void writeRow(const std::uint8_t* row) override {
    // Allocates on the first row only; later calls find the size unchanged and reuse the memory.
    row_.resize(static_cast<std::size_t>(RowBytes(header_.kind, header_.width)));
    std::memcpy(row_.data(), row, row_.size());  // libpng's transforms work on its argument
    if (!PngWriteRow(s_.png, row_.data())) Fail();
  }
  // Needed to complete the file, after all rows of the header's height: the destructor only frees
  // libpng's structures and does not write the end of the PNG.
  void finish() override {
    if (!PngWriteEnd(s_.png, s_.info)) Fail();
    // What stdio still holds goes out now, so that a failure is named here as libpng's are.
    if (std::fflush(context_.output) != 0) {
      std::snprintf(context_.message, sizeof context_.message, "%s",
                    std::strerror(errno != 0 ? errno : EIO));
      Fail();
    }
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

// Bilevel rows are rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes, the last 6
// bits being padding. The 64-bit width keeps the products for wide rows from overflowing.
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

// Ignores case. `*format` is written only on a match, so a caller's default survives a false
// result.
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
  // A dot followed by a slash belongs to a directory: "out.d/page" has no extension, while
  // "out.d/page.PNG" gives "PNG". A name ending in a dot gives an empty text, which matches no
  // entry.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  return FormatFromOption(name.substr(dot + 1), format);
}

// Gives in `*stored` the kind of the rows the file will hold, and returns false if the format
// cannot take `kind`. Bilevel into PGM is stored as gray, but gray into PBM is refused rather than
// thresholded; CMYK becomes RGB in PNG, Sun raster and PPM and stays CMYK in PAM. `*stored` is set
// even when the result is false.
bool NativeKind(FileFormat format, PixelKind kind, PixelKind* stored) {
  switch (format) {
    case FileFormat::kPbm:
      *stored = kind;
      return kind == PixelKind::kBilevel;
    case FileFormat::kPgm:
      *stored = PixelKind::kGray;
      return kind == PixelKind::kBilevel || kind == PixelKind::kGray;
    case FileFormat::kPpm:
      *stored = PixelKind::kRgb;
      return true;
    case FileFormat::kPng:
    case FileFormat::kSun:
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
    owned_ = false;
    learnSize();  // standard input redirected from a file
    return;
  }
  file_ = std::fopen(path.c_str(), "rb");
  owned_ = true;
  if (file_ == nullptr) throw ToolError(path + ": " + std::strerror(errno));
  struct stat st {};
  // On Linux fopen opens a directory for reading without complaint and the failure would come only
  // at the first read. The file is closed by hand because the destructor does not run for a
  // constructor that throws.
  if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file_);
    throw ToolError(path + ": " + std::strerror(EISDIR));
  }
  learnSize();
}

// The stream reads straight from `data`, which must outlive this object. The size is taken from
// the argument, since a memory stream has no file descriptor for learnSize() to ask.
InputFile::InputFile(const std::uint8_t* data, std::size_t size, std::string name)
    : name_(std::move(name)), owned_(true), size_(static_cast<std::int64_t>(size)) {
  // fmemopen refuses a zero-byte buffer; an empty input is a one-byte buffer with no byte in it.
  static std::uint8_t empty = 0;
  file_ =
      ::fmemopen(size == 0 ? &empty : const_cast<std::uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (file_ == nullptr) throw ToolError(name_ + ": cannot read: " + std::strerror(errno));
  if (size == 0) std::fgetc(file_);
}

void InputFile::learnSize() {
  struct stat st {};
  // Only a regular file has a length to rely on; for a pipe or terminal size_ keeps its initial
  // value.
  if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
}

std::int64_t InputFile::remaining() {
  if (size_ < 0) return -1;
  const off_t at = ::ftello(file_);
  if (at < 0) return -1;
  // Peeked bytes have left the stream but not reached the reader, so they are added back. For a
  // 100-byte file after peek(8), the position is 8 and 8 bytes wait: 100 - 8 + 8 = 100.
  return size_ - at + static_cast<std::int64_t>(pushback_.size() - pushbackAt_);
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

// Returns up to `count` of the next bytes without consuming them, and fewer if the input ends
// first, so callers must test the size. Bytes already waiting are used before more are fetched.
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

// Takes the waiting bytes first, then the stream: after peek(8), a read of 20 copies 8 and fetches
// 12. A result below `count` means the end of the input, as a read error throws.
std::size_t InputFile::read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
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

// The result is 0 to 255 or EOF and must be kept in an int: in a char, a byte of 255 could pass
// for EOF.
int InputFile::getByte() {
  std::uint8_t c;
  return read(&c, 1) == 1 ? c : EOF;
}

std::unique_ptr<ImageReader> OpenImage(InputFile& input, const PictureOptions& options) {
  const std::vector<std::uint8_t> lead = input.peek(8);
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Netpbm comes first because such a file may hold several images; the formats after it are
  // reached only with image 0.
  if (lead.size() >= 2 && lead[0] == 'P' && lead[1] >= '1' && lead[1] <= '7')
    return pictures::OpenNetpbm(input, options);
  if (options.image > 0)  // every other format holds one image
    throw ToolError(input.name() + ": holds one image; image " + std::to_string(options.image) +
                    " was asked for (counted from 0)");
  if (lead.size() == 8 && std::equal(lead.begin(), lead.end(), kPngSignature))
    return std::make_unique<PngReader>(input, options);
  if (lead.size() >= 4 && pictures::LoadBe32(lead.data()) == pictures::kSunMagic)
    return pictures::OpenSunRaster(input, options);
  throw ToolError(input.name() + ": not a picture the tool reads (PNG, PBM, PGM, PPM, PAM or " +
                  "Sun raster)");
}

// `header.kind` should be what NativeKind stored for this format. The caller keeps ownership of
// `file` and closes it once finish() has returned.
std::unique_ptr<ImageWriter> CreateImageWriter(FileFormat format, const ImageHeader& header,
                                               std::FILE* file, const std::string& name) {
  switch (format) {
    case FileFormat::kPng:
      return std::make_unique<PngWriter>(header, file, name);
    case FileFormat::kSun:
      return pictures::CreateSunRasterWriter(header, file, name);
    default:
      return pictures::CreateNetpbmWriter(format, header, file, name);
  }
}

}  // namespace bmmtool
