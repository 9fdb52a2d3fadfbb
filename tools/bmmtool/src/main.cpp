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
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "commands.h"
#include "library.h"
#include "output_file.h"
#include "tool_error.h"

namespace bmmtool {
namespace {

// ---- command line ----------------------------------------------------------------------------

// Whether `name` (without any "=value") is an option of `app` or of one of its sub-commands.
bool KnownOption(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options())
    if (option->check_name(name)) return true;
  // The filter that accepts everything is needed: without an argument get_subcommands() returns
  // only the sub-commands that were parsed, and this runs after a parse that failed. The recursion
  // reaches the commands nested under `thumbnails` too.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (KnownOption(*sub, name)) return true;
  return false;
}

// The first argument before "--" that looks like an option and that no command has, or "".
std::string UnknownOption(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    // A lone "-" means standard input or output, so it is not taken for an option.
    if (arg.size() < 2 || arg[0] != '-') continue;
    // "--scale=2" is looked up as "--scale"; without a '=' find gives npos and the whole argument
    // is kept.
    const std::string name = arg.substr(0, arg.find('='));
    // "-abc" may be short flags run together; each must be known then.
    bool known = KnownOption(app, name);
    if (!known && name[1] != '-' && name.size() > 2) {
      // Starts as true and falls to false at the first letter that no command knows: "-abc" needs
      // -a, -b and -c.
      known = true;
      for (std::size_t j = 1; j < name.size(); ++j)
        known = known && KnownOption(app, std::string("-") + name[j]);
    }
    if (!known) return arg;
  }
  return "";
}

// ---- the commands' options ---------------------------------------------------------------

const std::string kMaxPixelsHelp = "refuse pages of more than N pixels (0 = no limit; default " +
                                   std::to_string(kiv::ctlrsvc::bmm::kDefaultMaxPixels) + ")";

// --max-pixels N: a count of pixels that fits 63 bits. The parser's own conversion would take
// larger numbers.
void AddMaxPixels(CLI::App& command, std::int64_t& value) {
  command
      .add_option_function<std::string>(
          "--max-pixels",
          [&value](const std::string& text) {
            std::int64_t n = 0;
            const char* end = text.data() + text.size();
            const auto [at, error] = std::from_chars(text.data(), end, n);
            if (error == std::errc::result_out_of_range)
              throw CLI::ValidationError(
                  "--max-pixels",
                  text + " is more than the largest limit, " + std::to_string(INT64_MAX));
            if (error != std::errc() || at != end || n < 0)
              throw CLI::ValidationError("--max-pixels",
                                         "'" + text + "' is not a count of pixels (0 = no limit)");
            value = n;
          },
          kMaxPixelsHelp)
      ->type_name("N");
}

// --force: binary output to a terminal, which is refused otherwise.
void AddForce(CLI::App& command, bool& force) {
  command.add_flag("-f,--force", force, "write binary output to a terminal too");
}

CLI::App* AddInfo(CLI::App& app, InfoOptions& o) {
  CLI::App* c = app.add_subcommand("info", "Show the type and header fields of streams");
  c->add_option("FILE", o.files, "streams ('-' reads standard input)")->required();
  c->add_flag("--json", o.json, "print JSON for scripts");
  c->add_option("--type", o.typeName, "read as this type instead of the one the bytes name");
  return c;
}

CLI::App* AddVerify(CLI::App& app, VerifyCommandOptions& o) {
  CLI::App* c = app.add_subcommand("verify", "Check that each stream holds an intact page");
  c->add_option("FILE", o.files, "streams ('-' reads standard input)")->required();
  c->add_option("--width", o.width, "expected width in pixels (0 = any)");
  c->add_option("--height", o.height, "expected height in pixels (0 = any)");
  c->add_option("--type", o.typeName, "check as this type instead of the one the bytes name");
  c->add_flag("--crc", o.crc, "with --quick: check CRCs and checksums too");
  c->add_flag("--quick", o.quick, "the format's header check only, without reading the data");
  c->add_flag("--json", o.json, "print JSON for scripts");
  c->add_flag("-q,--quiet", o.quiet, "print nothing: the exit status alone says what was found");
  AddMaxPixels(*c, o.maxPixels);
  return c;
}

