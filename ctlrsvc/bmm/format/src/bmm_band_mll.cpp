// Band writer and reader of the MLL type.
//
// The code runs band by band (256 scanlines, column by column inside the band), copies never
// reach above a band's first line, and what one band leaves for the next is the coder's small
// state. So the writer holds one band (where the scanlines do not arrive a band at a time) and
// the coder's state, and sends each band's code words out as soon as the band is coded; only
// the pending control word and its literals wait for the next band. The reader holds one band (in
// the decoder's column order, written out to the caller's lines as they are asked for) and a window
// of code words large enough for any band, damaged or not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_bw_mll.h"
#include "bmm_format_common.h"
#include "bmm_index_mll.h"
#include "bmm_mll_codec.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using mll_stream::kHeaderSize;

constexpr std::int32_t kBandLines = 256;

// Bytes of a scanline as the caller hands it over and takes it back: width / 8, none for a
// negative width (an empty bitmap).
std::int32_t LineBytes(std::int32_t width) { return width > 0 ? width / 8 : 0; }

std::int32_t Lines(std::int32_t height) { return height > 0 ? height : 0; }

// Whether the `n` bytes at p are all 0: eight bytes at a time, in blocks that the compiler
// folds into vector ORs, stopping at the first block that is not white.
bool AllZero(const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < kBlock; j += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i + j, 8);
      any |= v;
    }
    if (any != 0) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

