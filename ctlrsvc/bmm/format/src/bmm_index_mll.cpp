// The band index of the MLL type.
//
// A copy never reaches above its band's first line, so a band decodes from its own code words
// and what the decoder carried into it: the previous word, the literal dictionary and the slot
// filled last, the control word being read and its codes left. Building the index walks the
// page's codes once without decoding a word (MllWalkBand: a table lookup per code, the literal
// words into the dictionary), folding the CRC over the code as it is read, and keeps that carry
// and the code offset of every band up to the first damaged one. The previous word is followed
// through each band's last column segment only; where the next band's first code takes it and
// that segment did not settle it, the band before is scanned once more with it followed. A band
// read later decodes from its start alone and must end where the next band starts. Bands behind
// the damage are white, as readData leaves them.
//
// The walk publishes each band's start under a lock as soon as it has it, so an index made by
// BandIndex::Prepare is walked on one of the caller's threads while others read bands: a band
// waits until its start and the next band's are known (or the walk has ended) and, before the
// end, is vouched for by its own decode alone; the page's verdict is the walk's.
#include "bmm_index_mll.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_bw_mll.h"
#include "bmm_format_common.h"
#include "bmm_index_internal.h"
#include "bmm_mll_codec.h"
#include "bmm_mll_scan.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using mll_stream::kHeaderSize;

using BandStart = MllBandStart;
static_assert(sizeof(BandStart) == 736);  // what docs/formats.md gives per band
constexpr std::size_t kSavedStartBytes = 8 + 4 * 4 + 4 * 176;  // one band start, saved

bool SameCarry(const MllDecompressCarry& a, const MllDecompressCarry& b, bool previous) {
  return a.held == b.held && a.left == b.left && a.slot == b.slot &&
         (!previous || a.previous == b.previous) &&
         std::memcmp(a.dictionary, b.dictionary, sizeof a.dictionary) == 0;
}