CLI::App* AddCompare(CLI::App& app, CompareOptions& o) {
  CLI::App* c = app.add_subcommand("compare", "Compare the pixels of two pages");
  c->footer(
      "A and B are streams of any type or pictures (PNG, Netpbm, Sun raster) of the same\n"
      "dimensions. Exit status 0 identical, 1 different or a stream that fails its check\n"
      "(the finding on standard error), 2 trouble (different dimensions too).");
  c->add_option("A", o.a, "first page ('-' reads standard input)")->required();
  c->add_option("B", o.b, "second page")->required();
  c->add_option("--diff", o.diffPath,
                "write a PNG: differing pixels in red over a faded copy of A");
  c->add_option("--scale", o.scale,
                "make the diff picture 1/N in size (default: near screen size, at most 1920 "
                "pixels a side)")
      ->check(CLI::Range(1, 1024));
  c->add_option("--fuzz", o.fuzz, "count 8-bit pixels whose samples differ by at most N as equal")
      ->check(CLI::Range(0, 255));
  AddMaxPixels(*c, o.maxPixels);
  c->add_flag("--json", o.json, "print JSON for scripts");
  AddForce(*c, o.force);
  return c;
}

CLI::App* AddEncode(CLI::App& app, EncodeCommandOptions& o, int& depth) {
  CLI::App* c = app.add_subcommand("encode", "Write a picture as a stream of one type");
  c->footer(
      "IN is PNG, PBM, PGM, PPM (plain or raw, 8 or 16 bits), PAM (BLACKANDWHITE, GRAYSCALE,\n"
      "RGB, CMYK, the first three also _ALPHA) or a Sun raster (depth 1, 8, 24, 32).\n"
      "Samples must fit the type: bilevel types take black and white only (or\n"
      "--threshold), gray takes gray, nothing is thresholded or dropped unasked. Stated\n"
      "conversions: to ycc by the full-range BT.601 (JPEG) matrix, Y plane then Cb and Cr\n"
      "planes of 2 x 2 averages; RGB to cmyk with K = 255 - max(R,G,B) and no colour profile.\n"
      "The stored layouts fix where the samples go, not what they mean. mll, rl32 and rl64\n"
      "streams store a CRC or checksum unless --no-crc is given.");
  c->add_option("--type", o.typeName, "bitmap type: " + TypeNames())->required();
  c->add_option("IN", o.in, "picture ('-' reads standard input)")->required();
  c->add_option("OUT", o.out, "stream ('-' writes standard output)")->required();
  c->add_flag("--pad", o.pad, "pad width and height with white up to what the type needs");
  c->add_option("--threshold", o.threshold,
                "for bilevel types: gray (or luminance) below N is black")
      ->check(CLI::Range(0, 256));
  c->add_flag("--no-crc", o.omitCheck, "store no CRC or checksum");
  c->add_flag("--crc")->description("store a CRC or checksum (the default)");
  o.picture.namesOptions = true;  // encode's refusals may name --depth 8 and --flatten
  c->add_option("--depth", depth, "8: scale the samples of a 16-bit PNG or Netpbm file to 8 bits")
      ->check(CLI::IsMember({8}));
  c->add_flag("--flatten", o.picture.flatten,
              "put a picture's transparency (alpha channel, PNG tRNS) over white");
  c->add_option("--image", o.picture.image, "which image of a Netpbm file holding several, from 0")
      ->check(CLI::NonNegativeNumber);
  AddForce(*c, o.force);
  return c;
}