class MllBandWriter final : public IBandWriter {
 public:
  MllBandWriter(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info, bool protect)
      : index_(info),
        stream_(std::move(stream)),
        protect_(protect),
        width_(info.getPixelWidth()),
        height_(info.getPixelHeight()),
        lineBytes_(LineBytes(width_)) {
    // A width that is not a multiple of 32 gives no code stream, as writeData gives none.
    if (width_ % 32 == 0) {
      // Room for the code of one band, and one band, for the scanlines that do not arrive a
      // whole band at a time: neither larger than the page's own bands, so that a page of few
      // lines holds little however wide it is.
      const std::int32_t bandLines = std::min(Lines(height_), kBandLines);
      code_.resize(static_cast<std::size_t>(MllBandCompressor::BufferBound(width_, bandLines)));
      coder_.emplace(width_, code_.data());
      if (bandLines > 0 && lineBytes_ > 0)
        band_.resize(static_cast<std::size_t>(bandLines) * static_cast<std::size_t>(lineBytes_));
    }
    // The header's place, zero until the page is finished: a page left unfinished has no MLL
    // marker and never verifies. Written once the memory is had, so that a writer that cannot
    // be made leaves the stream alone.
    const std::uint8_t zeros[kHeaderSize] = {};
    failed_ = !WriteAt(BMM_ORIGIN, *stream_, 0, zeros, kHeaderSize);
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  void writeLines(const void* lines, std::int32_t count) override {
    count = lines_.take(BMM_ORIGIN, count);
    if (count <= 0) return;
    const auto* from = static_cast<const std::uint8_t*>(lines);
    if (band_.empty()) return;
    const auto lineBytes = static_cast<std::size_t>(lineBytes_);
    while (count > 0) {
      const std::int32_t bandLines = std::min(Lines(height_) - bandFirst_, kBandLines);
      if (held_ == 0 && count >= bandLines) {
        // A whole band handed over: coded where it lies.
        codeBand(from, bandLines);
        from += static_cast<std::size_t>(bandLines) * lineBytes;
        count -= bandLines;
        continue;
      }
      const std::int32_t take = std::min(count, bandLines - held_);
      hold(from, take);
      from += static_cast<std::size_t>(take) * lineBytes;
      held_ += take;
      count -= take;
      if (held_ == bandLines) {
        // A band that came as white lines only is coded without being read.
        codeBand(heldWhite_ ? nullptr : band_.data(), held_);
        held_ = 0;
        heldWhite_ = true;
      }
    }
  }

  void finish(BitmapInfo& info) override {
    // A page with scanlines missing keeps its zero header: it does not verify and reads as no
    // MLL stream.
    const bool complete = lines_.finish(BMM_ORIGIN);
    if (!complete) return;
    if (MllWidthAccepted(width_)) send(code_.data(), coder_->finish());
    // A stream that stored less than it was given keeps its zero header too.
    if (failed_) return;
    const auto n = static_cast<std::int32_t>(sent_);
    if (coder_) index_.finished(sent_);
    info.setSizeCompressed(n);
    if (mll_stream::WriteTrailer(BMM_ORIGIN, *stream_, kHeaderSize + n, protect_ ? crc_ : 0))
      mll_stream::WriteHeader(BMM_ORIGIN, *stream_, n, width_, height_);
  }

  std::vector<std::uint8_t> takeIndex() override { return index_.saved(); }

 private:
  // Codes the next band, `lines` scanlines at `band` (white lines where `band` is null), and
  // sends out the code words it completed.
  void codeBand(const std::uint8_t* band, std::int32_t lines) {
    index_.bandStarts(coder_->carry(), sent_);
    if (band != nullptr)
      coder_->compressBand(band, lines);
    else
      coder_->compressWhiteBand(lines);
    send(code_.data(), coder_->completeBytes());
    coder_->takeComplete();
    bandFirst_ += lines;
  }

  // Puts `take` scanlines at `from` into the held band behind its `held_` lines. White lines
  // are not copied where the held band's lines are known to be 0 already: only the lines from
  // dirtyFrom_ to dirtyTo_ may hold anything else (what earlier bands left). So a white page
  // handed over in short bands is read once and coded, not copied first.
  void hold(const std::uint8_t* from, std::int32_t take) {
    const auto lineBytes = static_cast<std::size_t>(lineBytes_);
    const std::int32_t first = held_;
    const std::int32_t end = held_ + take;
    std::uint8_t* to = band_.data() + static_cast<std::size_t>(first) * lineBytes;
    const std::size_t bytes = static_cast<std::size_t>(take) * lineBytes;
    if (!AllZero(from, bytes)) {
      heldWhite_ = false;
      std::memcpy(to, from, bytes);
      dirtyFrom_ = dirtyFrom_ < dirtyTo_ ? std::min(dirtyFrom_, first) : first;
      dirtyTo_ = std::max(dirtyTo_, end);
      return;
    }
    // White lines: only the part of them that may hold old lines is cleared.
    const std::int32_t clearFrom = std::max(first, dirtyFrom_);
    const std::int32_t clearTo = std::min(end, dirtyTo_);
    if (clearFrom < clearTo)
      std::memset(band_.data() + static_cast<std::size_t>(clearFrom) * lineBytes, 0,
                  static_cast<std::size_t>(clearTo - clearFrom) * lineBytes);
    // The lines arrive from the top of the band down, so white lines at the top of the lines
    // that may hold anything shrink them from above.
    if (first <= dirtyFrom_ && end > dirtyFrom_) dirtyFrom_ = std::min(end, dirtyTo_);
    if (dirtyFrom_ >= dirtyTo_) dirtyFrom_ = dirtyTo_ = 0;
  }

  // Appends code words to the stream behind the header and folds them into the CRC.
  void send(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0 || failed_) return;
    // A short write is reported once; the page is then given up.
    failed_ = !WriteAt(BMM_ORIGIN, *stream_, static_cast<std::int32_t>(kHeaderSize + sent_), bytes,
                       static_cast<std::int32_t>(count));
    if (protect_) crc_ = UpdateCrc(crc_, bytes, count);
    index_.sent(bytes, count, sent_);
    sent_ += static_cast<std::int64_t>(count);
  }

  MllIndexRecorder index_;  // the page's band index, as it is written
  std::shared_ptr<IBitmapStream> stream_;
  const bool protect_;  // the CRC is stored in the trailer
  const std::int32_t width_;
  const std::int32_t height_;
  const std::int32_t lineBytes_;
  BandWriterLines lines_{Lines(height_)};
  std::int32_t bandFirst_ = 0;      // the first line of the band being collected
  std::int32_t held_ = 0;           // its lines held
  std::vector<std::uint8_t> band_;  // zeros where it holds no scanline
  std::int32_t dirtyFrom_ = 0;      // band_'s lines that may not be 0: dirtyFrom_ to dirtyTo_ - 1
  std::int32_t dirtyTo_ = 0;
  bool heldWhite_ = true;  // the lines held so far are all white
  std::vector<std::uint8_t> code_;
  std::optional<MllBandCompressor> coder_;
  std::int64_t sent_ = 0;  // code stream bytes sent
  std::uint32_t crc_ = kCrcStart;
  bool failed_ = false;  // the stream stored less than it was given
};

