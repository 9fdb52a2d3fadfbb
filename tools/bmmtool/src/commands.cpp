// The commands that make files: encode, decode and thumbnails.
#include "commands.h"

#include <bmm/memory_bitmap_stream.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "library.h"
#include "output_file.h"
#include "page_stream.h"
#include "tool_error.h"

namespace bmmtool {
namespace {

using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::ThumbnailInfo;

// The largest first thumbnail: the room reserved for it in front of the pixel data.
constexpr std::int32_t kFirstThumbnailRoom = 27648;

// ---- encode ----------------------------------------------------------------------------------

}  // namespace

// A type, option or picture that is refused throws before the OutputFile exists. commit() is
// reached only when EncodePicture returns, so every throw on the way skips it.
int EncodeCommand(const EncodeCommandOptions& o) {
  const TypeInfo* type = TypeOption(o.typeName);
  // Zero is a threshold in its own right; a negative value means that none was given, so bw with 0
  // passes through and so does a gray type with -1.
  if (o.threshold >= 0 && type->kind != PixelKind::kBilevel)
    throw ToolError(
        std::string("--threshold is for the bilevel types (bw, mll, rl32, rl64); type ") +
        type->name + " keeps " + KindName(type->kind) + " samples as they are");
  CheckInput(o.in);
  InputFile input(o.in);
  std::unique_ptr<ImageReader> reader = OpenImage(input, o.picture);
  OutputFile output(o.out);
  if (!o.force) output.refuseTerminal();
  EncodeOptions options;
  options.threshold = o.threshold;
  try {
    EncodePicture(*reader, *type, o.pad, options, output.stream(), input.name(), output.name(),
                  o.omitCheck);
  } catch (const ToolError&) {
    output.throwIfWriteFailed();  // a full disk, not what a check of the short stream says
    // Reached when no write failed: the error goes on unchanged, with the exit code it was thrown
    // with.
    throw;
  }
  output.commit();
  return kExitOk;
}

// ---- decode ----------------------------------------------------------------------------------

namespace {

// stat follows links, so a link to a folder counts as one. A path that does not exist gives false
// and is taken for a file to create; "-" is never looked up, even if a folder has that name.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The picture format of an output: --format's, else the one its name asks for.
FileFormat OutputFormat(const std::string& out, const std::string& option) {
  // DecodeCommand has by then turned a folder into a file name inside it. ThumbnailsExtractCommand
  // makes up no name, so a folder given to it ends here.
  if (IsDirectory(out)) throw ToolError(out + ": " + std::strerror(EISDIR));
  // This value stands when the output is "-" and no option is given: standard output has no name
  // to go by. An option wins over the name, so png with page.ppm puts PNG data in page.ppm.
  FileFormat format = FileFormat::kPnm;
  if (!option.empty()) {
    if (!FormatFromOption(option, &format))
      throw ToolError("unknown picture format '" + option +
                      "' (png, pnm, pbm, pgm, ppm, pam, sun)");
  } else if (out != "-" && !FormatFromName(out, &format)) {
    throw ToolError(out + ": cannot tell the picture format from the name; give --format " +
                    "(png, pnm, pbm, pgm, ppm, pam, sun)");
  }
  return format;
}

const char* Extension(FileFormat format) {
  switch (format) {
    case FileFormat::kPng:
      return ".png";
    case FileFormat::kPnm:
      return ".pnm";
    case FileFormat::kPbm:
      return ".pbm";
    case FileFormat::kPgm:
      return ".pgm";
    case FileFormat::kPpm:
      return ".ppm";
    case FileFormat::kPam:
      return ".pam";
    case FileFormat::kSun:
      return ".ras";
  }
  // Only a value outside the enumerators above gets here. The switch has no default, so compilers
  // can warn when an enumerator is added without its extension.
  return "";
}

// The picture `decode IN FOLDER` writes: FOLDER/NAME.EXT, NAME being IN's file name without its
// extension, EXT the format's (PNG unless --format says otherwise).
std::string PictureInFolder(const std::string& in, const std::string& folder,
                            const std::string& formatName) {
  if (in == "-")
    throw ToolError(folder +
                    ": Is a directory; a page from standard input has no name to take "
                    "there: give the picture's file name");
  FileFormat format = FileFormat::kPng;
  if (!formatName.empty() && !FormatFromOption(formatName, &format))
    throw ToolError("unknown picture format '" + formatName +
                    "' (png, pnm, pbm, pgm, ppm, pam, sun)");
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  std::string base = in.substr(in.find_last_of('/') + 1);
  const std::size_t dot = base.find_last_of('.');
  // Only the last extension goes: scans/page.1.bmm gives page.1. A dot in first place is part of
  // the name, so .page stays whole and becomes .page.png.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  // back() needs a folder that is not empty; the caller's IsDirectory sees to that, as stat fails
  // on an empty path.
  return (folder.back() == '/' ? folder : folder + "/") + base + Extension(format);
}

}  // namespace

// The format, the type and the stream's own check all come before the OutputFile, so a page
// refused by them leaves the output untouched. Only then is the page decoded, committed and its
// verdict turned into the exit code.
int DecodeCommand(const DecodeCommandOptions& o) {
  const TypeInfo* forced = TypeOption(o.typeName);
  const std::string name = Display(o.in);
  const std::string out = IsDirectory(o.out) ? PictureInFolder(o.in, o.out, o.formatName) : o.out;
  // out differs from o.out only when a folder was named. With no --format the name made there ends
  // in .png; with one, OutputFormat reads the same option again, so extension and content agree.
  const FileFormat fileFormat =
      out != o.out && o.formatName.empty() ? FileFormat::kPng : OutputFormat(out, o.formatName);
  CheckInput(o.in);
  auto stream = OpenForReading(o.in);
  const TypeInfo& type = Describe(StreamType(*stream, name, forced));
  PixelKind stored;
  // Only the yes or no counts here: DecodeStream is given the file format, not `stored`.
  if (!NativeKind(fileFormat, type.kind, &stored))
    throw ToolError(std::string("a ") + KindName(type.kind) + " page of type " + type.name +
                    " cannot be written as " +
                    (fileFormat == FileFormat::kSun   ? "Sun raster"
                     : fileFormat == FileFormat::kPbm ? "PBM"
                                                      : "PGM") +
                    "; PNG, PAM and PNM take every page");
  const std::string reason = VerifyStream(*FormatFor(type.type), stream, 0, 0);
  if (!reason.empty()) throw ToolError(name + ": " + reason, kExitCheckFailed);
  OutputFile output(out);
  if (!o.force) output.refuseTerminal();
  DecodeOptions options;
  options.maxPixels = o.maxPixels;
  options.turned = o.rotate == 180;
  options.threads = o.threads;
  options.keepDamaged = o.keepDamaged;
  const ReadVerdict verdict =
      DecodeStream(stream, type, fileFormat, output.file(), name, output.name(), options);
  // The commit comes before the verdict is looked at, because a damaged page that was kept must
  // still reach its file although the command then returns kExitCheckFailed.
  output.commit();
  if (verdict.passed()) return kExitOk;
  // --keep-damaged: the picture is written, and the page is still not what was stored.
  std::fflush(stdout);
  // This goes to stderr because stdout may be carrying the picture itself.
  std::fprintf(stderr, "bmmtool decode: %s: %s; written as it decodes to %s\n", name.c_str(),
               VerdictText(verdict, type.type).c_str(), output.name().c_str());
  return kExitCheckFailed;
}

// ---- thumbnails ------------------------------------------------------------------------------

namespace {

// The type is told from the bytes alone (no forced type), and the header must verify before anyone
// reads the directory. All three thumbnail commands pass through here before ReadRecord.
std::shared_ptr<IBitmapFormat> CmykStream(std::shared_ptr<IBitmapStream> stream,
                                          const std::string& name) {
  const BitmapType type = StreamType(*stream, name, nullptr);
  if (type != BitmapType::Cmyk)
    throw ToolError(name + ": a " + Describe(type).name +
                    " stream has no thumbnails; only cmyk streams keep them");
  auto format = FormatFor(BitmapType::Cmyk);
  const std::string reason = VerifyStream(*format, stream, 0, 0);
  if (!reason.empty()) throw ToolError(name + ": " + reason, kExitCheckFailed);
  return format;
}

// Fills `info` and `list` for the caller. What readInfo returns is not looked at: failures are
// taken from `reports`, which must therefore exist before the call.
void ReadRecord(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                const std::string& name, BitmapInfo& info, IBitmapFormat::ThumbnailFileList& list) {
  Reports reports;
  info.setType(BitmapType::Cmyk);
  format.readInfo(std::move(stream), info, list);
  reports.throwIfFatal(name, kExitCheckFailed);
}

// A CMYK stream opened for its thumbnails: its format, record and directory.
struct CmykPage {
  // The commands unpack these four members by position with a structured binding, so their order
  // and number must match the names used there.
  std::shared_ptr<IBitmapStream> stream;
  std::shared_ptr<IBitmapFormat> format;
  BitmapInfo info;
  IBitmapFormat::ThumbnailFileList list;
  explicit CmykPage(const std::string& path) {
    CheckInput(path);
    stream = OpenForReading(path);
    format = CmykStream(stream, Display(path));
    ReadRecord(*format, stream, Display(path), info, list);
  }
};

}  // namespace

int ThumbnailsListCommand(const ThumbnailsOptions& o) {
  const std::string& path = o.file;
  CmykPage page(path);
  const auto& [stream, format, info, list] = page;
  std::printf("%s: %zu thumbnail%s\n", Display(path).c_str(), list.size(),
              list.size() == 1 ? "" : "s");
  // The number in front is the index, from 0, that extract takes.
  for (std::size_t i = 0; i < list.size(); ++i)
    std::printf("  %zu: offset %d, %d x %d, %d bytes\n", i, list[i].getOffset(), list[i].getWidth(),
                list[i].getHeight(), list[i].getSize());
  return kExitOk;
}

int ThumbnailsAddCommand(const ThumbnailsOptions& o) {
  const std::string& path = o.file;
  CheckInput(path);
  // One bad image name stops the command here, before the lock is taken and the stream copied.
  for (const std::string& image : o.images) CheckInput(image);
  // One change at a time: a second `thumbnails add` on the same file waits here.
  FileLock lock(path);
  // Opened only once the lock is held, so that after a wait this reads the file as the earlier
  // command left it.
  auto source = OpenForReading(path);
  auto format = CmykStream(source, path);
  // The stream with the thumbnails added is built in a temporary file that replaces the stream
  // when complete, as every output is: a kill at any moment leaves the stream as it was or with
  // every thumbnail of this command added.
  OutputFile output(path);
  std::shared_ptr<IBitmapStream> stream = output.stream();
  {
    const std::int32_t length = source->getSize();
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    // Copies in pieces of at most 1 MiB: 2,500,000 bytes go as 1,048,576 twice and then 402,848.
    // The minimum is taken in 64 bits and never exceeds the chunk, so the cast back loses nothing.
    for (std::int32_t at = 0; at < length;) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), length - at));
      source->seek(at);
      stream->seek(at);
      if (source->read(chunk.data(), count) != count)
        throw ToolError(path + ": the stream changed while it was read");
      stream->write(chunk.data(), count);
      output.throwIfWriteFailed();
      at += count;
    }
  }
  // Collected and printed only after the commit, so a failure at a later image does not leave
  // lines about thumbnails that were never kept.
  std::string added;
  for (const std::string& image : o.images) {
    // A thumbnail's bytes are RGB samples, rows of 3 x width bytes: the directory keeps width,
    // height and size, what the bytes mean is the writer's choice.
    InputFile input(image);
    std::unique_ptr<ImageReader> reader = OpenImage(input);
    const ImageHeader h = reader->header();
    // The 64-bit 3 comes first so that the whole product is 64-bit: 30000 x 30000 gives
    // 2,700,000,000, more than an int32 holds.
    const std::int64_t size = std::int64_t{3} * h.width * h.height;
    BitmapInfo info;
    IBitmapFormat::ThumbnailFileList list;
    // Read anew from the copy for each image, since the previous round changed the directory
    // there; `source` still shows the old one.
    ReadRecord(*format, stream, path, info, list);
    if (list.size() >= 256) throw ToolError(path + ": the directory holds 256 thumbnails already");
    // Only the first thumbnail has this limit: 96 x 96 x 3 is exactly 27648 and fits, 100 x 100
    // needs 30000 and is refused.
    if (list.empty() && size > kFirstThumbnailRoom)
      throw ToolError(input.name() + ": " + std::to_string(h.width) + " x " +
                      std::to_string(h.height) + " RGB is " + std::to_string(size) +
                      " bytes; the first thumbnail has room for " +
                      std::to_string(kFirstThumbnailRoom) + " (for example 96 x 96)");
    const std::int32_t length = stream->getSize();
    // Stream offsets and sizes are int32. A stream of 2,000,000,000 bytes leaves 147,483,647 for
    // the thumbnail; the test precedes the allocation and lets the casts of `size` below lose
    // nothing.
    if (size > 0x7FFFFFFF - length) throw ToolError(input.name() + ": too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const TypeInfo& rgb = Describe(BitmapType::Rgb);
    FillPage(*reader, rgb, h.width, h.height, EncodeOptions{}, bytes.data(), input.name());
    Reports reports;
    // The reports are checked before the seek, so that nothing is written at an offset from a call
    // that failed.
    const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
    reports.throwIfFatal(path, kExitTrouble);
    stream->seek(offset);
    stream->write(bytes.data(), static_cast<std::int32_t>(size));
    output.throwIfWriteFailed();
    // The samples are in place before the directory names them. The index in the message,
    // list.size() - 1, relies on this call having appended the new entry to `list`.
    format->addThumbnail(stream, ThumbnailInfo(h.width, h.height, static_cast<std::int32_t>(size)),
                         info, list);
    // Asked before the reports, so that a full disk is named as the cause rather than what the
    // library makes of it.
    output.throwIfWriteFailed();
    reports.throwIfFatal(path, kExitTrouble);
    char line[160];
    std::snprintf(line, sizeof line, ": thumbnail %zu, %d x %d, %lld bytes at offset %d\n",
                  list.size() - 1, h.width, h.height, static_cast<long long>(size), offset);
    added += path + line;
  }
  // Checks the finished copy while the original is still in place; a failure here throws before
  // the commit.
  const std::string reason = VerifyStream(*format, stream, 0, 0);
  if (!reason.empty()) throw ToolError(path + ": stream fails after adding: " + reason);
  output.commit();
  std::fputs(added.c_str(), stdout);
  return kExitOk;
}

