// The tool's commands: what each takes from the command line (one options struct a command) and
// the call that runs it. main.cpp turns the command line into these structs; each command
// returns its exit status or throws ToolError.
#ifndef BMMTOOL_COMMANDS_H_
#define BMMTOOL_COMMANDS_H_

#include <bmm/bitmap_check.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image_io.h"
#include "layouts.h"

namespace bmmtool {

// Writes `path` through the tool's output handling: `body` gets the open file and the name for
// messages; a file that `body` does not complete is removed.
using OutputWriter = std::function<void(
    const std::string& path, const std::function<void(std::FILE*, const std::string&)>& body)>;

struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
  std::string typeName;  // --type: read as this type
};
int InfoCommand(const InfoOptions& options);

struct VerifyCommandOptions {
  std::vector<std::string> files;
  std::int32_t width = 0, height = 0;
  std::string typeName;
  bool quick = false;
  bool json = false;
  bool quiet = false;  // -q: the exit status only, nothing on standard output or error
  bool crc = false;    // with quick: compare a stored CRC or checksum too
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // decode no larger page; 0: any
};
int VerifyCommand(const VerifyCommandOptions& options);

struct CompareOptions {
  std::string a, b;
  std::string diffPath;  // "" = no picture
  int scale = 0;  // the picture is 1/scale of the page in each direction; 0 = near screen size
  int fuzz = 0;   // 8-bit pixels whose samples all differ by at most this count as equal
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // 0 = no limit
  bool json = false;
  bool force = false;  // --force: the --diff picture to a terminal too
};
int CompareCommand(const CompareOptions& options, const OutputWriter& writeOutput);

struct EncodeCommandOptions {
  std::string typeName, in, out;
  bool pad = false;
  int threshold = -1;      // >= 0: --threshold, for bilevel types
  bool omitCheck = false;  // --no-crc: store no CRC or checksum
  PictureOptions picture;
  bool force = false;  // --force: a stream to a terminal too
};
int EncodeCommand(const EncodeCommandOptions& options);

struct DecodeCommandOptions {
  std::string in, out, formatName, typeName;
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;
  int rotate = 0;
  int threads = 1;
  bool keepDamaged = false;  // --keep-damaged: write what decodes from a damaged page, status 1
  bool force = false;        // --force: a picture to a terminal too
};
int DecodeCommand(const DecodeCommandOptions& options);

struct ThumbnailsOptions {
  std::string file;
  std::vector<std::string> images;  // add
  int index = 0;                    // extract
  std::string out, formatName;      // extract
  bool force = false;               // extract: --force, a picture to a terminal too
};
int ThumbnailsListCommand(const ThumbnailsOptions& options);
int ThumbnailsAddCommand(const ThumbnailsOptions& options);
int ThumbnailsExtractCommand(const ThumbnailsOptions& options);

}  // namespace bmmtool

#endif  // BMMTOOL_COMMANDS_H_