class MllBandReader final : public IBandReader {
 public:
  // `count`: the bytes of the code stream, as far as the stream holds them.
  MllBandReader(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info, std::int64_t count,
                const ReadChecks& checks)
      : stream_(std::move(stream)),
        checks_(checks),
        stated_(info.getSizeCompressed()),
        bitmapId_(info.getBitmapId()),
        width_(info.getPixelWidth()),
        height_(Lines(info.getPixelHeight())),
        lineBytes_(LineBytes(width_)),
        decodedBytes_(static_cast<std::size_t>(width_ > 0 ? width_ / 32 : 0) * 4),
        count_(count),
        decoder_(width_) {
    const std::int64_t bound = MllBandDecompressor::InputBound(width_);
    // Twice one band's most, so that a refill moves less than it reads, but never more than the
    // code stream holds: a header's width alone makes the reader hold no more than the stream.
    window_.resize(static_cast<std::size_t>(std::min(2 * bound, count_)));
    margin_ = static_cast<std::size_t>(bound);
    if (height_ == 0) endPage();
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  ReadVerdict verdict() const override { return verdict_.verdict(); }

  std::int32_t readLines(void* lines, std::int32_t count) override {
    count = lines_.take(BMM_ORIGIN, count);
    auto* to = static_cast<std::uint8_t*>(lines);
    const auto lineBytes = static_cast<std::size_t>(lineBytes_);
    std::int32_t delivered = 0;
    while (delivered < count) {
      if (bandPos_ == bandLines_) {
        const std::int32_t lines = std::min(height_ - next_, kBandLines);
        // A whole band asked for, in the decoder's own layout: decoded where it is wanted.
        if (count - delivered >= lines && lineBytes == decodedBytes_) {
          decodeBand(to, lines);
          to += static_cast<std::size_t>(lines) * lineBytes;
          delivered += lines;
          next_ += lines;
          continue;
        }
        // A band of fewer than 256 lines (the page's last, or a short page) is held as its
        // lines; a whole band in the decoder's column order, which has room for 256 lines. So
        // the memory held never exceeds the lines of the page.
        shortBand_ = lines < kBandLines;
        if (shortBand_) {
          shortLines_.resize(static_cast<std::size_t>(lines) * decodedBytes_);
          decodeBand(shortLines_.data(), lines);
        } else {
          held_.resize(MllBandDecompressor::HeldWords(width_));
          decodeBand(nullptr, lines);
        }
        bandPos_ = 0;
        bandLines_ = lines;
      }
      // Lines of the held band, written out from the decoder's column order or copied.
      const std::int32_t take = std::min(count - delivered, bandLines_ - bandPos_);
      if (shortBand_) {
        // A page narrower than one word decodes no bytes and holds an empty buffer.
        for (std::int32_t i = 0; i < take && decodedBytes_ > 0; ++i)
          std::memcpy(to + static_cast<std::size_t>(i) * lineBytes,
                      shortLines_.data() + static_cast<std::size_t>(bandPos_ + i) * decodedBytes_,
                      decodedBytes_);
      } else {
        decoder_.takeHeldLines(held_.data(), bandPos_, take, to, lineBytes);
      }
      // A width that is not a multiple of 32 leaves the bytes behind the decoded words white.
      if (lineBytes != decodedBytes_)
        for (std::int32_t i = 0; i < take; ++i)
          std::memset(to + static_cast<std::size_t>(i) * lineBytes + decodedBytes_, 0,
                      lineBytes - decodedBytes_);
      to += static_cast<std::size_t>(take) * lineBytes;
      bandPos_ += take;
      delivered += take;
      next_ += take;
    }
    if (delivered > 0 && next_ == height_) endPage();
    return delivered;
  }

 private:
  // Once the page's last scanline is out: where the code ends, and the check value over the
  // code as it was read, as the checks ask.
  void endPage() {
    if (checks_.checkValue) checkStoredCrc();
    if (!checks_.codeEnd || damaged_ || verdict_.failed()) return;
    const std::int64_t consumed = read_ - static_cast<std::int64_t>(end_ - start_);
    // The first code word, for a page without words whose code is that one word.
    std::uint8_t first[4] = {};
    if (count_ >= 4 && !ReadChecked(BMM_ORIGIN, *stream_, kHeaderSize, first, 4, verdict_, 0))
      return;
    if (MllCodeEndsClean(decoder_.carry(), first, static_cast<std::size_t>(consumed),
                         static_cast<std::size_t>(count_)))
      return;
    // Behind the literals the codes call for, or at the code's last word, whose unused codes
    // are not 0.
    const std::int64_t at =
        kHeaderSize + (consumed == count_ ? std::max<std::int64_t>(consumed - 4, 0) : consumed);
    const std::string text =
        MakeMessage("Code does not end with the page [bitmap=%d, offset=%lld, size=%d]", bitmapId_,
                    static_cast<long long>(at), stream_->getSize());
    if (checks_.reportCodeEnd)
      verdict_.report(BMM_ORIGIN, Finding::kCodeEnd, text, at, 0);
    else
      verdict_.find(Finding::kCodeEnd, text, at, 0);
  }

  // The stored CRC against the one of the code read, with readData's traces and report; the
  // code the decoder left unread is folded in first.
  void checkStoredCrc() {
    while (read_ < count_) {
      start_ = end_ = 0;
      refill();
    }
    const std::int64_t trailerEnd = kHeaderSize + Wide(std::max(stated_, 0)) + 4;
    if (stream_->getSize() < trailerEnd)
      verdict_.report(BMM_ORIGIN, Finding::kTruncated,
                      MakeMessage("Stream too short [size=%d, expected=%lld]", stream_->getSize(),
                                  static_cast<long long>(trailerEnd)),
                      stream_->getSize(), 0);
    // The code read short is not the stream's: nothing to compare.
    if (verdict_.verdict().finding == Finding::kStream) return;
    std::uint8_t trailer[mll_stream::kTrailerSize];
    if (!ReadChecked(BMM_ORIGIN, *stream_, static_cast<std::int32_t>(kHeaderSize + count_), trailer,
                     mll_stream::kTrailerSize, verdict_, 0))
      return;
    const std::uint32_t stored = LoadLe32(trailer);
    CheckCrc(crc_, stored, bitmapId_);
    if (stored == 0) return;
    verdict_.compared(stored, crc_);
    if (stored != crc_)
      verdict_.find(Finding::kCheckValue,
                    MakeMessage("Bitmap crc differs [bitmap=%d, oldcrc=%ld, newcrc=%ld]", bitmapId_,
                                AsLong(stored), AsLong(crc_)),
                    kHeaderSize + count_, 0);
  }

  // Keeps at least one band's worst case in the window, or all that is left of the code stream.
  void refill() {
    const std::size_t held = end_ - start_;
    if (held >= margin_ || read_ == count_) return;
    std::memmove(window_.data(), window_.data() + start_, held);
    start_ = 0;
    end_ = held;
    const auto piece = static_cast<std::int32_t>(
        std::min<std::int64_t>(count_ - read_, static_cast<std::int64_t>(window_.size() - end_)));
    std::uint8_t* const to = window_.data() + end_;
    // After a short read nothing more is read (its words count as zeros).
    if (readShort_)
      std::memset(to, 0, static_cast<std::size_t>(piece));
    else if (!ReadChecked(BMM_ORIGIN, *stream_, static_cast<std::int32_t>(kHeaderSize + read_), to,
                          piece, verdict_, next_))
      damaged_ = readShort_ = true;
    if (checks_.checkValue) crc_ = UpdateCrc(crc_, to, static_cast<std::size_t>(piece));
    end_ += static_cast<std::size_t>(piece);
    read_ += piece;
  }

  // Decodes the next band into `to` (decodedBytes_ per line), or into held_ when `to` is
  // null; white once the data was damaged.
  void decodeBand(std::uint8_t* to, std::int32_t lines) {
    if (damaged_) {
      if (to != nullptr) {
        std::memset(to, 0, static_cast<std::size_t>(lines) * decodedBytes_);
      } else {
        std::fill(held_.begin(), held_.end(), 0u);
      }
      return;
    }
    refill();
    if (damaged_) {
      decodeBand(to, lines);  // white: the code read short
      return;
    }
    std::size_t used = 0;
    const std::uint8_t* in = window_.data() + start_;
    const std::size_t bytes = end_ - start_;
    const MllStatus status =
        to != nullptr ? decoder_.decompressBand(to, lines, in, bytes, used)
                      : decoder_.decompressBandHeld(held_.data(), lines, in, bytes, used);
    start_ += used;
    if (status != MllStatus::kOk) {
      damaged_ = true;
      damage_ = status;
      damageAt_ = read_ - static_cast<std::int64_t>(end_ - start_);
      damageLine_ = next_;
      const std::string text =
          MakeMessage("Damaged mll data [bitmap=%d, damage=%s]", bitmapId_, MllStatusText(status));
      RaiseFatal(BMM_ORIGIN, text);
      // A stream cut inside the code stops the decoder where the code it holds ends.
      const bool cut = status == MllStatus::kTruncated && count_ < stated_;
      verdict_.find(cut ? Finding::kTruncated : Finding::kDamage, text, kHeaderSize + damageAt_,
                    damageLine_);
    }
  }

  std::shared_ptr<IBitmapStream> stream_;
  const ReadChecks checks_;
  const std::int32_t stated_;  // the record's compressed size
  const std::int32_t bitmapId_;
  const std::int32_t width_;
  const std::int32_t height_;
  const std::int32_t lineBytes_;
  const std::size_t decodedBytes_;  // bytes of the decoded words of a scanline
  VerdictKeeper verdict_;
  std::uint32_t crc_ = kCrcStart;  // over the code read so far, where the checks ask for it
  bool readShort_ = false;         // a read delivered less than the stream holds
  bool damaged_ = false;
  MllStatus damage_ = MllStatus::kOk;
  std::int64_t damageAt_ = 0;    // code bytes before the damaged band's stop
  std::int32_t damageLine_ = 0;  // the damaged band's first line
  const std::int64_t count_;     // bytes of the code stream
  std::int64_t read_ = 0;        // of them read into the window
  std::vector<std::uint8_t> window_;
  std::size_t margin_ = 0;  // the most one band can take
  std::size_t start_ = 0;   // window bytes not yet decoded: start_ to end_
  std::size_t end_ = 0;
  MllBandDecompressor decoder_;
  std::vector<std::uint32_t> held_;       // a band decoded for delivery a few lines at a time
  std::vector<std::uint8_t> shortLines_;  // a band of fewer lines, decoded as lines
  bool shortBand_ = false;                // the band held is in shortLines_
  std::int32_t bandPos_ = 0;              // its lines delivered
  std::int32_t bandLines_ = 0;
  std::int32_t next_ = 0;  // the next scanline to deliver
  BandReaderLines lines_{height_};
};

}  // namespace