class MllBandIndex final : public BandIndexBase {
 public:
  // `count`: the bytes of the code stream, as far as the stream holds it; `recorded`: as the
  // record states them.
  MllBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info,
               std::int64_t count, std::int64_t recorded)
      : BandIndexBase(info, info.getPixelWidth() > 0 ? info.getPixelWidth() / 8 : 0),
        stream_(std::move(stream)),
        bitmapId_(info.getBitmapId()),
        width_(info.getPixelWidth()),
        decodedBytes_(static_cast<std::size_t>(width_ > 0 ? width_ / 32 : 0) * 4),
        count_(count),
        recorded_(recorded),
        bound_(std::min(MllBandDecompressor::InputBound(width_), count)) {}

  void build(ReadCheck check) {
    // The CRC is folded in during the walk only where one is stored to compare it with; save()
    // computes it otherwise.
    const bool verify = Verifies(check);
    walkCode(verify && readTrailer() != 0);
    finishVerdict(verify);
    const std::lock_guard<std::mutex> hold(publish_);
    walked_ = true;
    published_.notify_all();
  }

  // For BandIndex::Prepare: the walk is left to walk(), on the caller's thread of choice.
  void deferWalk(ReadCheck check) {
    walked_ = false;
    check_ = check;
    starts_.reserve(static_cast<std::size_t>(decodedBytes_ > 0 ? getBandCount() : 0));
  }

  ReadVerdict walk() override {
    {
      // A second call waits for the first one's walk to end.
      std::unique_lock<std::mutex> hold(publish_);
      if (walking_) published_.wait(hold, [&] { return walked_; });
      if (walked_) return built_;
      walking_ = true;
    }
    try {
      build(check_);
    } catch (...) {
      // The caller's stream raised: the bands not yet published cannot be read, and none can be
      // vouched for.
      const std::lock_guard<std::mutex> hold(publish_);
      starts_.clear();
      damaged_ = false;
      found(Failed(Finding::kStream, "the walk of the page's code did not finish", -1, 0));
      walked_ = true;
      published_.notify_all();
      throw;
    }
    return verdict();
  }

  ReadVerdict verdict() const override {
    const std::lock_guard<std::mutex> hold(publish_);
    return walked_ ? built_ : ReadVerdict{};
  }

  // The rest of a saved index; false for bytes that do not fit this page and its code.
  bool load(saved_index::Reader& r, std::uint32_t codeCrc, ReadCheck check) {
    codeCrc_ = codeCrc;
    crcKnown_ = true;
    const ReadVerdict damage = r.verdict();
    codeEnd_ = r.i64();
    endClean_ = r.u8() != 0;
    damaged_ = r.u8() != 0;
    damage_ = static_cast<MllStatus>(r.u32());
    const std::uint32_t n = r.u32();
    if (r.failed() || n > static_cast<std::uint32_t>(getBandCount()) ||
        static_cast<std::size_t>(n) * kSavedStartBytes > r.left())
      return false;
    starts_.resize(n);
    for (BandStart& s : starts_) {
      s.offset = r.i64();
      s.carry.previous = r.u32();
      s.carry.held = r.u32();
      s.carry.left = r.i32();
      s.carry.slot = r.i32();
      for (std::uint32_t& word : s.carry.dictionary) word = r.u32();
    }
    if (!r.atEnd() || (damaged_ && damage_ == MllStatus::kOk) ||
        (damaged_ && starts_.empty() && decodedBytes_ > 0))
      return false;
    // The first band starts where every decoder starts; every later band's start is vouched for
    // by the band before it, which must end there.
    if (!starts_.empty() && !SameCarry(starts_[0].carry, MllDecompressCarry{}, true)) return false;
    // Every band within the code and one band's most from the one before.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
      const BandStart& s = starts_[i];
      if (s.offset < last || s.offset > count_ || (i == 0 && s.offset != 0) ||
          s.offset - last > bound_ || s.carry.left < 0 || s.carry.left > 4 || s.carry.slot < 0 ||
          s.carry.slot > 175)
        return false;
      last = s.offset;
    }
    // Whether each band's first code takes P, from the stream rather than the saved bytes.
    for (BandStart& s : starts_) {
      std::uint8_t first[4] = {};
      const bool whole = s.carry.left == 0 && count_ - s.offset >= 4;
      if (whole) stream_->readAt(static_cast<std::int32_t>(kHeaderSize + s.offset), first, 4);
      s.takesPrevious = MllFirstCodeTakesPrevious(s.carry, first, whole ? 4 : 0);
    }
    if (!damaged_ && (codeEnd_ < last || codeEnd_ > count_ || codeEnd_ - last > bound_))
      return false;
    if (!damaged_ && static_cast<std::int32_t>(starts_.size()) != getBandCount() &&
        decodedBytes_ > 0)
      return false;
    if (damaged_) {
      // The damage's place follows from the bands that decode, not from the saved bytes.
      damageVerdict_ = damage;
      damageVerdict_.finding = damage_ == MllStatus::kTruncated && count_ < recorded_
                                   ? Finding::kTruncated
                                   : Finding::kDamage;
      damageVerdict_.firstLine = (static_cast<std::int64_t>(starts_.size()) - 1) * kBandLines;
      damageVerdict_.offset =
          std::clamp<std::int64_t>(damage.offset, kHeaderSize, kHeaderSize + count_);
    }
    const bool verify = Verifies(check);
    if (verify) {
      // The code's CRC, read once (nothing decoded): the index must be of this code.
      const std::uint32_t crc = readCrc();
      if (crc != codeCrc_) return false;
    }
    finishVerdict(verify);
    return true;
  }

  using BandIndexBase::readBand;
  std::int32_t readBand(std::int32_t band, void* lines, ReadVerdict* verdict) const override {
    if (verdict != nullptr) *verdict = ReadVerdict{};
    if (!hasBand(BMM_ORIGIN, band, verdict)) return 0;
    {
      // A walk still on: the band's start and the next band's, once published.
      std::unique_lock<std::mutex> hold(publish_);
      published_.wait(
          hold, [&] { return walked_ || starts_.size() > static_cast<std::size_t>(band) + 1; });
      if (!walked_) {
        const auto at = static_cast<std::size_t>(band);
        const BandStart start = starts_[at];
        const BandStart next = starts_[at + 1];
        hold.unlock();
        decode(band, start, next.offset, &next, lines, verdict);
        return getBandLines(band);
      }
    }
    if (crcChecked_) CheckCrc(codeCrc_, storedCrc_, bitmapId_);
    Note(verdict, bandVerdict(band));
    const std::int32_t n = getBandLines(band);
    const auto bandBytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(lineBytes_);
    if (static_cast<std::size_t>(band) >= starts_.size()) {
      if (bandBytes > 0) std::memset(lines, 0, bandBytes);
      if (damaged_) reportDamage(damage_);
      return n;
    }
    const auto at = static_cast<std::size_t>(band);
    const BandStart& start = starts_[at];
    const bool lastStart = at + 1 == starts_.size();
    // The code bytes the band took when the page was walked, so no more than those are read
    // (under the stream's lock); the damaged band up to one band's worst case.
    const std::int64_t end = !lastStart ? starts_[at + 1].offset
                             : damaged_ ? start.offset + std::min(bound_, count_ - start.offset)
                                        : codeEnd_;
    decode(band, start, end, lastStart ? nullptr : &starts_[at + 1], lines, verdict);
    return n;
  }

  std::vector<std::uint8_t> save() const override {
    {
      std::unique_lock<std::mutex> hold(publish_);
      published_.wait(hold, [&] { return walked_; });
    }
    MllSavedPage page;
    page.codeBytes = count_;
    page.codeCrc = crcKnown_ ? codeCrc_ : readCrc();
    if (damage_ != MllStatus::kOk) page.damage = damageVerdict_;
    page.codeEnd = codeEnd_;
    page.endClean = endClean_;
    page.damaged = damaged_;
    page.status = damage_;
    return SaveMllIndex(info_, page, starts_);
  }

 private:
  // Decodes band `band` from `start`, its code up to `end`, into `lines`: the band's own
  // verdict noted in `verdict`. `next`: the next band's start, where the band must end (none for
  // the last band walked). Reads nothing the walk writes.
  void decode(std::int32_t band, const BandStart& start, std::int64_t end, const BandStart* next,
              void* lines, ReadVerdict* verdict) const {
    const std::int32_t n = getBandLines(band);
    const std::int64_t firstLine = std::int64_t{band} * kBandLines;
    auto* out = static_cast<std::uint8_t*>(lines);
    const auto lineBytes = static_cast<std::size_t>(lineBytes_);
    const auto inSize = static_cast<std::size_t>(end - start.offset);
    const auto inBytes = std::make_unique_for_overwrite<std::uint8_t[]>(inSize);
    if (!stream_->readAt(static_cast<std::int32_t>(kHeaderSize + start.offset), inBytes.get(),
                         static_cast<std::int32_t>(inSize))) {
      BMM_FATAL("Stream too short for band [bitmap=%d, band=%d, size=%d]", bitmapId_, band,
                stream_->size());
      Note(verdict, Failed(Finding::kStream, "the stream delivered fewer bytes than the band needs",
                           kHeaderSize + start.offset, firstLine));
    }
    // The decoder writes whole words; a width that is not a multiple of 32 is decoded aside and
    // the bytes behind the words left white.
    std::vector<std::uint8_t> aside;
    std::uint8_t* to = out;
    if (decodedBytes_ != lineBytes) {
      aside.resize(static_cast<std::size_t>(n) * decodedBytes_);
      to = aside.data();
    }
    MllBandDecompressor decoder(width_, start.carry);
    std::size_t used = 0;
    const MllStatus status = decoder.decompressBand(to, n, inBytes.get(), inSize, used);
    if (to != out) {
      for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t* line = out + static_cast<std::size_t>(i) * lineBytes;
        std::memcpy(line, to + static_cast<std::size_t>(i) * decodedBytes_, decodedBytes_);
        std::memset(line + decodedBytes_, 0, lineBytes - decodedBytes_);
      }
    }
    if (status != MllStatus::kOk) {
      reportDamage(status);
      Note(verdict,
           Failed(Finding::kDamage, std::string("damaged mll data: ") + MllStatusText(status),
                  kHeaderSize + start.offset + static_cast<std::int64_t>(used), firstLine));
    } else if (decodedBytes_ > 0 && !endsAsIndexed(next, decoder.carry(), used, inSize)) {
      // The band decodes, but not to where the index says the next band starts: the index is
      // not this stream's, or the stream changed under it.
      BMM_FATAL("Band index does not match stream [bitmap=%d, band=%d]", bitmapId_, band);
      Note(verdict,
           Failed(Finding::kDamage, "the band does not end where the index says",
                  kHeaderSize + start.offset + static_cast<std::int64_t>(used), firstLine));
    }
  }

  // The CRC of the code, read once.
  std::uint32_t readCrc() const {
    std::uint32_t crc = kCrcStart;
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::int64_t>(count_, 1 << 16)));
    for (std::int64_t done = 0; done < count_;) {
      const auto k = static_cast<std::int32_t>(
          std::min<std::int64_t>(count_ - done, static_cast<std::int64_t>(piece.size())));
      stream_->readAt(static_cast<std::int32_t>(kHeaderSize + done), piece.data(), k);
      crc = UpdateCrc(crc, piece.data(), static_cast<std::size_t>(k));
      done += k;
    }
    return crc;
  }

  // The trailer behind the code (0: no CRC stored).
  std::uint32_t readTrailer() const {
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    view->seek(static_cast<std::int32_t>(kHeaderSize + count_));
    return mll_stream::ReadTrailer(*view);
  }

  void reportDamage(MllStatus status) const {
    BMM_FATAL("Damaged mll data [bitmap=%d, damage=%s]", bitmapId_, MllStatusText(status));
  }

  // Whether a band, decoded whole, took the bytes and left the state the index holds for the
  // band after it, `next` (none for the last band: the code's end as walked).
  static bool endsAsIndexed(const BandStart* next, const MllDecompressCarry& carry,
                            std::size_t used, std::size_t bytes) {
    if (used != bytes) return false;
    return next == nullptr || SameCarry(carry, next->carry, next->takesPrevious);
  }

  // Walks the page's codes band by band without decoding a word, keeping where each band
  // starts, up to the first damaged band (kept too: reading it gives its words up to the
  // damage and the report); the code's CRC folded in as it is read, every byte once.
  void walkCode(bool fold) {
    MllDecompressCarry carry{};
    // (and the walk's slack behind it)
    // Not cleared first: every byte the walk uses is read into it.
    const std::size_t windowSize =
        static_cast<std::size_t>(std::min(2 * std::max<std::int64_t>(bound_, 4), count_)) +
        kMllWalkSlack;
    const auto windowBytes = std::make_unique_for_overwrite<std::uint8_t[]>(windowSize);
    std::uint8_t* const window = windowBytes.get();
    std::size_t start = 0;  // window bytes from start to end are not yet walked
    std::size_t end = 0;
    std::int64_t offset = 0;  // code bytes the bands took
    std::int64_t read = 0;    // code bytes read into the window
    std::uint32_t crc = kCrcStart;
    const auto fill = [&] {
      std::memmove(window, window + start, end - start);
      end -= start;
      start = 0;
      const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(
          count_ - read, static_cast<std::int64_t>(windowSize - kMllWalkSlack - end)));
      stream_->readAt(static_cast<std::int32_t>(kHeaderSize + read), window + end, piece);
      if (fold) crc = UpdateCrc(crc, window + end, static_cast<std::size_t>(piece));
      if (read == 0) std::memcpy(first_, window, std::min<std::size_t>(4, piece));
      end += static_cast<std::size_t>(piece);
      read += piece;
    };
    if (count_ > 0) fill();
    const std::int32_t bands = decodedBytes_ > 0 ? getBandCount() : 0;
    {
      const std::lock_guard<std::mutex> hold(publish_);
      starts_.reserve(static_cast<std::size_t>(bands));
    }
    bool unsettled = false;  // the band before did not settle P
    for (std::int32_t b = 0; b < bands; ++b) {
      if (static_cast<std::int64_t>(end - start) < bound_ && read < count_) fill();
      BandStart s{carry, offset, MllFirstCodeTakesPrevious(carry, window + start, end - start)};
      if (unsettled && s.takesPrevious) s.carry.previous = previousAfter(b - 1, s.offset);
      {
        const std::lock_guard<std::mutex> hold(publish_);
        starts_.push_back(s);
        published_.notify_all();
      }
      std::size_t used = 0;
      bool known = true;
      const MllStatus status =
          MllWalkBand(carry, width_, getBandLines(b), window + start, end - start, used, known);
      start += used;
      offset += static_cast<std::int64_t>(used);
      if (status != MllStatus::kOk) {
        damaged_ = true;
        damage_ = status;
        damageVerdict_ =
            Failed(status == MllStatus::kTruncated && count_ < recorded_ ? Finding::kTruncated
                                                                         : Finding::kDamage,
                   std::string("damaged mll data: ") + MllStatusText(status), kHeaderSize + offset,
                   std::int64_t{b} * kBandLines);
        break;
      }
      unsettled = !known;
    }
    // The rest of the code, for its CRC.
    while (fold && read < count_) {
      start = end;
      fill();
    }
    codeCrc_ = crc;
    crcKnown_ = fold;
    if (!damaged_) {
      codeEnd_ = offset;
      endClean_ = MllCodeEndsClean(carry, first_, static_cast<std::size_t>(offset),
                                   static_cast<std::size_t>(count_));
    }
  }

  // The previous word as band `before` leaves it, for the band after, which starts at code
  // offset `next` and whose first code takes it where the band did not settle it: the band
  // scanned once more, P followed all through. Only the walk calls it (starts_ is its own).
  std::uint32_t previousAfter(std::int32_t before, std::int64_t next) const {
    const BandStart& s = starts_[static_cast<std::size_t>(before)];
    std::vector<std::uint8_t> in(static_cast<std::size_t>(next - s.offset));
    stream_->readAt(static_cast<std::int32_t>(kHeaderSize + s.offset), in.data(),
                    static_cast<std::int32_t>(in.size()));
    MllBandDecompressor decoder(width_, s.carry);
    std::size_t used = 0;
    decoder.scanBand(getBandLines(before), in.data(), in.size(), used);
    return decoder.carry().previous;
  }

  // The build's verdict: the stored CRC (compared when `verify`), the damage the walk stopped
  // on, the code's end (when `verify`). A CRC that does not match leaves no line to trust.
  void finishVerdict(bool verify) {
    // A cut stream's place is known: the lines before it are as stored.
    if (damaged_ && damageVerdict_.finding == Finding::kTruncated) found(damageVerdict_);
    if (verify) {
      storedCrc_ = readTrailer();
      crcChecked_ = true;
      if (!crcKnown_) {
        codeCrc_ = storedCrc_ == 0 ? 0 : readCrc();
        crcKnown_ = storedCrc_ != 0;
      }
      CheckCrc(codeCrc_, storedCrc_, bitmapId_);
      if (storedCrc_ != 0 && storedCrc_ != codeCrc_) {
        ReadVerdict v = Failed(Finding::kCheckValue, "the stored crc does not match the data's",
                               kHeaderSize + count_, 0);
        v.stored = storedCrc_;
        v.computed = codeCrc_;
        found(std::move(v));
      }
    }
    if (damaged_) found(damageVerdict_);
    if (verify && !damaged_ && !endClean_)
      found(Failed(
          Finding::kCodeEnd, "the code does not end where the page ends",
          kHeaderSize + std::max<std::int64_t>(codeEnd_ == count_ ? codeEnd_ - 4 : codeEnd_, 0),
          0));
    if (damaged_)
      damageVerdict_ = built_.finding == damageVerdict_.finding ? built_ : damageVerdict_;
  }

  std::shared_ptr<const SharedStream> stream_;
  const std::int32_t bitmapId_;
  const std::int32_t width_;
  const std::size_t decodedBytes_;  // bytes of the decoded words of a scanline
  const std::int64_t count_;        // bytes of the code stream
  const std::int64_t recorded_;     // bytes of the code stream as the record states them
  const std::int64_t bound_;        // the most code bytes one band takes, within count_
  std::uint8_t first_[4] = {};      // the code's first word
  std::uint32_t codeCrc_ = 0;       // CRC of the code, as far as the stream holds it
  bool crcKnown_ = false;           // codeCrc_ is computed
  bool crcChecked_ = false;
  std::uint32_t storedCrc_ = 0;
  // The bands that decode, and the damaged one: grown by the walk under publish_, read under it
  // while the walk is on.
  std::vector<BandStart> starts_;
  mutable std::mutex publish_;
  mutable std::condition_variable published_;  // a band start published, or the walk's end
  bool walked_ = true;                         // every member below is final (under publish_)
  bool walking_ = false;                       // walk() has been called
  ReadCheck check_ = ReadCheck::kVerify;       // for the walk left to walk()
  std::int64_t codeEnd_ = 0;                   // code bytes the bands took, when none is damaged
  bool endClean_ = true;                       // the code ends where the page ends
  bool damaged_ = false;
  MllStatus damage_ = MllStatus::kOk;
  ReadVerdict damageVerdict_;
};

}  // namespace

