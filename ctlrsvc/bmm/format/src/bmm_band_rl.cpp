// Band writer and reader of the run-length types.
//
// The code treats the page as one sequence of words; a compression call codes the words from
// its position up to its input limit (at most one chunk's worth ahead, and three words of fill
// past it) and looks at most one row or 32 words back. So the writer holds that window of the
// page and the 65536-word chunk buffer, and sends each chunk out as it is made, folding it into
// the checksum; the chunks and the header it writes at finish are byte for byte writeData's.
// The decoder copies from at most one row or 32 words back and keeps its place between calls,
// so the reader holds a window of code words and that much output history, and decodes into
// the caller's scanlines.
//
// Both see the scanlines as the flat bytes of writeData's and readData's page buffer: the
// code's words are the buffer's words, whatever the width, and bytes behind the last whole
// word of the page take no part in the code (the reader delivers them white).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_bw_rl.h"
#include "bmm_format_common.h"
#include "bmm_rl_codec.h"
#include "bmm_rl_stream.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using rl_stream::CodePage;
using rl_stream::kHeaderSize;

// Bytes of a scanline as the caller hands it over and takes it back: width / 8, none for a
// negative width (an empty page).
std::int32_t LineBytes(std::int32_t width) { return width > 0 ? width / 8 : 0; }

std::int32_t Lines(std::int32_t height) { return height > 0 ? height : 0; }

