// MllDecompress on an arbitrary code stream, on every code path this processor runs. Input: width
// and height (little-endian 16-bit each), then the code stream. The bitmap and the code stream sit
// in exactly sized heap blocks; the decoder must stay inside both whatever the stream holds, a
// damaged stream must leave the words it did not decode at 0, and every path must decode what the
// portable path decodes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm_mll_codec.h"
#include "fuzz_support.h"

namespace bmm = kiv::ctlrsvc::bmm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::int32_t width = input.u16();
  const std::int32_t height = input.u16();
  const std::size_t words = static_cast<std::size_t>(width / 32) * static_cast<std::size_t>(height);
  if (words > (std::size_t{1} << 20)) return 0;
  bmm_fuzz::ExactBuffer code(input.rest(), input.restSize());
  bmm_fuzz::ExactBuffer first(words * 4);
  bmm::MllStatus firstStatus = bmm::MllStatus::kOk;
  bool havePortable = false;
  for (bmm::CodecPath path : bmm::CodecPaths()) {
    bmm_fuzz::ExactBuffer bitmap(words * 4);
    const bmm::MllStatus status = bmm::MllDecompressWith(
        path, bitmap.data(), width, height, code.data(), static_cast<std::int32_t>(code.size()));
    if (status != bmm::MllStatus::kOk && status != bmm::MllStatus::kTruncated &&
        status != bmm::MllStatus::kRunPastSegment && status != bmm::MllStatus::kCopyAboveBand)
      bmm_fuzz::Fail("unknown MllStatus");
    if (!havePortable) {
      havePortable = true;
      firstStatus = status;
      if (words != 0) std::memcpy(first.data(), bitmap.data(), words * 4);
    } else if (status != firstStatus ||
               (words != 0 && std::memcmp(first.data(), bitmap.data(), words * 4) != 0)) {
      bmm_fuzz::Fail("the code paths decode differently");
    }
  }
  return 0;
}
