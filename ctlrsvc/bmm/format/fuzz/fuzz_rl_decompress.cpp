// RlDecompress on an arbitrary word stream. Input: pixel width and rows (little-endian 16-bit
// each), then the stream's words (a partial word at the end is dropped). The output and the
// stream sit in exactly sized heap blocks; the decoder must stay inside both whatever the
// stream holds, and every processor path must decode what the portable path decodes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm_rl_codec.h"
#include "bmm_rl_codec_internal.h"
#include "fuzz_support.h"

namespace bmm = kiv::ctlrsvc::bmm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::int32_t pixelWidth = input.u16();
  const std::int32_t rows = input.u16();
  const std::size_t words =
      static_cast<std::size_t>(pixelWidth / 32) * static_cast<std::size_t>(rows);
  if (words > (std::size_t{1} << 20)) return 0;
  const std::size_t streamWords = input.restSize() / 4;
  bmm_fuzz::ExactBuffer stream(input.rest(), streamWords * 4);
  bmm_fuzz::ExactBuffer output(words * 4);
  const bmm::RlStatus status = bmm::RlDecompress(output.data(), pixelWidth, rows, stream.data(),
                                                 static_cast<std::int32_t>(streamWords));
  // A stream that decodes completely decodes the same a second time.
  if (status == bmm::RlStatus::kOk) {
    bmm_fuzz::ExactBuffer again(words * 4);
    bmm::RlDecompress(again.data(), pixelWidth, rows, stream.data(),
                      static_cast<std::int32_t>(streamWords));
    if (words != 0 && std::memcmp(again.data(), output.data(), words * 4) != 0)
      bmm_fuzz::Fail("RlDecompress is not deterministic");
  }
  // RlDecompress runs the chosen path only; the others decode the same page the same way.
  bmm_fuzz::ExactBuffer first(words * 4);
  bmm::RlDecoder::State firstState;
  bool havePortable = false;
  for (const bmm::rl_internal::Path& path : bmm::rl_internal::AvailablePaths()) {
    bmm::RlDecoder::State state = bmm::rl_internal::StartState(pixelWidth, rows);
    bmm_fuzz::ExactBuffer page(words * 4);
    path.kernels->decode(state, stream.data(), static_cast<std::int32_t>(streamWords), true,
                         page.data(), state.total, nullptr);
    const std::size_t delivered = 4 * static_cast<std::size_t>(state.produced);
    if (!havePortable) {
      havePortable = true;
      firstState = state;
      if (delivered != 0) std::memcpy(first.data(), page.data(), delivered);
    } else if (state.status != firstState.status || state.produced != firstState.produced ||
               (delivered != 0 && std::memcmp(first.data(), page.data(), delivered) != 0)) {
      bmm_fuzz::Fail("the code paths decode differently");
    }
  }
  return 0;
}
