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

bool SameState(const RlDecoder::State& a, const RlDecoder::State& b) {
  return a.total == b.total && a.produced == b.produced && a.rowBytes == b.rowBytes &&
         a.historyWords == b.historyWords && a.control == b.control && a.tokens == b.tokens &&
         a.pending == b.pending && a.longAfter == b.longAfter && a.token == b.token &&
         a.distance == b.distance && a.remaining == b.remaining && a.status == b.status &&
         a.used == b.used;
}

// Whether a saved decoder place can be decoded on from with `behind` history words before it:
// a run cut by the band's end stays within the page and (a copy) within the history. (Between
// runs the run's fields keep what the last one left; they are not looked at then.)
bool PlausiblePending(const RlDecoder::State& st, std::int64_t behind) {
  using Pending = RlDecoder::Pending;
  if (st.pending == Pending::kNone) return true;
  if (st.remaining < 0 || st.distance < 0 || st.distance > 4 * behind || st.distance % 4 != 0)
    return false;
  if (st.pending == Pending::kCopy || st.pending == Pending::kLiteral)
    return st.remaining <= st.total - st.produced &&
           (st.pending != Pending::kCopy || st.distance >= 4);
  return true;
}

// The stream the bands share as the code reader's source: a read is whole or a shortfall (the
// stream shrank under the index, or its read failed), with nothing of it counted as delivered.
class SharedCodeSource final : public rl_stream::CodeSource {
 public:
  explicit SharedCodeSource(const SharedStream& stream) : stream_(stream) {}
  StreamRead readAt(std::int32_t offset, void* buffer, std::int32_t count) override {
    const bool whole = stream_.readAt(offset, buffer, count);
    return {offset, count, whole ? count : 0};
  }

 private:
  const SharedStream& stream_;
};

