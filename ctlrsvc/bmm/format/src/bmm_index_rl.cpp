// The band index of the run-length types.
//
// A run-length copy reaches one row (up) or at most 32 words (back) behind the word it makes,
// so decoding can go on from any word of the page given the decoder's state there, the code
// word it stands at and the history words behind it. Building the index decodes the page once,
// a band at a time through one band's room, and keeps that checkpoint at the first word of
// every band (a band of 256 scanlines starts on a word: 256 x width / 8 bytes), up to the first
// damaged band; a band read later decodes from its checkpoint alone. The code covers the first
// 4 x (width / 32) x rows bytes of the flat page, as readData lays them out; bytes behind it are
// white, and so are the bands behind damage.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_format_bw_rl.h"
#include "bmm_format_common.h"
#include "bmm_index_internal.h"
#include "bmm_rl_codec.h"
#include "bmm_rl_stream.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;

// Where decoding band k goes on from.
struct Checkpoint {
  RlDecoder::State state;          // produced: the band's first word; used: its code word
  std::vector<std::uint8_t> last;  // the min(produced, history) words before it, oldest first
};

class RlBandIndex final : public BandIndexBase {
 public:
  RlBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info)
      : BandIndexBase(info, info.getPixelWidth() > 0 ? info.getPixelWidth() / 8 : 0),
        stream_(std::move(stream)),
        code_(rl_stream::CodePageOf(info)),
        historyWords_(RlHistoryWords(info.getPixelWidth())) {
    // The band reader's creation, report for report: the code words, the checksum of them all
    // with the protection switch on, a buffer of fewer rows than the page.
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    rl_stream::CodeReader reader(BMM_ORIGIN, *view, info, false);
    if (!reader.allocated()) return;
    refused_ = false;
    codeWords_ = reader.words();
    if (IsCrcEnabled()) {
      checksum_ = reader.checksumAll();
      checked_ = true;
      rl_stream::CheckStoredChecksum(*view, checksum_, info.getBitmapId());
    }
    rl_stream::CheckBufferRows(BMM_ORIGIN, info, code_);
    scan(reader);
  }

  std::int32_t readBand(std::int32_t band, void* lines) const override {
    if (!hasBand(BMM_ORIGIN, band)) return 0;
    if (refused_) return 0;
    if (checked_) {
      const std::shared_ptr<IBitmapStream> view = stream_->view();
      rl_stream::CheckStoredChecksum(*view, checksum_, info_.getBitmapId());
    }
    rl_stream::CheckBufferRows(BMM_ORIGIN, info_, code_);
    const std::int32_t n = getBandLines(band);
    auto* out = static_cast<std::uint8_t*>(lines);
    const std::int64_t first = firstWord(band);
    const std::int64_t bytes = Wide(n) * lineBytes_;
    // Words of the band the code covers, the last one maybe shared with nothing (the page's end
    // inside a word).
    const std::int64_t words = std::clamp<std::int64_t>(code_.words - first, 0, (bytes + 3) / 4);
    if (static_cast<std::size_t>(band) >= points_.size()) {
      if (bytes > 0) std::memset(out, 0, static_cast<std::size_t>(bytes));
      if (damaged_) rl_stream::CheckDecoded(BMM_ORIGIN, info_, code_, damage_);
      return n;
    }
    const Checkpoint& from = points_[static_cast<std::size_t>(band)];
    // The history words, then the band's words, in one buffer: the decoder finds the words a
    // copy reaches behind its output right before it.
    const std::size_t behind = from.last.size();
    std::vector<std::uint8_t> room(behind + 4 * static_cast<std::size_t>(words));
    if (behind > 0) std::memcpy(room.data(), from.last.data(), behind);
    RlDecoder decoder = RlDecoder::From(from.state);
    // The code the band took when the page was decoded, and the lookahead behind it.
    const std::int64_t codeEnd =
        static_cast<std::size_t>(band) + 1 < points_.size()
            ? std::min<std::int64_t>(
                  points_[static_cast<std::size_t>(band) + 1].state.used + kRlDecodeLookahead,
                  codeWords_)
            : codeWords_;
    decode(decoder, room.data() + behind, words, codeEnd);
    if (decoder.status() != RlStatus::kOk)
      rl_stream::CheckDecoded(BMM_ORIGIN, info_, code_, decoder.status());
    const auto decoded = static_cast<std::size_t>(std::min(bytes, 4 * words));
    if (decoded > 0) std::memcpy(out, room.data() + behind, decoded);
    if (static_cast<std::int64_t>(decoded) < bytes)
      std::memset(out + decoded, 0, static_cast<std::size_t>(bytes) - decoded);
    return n;
  }

 private:
  // The page word band `band` starts at.
  std::int64_t firstWord(std::int32_t band) const {
    return Wide(band) * kBandLines * lineBytes_ / 4;
  }

  // Decodes the next `words` words of the page to `out`, the history words right before it,
  // reading the code from the word the decoder stands at, a piece and the lookahead at a time,
  // no further than code word `codeEnd`.
  void decode(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
              std::int64_t codeEnd) const {
    const std::int64_t start = decoder.produced();
    std::vector<std::uint8_t> in;
    for (std::int64_t done = 0; done < words; done = decoder.produced() - start) {
      const std::int64_t at = decoder.used();
      const auto piece = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(codeEnd - at, 0, kRlReadPieceWords + kRlDecodeLookahead));
      in.resize(4 * static_cast<std::size_t>(piece));
      stream_->readAt(static_cast<std::int32_t>(rl_stream::kHeaderSize + 4 * at), in.data(),
                      4 * piece);
      std::uint8_t* const to = out + 4 * done;
      const std::int64_t behind = std::min(decoder.produced(), historyWords_);
      const std::int64_t before = decoder.produced();
      decoder.decode(in.data(), piece, at + piece == codeWords_, to, words - done, to - 4 * behind);
      if (decoder.produced() == before && decoder.used() == at) return;  // no step left
    }
  }

  // Decodes the page band by band, keeping each band's checkpoint, up to the first damaged band
  // (kept too: reading it again gives its words up to the damage and the report).
  void scan(rl_stream::CodeReader& reader) {
    RlDecoder decoder(info_.getPixelWidth(), code_.rows);
    rl_stream::DecodeHistory history(info_.getPixelWidth());
    std::vector<std::uint8_t> band;
    for (std::int32_t b = 0; b < getBandCount(); ++b) {
      const std::int64_t first = firstWord(b);
      if (first >= code_.words) return;  // the rest of the page is white
      const std::int64_t behind = std::min(first, historyWords_);
      const std::uint8_t* last = history.at(first);
      points_.push_back({decoder.state(), std::vector<std::uint8_t>(last, last + 4 * behind)});
      const std::int64_t words = std::min(code_.words, firstWord(b + 1)) - first;
      band.resize(4 * static_cast<std::size_t>(words));
      reader.decode(decoder, band.data(), words, &history);
      if (decoder.status() != RlStatus::kOk) {
        damaged_ = true;
        damage_ = decoder.status();
        return;
      }
    }
  }

  std::shared_ptr<const SharedStream> stream_;
  const rl_stream::CodePage code_;
  const std::int64_t historyWords_;
  bool refused_ = true;  // the code words cannot be read (the band reader delivers no line)
  std::int32_t codeWords_ = 0;
  bool checked_ = false;
  std::uint32_t checksum_ = 0;
  std::vector<Checkpoint> points_;  // the bands that decode, and the damaged one
  bool damaged_ = false;
  RlStatus damage_ = RlStatus::kOk;
};

}  // namespace

std::unique_ptr<BandIndex> MakeRlBandIndex(std::shared_ptr<const SharedStream> stream,
                                           const BitmapInfo& info) {
  return std::make_unique<RlBandIndex>(std::move(stream), info);
}

}  // namespace kiv::ctlrsvc::bmm
