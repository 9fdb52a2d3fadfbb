// bmmtool: looks into, checks, writes and reads the bitmap streams of the bitmap manager.
//
//   bmmtool info FILE...                 the type and header fields of each stream
//   bmmtool verify FILE...               whether each stream holds an intact page
//   bmmtool compare A B                  the pixels in which two pages differ
//   bmmtool encode --type T IN OUT       a picture (PNG, Netpbm, Sun raster) to a stream
//   bmmtool decode IN OUT                a stream back to a picture
//   bmmtool thumbnails list|add|extract  the thumbnails of a CMYK stream
//   bmmtool demo [DIR]                   a generated page through all eight types
//
// Exit status: 0 success, 1 a file that fails a check, 2 trouble (usage, unreadable file).
#include <bmm/file_bitmap_stream.h>
#include <bmm/memory_bitmap_stream.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "convert.h"
#include "library.h"
#include "output_file.h"
#include "page_stream.h"
#include "tool_error.h"

namespace bmmtool {
namespace {

using kiv::ctlrsvc::bmm::FileBitmapStream;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::ThumbnailInfo;

// The largest first thumbnail: the room reserved for it in front of the pixel data.
constexpr std::int32_t kFirstThumbnailRoom = 27648;

// ---- encode ----------------------------------------------------------------------------------

int Encode(const std::string& typeName, const std::string& in, const std::string& out, bool pad,
           const EncodeOptions& options, const PictureOptions& picture) {
  const TypeInfo* type = TypeOption(typeName);
  InputFile input(in);
  std::unique_ptr<ImageReader> reader = OpenImage(input, picture);
  OutputFile output(out);
  try {
    EncodePicture(*reader, *type, pad, options, output.stream(), input.name(), output.name());
  } catch (const ToolError&) {
    output.throwIfWriteFailed();  // a full disk, not what a check of the short stream says
    throw;
  }
  output.commit();
  return kExitOk;
}

// ---- decode ----------------------------------------------------------------------------------

FileFormat OutputFormat(const std::string& out, const std::string& option) {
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

int Decode(const std::string& in, const std::string& out, const std::string& formatName,
           const std::string& typeName, std::int64_t maxPixels, int rotate) {
  const TypeInfo* forced = TypeOption(typeName);
  const std::string name = Display(in);
  const FileFormat fileFormat = OutputFormat(out, formatName);
  auto stream = OpenForReading(in);
  const TypeInfo& type = Describe(StreamType(*stream, name, forced));
  PixelKind stored;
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
  DecodeStream(stream, type, fileFormat, output.file(), name, output.name(), maxPixels,
               rotate == 180);
  output.commit();
  return kExitOk;
}

// ---- thumbnails ------------------------------------------------------------------------------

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

void ReadRecord(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                const std::string& name, BitmapInfo& info, IBitmapFormat::ThumbnailFileList& list) {
  Reports reports;
  info.setType(BitmapType::Cmyk);
  format.readInfo(std::move(stream), info, list);
  reports.throwIfFatal(name, kExitCheckFailed);
}

int ThumbnailsList(const std::string& path) {
  auto stream = OpenForReading(path);
  auto format = CmykStream(stream, Display(path));
  BitmapInfo info;
  IBitmapFormat::ThumbnailFileList list;
  ReadRecord(*format, stream, Display(path), info, list);
  std::printf("%s: %zu thumbnail%s\n", Display(path).c_str(), list.size(),
              list.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < list.size(); ++i)
    std::printf("  %zu: offset %d, %d x %d, %d bytes\n", i, list[i].getOffset(), list[i].getWidth(),
                list[i].getHeight(), list[i].getSize());
  return kExitOk;
}

int ThumbnailsAdd(const std::string& path, const std::vector<std::string>& images) {
  // One change at a time: a second `thumbnails add` on the same file waits here.
  FileLock lock(path);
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
  std::string added;
  for (const std::string& image : images) {
    // A thumbnail's bytes are RGB samples, rows of 3 x width bytes: the directory keeps width,
    // height and size, what the bytes mean is the writer's choice.
    InputFile input(image);
    std::unique_ptr<ImageReader> reader = OpenImage(input);
    const ImageHeader h = reader->header();
    const std::int64_t size = std::int64_t{3} * h.width * h.height;
    BitmapInfo info;
    IBitmapFormat::ThumbnailFileList list;
    ReadRecord(*format, stream, path, info, list);
    if (list.size() >= 256) throw ToolError(path + ": the directory holds 256 thumbnails already");
    if (list.empty() && size > kFirstThumbnailRoom)
      throw ToolError(input.name() + ": " + std::to_string(h.width) + " x " +
                      std::to_string(h.height) + " RGB is " + std::to_string(size) +
                      " bytes; the first thumbnail has room for " +
                      std::to_string(kFirstThumbnailRoom) + " (for example 96 x 96)");
    const std::int32_t length = stream->getSize();
    if (size > 0x7FFFFFFF - length) throw ToolError(input.name() + ": too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const TypeInfo& rgb = Describe(BitmapType::Rgb);
    FillPage(*reader, rgb, h.width, h.height, EncodeOptions{}, bytes.data(), input.name());
    Reports reports;
    const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
    reports.throwIfFatal(path, kExitTrouble);
    stream->seek(offset);
    stream->write(bytes.data(), static_cast<std::int32_t>(size));
    output.throwIfWriteFailed();
    format->addThumbnail(stream, ThumbnailInfo(h.width, h.height, static_cast<std::int32_t>(size)),
                         info, list);
    output.throwIfWriteFailed();
    reports.throwIfFatal(path, kExitTrouble);
    char line[160];
    std::snprintf(line, sizeof line, ": thumbnail %zu, %d x %d, %lld bytes at offset %d\n",
                  list.size() - 1, h.width, h.height, static_cast<long long>(size), offset);
    added += path + line;
  }
  const std::string reason = VerifyStream(*format, stream, 0, 0);
  if (!reason.empty()) throw ToolError(path + ": stream fails after adding: " + reason);
  output.commit();
  std::fputs(added.c_str(), stdout);
  return kExitOk;
}

int ThumbnailsExtract(const std::string& path, int index, const std::string& out,
                      const std::string& formatName) {
  auto stream = OpenForReading(path);
  auto format = CmykStream(stream, Display(path));
  BitmapInfo info;
  IBitmapFormat::ThumbnailFileList list;
  ReadRecord(*format, stream, Display(path), info, list);
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    throw ToolError(Display(path) + ": no thumbnail " + std::to_string(index) + " (it has " +
                    std::to_string(list.size()) + ")");
  const auto& t = list[static_cast<std::size_t>(index)];
  const std::int64_t pixels = std::int64_t{t.getWidth()} * t.getHeight();
  PixelKind kind;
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
  if (std::int64_t{t.getOffset()} + t.getSize() > stream->getSize() || t.getOffset() < 0)
    throw ToolError(Display(path) + ": thumbnail " + std::to_string(index) +
                        " lies beyond the end of the stream",
                    kExitCheckFailed);
  const std::vector<std::uint8_t> bytes = ReadAt(*stream, t.getOffset(), t.getSize());
  const FileFormat fileFormat = OutputFormat(out, formatName);
  PixelKind stored;
  if (!NativeKind(fileFormat, kind, &stored))
    throw ToolError(std::string("a ") + KindName(kind) +
                    " thumbnail cannot be written in that "
                    "format; PNG, PAM and PNM take every thumbnail");
  OutputFile output(out);
  const ImageHeader header{t.getWidth(), t.getHeight(), stored};
  auto writer = CreateImageWriter(fileFormat, header, output.file(), output.name());
  const TypeInfo& layout = Describe(kind == PixelKind::kRgb    ? BitmapType::Rgb
                                    : kind == PixelKind::kCmyk ? BitmapType::Cmyk
                                                               : BitmapType::Gray);
  EmitPage(layout, t.getWidth(), t.getHeight(), bytes.data(), stored, *writer);
  output.commit();
  return kExitOk;
}

// ---- command line ----------------------------------------------------------------------------

// Whether `name` (without any "=value") is an option of `app` or of one of its sub-commands.
bool KnownOption(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options())
    if (option->check_name(name)) return true;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (KnownOption(*sub, name)) return true;
  return false;
}

// The first argument before "--" that looks like an option and that no command has, or "".
std::string UnknownOption(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string name = arg.substr(0, arg.find('='));
    // "-abc" may be short flags run together; each must be known then.
    bool known = KnownOption(app, name);
    if (!known && name[1] != '-' && name.size() > 2) {
      known = true;
      for (std::size_t j = 1; j < name.size(); ++j)
        known = known && KnownOption(app, std::string("-") + name[j]);
    }
    if (!known) return arg;
  }
  return "";
}

int Main(int argc, char** argv) {
  CLI::App app{
      "Looks into, checks, writes and reads the bitmap streams of the bitmap manager.\n"
      "Exit status: 0 success, 1 a file fails a check, 2 trouble.",
      "bmmtool"};
  app.set_version_flag("--version", std::string("bmmtool ") + BMMTOOL_VERSION);
  app.require_subcommand(1);
  const std::string typeHelp = "bitmap type: " + TypeNames();
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;
  const std::string maxPixelsHelp = "refuse pages of more than N pixels (0 = no limit; default " +
                                    std::to_string(kiv::ctlrsvc::bmm::kDefaultMaxPixels) + ")";

  std::vector<std::string> files;
  std::string typeName, formatName, in, out, dir = "demo-out";
  bool json = false, crc = false, pad = false;
  std::int32_t width = 0, height = 0;
  int threshold = -1, index = 0;
  std::vector<std::string> images;

  CLI::App* info = app.add_subcommand("info", "Show the type and header fields of streams");
  info->add_option("FILE", files, "streams ('-' reads standard input)")->required();
  info->add_flag("--json", json, "print JSON for scripts");
  info->add_option("--type", typeName, "read as this type instead of the one the bytes name");

  CLI::App* verify = app.add_subcommand("verify", "Check that each stream holds an intact page");
  verify->add_option("FILE", files, "streams ('-' reads standard input)")->required();
  verify->add_option("--width", width, "expected width in pixels (0 = any)");
  verify->add_option("--height", height, "expected height in pixels (0 = any)");
  verify->add_option("--type", typeName, "check as this type instead of the one the bytes name");
  verify->add_flag("--crc", crc, "with --quick: check CRCs and checksums too");
  bool quick = false;
  verify->add_flag("--quick", quick, "the format's header check only, without reading the data");
  verify->add_flag("--json", json, "print JSON for scripts");
  verify->add_option("--max-pixels", maxPixels, maxPixelsHelp)->check(CLI::NonNegativeNumber);

  CompareOptions compareOptions;
  CLI::App* compare = app.add_subcommand("compare", "Compare the pixels of two pages");
  compare->footer(
      "A and B are streams of any type or pictures (PNG, Netpbm, Sun raster) of the same\n"
      "dimensions. Exit status 0 identical, 1 different, 2 trouble (different dimensions too).");
  compare->add_option("A", in, "first page ('-' reads standard input)")->required();
  compare->add_option("B", out, "second page")->required();
  compare->add_option("--diff", compareOptions.diffPath,
                      "write a PNG: differing pixels in red over a faded copy of A");
  compare
      ->add_option("--scale", compareOptions.scale,
                   "make the --diff picture 1/N in size (default: near screen size, at most "
                   "1920 pixels a side)")
      ->check(CLI::Range(1, 1024));
  compare
      ->add_option("--fuzz", compareOptions.fuzz,
                   "count 8-bit pixels whose samples differ by at most N as equal")
      ->check(CLI::Range(0, 255));
  compare->add_option("--max-pixels", compareOptions.maxPixels, maxPixelsHelp)
      ->check(CLI::NonNegativeNumber);
  compare->add_flag("--json", compareOptions.json, "print JSON for scripts");

  CLI::App* encode = app.add_subcommand("encode", "Write a picture as a stream of one type");
  encode->footer(
      "IN is PNG, PBM, PGM, PPM (plain or raw, 8 or 16 bits), PAM (BLACKANDWHITE, GRAYSCALE,\n"
      "RGB, CMYK, the first three also _ALPHA) or a Sun raster (depth 1, 8, 24, 32).\n"
      "Samples must fit the type: bilevel types take black and white only (or\n"
      "--threshold), gray takes gray, nothing is thresholded or dropped unasked. Stated\n"
      "conversions: to ycc by the full-range BT.601 (JPEG) matrix, Y plane then Cb and Cr\n"
      "planes of 2 x 2 averages; RGB to cmyk with K = 255 - max(R,G,B) and no colour profile.\n"
      "The stored layouts fix where the samples go, not what they mean.");
  encode->add_option("--type", typeName, typeHelp)->required();
  encode->add_option("IN", in, "picture ('-' reads standard input)")->required();
  encode->add_option("OUT", out, "stream ('-' writes standard output)")->required();
  encode->add_flag("--pad", pad, "pad width and height with white up to what the type needs");
  encode
      ->add_option("--threshold", threshold,
                   "for bilevel types: gray (or luminance) below N is black")
      ->check(CLI::Range(0, 256));
  encode->add_flag("--crc", crc, "store a CRC or checksum (sets BMM_CRC_ENABLED=1)");
  PictureOptions picture;
  picture.namesOptions = true;  // encode's refusals may name --depth 8 and --flatten
  int depth = 0;
  encode
      ->add_option("--depth", depth,
                   "8: scale the samples of a 16-bit PNG or Netpbm file to 8 bits")
      ->check(CLI::IsMember({8}));
  encode->add_flag("--flatten", picture.flatten,
                   "put a picture's transparency (alpha channel, PNG tRNS) over white");
  encode
      ->add_option("--image", picture.image, "which image of a Netpbm file holding several, from 0")
      ->check(CLI::NonNegativeNumber);

  CLI::App* decode = app.add_subcommand("decode", "Read a stream back to a picture");
  decode->footer(
      "The picture format follows OUT's extension (.png, .pbm, .pgm, .ppm, .pnm, .pam, and\n"
      ".ras for a standard Sun raster with rows padded to 16 bits) or --format. Bilevel pages\n"
      "keep black as black: a 1-bit PNG stores 0 for black, PBM and the streams store 1.\n"
      "ycc and cmyk pages become RGB (the stated conversions), except that PAM and PNM keep\n"
      "cmyk as CMYK. The stream is verified first; a file that fails exits with status 1.");
  decode->add_option("IN", in, "stream ('-' reads standard input)")->required();
  decode->add_option("OUT", out, "picture ('-' writes standard output)")->required();
  decode->add_option("--format", formatName, "png, pnm, pbm, pgm, ppm, pam or sun");
  decode->add_option("--type", typeName, "read as this type instead of the one the bytes name");
  decode->add_flag("--crc", crc, "check the CRC or checksum (sets BMM_CRC_ENABLED=1)");
  decode->add_option("--max-pixels", maxPixels, maxPixelsHelp)->check(CLI::NonNegativeNumber);
  int rotate = 0;
  decode
      ->add_option("--rotate", rotate,
                   "180: the page turned upside down (last line first, each line mirrored), "
                   "a band of it in memory at a time; not for ycc")
      ->check(CLI::IsMember({0, 180}));

  CLI::App* thumbs = app.add_subcommand("thumbnails", "List, add or extract CMYK thumbnails");
  thumbs->require_subcommand(1);
  CLI::App* tlist = thumbs->add_subcommand("list", "List the thumbnail directory");
  tlist->add_option("FILE", in, "CMYK stream")->required();
  CLI::App* tadd = thumbs->add_subcommand(
      "add", "Add pictures as thumbnails (stored as RGB samples), in directory order");
  tadd->add_option("FILE", in, "CMYK stream, changed in place")->required();
  tadd->add_option("IMAGE", images, "pictures")->required();
  CLI::App* textract = thumbs->add_subcommand("extract", "Write one thumbnail as a picture");
  textract->add_option("FILE", in, "CMYK stream")->required();
  textract->add_option("INDEX", index, "thumbnail number, from 0")->required();
  textract->add_option("OUT", out, "picture ('-' writes standard output)")->required();
  textract->add_option("--format", formatName, "png, pnm, ppm or pam");

  CLI::App* demo = app.add_subcommand(
      "demo", "Generate a 600 dpi page, write it in all eight types, check and time them");
  demo->add_option("DIR", dir, "where streams and PNG previews go (default demo-out)");

  const std::string first = argc > 1 ? argv[1] : "";
  const bool known = first == "info" || first == "verify" || first == "compare" ||
                     first == "encode" || first == "decode" || first == "thumbnails" ||
                     first == "demo";
  if (!first.empty() && first[0] != '-' && !known) {
    std::fprintf(stderr,
                 "bmmtool: unknown command '%s'; commands: info, verify, compare, encode, decode, "
                 "thumbnails, demo (bmmtool --help)\n",
                 argv[1]);
    return kExitTrouble;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // One line, in the form of every other error, and where to look for the right usage. An
    // unknown option is named as such: the parser would report the operand it kept from taking
    // its place (`info -x.bmm` is not "FILE is required").
    const std::string prefix = known ? "bmmtool " + first : "bmmtool";
    const std::string unknown = UnknownOption(app, argc, argv);
    if (!unknown.empty())
      std::fprintf(stderr,
                   "%s: unknown option '%s'; a file name that starts with '-' goes after '--' "
                   "(%s --help)\n",
                   prefix.c_str(), unknown.c_str(), prefix.c_str());
    else
      std::fprintf(stderr, "%s: %s (%s --help)\n", prefix.c_str(), e.what(), prefix.c_str());
    return kExitTrouble;
  }
  InstallSignalCleanup();
  // A deep verify tests every stored CRC and checksum, whatever the environment says.
  // verify compares stored check values itself, whatever the switch says.
  if (crc && !verify->parsed()) EnableCrc();
  EncodeOptions options;
  options.threshold = threshold;
  picture.depth8 = depth == 8;
  const char* command = info->parsed()      ? "info"
                        : verify->parsed()  ? "verify"
                        : compare->parsed() ? "compare"
                        : encode->parsed()  ? "encode"
                        : decode->parsed()  ? "decode"
                        : thumbs->parsed()  ? "thumbnails"
                                            : "demo";
  const int status = [&] {
    try {
      if (info->parsed()) return InfoCommand(files, json, typeName);
      if (verify->parsed())
        return VerifyCommand(files, {width, height, typeName, quick, json,
                                     crc || CrcAskedInEnvironment(), maxPixels});
      if (compare->parsed())
        return CompareCommand(in, out, compareOptions,
                              [](const std::string& path,
                                 const std::function<void(std::FILE*, const std::string&)>& body) {
                                OutputFile output(path);
                                body(output.file(), output.name());
                                output.commit();
                              });
      if (encode->parsed()) return Encode(typeName, in, out, pad, options, picture);
      if (decode->parsed()) return Decode(in, out, formatName, typeName, maxPixels, rotate);
      if (tlist->parsed()) return ThumbnailsList(in);
      if (tadd->parsed()) return ThumbnailsAdd(in, images);
      if (textract->parsed()) return ThumbnailsExtract(in, index, out, formatName);
      return RunDemo(dir);
    } catch (const ToolError& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "bmmtool %s: %s\n", command, e.what());
      return e.status();
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "bmmtool %s: out of memory\n", command);
      return kExitTrouble;
    }
  }();
  // Whatever the command, output that did not reach standard output is trouble.
  // (A command that already reported trouble said so in its own line.)
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (status != kExitTrouble)
      std::fprintf(stderr, "bmmtool %s: (standard output): cannot write: %s\n", command,
                   std::strerror(errno != 0 ? errno : EIO));
    return kExitTrouble;
  }
  return status;
}

}  // namespace
}  // namespace bmmtool

int main(int argc, char** argv) { return bmmtool::Main(argc, argv); }
