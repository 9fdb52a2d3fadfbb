// bmmtool verify: whether each stream holds an intact page (checks.h says what is checked).
#include <cstdio>

#include "checks.h"
#include "commands.h"
#include "image_io.h"
#include "json_report.h"
#include "library.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

// A picture file that fails as a bw stream because it is a Sun raster of another form is named
// as such, so that the user knows what the file is and what reads it.
void PrintForeignSunRaster(const std::string& path, const std::string& name) {
  if (path == "-") return;
  std::uint8_t lead[32];
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  const std::size_t size = std::fread(lead, 1, sizeof lead, file);
  std::fclose(file);
  const std::string note = ForeignSunRaster(lead, size);
  if (!note.empty()) std::printf("%s: %s\n", name.c_str(), note.c_str());
}

}  // namespace

int VerifyCommand(const VerifyCommandOptions& options) {
  VerifyOptions checks;
  checks.width = options.width;
  checks.height = options.height;
  checks.forced = TypeOption(options.typeName);
  checks.quick = options.quick;
  checks.crc = options.crc;
  checks.maxPixels = options.maxPixels;
  int status = kExitOk;
  const bool json = options.json && !options.quiet;
  if (json) std::printf("[");
  bool first = true;
  for (const std::string& path : options.files) {
    const std::string name = Display(path);
    Json doc;
    try {
      CheckInput(path);
      const VerifyResult result = VerifyBitmapStream(OpenForReading(path), checks);
      doc = VerifyJson(name, result);
      if (!options.json && !options.quiet) {
        if (result.passed()) std::printf("%s: ok\n", name.c_str());
        for (const std::string& reason : result.failures())
          std::printf("%s: %s\n", name.c_str(), reason.c_str());
        if (!result.passed()) PrintForeignSunRaster(path, name);
      }
      if (!result.passed()) status = std::max(status, kExitCheckFailed);
    } catch (const ToolError& e) {
      std::fflush(stdout);
      if (!options.quiet) std::fprintf(stderr, "bmmtool verify: %s\n", e.what());
      doc = VerifyErrorJson(name, e.what());
      status = std::max(status, e.status());
    }
    if (json) std::printf("%s\n%s", first ? "" : ",", JsonText(doc).c_str());
    first = false;
  }
  if (json) std::printf("\n]\n");
  return status;
}

}  // namespace bmmtool
