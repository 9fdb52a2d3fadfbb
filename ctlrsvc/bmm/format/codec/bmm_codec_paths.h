// The processor paths of both codecs. Each codec's kernels are compiled once per path; all
// paths give the same bytes and the same reports, and differ in the widest registers they use.
// The codecs' functions and band classes use the widest path this processor runs, chosen once;
// tests, fuzzers and benchmarks run the others by name.
#ifndef BMM_CODEC_BMM_CODEC_PATHS_H_
#define BMM_CODEC_BMM_CODEC_PATHS_H_

#include <cstdint>
#include <vector>

namespace kiv::ctlrsvc::bmm {

enum class CodecPath : std::int32_t {
  kPortable = 0,  // plain C++, word by word
  kSse2 = 1,      // 16-byte registers (every x86-64 processor)
  kAvx2 = 2,      // 32-byte registers, with BMI1 bit counts
};

// True when this build has the path and this processor runs it.
bool CodecPathAvailable(CodecPath path);
// The paths this build has and this processor runs, portable first, widest last.
std::vector<CodecPath> CodecPaths();
// The path the codecs use: the widest available, chosen on first use.
CodecPath CodecChosenPath();
// "portable", "sse2", "avx2".
const char* CodecPathName(CodecPath path);

// The table of kernels a codec runs on `path`, picked from `Tables`, the codec's list of its
// per-path tables (static functions Portable(), Sse2(), Avx2(), each giving that path's table);
// a path this build does not compile gives the portable table. For the codecs' own sources,
// which see the build's list of paths (BMM_HAVE_PATH_<PATH>): a table is named only where the
// build compiles its path.
template <typename Tables>
const auto& KernelsOf(CodecPath path) {
  switch (path) {
#if defined(BMM_HAVE_PATH_AVX2)
    case CodecPath::kAvx2:
      return Tables::Avx2();
#endif
#if defined(BMM_HAVE_PATH_SSE2)
    case CodecPath::kSse2:
      return Tables::Sse2();
#endif
    default:
      return Tables::Portable();
  }
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_CODEC_PATHS_H_
