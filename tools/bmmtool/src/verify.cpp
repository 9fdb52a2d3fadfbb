// bmmtool verify: whether each stream holds an intact page (checks.h says what is checked).
#include <cstdio>

#include "checks.h"
#include "commands.h"
#include "json_report.h"
#include "library.h"
#include "tool_error.h"

namespace bmmtool {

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
