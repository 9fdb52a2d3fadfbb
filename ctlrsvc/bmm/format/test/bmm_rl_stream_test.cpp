// The run-length stream layer's one code reader: from a caller's stream or through the read-at
// seam, a whole page or a run of the code from a word a decoder stood at, the words exactly the
// whole page's decode.
#include "bmm_rl_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_band.h"
#include "bmm_rl_codec.h"
#include "dus/capture.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::CheckValue;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::RlDecoder;
using kiv::ctlrsvc::bmm::RlHistoryWords;
using kiv::ctlrsvc::bmm::RlStatus;
namespace rl_stream = kiv::ctlrsvc::bmm::rl_stream;

// A source over bytes in memory that counts what it is asked for.
class MemorySource final : public rl_stream::CodeSource {
 public:
  explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
  kiv::ctlrsvc::bmm::StreamRead readAt(std::int32_t offset, void* buffer,
                                       std::int32_t count) override {
    auto* to = static_cast<std::uint8_t*>(buffer);
    const std::int64_t held =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(bytes_.size()) - offset, 0, count);
    if (held > 0) std::memcpy(to, bytes_.data() + offset, static_cast<std::size_t>(held));
    asked += std::max(count, 0);
    return {offset, static_cast<std::int32_t>(held), static_cast<std::int32_t>(held)};
  }
  std::int64_t asked = 0;

 private:
  const Bytes& bytes_;
};

struct Page {
  BitmapInfo info;
  Bytes stream;
  Bytes words;  // the page's code words decoded
};

Page WritePage(int wordsPerLine, int height, Content content = Content::kMixed) {
  const WordBitmap b = MakeBitmap(content, wordsPerLine, height, 5);
  Page p;
  p.info = MakeInfo(b.width(), height, BitmapType::BwRl32);
  {
    const dus::Capture quiet;
    kiv::ctlrsvc::bmm::IBitmapFormat::GetFormat(BitmapType::BwRl32)->prepareInfo(p.info);
  }
  const auto stream = MakeStream();
  auto writer = IBandWriter::Create(stream, p.info, CheckValue::kStore);
  p.words = b.bytes();
  p.words.resize(b.words.size() * 4);
  writer->writeLines(p.words.data(), height);
  writer->finish(p.info);
  p.stream = stream->bytes();
  return p;
}

// The page decoded once from the caller's stream, keeping the decoder's state where a band of
// 256 lines starts; each band then decoded again from its checkpoint through the seam, reading
// only the code the first decode took for it and the lookahead, with its history in front of it.
// Gives the checkpoints.
std::vector<RlDecoder::State> CheckBandsFromCheckpoints(const Page& p, std::int32_t wordsPerLine,
                                                        std::int32_t height) {
  const std::int64_t bandWords = 256 * std::int64_t{wordsPerLine};
  const std::int64_t pageWords = std::int64_t{wordsPerLine} * height;
  const std::int64_t historyWords = RlHistoryWords(p.info.getPixelWidth());
  auto stream = MakeStream(p.stream);
  rl_stream::CodeReader whole(BMM_ORIGIN, *stream, p.info, true);
  EXPECT_TRUE(whole.allocated());
  RlDecoder decoder(p.info.getPixelWidth(), height);
  Bytes out(static_cast<std::size_t>(4 * pageWords));
  std::vector<RlDecoder::State> points;
  for (std::int64_t first = 0; first < pageWords; first += bandWords) {
    points.push_back(decoder.state());
    whole.decode(decoder, out.data() + 4 * first, std::min(bandWords, pageWords - first), nullptr);
  }
  EXPECT_EQ(decoder.status(), RlStatus::kOk);
  EXPECT_TRUE(SameBytes(out, p.words));
  whole.foldRest();
  EXPECT_EQ(whole.checksum(), rl_stream::ReadStoredChecksum(*stream));

  for (std::size_t k = 0; k < points.size(); ++k) {
    SCOPED_TRACE(k);
    const std::int64_t first = static_cast<std::int64_t>(k) * bandWords;
    const std::int64_t words = std::min(bandWords, pageWords - first);
    const std::int64_t end =
        k + 1 < points.size()
            ? std::min<std::int64_t>(points[k + 1].used + kiv::ctlrsvc::bmm::kRlDecodeLookahead,
                                     whole.words())
            : whole.words();
    MemorySource source(p.stream);
    rl_stream::CodeReader band(BMM_ORIGIN, source, whole.words(), points[k].used, end,
                               p.info.getSizeCompressed());
    EXPECT_TRUE(band.allocated());
    const std::int64_t behind = std::min(first, historyWords);
    Bytes room(static_cast<std::size_t>(4 * (behind + words)));
    std::copy_n(p.words.begin() + 4 * (first - behind), 4 * behind, room.begin());
    RlDecoder from = RlDecoder::From(points[k]);
    band.decodeAfterHistory(from, room.data() + 4 * behind, words, historyWords);
    EXPECT_EQ(from.status(), RlStatus::kOk);
    EXPECT_EQ(from.produced(), first + words);
    EXPECT_TRUE(std::equal(room.begin() + 4 * behind, room.end(), p.words.begin() + 4 * first));
    EXPECT_EQ(source.asked, 4 * (end - points[k].used));
  }
  return points;
}

TEST(RlCodeReader, AnyBandDecodesFromItsCheckpointThroughTheSeam) {
  // 2048 pixels; a band is 256 x 64 words.
  CheckBandsFromCheckpoints(WritePage(64, 1100), 64, 1100);
}

// A page of literal blocks: bands start inside a block, so a reader from such a checkpoint
// holds nothing yet while its decoder waits for the block's words. The code is read before the
// decoder looks, not taken for a cut stream.
TEST(RlCodeReader, ABandThatStartsInsideALiteralBlockDecodesFromItsCheckpoint) {
  const std::vector<RlDecoder::State> points =
      CheckBandsFromCheckpoints(WritePage(64, 1100, Content::kLiterals), 64, 1100);
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const RlDecoder::State& st) {
    return st.pending == RlDecoder::Pending::kLiteral;
  }));
}

// A run of the code cut short of what its band needs: the reader stops where the code it was
// given ends, the decoder waiting for the rest, instead of reading on or spinning.
TEST(RlCodeReader, ARunOfTheCodeThatGivesOutStopsTheDecode) {
  const Page p = WritePage(64, 512);
  MemorySource source(p.stream);
  const std::int32_t codeWords = p.info.getSizeCompressed() / 4;
  rl_stream::CodeReader part(BMM_ORIGIN, source, codeWords, 0, codeWords / 2,
                             p.info.getSizeCompressed());
  RlDecoder decoder(p.info.getPixelWidth(), 512);
  Bytes out(static_cast<std::size_t>(4 * 64 * 512));
  part.decodeAfterHistory(decoder, out.data(), 64 * 512, RlHistoryWords(p.info.getPixelWidth()));
  EXPECT_EQ(decoder.status(), RlStatus::kOk);
  EXPECT_LT(decoder.produced(), 64 * 512);
  EXPECT_LE(decoder.used(), codeWords / 2);
  EXPECT_EQ(source.asked, 4 * (codeWords / 2));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4 * decoder.produced(), p.words.begin()));
}

}  // namespace
}  // namespace bmm_test