CLI::App* AddDecode(CLI::App& app, DecodeCommandOptions& o) {
  CLI::App* c = app.add_subcommand("decode", "Read a stream back to a picture");
  c->footer(
      "The picture format follows OUT's extension (.png, .pbm, .pgm, .ppm, .pnm, .pam, and\n"
      ".ras for a standard Sun raster with rows padded to 16 bits) or --format. OUT may be a\n"
      "folder: the picture is FOLDER/NAME.png (or the --format's extension), NAME being IN's\n"
      "name without its extension. Bilevel pages keep black as black: a 1-bit PNG stores 0\n"
      "for black, PBM and the streams store 1. ycc and cmyk pages become RGB (the stated\n"
      "conversions), except that PAM and PNM keep cmyk as CMYK. The read is checked: a page\n"
      "whose stored CRC or checksum does not match, or whose code does not end where the\n"
      "page ends, exits with status 1 and leaves OUT as it was (--keep-damaged writes it).");
  c->add_option("IN", o.in, "stream ('-' reads standard input)")->required();
  c->add_option("OUT", o.out, "picture or folder ('-' writes standard output)")->required();
  c->add_option("--format", o.formatName, "png, pnm, pbm, pgm, ppm, pam or sun");
  c->add_option("--type", o.typeName, "read as this type instead of the one the bytes name");
  c->add_flag("--crc")->description("check the CRC or checksum (always done)");
  AddMaxPixels(*c, o.maxPixels);
  c->add_option("--rotate", o.rotate,
                "180: the page turned upside down (last line first, each line mirrored), a "
                "band of it in memory at a time; not for ycc")
      ->check(CLI::IsMember({0, 180}));
  c->add_option("--threads", o.threads,
                "decode bands of the page on N threads at once (default 1); the picture is the "
                "same")
      ->check(CLI::Range(1, 64));
  c->add_flag("--keep-damaged", o.keepDamaged,
              "write what decodes of a page that fails its check (the exit status is still 1)");
  AddForce(*c, o.force);
  return c;
}

CLI::App* AddThumbnails(CLI::App& app, ThumbnailsOptions& o, CLI::App** list, CLI::App** add,
                        CLI::App** extract) {
  CLI::App* c = app.add_subcommand("thumbnails", "List, add or extract CMYK thumbnails");
  c->require_subcommand(1);
  *list = c->add_subcommand("list", "List the thumbnail directory");
  (*list)->add_option("FILE", o.file, "CMYK stream")->required();
  *add = c->add_subcommand(
      "add", "Add pictures as thumbnails (stored as RGB samples), in directory order");
  (*add)->add_option("FILE", o.file, "CMYK stream, changed in place")->required();
  (*add)->add_option("IMAGE", o.images, "pictures")->required();
  *extract = c->add_subcommand("extract", "Write one thumbnail as a picture");
  (*extract)->add_option("FILE", o.file, "CMYK stream")->required();
  (*extract)->add_option("INDEX", o.index, "thumbnail number, from 0")->required();
  (*extract)->add_option("OUT", o.out, "picture ('-' writes standard output)")->required();
  (*extract)->add_option("--format", o.formatName, "png, pnm, ppm or pam");
  AddForce(**extract, o.force);
  return c;
}

// The compare command's diff picture, through the tool's output handling.
void WriteCompareOutput(const std::string& path,
                        const std::function<void(std::FILE*, const std::string&)>& body,
                        bool force) {
  OutputFile output(path);
  if (!force) output.refuseTerminal();
  body(output.file(), output.name());
  output.commit();
}