std::vector<std::uint8_t> SaveMllIndex(const BitmapInfo& info, const MllSavedPage& page,
                                       const std::vector<MllBandStart>& starts) {
  saved_index::Writer w;
  saved_index::WriteLead(w, {info.getType(), info.getPixelWidth(), info.getPixelHeight(),
                             page.codeBytes, page.codeCrc});
  w.verdict(page.damage);
  w.i64(page.codeEnd);
  w.u8(page.endClean ? 1 : 0);
  w.u8(page.damaged ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(page.status));
  w.u32(static_cast<std::uint32_t>(starts.size()));
  for (const MllBandStart& s : starts) {
    w.i64(s.offset);
    w.u32(s.carry.previous);
    w.u32(s.carry.held);
    w.i32(s.carry.left);
    w.i32(s.carry.slot);
    for (const std::uint32_t word : s.carry.dictionary) w.u32(word);
  }
  return w.finish();
}

void MllIndexRecorder::bandStarts(const MllCompressCarry& carry, std::int64_t sent) {
  MllBandStart s{};
  s.carry.previous = carry.previous;
  s.carry.slot = carry.dictionary.last;
  std::memcpy(s.carry.dictionary, carry.dictionary.word, sizeof s.carry.dictionary);
  // The decoder has read the pending control word and the literals behind it; it holds the
  // word with the codes not yet taken, which are known once the word is complete.
  // (Before the first code no control word is placed: the decoder starts at the code's start.)
  const std::int32_t taken = starts_.empty() ? 0 : carry.pending.count;
  s.offset = taken == 0
                 ? sent
                 : sent + static_cast<std::int64_t>(carry.pending.end - carry.pending.control);
  s.carry.left = taken > 0 && taken < 4 ? 4 - taken : 0;
  s.takesPrevious = false;  // told by Load from the stream
  starts_.push_back(s);
  controls_.push_back(s.carry.left > 0 ? sent : -1);
  taken_.push_back(taken);
}