class RlBandWriter final : public IBandWriter {
 public:
  RlBandWriter(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info, bool protect)
      : stream_(std::move(stream)),
        info_(info),
        lineBytes_(LineBytes(info.getPixelWidth())),
        code_(rl_stream::CodePageOf(info)),
        writer_(BMM_ORIGIN, *stream_, code_, protect) {
    rl_stream::CheckBufferRows(BMM_ORIGIN, info, code_);
    // The header's place, zero until the page is finished: a page left unfinished has no
    // "MKRO" and never verifies.
    const std::uint8_t zeros[kHeaderSize] = {};
    headerPlaced_ = WriteAt(BMM_ORIGIN, *stream_, 0, zeros, kHeaderSize);
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  void writeLines(const void* lines, std::int32_t count) override {
    count = lines_.take(BMM_ORIGIN, count);
    const auto* band = static_cast<const std::uint8_t*>(lines);
    // Only the bytes of the code's words count; the rest of the page is not coded.
    const std::int64_t start = received_;  // the page's byte at `band`
    const std::int64_t end =
        start + std::min<std::int64_t>(Wide(count) * lineBytes_, 4 * code_.words - start);
    while (received_ < end && !writer_.failed()) {
      if (start % 4 == 0 && 4 * Wide(writer_.keepFrom()) >= start) {
        // These scanlines hold every word from the next chunk's first on: the chunks whose
        // words they hold are coded from them in place, and the window takes only the words a
        // later chunk reads.
        writer_.code(RlWindow{band, static_cast<std::int32_t>(start / 4),
                              static_cast<std::int32_t>(end / 4)});
        if (writer_.failed()) break;
        windowFirst_ = writer_.keepFrom();
        received_ = 4 * Wide(windowFirst_);
        hold(band + (received_ - start), end - received_);
        break;
      }
      // Into the window up to the words the next chunk reads, then that chunk.
      const std::int64_t want = std::max<std::int64_t>(4 * writer_.readEnd() - received_, 1);
      hold(band + (received_ - start), std::min(end - received_, want));
      compressReady();
    }
    // Without a chunk buffer nothing is coded: the scanlines are dropped.
    received_ = std::max(received_, end);
  }

  void finish(BitmapInfo& info) override {
    // A page with scanlines missing keeps its zero header: it does not verify.
    if (!lines_.finish(BMM_ORIGIN)) return;
    compressReady();
    // A stream that did not take the header's place keeps no page.
    if (!headerPlaced_) return;
    writer_.finish(BMM_ORIGIN, info_);
    info.setSizeCompressed(info_.getSizeCompressed());
  }

 private:
  // Appends `bytes` of the page, those from received_ on, to the window.
  void hold(const std::uint8_t* from, std::int64_t bytes) {
    if (bytes <= 0) return;
    // Obtained with the first words the codec cannot read in place.
    if (window_.empty()) window_.resize(static_cast<std::size_t>(4 * writer_.windowWords()));
    std::memcpy(window_.data() + (received_ - 4 * windowFirst_), from,
                static_cast<std::size_t>(bytes));
    received_ += bytes;
  }

  // Codes every chunk whose input the window holds (all that is left, once the page is in),
  // then keeps only what the next chunk looks back at.
  void compressReady() {
    // A writer that failed holds no window of what it took.
    if (writer_.failed()) return;
    writer_.code(RlWindow{window_.data(), windowFirst_, static_cast<std::int32_t>(received_ / 4)});
    const std::int32_t keep = writer_.keepFrom();
    if (keep > windowFirst_) {
      const std::int64_t drop = 4 * (Wide(keep) - windowFirst_);
      std::memmove(window_.data(), window_.data() + drop,
                   static_cast<std::size_t>(received_ - 4 * windowFirst_ - drop));
      windowFirst_ = keep;
    }
  }

  std::shared_ptr<IBitmapStream> stream_;
  BitmapInfo info_;
  const std::int32_t lineBytes_;
  const CodePage code_;
  rl_stream::CodeWriter writer_;  // stores the checksum where the caller chose it
  BandWriterLines lines_{Lines(info_.getPixelHeight())};
  std::vector<std::uint8_t> window_;  // the page's bytes from word windowFirst_ on
  std::int32_t windowFirst_ = 0;
  std::int64_t received_ = 0;  // bytes of the code's words taken in
  bool headerPlaced_ = false;  // the stream stored the header's zero place
};

class RlBandReader final : public IBandReader {
 public:
  RlBandReader(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
               const ReadChecks& checks)
      : stream_(std::move(stream)),
        checks_(checks),
        info_(info),
        lineBytes_(LineBytes(info.getPixelWidth())),
        height_(Lines(info.getPixelHeight())),
        code_(rl_stream::CodePageOf(info)),
        decoder_(info.getPixelWidth(), code_.rows),
        history_(info.getPixelWidth()),
        reader_(BMM_ORIGIN, *stream_, info, checks.checkValue) {
    if (info.getSizeCompressed() % 4 != 0)
      verdict_.find(
          Finding::kRecord,
          MakeMessage("Incorrect size of compressed data [size=%d]", info.getSizeCompressed()), -1,
          0);
    if (!reader_.allocated()) {
      verdict_.find(
          Finding::kMemory,
          MakeMessage("Failed to allocate compressed buffer [size=%d]", info.getSizeCompressed()),
          -1, 0);
      return;
    }
    refused_ = false;
    rl_stream::CheckBufferRows(BMM_ORIGIN, info, code_);
    if (code_.rows < info.getPixelHeight())
      verdict_.find(Finding::kRecord,
                    MakeMessage("Bitmap buffer too small [size=%d, width=%d, height=%d]",
                                info.getSize(), info.getPixelWidth(), info.getPixelHeight()),
                    -1, code_.rows);
    if (height_ == 0) endPage();
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  ReadVerdict verdict() const override { return verdict_.verdict(); }

  std::int32_t readLines(void* lines, std::int32_t count) override {
    if (refused_) return 0;
    count = lines_.take(BMM_ORIGIN, count);
    auto* to = static_cast<std::uint8_t*>(lines);
    std::int64_t bytes = Wide(count) * lineBytes_;
    while (bytes > 0) {
      std::int64_t step;
      if (spare_ < spareEnd_) {
        // The rest of a word decoded for the last scanline.
        step = std::min<std::int64_t>(bytes, spareEnd_ - spare_);
        std::memcpy(to, spareWord_ + spare_, static_cast<std::size_t>(step));
        spare_ += static_cast<int>(step);
      } else if (decoder_.produced() == code_.words || streamFailed_) {
        // Behind the code's last word, or behind what the stream delivered: white.
        step = bytes;
        std::memset(to, 0, static_cast<std::size_t>(step));
      } else if (bytes >= 4) {
        step = 4 * decode(to, bytes / 4);
      } else {
        // A scanline that ends inside a word: the word is decoded aside.
        decode(spareWord_, 1);
        spare_ = 0;
        spareEnd_ = 4;
        continue;
      }
      to += step;
      bytes -= step;
    }
    if (count > 0 && lines_.read() == height_) endPage();
    return count;
  }

 private:
  // Once the page's last scanline is out: where the code ends, and the checksum over the code
  // as it was read, as the checks ask.
  void endPage() {
    if (refused_) return;
    if (checks_.checkValue) checkStoredChecksum();
    if (!checks_.codeEnd || damageOffset_ >= 0 || streamFailed_ || verdict_.failed() ||
        !decoder_.finished())
      return;
    // The words behind those the page took: a few are enough to find where the end breaks.
    constexpr std::int32_t kEndWords = 8;
    const std::int64_t consumed = decoder_.used();
    const std::int64_t rest = reader_.words() - consumed;
    std::uint8_t end[4 * kEndWords] = {};
    const auto have = static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, 0, kEndWords));
    // The stream holds every one of them: the code's words are counted as far as it does.
    if (!ReadChecked(BMM_ORIGIN, *stream_, static_cast<std::int32_t>(kHeaderSize + 4 * consumed),
                     end, 4 * have, verdict_, 0))
      return;
    const RlCodeEnd e = CheckRlCodeEnd(decoder_.state(), end, have, rest, reader_.words());
    if (e.ok) return;
    const std::int64_t at = kHeaderSize + 4 * (consumed + std::max<std::int64_t>(e.word, 0));
    const std::string text =
        MakeMessage("Code does not end with the page [bitmap=%d, offset=%lld, size=%d]",
                    info_.getBitmapId(), static_cast<long long>(at), stream_->getSize());
    if (checks_.reportCodeEnd)
      verdict_.report(BMM_ORIGIN, Finding::kCodeEnd, text, at, 0);
    else
      verdict_.find(Finding::kCodeEnd, text, at, 0);
  }

