// The commands that live outside main.cpp, and what they share with it.
#ifndef BMMTOOL_COMMANDS_H_
#define BMMTOOL_COMMANDS_H_

#include <bmm/bitmap_check.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "layouts.h"

namespace bmmtool {

// Writes `path` through the tool's output handling: `body` gets the open file and the name for
// messages; a file that `body` does not complete is removed.
using OutputWriter = std::function<void(
    const std::string& path, const std::function<void(std::FILE*, const std::string&)>& body)>;

int InfoCommand(const std::vector<std::string>& files, bool json, const std::string& typeName);

struct VerifyCommandOptions {
  std::int32_t width = 0, height = 0;
  std::string typeName;
  bool quick = false;
  bool json = false;
  bool crc = false;  // with quick: compare a stored CRC or checksum too
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // decode no larger page; 0: any
};
int VerifyCommand(const std::vector<std::string>& files, const VerifyCommandOptions& options);

struct CompareOptions {
  std::string diffPath;  // "" = no picture
  int scale = 0;  // the picture is 1/scale of the page in each direction; 0 = near screen size
  int fuzz = 0;   // 8-bit pixels whose samples all differ by at most this count as equal
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // 0 = no limit
  bool json = false;
};
int CompareCommand(const std::string& a, const std::string& b, const CompareOptions& options,
                   const OutputWriter& writeOutput);

}  // namespace bmmtool

#endif  // BMMTOOL_COMMANDS_H_
