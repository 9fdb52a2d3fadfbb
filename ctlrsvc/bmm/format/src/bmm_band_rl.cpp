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
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_bw_rl.h"
#include "bmm_format_common.h"
#include "bmm_rl_codec.h"
#include "bmm_work_buffer.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using rl_stream::kChunkWords;
using rl_stream::kHeaderSize;

// Bytes of a scanline as the caller hands it over and takes it back: width / 8, none for a
// negative width (an empty page).
std::int32_t LineBytes(std::int32_t width) { return width > 0 ? width / 8 : 0; }

std::int32_t Lines(std::int32_t height) { return height > 0 ? height : 0; }

// The code's view of the page: width / 32 words per row; its words are the first 4 x words of
// the flat page.
struct CodePage {
  std::int32_t wordsPerRow;
  std::int32_t rows;
  std::int64_t words;
};

// The rows writeData and readData code for the record: those its size holds (all of them for a
// record that prepareInfo or readInfo filled).
CodePage CodePageOf(const BitmapInfo& info) {
  const std::int32_t w = info.getPixelWidth() / 32;
  std::int32_t rows = info.getPixelHeight();
  if (w > 0 && rows > 0 && Wide(w) * 4 * rows > info.getSize())
    rows = info.getSize() <= 0 ? 0 : static_cast<std::int32_t>(info.getSize() / (Wide(w) * 4));
  const std::int64_t words = w > 0 && rows > 0 ? Wide(w) * rows : 0;
  return CodePage{w, rows, std::min<std::int64_t>(words, INT32_MAX)};
}