  // The stored checksum against the one of the code read, with readData's traces and report;
  // the code the decoder left unread is folded in first.
  void checkStoredChecksum() {
    const std::int64_t stated = kHeaderSize + Wide(std::max(info_.getSizeCompressed(), 0));
    if (stream_->getSize() < stated)
      verdict_.report(BMM_ORIGIN, Finding::kTruncated,
                      MakeMessage("Stream too short [size=%d, expected=%lld]", stream_->getSize(),
                                  static_cast<long long>(stated)),
                      stream_->getSize(), 0);
    if (streamFailed_) return;
    reader_.foldRest();
    if (reader_.streamFailed()) {
      streamFailed(0);
      return;
    }
    const std::uint32_t stored = rl_stream::ReadStoredChecksum(*stream_);
    const std::uint32_t computed = reader_.checksum();
    rl_stream::CheckStoredChecksum(*stream_, computed, info_.getBitmapId());
    if (stored == 0) return;
    verdict_.compared(stored, computed);
    if (stored != computed)
      verdict_.find(Finding::kCheckValue,
                    MakeMessage("Checksum differs [bitmap=%d, checksum=%ld, expected=%ld]",
                                info_.getBitmapId(), AsLong(computed), AsLong(stored)),
                    -1, 0);
  }

  // Decodes the next `words` words of the page (as many as it has left) into `out` and returns
  // the words delivered; damage is reported once, where it is found.
  std::int64_t decode(std::uint8_t* out, std::int64_t words) {
    words = std::min(words, code_.words - decoder_.produced());
    const std::int64_t before = decoder_.produced();
    reader_.decode(decoder_, out, words, &history_);
    // Code the stream holds but did not deliver, where the decoder needed it, is no damage: the
    // short read is the finding, and the rest of the page is white.
    if (!streamFailed_ && reader_.streamFailed() &&
        (reader_.usedUndelivered() || decoder_.status() != RlStatus::kOk)) {
      streamFailed(lineBytes_ > 0 ? 4 * before / lineBytes_ : 0);
      return words;
    }
    if (decoder_.status() != RlStatus::kOk && damageOffset_ < 0) {
      damageOffset_ = kHeaderSize + 4 * decoder_.used();
      rl_stream::CheckDecoded(BMM_ORIGIN, info_, code_, decoder_.status());
      found(before);
    }
    return words;
  }

