// What the tool's fuzz targets share: quiet diagnostics, pictures and streams from the input, and
// the one answer the tool may give to a hostile input besides success, a ToolError.
#ifndef BMMTOOL_FUZZ_TOOL_FUZZ_H_
#define BMMTOOL_FUZZ_TOOL_FUZZ_H_

#include <cstdio>

#include "fuzz_quiet.h"
#include "fuzz_support.h"
#include "tool_error.h"

namespace bmmtool_fuzz {

// Pages a target is willing to write or read, in pixels: the tool's own bounds are what is
// tested, and larger pages only make the runs slow.
constexpr long long kMaxPixels = 1LL << 22;

// Runs `work`, taking a ToolError (the tool's report of a bad picture or stream) as the normal
// end of a hostile input. Anything else escapes and the fuzzer reports it.
template <typename Work>
void Tolerate(Work&& work) {
  try {
    work();
  } catch (const bmmtool::ToolError&) {
  }
}

// A sink for pictures, so that decode writes every byte through the real writers.
inline std::FILE* NullFile() {
  static std::FILE* file = std::fopen("/dev/null", "wb");
  return file;
}

}  // namespace bmmtool_fuzz

#endif  // BMMTOOL_FUZZ_TOOL_FUZZ_H_