class RlBandIndex final : public BandIndexBase {
 public:
  RlBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info)
      : BandIndexBase(info, info.getPixelWidth() > 0 ? info.getPixelWidth() / 8 : 0),
        stream_(std::move(stream)),
        code_(rl_stream::CodePageOf(info)),
        historyWords_(RlHistoryWords(info.getPixelWidth())) {}

  // The band reader's creation, report for report: the code words, a buffer of fewer rows than
  // the page; then the page decoded band by band, the checksum folded in as the code is read.
  // (The checksum only where one is stored to compare it with; save() computes it otherwise.)
  bool build(ReadCheck check) {
    const bool verify = Verifies(check);
    const bool fold = verify && storedChecksum() != 0;
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    rl_stream::CodeReader reader(BMM_ORIGIN, *view, info_, fold);
    if (!reader.allocated()) return false;
    codeWords_ = reader.words();
    rl_stream::CheckBufferRows(BMM_ORIGIN, info_, code_);
    scan(reader);
    if (fold) {
      reader.foldRest();
      codeCheck_ = reader.checksum();
      checkKnown_ = true;
    }
    finishVerdict(verify);
    return true;
  }

  // The rest of a saved index; false for bytes that do not fit this page and its code.
  bool load(saved_index::Reader& r, ReadCheck check) {
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    rl_stream::CodeReader reader(BMM_ORIGIN, *view, info_, false);
    if (!reader.allocated()) return false;
    codeWords_ = reader.words();
    rl_stream::CheckBufferRows(BMM_ORIGIN, info_, code_);
    if (r.lead.codeBytes != 4 * std::int64_t{codeWords_}) return false;
    codeCheck_ = r.lead.codeCheck;
    checkKnown_ = true;
    const ReadVerdict damage = r.verdict();
    damaged_ = r.u8() != 0;
    damage_ = static_cast<RlStatus>(r.u32());
    endOk_ = r.u8() != 0;
    endOffset_ = r.i64();
    const std::uint32_t n = r.u32();
    if (r.failed() || n > static_cast<std::uint32_t>(getBandCount()) ||
        damaged_ != !damage.passed())
      return false;
    const RlDecoder fresh(info_.getPixelWidth(), code_.rows);
    std::int64_t lastUsed = 0;
    for (std::uint32_t b = 0; b < n; ++b) {
      RlDecoder::State st = fresh.state();
      st.produced = r.i64();
      st.control = r.u32();
      st.tokens = static_cast<int>(r.i32());
      st.pending = static_cast<RlDecoder::Pending>(r.u8());
      st.longAfter = r.u8() != 0;
      st.token = r.u32();
      st.distance = r.i64();
      st.remaining = r.i64();
      st.used = r.i64();
      const std::int64_t behind = std::min(firstWord(static_cast<std::int32_t>(b)), historyWords_);
      // What the decoder would take on trust: its place, its run and where it reaches.
      if (r.failed() || st.produced != firstWord(static_cast<std::int32_t>(b)) ||
          st.used < lastUsed || st.used > codeWords_ || st.tokens < 0 || st.tokens > 4 ||
          static_cast<unsigned>(st.pending) > static_cast<unsigned>(RlDecoder::Pending::kCount) ||
          st.token > 255 || !PlausiblePending(st, behind) ||
          static_cast<std::size_t>(4 * behind) > r.left())
        return false;
      lastUsed = st.used;
      std::vector<std::uint8_t> last(static_cast<std::size_t>(4 * behind));
      r.raw(last.data(), last.size());
      points_.push_back({st, std::move(last)});
    }
    if (!r.atEnd()) return false;
    // The first band starts where every decoder starts; every later band's start is vouched for
    // by the band before it, which must end there.
    if (!points_.empty() && !SameState(points_[0].state, fresh.state())) return false;
    if (!damaged_ && !points_.empty() && static_cast<std::int32_t>(points_.size()) != bandsCoded())
      return false;
    if (damaged_) {
      if (points_.empty()) return false;
      // The damage's place follows from the bands that decode, not from the saved bytes.
      const bool cut =
          damage_ == RlStatus::kTruncated &&
          4 * std::int64_t{codeWords_} < std::max<std::int64_t>(info_.getSizeCompressed(), 0);
      damageVerdict_ = damage;
      damageVerdict_.finding = cut ? Finding::kTruncated : Finding::kDamage;
      damageVerdict_.firstLine =
          cut ? (static_cast<std::int64_t>(points_.size()) - 1) * kBandLines : 0;
    }
    if (Verifies(check)) {
      // The code's checksum, read once (nothing decoded): the index must be of this code.
      if (reader.checksumAll() != codeCheck_) return false;
    }
    finishVerdict(Verifies(check));
    return true;
  }

  std::vector<std::uint8_t> save() const override {
    saved_index::Writer w;
    saved_index::WriteLead(
        w, {info_.getType(), info_.getPixelWidth(), info_.getPixelHeight(),
            4 * std::int64_t{codeWords_}, checkKnown_ ? codeCheck_ : readChecksum()});
    w.verdict(damaged_ ? damageVerdict_ : ReadVerdict{});
    w.u8(damaged_ ? 1 : 0);
    w.u32(static_cast<std::uint32_t>(damage_));
    w.u8(endOk_ ? 1 : 0);
    w.i64(endOffset_);
    w.u32(static_cast<std::uint32_t>(points_.size()));
    for (const Checkpoint& p : points_) {
      const RlDecoder::State& st = p.state;
      w.i64(st.produced);
      w.u32(st.control);
      w.i32(st.tokens);
      w.u8(static_cast<std::uint8_t>(st.pending));
      w.u8(st.longAfter ? 1 : 0);
      w.u32(st.token);
      w.i64(st.distance);
      w.i64(st.remaining);
      w.i64(st.used);
      w.raw(p.last.data(), p.last.size());
    }
    return w.finish();
  }

  using BandIndexBase::readBand;
  std::int32_t readBand(std::int32_t band, void* lines, ReadVerdict* verdict) const override {
    if (verdict != nullptr) *verdict = ReadVerdict{};
    if (!hasBand(BMM_ORIGIN, band, verdict)) return 0;
    Note(verdict, bandVerdict(band));
    const std::int64_t firstLine = std::int64_t{band} * kBandLines;
    if (checked_) {
      const std::shared_ptr<IBitmapStream> view = stream_->view();
      rl_stream::CheckStoredChecksum(*view, codeCheck_, info_.getBitmapId());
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
    // The code the band took when the page was decoded, and the decoder's lookahead behind it
    // (the words a token may need are read before it is started).
    const std::int64_t codeEnd =
        static_cast<std::size_t>(band) + 1 < points_.size()
            ? std::min<std::int64_t>(
                  points_[static_cast<std::size_t>(band) + 1].state.used + kRlDecodeLookahead,
                  codeWords_)
            : codeWords_;
    // The code from the word the checkpoint stands at, through the stream the bands share.
    SharedCodeSource source(*stream_);
    rl_stream::CodeReader reader(BMM_ORIGIN, source, codeWords_, from.state.used, codeEnd,
                                 info_.getSizeCompressed());
    if (!reader.allocated()) {
      // The piece buffer could not be had (the reader's report): nothing of the band is read.
      if (bytes > 0) std::memset(out, 0, static_cast<std::size_t>(bytes));
      Note(verdict,
           Failed(Finding::kMemory, "the band's code buffer could not be had", -1, firstLine));
      return 0;
    }
    reader.decodeAfterHistory(decoder, room.data() + behind, words, historyWords_);
    if (reader.streamFailed()) {
      BMM_FATAL("Stream too short for band [bitmap=%d, band=%d, size=%d]", info_.getBitmapId(),
                band, stream_->size());
      Note(verdict, Failed(Finding::kStream, "the stream delivered fewer bytes than the band needs",
                           rl_stream::kHeaderSize + 4 * from.state.used, firstLine));
    }
    if (decoder.status() != RlStatus::kOk) {
      rl_stream::CheckDecoded(BMM_ORIGIN, info_, code_, decoder.status());
      // Where run-length damage lies cannot be told from where the decoder stopped.
      Note(verdict, Failed(Finding::kDamage,
                           std::string("damaged rl data: ") + RlStatusText(decoder.status()),
                           rl_stream::kHeaderSize + 4 * decoder.used(), 0));
    } else if (static_cast<std::size_t>(band) + 1 < points_.size()) {
      const Checkpoint& next = points_[static_cast<std::size_t>(band) + 1];
      const std::size_t tail = next.last.size();
      const std::size_t have = behind + 4 * static_cast<std::size_t>(words);
      if (!SameState(decoder.state(), next.state) || tail > have ||
          std::memcmp(room.data() + have - tail, next.last.data(), tail) != 0) {
        BMM_FATAL("Band index does not match stream [bitmap=%d, band=%d]", info_.getBitmapId(),
                  band);
        Note(verdict, Failed(Finding::kDamage, "the band does not end where the index says",
                             rl_stream::kHeaderSize + 4 * decoder.used(), 0));
      }
    }
    const auto decoded = static_cast<std::size_t>(std::min(bytes, 4 * words));
    if (decoded > 0) std::memcpy(out, room.data() + behind, decoded);
    if (static_cast<std::int64_t>(decoded) < bytes)
      std::memset(out + decoded, 0, static_cast<std::size_t>(bytes) - decoded);
    return n;
  }

 private:
  // The checksum the header stores (0: none).
  std::uint32_t storedChecksum() const {
    std::uint8_t header[rl_stream::kHeaderSize] = {};
    stream_->readAt(0, header, std::min<std::int32_t>(rl_stream::kHeaderSize, stream_->size()));
    return LoadBe32(header + 20);
  }

  // The checksum of the code words, read once.
  std::uint32_t readChecksum() const {
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    rl_stream::CodeReader reader(BMM_ORIGIN, *view, info_, false);
    return reader.allocated() ? reader.checksumAll() : 0;
  }

  // The page word band `band` starts at.
  std::int64_t firstWord(std::int32_t band) const {
    return Wide(band) * kBandLines * lineBytes_ / 4;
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
        // A cut stream places its damage where the code runs out; other damage cannot be
        // placed.
        const bool cut =
            damage_ == RlStatus::kTruncated &&
            4 * std::int64_t{codeWords_} < std::max<std::int64_t>(info_.getSizeCompressed(), 0);
        const std::int64_t intact = lineBytes_ > 0 ? 4 * first / lineBytes_ : 0;
        damageVerdict_ = Failed(cut ? Finding::kTruncated : Finding::kDamage,
                                std::string("damaged rl data: ") + RlStatusText(damage_),
                                rl_stream::kHeaderSize + 4 * decoder.used(), cut ? intact : 0);
        return;
      }
    }
    if (decoder.finished()) {
      constexpr std::int32_t kEndWords = 8;
      const std::int64_t consumed = decoder.used();
      const std::int64_t rest = codeWords_ - consumed;
      std::uint8_t end[4 * kEndWords] = {};
      const auto have = static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, 0, kEndWords));
      stream_->readAt(static_cast<std::int32_t>(rl_stream::kHeaderSize + 4 * consumed), end,
                      4 * have);
      const RlCodeEnd e = CheckRlCodeEnd(decoder.state(), end, have, rest, codeWords_);
      endOk_ = e.ok;
      endOffset_ = rl_stream::kHeaderSize + 4 * (consumed + std::max<std::int64_t>(e.word, 0));
    }
  }

  // Bands whose first word the code covers.
  std::int32_t bandsCoded() const {
    std::int32_t b = 0;
    while (b < getBandCount() && firstWord(b) < code_.words) ++b;
    return b;
  }

  // The build's verdict: the stored checksum (compared when `verify`), the damage, the code's
  // end (when `verify`).
  void finishVerdict(bool verify) {
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    // A cut stream's place is known: the lines before it are as stored.
    if (damaged_ && damageVerdict_.finding == Finding::kTruncated) found(damageVerdict_);
    if (verify) {
      checked_ = true;
      const std::uint32_t stored = storedChecksum();
      if (!checkKnown_ && stored != 0) {
        codeCheck_ = readChecksum();
        checkKnown_ = true;
      }
      rl_stream::CheckStoredChecksum(*view, codeCheck_, info_.getBitmapId());
      if (stored != 0 && stored != codeCheck_) {
        ReadVerdict v =
            Failed(Finding::kCheckValue, "the stored checksum does not match the data's", 20, 0);
        v.stored = stored;
        v.computed = codeCheck_;
        found(std::move(v));
      }
    }
    if (damaged_) found(damageVerdict_);
    if (verify && !damaged_ && !endOk_)
      found(Failed(Finding::kCodeEnd, "the code does not end where the page ends", endOffset_, 0));
  }

  std::shared_ptr<const SharedStream> stream_;
  const rl_stream::CodePage code_;
  const std::int64_t historyWords_;
  std::int32_t codeWords_ = 0;
  bool checked_ = false;
  std::uint32_t codeCheck_ = 0;  // checksum of the code words the stream holds
  bool checkKnown_ = false;      // codeCheck_ is computed
  bool endOk_ = true;            // the code ends where the page ends
  std::int64_t endOffset_ = -1;  // where it stops doing so
  ReadVerdict damageVerdict_;
  std::vector<Checkpoint> points_;  // the bands that decode, and the damaged one
  bool damaged_ = false;
  RlStatus damage_ = RlStatus::kOk;
};

}  // namespace

std::unique_ptr<BandIndex> MakeRlBandIndex(std::shared_ptr<const SharedStream> stream,
                                           const BitmapInfo& info, ReadCheck check,
                                           saved_index::Reader* loaded) {
  auto index = std::make_unique<RlBandIndex>(std::move(stream), info);
  if (!(loaded == nullptr ? index->build(check) : index->load(*loaded, check))) return nullptr;
  return index;
}

}  // namespace kiv::ctlrsvc::bmm