void MllIndexRecorder::sent(const std::uint8_t* bytes, std::size_t count, std::int64_t at) {
  crc_ = UpdateCrc(crc_, bytes, count);
  const std::int64_t end = at + static_cast<std::int64_t>(count);
  for (; resolved_ < starts_.size(); ++resolved_) {
    const std::int64_t control = controls_[resolved_];
    if (control < 0) continue;
    if (control + 4 > end) break;
    if (control >= at) {
      const std::uint32_t word = LoadLe32(bytes + (control - at));
      starts_[resolved_].carry.held = word << (8 * taken_[resolved_]);
    }
  }
}

void MllIndexRecorder::finished(std::int64_t codeBytes) {
  finished_ = true;
  codeBytes_ = codeBytes;
}

std::vector<std::uint8_t> MllIndexRecorder::saved() const {
  if (!finished_ || resolved_ < starts_.size()) return {};
  MllSavedPage page;
  page.codeBytes = codeBytes_;
  page.codeCrc = crc_;
  page.codeEnd = codeBytes_;
  return SaveMllIndex(info_, page, starts_);
}

std::unique_ptr<BandIndex> MakeMllBandIndexToWalk(std::shared_ptr<const SharedStream> stream,
                                                  const BitmapInfo& info, ReadCheck check) {
  const std::optional<std::int64_t> count = MllCodeBytesToRead(stream->size(), info);
  if (!count) return nullptr;
  const std::int64_t recorded = std::max<std::int64_t>(info.getSizeCompressed(), 0);
  auto index = std::make_unique<MllBandIndex>(std::move(stream), info, *count, recorded);
  index->deferWalk(check);
  return index;
}

std::unique_ptr<BandIndex> MakeMllBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const BitmapInfo& info, ReadCheck check,
                                            saved_index::Reader* loaded) {
  const std::optional<std::int64_t> count = MllCodeBytesToRead(stream->size(), info);
  if (!count) return nullptr;
  const std::int64_t recorded = std::max<std::int64_t>(info.getSizeCompressed(), 0);
  auto index = std::make_unique<MllBandIndex>(std::move(stream), info, *count, recorded);
  if (loaded == nullptr) {
    index->build(check);
    return index;
  }
  // The lead was read by Load: its code bytes and CRC.
  if (loaded->lead.codeBytes != *count || !index->load(*loaded, loaded->lead.codeCheck, check))
    return nullptr;
  return index;
}

}  // namespace kiv::ctlrsvc::bmm