  // The stream's short read, reported once: the finding, from `line` on.
  void streamFailed(std::int64_t line) {
    streamFailed_ = true;
    reader_.reportStreamFailure();
    const StreamRead& r = reader_.shortRead();
    verdict_.find(
        Finding::kStream,
        MakeMessage("Stream read short [offset=%d, asked=%d, read=%d]", r.offset, r.asked, r.read),
        r.offset, line);
  }

  // The finding of the decoder's stop, `before` words of the page delivered before the call
  // that stopped. A run-length decoder that derails goes on decoding wrong words for as long as
  // the code lets it, so where it stops says nothing of where the damage is: the page cannot
  // be trusted from its start. Only a stream cut inside the code stops it where its code ends,
  // and the words before the call that met the end are the page's.
  void found(std::int64_t before) {
    const RlStatus status = decoder_.status();
    // A buffer too small for the page stops the decoder on no damage of the data.
    if (status == RlStatus::kOverrun && code_.rows < info_.getPixelHeight()) return;
    const std::string text = MakeMessage("Damaged rl data [bitmap=%d, damage=%s]",
                                         info_.getBitmapId(), RlStatusText(status));
    const std::int64_t declared = std::max(info_.getSizeCompressed(), 0) / 4;
    if (status == RlStatus::kTruncated && reader_.words() < declared) {
      verdict_.find(Finding::kTruncated, text, damageOffset_,
                    lineBytes_ > 0 ? 4 * before / lineBytes_ : 0);
    } else {
      verdict_.find(Finding::kDamage, text, damageOffset_, 0);
    }
  }

  std::shared_ptr<IBitmapStream> stream_;
  const ReadChecks checks_;
  VerdictKeeper verdict_;
  const BitmapInfo info_;
  const std::int32_t lineBytes_;
  const std::int32_t height_;
  const CodePage code_;
  RlDecoder decoder_;
  rl_stream::DecodeHistory history_;
  rl_stream::CodeReader reader_;
  bool refused_ = true;
  std::int64_t damageOffset_ = -1;  // the stream byte where the decoder found damage, if it did
  bool streamFailed_ = false;       // the stream delivered less code than it holds
  std::uint8_t spareWord_[4] = {};  // a word split between two scanlines
  int spare_ = 0;                   // its bytes delivered: spare_ to spareEnd_ are not
  int spareEnd_ = 0;
  BandReaderLines lines_{height_};
};

}  // namespace

std::unique_ptr<IBandWriter> MakeRlBandWriter(std::shared_ptr<IBitmapStream> stream,
                                              const BitmapInfo& info, bool protect) {
  return std::make_unique<RlBandWriter>(std::move(stream), info, protect);
}

std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                              const BitmapInfo& info, const ReadChecks& checks) {
  return std::make_unique<RlBandReader>(std::move(stream), info, checks);
}

}  // namespace kiv::ctlrsvc::bmm