// Reports a command line the parser refused, in one line in the form of every other error, and
// where to look for the right usage. An unknown option is named as such: the parser would report
// the operand it kept from taking its place (`info -x.bmm` is not "FILE is required").
int UsageError(const CLI::App& app, const CLI::ParseError& e, const std::string& command, int argc,
               char** argv) {
  const std::string prefix = command.empty() ? "bmmtool" : "bmmtool " + command;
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

int Main(int argc, char** argv) {
  static const char* const kCommands[] = {"info",   "verify",     "compare", "encode",
                                          "decode", "thumbnails", "demo"};
  const std::string first = argc > 1 ? argv[1] : "";
  const bool known =
      std::find(std::begin(kCommands), std::end(kCommands), first) != std::end(kCommands);
  if (!first.empty() && first[0] != '-' && !known) {
    std::fprintf(stderr,
                 "bmmtool: unknown command '%s'; commands: info, verify, compare, encode, decode, "
                 "thumbnails, demo (bmmtool --help)\n",
                 argv[1]);
    return kExitTrouble;
  }
  CLI::App app{
      "Looks into, checks, writes and reads the bitmap streams of the bitmap manager.\n"
      "Exit status: 0 success, 1 a file fails a check, 2 trouble.",
      "bmmtool"};
  app.set_version_flag("--version", std::string("bmmtool ") + BMMTOOL_VERSION);
  app.require_subcommand(1);
  InfoOptions infoOptions;
  VerifyCommandOptions verifyOptions;
  CompareOptions compareOptions;
  EncodeCommandOptions encodeOptions;
  DecodeCommandOptions decodeOptions;
  ThumbnailsOptions thumbnailsOptions;
  int depth = 0;
  std::string demoDir = "demo-out";
  CLI::App *list = nullptr, *add = nullptr, *extract = nullptr;
  const CLI::App* info = AddInfo(app, infoOptions);
  const CLI::App* verify = AddVerify(app, verifyOptions);
  const CLI::App* compare = AddCompare(app, compareOptions);
  const CLI::App* encode = AddEncode(app, encodeOptions, depth);
  const CLI::App* decode = AddDecode(app, decodeOptions);
  AddThumbnails(app, thumbnailsOptions, &list, &add, &extract);
  app.add_subcommand("demo",
                     "Generate a 600 dpi page, write it in all eight types, check and time them")
      ->add_option("DIR", demoDir, "where streams and PNG previews go (default demo-out)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return UsageError(app, e, known ? first : "", argc, argv);
  }
  InstallSignalCleanup();
  const std::string command = app.get_subcommands().front()->get_name();
  encodeOptions.picture.depth8 = depth == 8;
  // verify --quick compares stored check values when asked, or when the process's protection
  // switch is on; every other read compares them whenever one is stored.
  verifyOptions.crc = verifyOptions.crc || kiv::ctlrsvc::bmm::IsProtectionSwitchOn();
  const int status = [&] {
    try {
      if (info->parsed()) return InfoCommand(infoOptions);
      if (verify->parsed()) return VerifyCommand(verifyOptions);
      if (compare->parsed())
        return CompareCommand(compareOptions, [&](const std::string& path, const auto& body) {
          WriteCompareOutput(path, body, compareOptions.force);
        });
      if (encode->parsed()) return EncodeCommand(encodeOptions);
      if (decode->parsed()) return DecodeCommand(decodeOptions);
      if (list->parsed()) return ThumbnailsListCommand(thumbnailsOptions);
      if (add->parsed()) return ThumbnailsAddCommand(thumbnailsOptions);
      if (extract->parsed()) return ThumbnailsExtractCommand(thumbnailsOptions);
      return RunDemo(demoDir);
    } catch (const ToolError& e) {
      std::fflush(stdout);
      if (!verify->parsed() || !verifyOptions.quiet)
        std::fprintf(stderr, "bmmtool %s: %s\n", command.c_str(), e.what());
      return e.status();
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "bmmtool %s: out of memory\n", command.c_str());
      return kExitTrouble;
    }
  }();
  // Whatever the command, output that did not reach standard output is trouble.
  // (A command that already reported trouble said so in its own line.)
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (status != kExitTrouble)
      std::fprintf(stderr, "bmmtool %s: (standard output): cannot write: %s\n", command.c_str(),
                   std::strerror(errno != 0 ? errno : EIO));
    return kExitTrouble;
  }
  return status;
}

}  // namespace
}  // namespace bmmtool

int main(int argc, char** argv) { return bmmtool::Main(argc, argv); }
