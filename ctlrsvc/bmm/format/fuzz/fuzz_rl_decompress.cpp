// RlDecompress on an arbitrary word stream. Input: pixel width and rows (little-endian 16-bit
// each), then the stream's words (a partial word at the end is dropped). The output and the
// stream sit in exactly sized heap blocks; the decoder must stay inside both whatever the
// stream holds.
//
// Every processor path decodes the stream, and the decoder once more in steps (code words and
// page in pieces whose sizes follow from the dimensions, each piece an exactly sized block);
// all must give RlDecompress's words and status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmm_rl_codec.h"
#include "bmm_rl_codec_internal.h"
#include "fuzz_support.h"

namespace bmm = kiv::ctlrsvc::bmm;

namespace {

// Decodes in steps as a band reader does and returns the page.
std::vector<std::uint8_t> DecodeInSteps(const std::uint8_t* stream, std::size_t streamWords,
                                        std::int32_t pixelWidth, std::int32_t rows,
                                        bmm::RlStatus& status) {
  bmm::RlDecoder decoder(pixelWidth, rows);
  const std::size_t inPiece = 1 + static_cast<std::size_t>(pixelWidth ^ rows * 7) % 301;
  const std::size_t outPiece = 1 + static_cast<std::size_t>(rows ^ pixelWidth * 3) % 509;
  const auto historyBytes = static_cast<std::size_t>(4 * bmm::RlHistoryWords(pixelWidth));
  std::vector<std::uint8_t> page;
  std::vector<std::uint8_t> held;  // code words handed in, not yet used
  std::size_t fed = 0;
  while (!decoder.finished()) {
    const std::size_t more = std::min(inPiece, streamWords - fed);
    held.insert(held.end(), stream + 4 * fed, stream + 4 * (fed + more));
    fed += more;
    const bool last = fed == streamWords;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(outPiece), decoder.words() - decoder.produced()));
    const std::size_t kept = std::min(page.size(), historyBytes);
    bmm_fuzz::ExactBuffer history(page.data() + page.size() - kept, kept);
    bmm_fuzz::ExactBuffer in(held.data(), held.size());
    bmm_fuzz::ExactBuffer out(4 * want);
    const std::int64_t before = decoder.produced();
    const std::int32_t used =
        decoder.decode(in.data(), static_cast<std::int32_t>(held.size() / 4), last, out.data(),
                       static_cast<std::int64_t>(want), history.data());
    held.erase(held.begin(), held.begin() + 4 * used);
    const auto delivered = static_cast<std::size_t>(decoder.produced() - before);
    page.insert(page.end(), out.data(), out.data() + 4 * delivered);
    if (delivered == 0 && used == 0 && last) bmm_fuzz::Fail("RlDecoder makes no progress");
  }
  status = decoder.status();
  return page;
}

}  // namespace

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
  for (const auto& path : bmm::rl_internal::AvailablePaths()) {
    bmm_fuzz::ExactBuffer again(words * 4);
    auto state = bmm::rl_internal::StartState(pixelWidth, rows);
    path.kernels->decode(state, stream.data(), static_cast<std::int32_t>(streamWords), true,
                         again.data(), state.total, nullptr);
    if (state.status != status) bmm_fuzz::Fail("the paths' decoders differ in status");
    if (words != 0 && std::memcmp(again.data(), output.data(), words * 4) != 0)
      bmm_fuzz::Fail("the paths' decoders differ in the page");
  }
  // In steps only for pages of up to 64 Ki words: a step per few words costs an allocation or
  // two, and the steps' logic is the same for larger pages.
  if (words > (std::size_t{1} << 16)) return 0;
  bmm::RlStatus stepped = bmm::RlStatus::kOk;
  const std::vector<std::uint8_t> page =
      DecodeInSteps(stream.data(), streamWords, pixelWidth, rows, stepped);
  if (stepped != status) bmm_fuzz::Fail("the decoder in steps differs in status");
  if (words != 0 && std::memcmp(page.data(), output.data(), words * 4) != 0)
    bmm_fuzz::Fail("the decoder in steps differs in the page");
  return 0;
}
