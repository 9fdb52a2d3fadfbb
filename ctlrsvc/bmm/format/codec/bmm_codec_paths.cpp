#include "bmm_codec_paths.h"

#include <vector>

// BMM_HAVE_PATH_<PATH> comes from the build's list of paths, one definition per path whose
// kernels it compiles.
#if !defined(BMM_HAVE_PATH_SSE2)
#define BMM_HAVE_PATH_SSE2 0
#endif
#if !defined(BMM_HAVE_PATH_AVX2)
#define BMM_HAVE_PATH_AVX2 0
#endif

namespace kiv::ctlrsvc::bmm {

namespace {

bool ProcessorRunsAvx2() {
#if BMM_HAVE_PATH_AVX2
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

constexpr CodecPath kAllPaths[] = {CodecPath::kPortable, CodecPath::kSse2, CodecPath::kAvx2};

}  // namespace

bool CodecPathAvailable(CodecPath path) {
  switch (path) {
    case CodecPath::kPortable:
      return true;
    case CodecPath::kSse2:
      return BMM_HAVE_PATH_SSE2 != 0;
    case CodecPath::kAvx2:
      return ProcessorRunsAvx2();
  }
  return false;
}

std::vector<CodecPath> CodecPaths() {
  std::vector<CodecPath> paths;
  for (CodecPath path : kAllPaths)
    if (CodecPathAvailable(path)) paths.push_back(path);
  return paths;
}

CodecPath CodecChosenPath() {
  // Chosen once, also when first calls race (a function-local static).
  static const CodecPath path = CodecPaths().back();
  return path;
}

const char* CodecPathName(CodecPath path) {
  switch (path) {
    case CodecPath::kPortable:
      return "portable";
    case CodecPath::kSse2:
      return "sse2";
    case CodecPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}

}  // namespace kiv::ctlrsvc::bmm