class RlBandWriter final : public IBandWriter {
 public:
  RlBandWriter(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info, bool protect)
      : stream_(std::move(stream)),
        info_(info),
        lineBytes_(LineBytes(info.getPixelWidth())),
        code_(CodePageOf(info)),
        protect_(protect) {
    if (code_.rows < info.getPixelHeight())
      BMM_FATAL("Bitmap buffer too small [size=%d, width=%d, height=%d]", info.getSize(),
                info.getPixelWidth(), info.getPixelHeight());
    // The window: the words a compression call reads, from one row (or 32 words) behind its
    // position to three words past its input limit.
    windowWords_ =
        std::min<std::int64_t>(code_.words, RlWindowWords(code_.wordsPerRow, kChunkWords));
    // The header's place, zero until the page is finished: a page left unfinished has no
    // "MKRO" and never verifies.
    const std::uint8_t zeros[kHeaderSize] = {};
    stream_->seek(0);
    stream_->write(zeros, kHeaderSize);
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  void writeLines(const void* lines, std::int32_t count) override {
    count = lines_.take(BMM_ORIGIN, count);
    const auto* from = static_cast<const std::uint8_t*>(lines);
    // Only the bytes of the code's words count; the rest of the page is not coded.
    std::int64_t bytes =
        std::min<std::int64_t>(Wide(count) * lineBytes_, 4 * code_.words - received_);
    // The window is obtained with the first scanlines, which are at least a row of it.
    if (bytes > 0 && window_.empty()) window_.resize(static_cast<std::size_t>(4 * windowWords_));
    while (bytes > 0) {
      const std::int64_t held = received_ - 4 * windowFirst_;
      const std::int64_t take = std::min(bytes, 4 * windowWords_ - held);
      std::memcpy(window_.data() + held, from, static_cast<std::size_t>(take));
      from += take;
      bytes -= take;
      received_ += take;
      compressReady();
    }
  }

  void finish(BitmapInfo& info) override {
    // A page with scanlines missing keeps its zero header: it does not verify.
    if (!lines_.finish(BMM_ORIGIN)) return;
    compressReady();
    if (protect_)
      BMM_TRACE(kTraceCheck, "Bitmap checksum computed [checksum=%lu]", AsULong(checksum_));
    if (totalWords_ % 2 != 0)
      BMM_FATAL("Compressed output is not 64-bit aligned [dwords=%ld]", AsLong(totalWords_));
    const std::int64_t compressed = Wide(totalWords_) * 4;
    if (!FitsInt32(compressed + kHeaderSize))
      BMM_FATAL("Bitmap too large [width=%d, height=%d]", info_.getPixelWidth(),
                info_.getPixelHeight());
    info_.setSizeCompressed(
        FitsInt32(compressed + kHeaderSize) ? static_cast<std::int32_t>(compressed) : 0);
    info.setSizeCompressed(info_.getSizeCompressed());
    rl_stream::WriteHeader(*stream_, info_, checksum_);
  }

 private:
  // Codes every chunk whose input the window holds (all that is left, once the page is in),
  // then keeps only what the next call looks back at.
  void compressReady() {
    const std::int64_t have = received_ / 4;
    while (more_ && (have == code_.words ||
                     have >= RlWindowEnd(code_.wordsPerRow, code_.rows, position_, kChunkWords))) {
      if (chunk_.empty()) chunk_.resize(4 * std::size_t{kChunkWords});
      const RlWindow window{window_.data(), windowFirst_, static_cast<std::int32_t>(have)};
      more_ = RlCompress(window, code_.wordsPerRow, code_.rows, position_, chunk_.data(),
                         kChunkWords, chunkWords_, totalWords_) == 1;
      stream_->seek(static_cast<std::int32_t>(kHeaderSize + 4 * (Wide(totalWords_) - chunkWords_)));
      stream_->write(chunk_.data(), 4 * chunkWords_);
      if (protect_) UpdateChecksum(checksum_, chunk_.data(), chunkWords_);
    }
    const std::int32_t keep = RlWindowFirst(code_.wordsPerRow, position_);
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
  const bool protect_;  // the checksum is stored
  BandWriterLines lines_{Lines(info_.getPixelHeight())};
  std::vector<std::uint8_t> window_;  // the page's bytes from word windowFirst_ on
  std::int64_t windowWords_ = 0;
  std::int32_t windowFirst_ = 0;
  std::int64_t received_ = 0;  // bytes of the code's words taken in
  std::vector<std::uint8_t> chunk_;
  bool more_ = true;  // words remain to be coded (the first call also writes the padding)
  std::int32_t position_ = 0;
  std::int32_t chunkWords_ = 0;
  std::int32_t totalWords_ = 0;
  std::uint32_t checksum_ = 0;
};

// Code words a reader holds: a piece as readData reads it, or all of them when fewer, and the
// decoder's lookahead.
constexpr std::int32_t kReaderPieceWords = 16384;

class RlBandReader final : public CodeBandReader {
 public:
  RlBandReader(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info)
      : stream_(std::move(stream)),
        bitmapId_(info.getBitmapId()),
        lineBytes_(LineBytes(info.getPixelWidth())),
        height_(Lines(info.getPixelHeight())),
        code_(CodePageOf(info)),
        decoder_(info.getPixelWidth(), code_.rows) {
    words_ = rl_stream::DataWords(BMM_ORIGIN, *stream_, info);
    const std::int32_t window =
        words_ <= kReaderPieceWords ? words_ : kReaderPieceWords + kRlDecodeLookahead;
    window_ = AllocateWorkBuffer(4 * std::int64_t{window} + 4);
    if (!window_) {
      BMM_FATAL("Failed to allocate compressed buffer [size=%d]", info.getSizeCompressed());
      return;
    }
    windowWords_ = window;
    refused_ = false;
    historyBytes_ = static_cast<std::size_t>(4 * RlHistoryWords(info.getPixelWidth()));
    // readData reports the checksum before the page: the data is read once for it first.
    if (IsCrcEnabled()) {
      std::uint32_t checksum = 0;
      for (std::int32_t done = 0; done < words_;) {
        const std::int32_t piece = std::min(words_ - done, windowWords_);
        ReadAt(*stream_, kHeaderSize + 4 * done, window_.get(), 4 * piece);
        UpdateChecksum(checksum, window_.get(), piece);
        done += piece;
      }
      rl_stream::CheckStoredChecksum(*stream_, checksum, bitmapId_);
    }
    if (code_.rows < info.getPixelHeight())
      BMM_FATAL("Bitmap buffer too small [size=%d, width=%d, height=%d]", info.getSize(),
                info.getPixelWidth(), info.getPixelHeight());
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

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
      } else if (decoder_.produced() == code_.words) {
        // Behind the code's last word: white.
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
    return count;
  }

  CodeFindings findings() override {
    CodeFindings f;
    if (refused_) return f;
    if (reported_) {
      f.damaged = true;
      f.damage = RlStatusText(decoder_.status());
      f.offset = kHeaderSize + 4 * damageWord_;
      f.intactLines = lineBytes_ > 0 ? 4 * intactWords_ / lineBytes_ : 0;
      return f;
    }
    if (!decoder_.finished()) return f;
    // The words behind those the page took: a few are enough to find where the end breaks.
    constexpr std::int32_t kEndWords = 8;
    const std::int64_t consumedWords = consumed();
    const std::int64_t rest = words_ - consumedWords;
    std::uint8_t end[4 * kEndWords] = {};
    const auto have = static_cast<std::int32_t>(std::min<std::int64_t>(rest, kEndWords));
    ReadAt(*stream_, static_cast<std::int32_t>(kHeaderSize + 4 * consumedWords), end, 4 * have);
    const RlCodeEnd e = CheckRlCodeEnd(decoder_.state(), end, have, rest, words_);
    if (!e.ok) {
      f.endOk = false;
      f.offset = kHeaderSize + 4 * (consumedWords + std::max<std::int64_t>(e.word, 0));
    }
    return f;
  }

 private:
  // Code words the decoder has taken from the stream.
  std::int64_t consumed() const { return std::int64_t{read_} - held_ + start_; }

  // Decodes the next `words` words of the page (as many as it has left) into `out`, refilling
  // the window of code words as the decoder asks and keeping the history each decoder call
  // needs. Returns the words delivered.
  std::int64_t decode(std::uint8_t* out, std::int64_t words) {
    words = std::min(words, code_.words - decoder_.produced());
    // The history is obtained with the first words asked for: a row of them, at most.
    if (history_.empty()) history_.resize(historyBytes_);
    const std::int64_t start = decoder_.produced();
    for (std::int64_t done = 0; done < words; done = decoder_.produced() - start) {
      const bool last = read_ == words_;
      std::uint8_t* const to = out + 4 * done;
      // The history ends at the buffer's end; the page may not have produced all of it yet.
      const std::size_t kept = std::min(history_.size(), 4 * std::size_t(decoder_.produced()));
      const std::int64_t before = decoder_.produced();
      const std::int32_t used =
          decoder_.decode(window_.get() + 4 * std::size_t(start_), held_ - start_, last, to,
                          words - done, history_.data() + history_.size() - kept);
      start_ += used;
      keepHistory(to, decoder_.produced() - start - done);
      if (decoder_.status() != RlStatus::kOk && !reported_) {
        reported_ = true;
        intactWords_ = before;
        damageWord_ = consumed();
        BMM_FATAL("Damaged rl data [bitmap=%d, damage=%s]", bitmapId_,
                  RlStatusText(decoder_.status()));
      }
      if (decoder_.produced() - start < words && !last) refill();
    }
    return words;
  }

  // Moves the code words not yet used to the front of the window and reads more behind them.
  void refill() {
    const std::int32_t held = held_ - start_;
    std::memmove(window_.get(), window_.get() + 4 * std::size_t(start_), 4 * std::size_t(held));
    start_ = 0;
    const std::int32_t piece = std::min(windowWords_ - held, words_ - read_);
    ReadAt(*stream_, kHeaderSize + 4 * read_, window_.get() + 4 * std::size_t(held), 4 * piece);
    read_ += piece;
    held_ = held + piece;
  }

  // The last words of the page so far, after `out` (its `words` words) was delivered.
  void keepHistory(const std::uint8_t* out, std::int64_t words) {
    const auto size = static_cast<std::int64_t>(history_.size());
    const std::int64_t bytes = 4 * words;
    if (bytes >= size) {
      std::memcpy(history_.data(), out + bytes - size, static_cast<std::size_t>(size));
    } else if (bytes > 0) {
      std::memmove(history_.data(), history_.data() + bytes,
                   static_cast<std::size_t>(size - bytes));
      std::memcpy(history_.data() + size - bytes, out, static_cast<std::size_t>(bytes));
    }
  }

  std::shared_ptr<IBitmapStream> stream_;
  const std::int32_t bitmapId_;
  const std::int32_t lineBytes_;
  const std::int32_t height_;
  const CodePage code_;
  RlDecoder decoder_;
  bool refused_ = true;
  bool reported_ = false;
  std::int64_t intactWords_ = 0;  // words of the page decoded before the damage
  std::int64_t damageWord_ = 0;   // the code word the decoder stopped at
  std::int32_t words_ = 0;        // code words of the stream
  std::int32_t read_ = 0;         // of them read into the window
  WorkBuffer window_;
  std::int32_t windowWords_ = 0;
  std::int32_t start_ = 0;  // window words not yet decoded: start_ to held_
  std::int32_t held_ = 0;
  std::size_t historyBytes_ = 0;
  std::vector<std::uint8_t> history_;  // the page's last words delivered, oldest first
  std::uint8_t spareWord_[4] = {};     // a word split between two scanlines
  int spare_ = 0;                      // its bytes delivered: spare_ to spareEnd_ are not
  int spareEnd_ = 0;
  BandReaderLines lines_{height_};
};

}  // namespace

std::unique_ptr<IBandWriter> MakeRlBandWriter(std::shared_ptr<IBitmapStream> stream,
                                              const BitmapInfo& info, bool protect) {
  return std::make_unique<RlBandWriter>(std::move(stream), info, protect);
}

std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                              const BitmapInfo& info) {
  return std::make_unique<RlBandReader>(std::move(stream), info);
}

}  // namespace kiv::ctlrsvc::bmm