int ThumbnailsExtractCommand(const ThumbnailsOptions& o) {
  const std::string& path = o.file;
  const int index = o.index;
  CmykPage page(path);
  const auto& [stream, format, info, list] = page;
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    throw ToolError(Display(path) + ": no thumbnail " + std::to_string(index) + " (it has " +
                    std::to_string(list.size()) + ")");
  const auto& t = list[static_cast<std::size_t>(index)];
  const std::int64_t pixels = std::int64_t{t.getWidth()} * t.getHeight();
  PixelKind kind;
  // The directory does not say what the samples are, so the bytes per pixel decide: 96 x 96 is
  // 9216 pixels, hence 27648 bytes are RGB, 36864 CMYK and 9216 gray. Both sides must be positive,
  // or an empty entry with size 0 would pass as RGB.
  if (t.getWidth() > 0 && t.getHeight() > 0 && t.getSize() == 3 * pixels) {
    kind = PixelKind::kRgb;
  } else if (t.getWidth() > 0 && t.getHeight() > 0 && t.getSize() == 4 * pixels) {
    kind = PixelKind::kCmyk;
  } else if (t.getWidth() > 0 && t.getHeight() > 0 && t.getSize() == pixels) {
    kind = PixelKind::kGray;
  } else {
    throw ToolError(Display(path) + ": thumbnail " + std::to_string(index) + " holds " +
                        std::to_string(t.getSize()) + " bytes for " + std::to_string(t.getWidth()) +
                        " x " + std::to_string(t.getHeight()) + ": not gray, RGB or CMYK samples",
                    kExitCheckFailed);
  }
  // Added in 64 bits, because an offset near the int32 limit plus the size would overflow. This
  // must come before ReadAt uses the two values.
  if (std::int64_t{t.getOffset()} + t.getSize() > stream->getSize() || t.getOffset() < 0)
    throw ToolError(Display(path) + ": thumbnail " + std::to_string(index) +
                        " lies beyond the end of the stream",
                    kExitCheckFailed);
  // The directory and the fixed fields in front of the first thumbnail, and the page's pixels,
  // are no thumbnail's bytes.
  const std::int64_t directoryEnd = format->getNextThumbnailFileOffset(info, {});
  const std::int64_t pixels0 = format->getHeaderSize(), pixels1 = pixels0 + info.getSize();
  const std::int64_t at = t.getOffset(), end = at + t.getSize();
  // Both ranges exclude their end, so touching is allowed: with pixels at 1000 to 5000, a
  // thumbnail from 400 to 1000 passes this overlap test and one from 400 to 1001 does not. The
  // directory ends where the first thumbnail of an empty list would go.
  if (at < directoryEnd || (at < pixels1 && end > pixels0))
    throw ToolError(Display(path) + ": thumbnail " + std::to_string(index) + " at offset " +
                        std::to_string(at) + " lies in the stream's " +
                        (at < directoryEnd ? "header" : "pixel data"),
                    kExitCheckFailed);
  const std::vector<std::uint8_t> bytes = ReadAt(*stream, t.getOffset(), t.getSize());
  const FileFormat fileFormat = OutputFormat(o.out, o.formatName);
  PixelKind stored;
  // Here `stored` is used further on: it is the sample kind in the picture's header and the one
  // EmitPage delivers to the writer.
  if (!NativeKind(fileFormat, kind, &stored))
    throw ToolError(std::string("a ") + KindName(kind) +
                    " thumbnail cannot be written in that "
                    "format; PNG, PAM and PNM take every thumbnail");
  OutputFile output(o.out);
  if (!o.force) output.refuseTerminal();
  const ImageHeader header{t.getWidth(), t.getHeight(), stored};
  auto writer = CreateImageWriter(fileFormat, header, output.file(), output.name());
  // The bitmap type serves only as a description of how the samples lie in `bytes`; it follows the
  // kind found from the size, not the type of the stream.
  const TypeInfo& layout = Describe(kind == PixelKind::kRgb    ? BitmapType::Rgb
                                    : kind == PixelKind::kCmyk ? BitmapType::Cmyk
                                                               : BitmapType::Gray);
  EmitPage(layout, t.getWidth(), t.getHeight(), bytes.data(), stored, *writer);
  output.commit();
  return kExitOk;
}

}  // namespace bmmtool