std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const BitmapInfo& info, bool protect) {
  // The pages writeData refuses, refused alike (nothing is written for them): the report and
  // no writer.
  if (!FitsInt32(mll_stream::BufferSize(info.getPixelWidth(), info.getPixelHeight()))) {
    BMM_FATAL("Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
              info.getPixelHeight());
    return nullptr;
  }
  const mll_stream::CompressionBuffer size = mll_stream::CompressionBufferFor(info);
  if (!mll_stream::MayAllocate(size.bytes)) {
    BMM_FATAL("allocation of mll compression buffer failed [size=%d]", Wrap32(size.reported));
    return nullptr;
  }
  return std::make_unique<MllBandWriter>(std::move(stream), info, protect);
}

std::optional<std::int64_t> MllCodeBytesToRead(std::int32_t streamSize, const BitmapInfo& info) {
  // What readData refuses (it then leaves the caller's buffer alone), refused alike.
  if (!FitsInt32(mll_stream::BufferSize(info.getPixelWidth(), info.getPixelHeight()))) {
    BMM_FATAL("Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
              info.getPixelHeight());
    return std::nullopt;
  }
  // The record's compressed size, taken no further than the stream reaches.
  const std::int32_t n = info.getSizeCompressed();
  const std::int64_t available = Wide(streamSize) - kHeaderSize;
  const std::int64_t count = n <= 0 || available <= 0 ? 0 : std::min<std::int64_t>(n, available);
  if (!mll_stream::MayAllocate(count)) {
    BMM_FATAL("allocation of compressed data buffer failed [size=%d]", n);
    return std::nullopt;
  }
  return count;
}

std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                               const BitmapInfo& info, const ReadChecks& checks) {
  const std::optional<std::int64_t> count = MllCodeBytesToRead(stream->getSize(), info);
  if (!count) return nullptr;
  return std::make_unique<MllBandReader>(std::move(stream), info, *count, checks);
}

}  // namespace kiv::ctlrsvc::bmm
