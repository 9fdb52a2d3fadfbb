#include "bmm_rl_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_format_bw_rl.h"
#include "bmm_format_common.h"

namespace kiv::ctlrsvc::bmm::rl_stream {

using kiv::iface::bmmi::BitmapInfo;

CodePage CodePageOf(const BitmapInfo& info) {
  const std::int32_t w = info.getPixelWidth() / 32;
  std::int32_t rows = info.getPixelHeight();
  if (w > 0 && rows > 0 && Wide(w) * 4 * rows > info.getSize())
    rows = info.getSize() <= 0 ? 0 : static_cast<std::int32_t>(info.getSize() / (Wide(w) * 4));
  const std::int64_t words = w > 0 && rows > 0 ? Wide(w) * rows : 0;
  return CodePage{w, rows, std::min<std::int64_t>(words, INT32_MAX)};
}

void CheckBufferRows(const Origin& origin, const BitmapInfo& info, const CodePage& page) {
  if (page.rows < info.getPixelHeight())
    BMM_FATAL_AT(origin, "Bitmap buffer too small [size=%d, width=%d, height=%d]", info.getSize(),
                 info.getPixelWidth(), info.getPixelHeight());
}

void CheckDecoded(const Origin& origin, const BitmapInfo& info, const CodePage& page,
                  RlStatus status) {
  if (status == RlStatus::kOk) return;
  if (status == RlStatus::kOverrun && page.rows < info.getPixelHeight()) return;
  BMM_FATAL_AT(origin, "Damaged rl data [bitmap=%d, damage=%s]", info.getBitmapId(),
               RlStatusText(status));
}

CodeWriter::CodeWriter(const Origin& origin, IBitmapStream& stream, const CodePage& page,
                       bool protect)
    : origin_(origin), stream_(stream), coder_(page.wordsPerRow, page.rows, protect) {}

void CodeWriter::code(const RlWindow& window) {
  while (!failed_ && coder_.ready(window.end)) {
    if (!chunk_) {
      // Obtained without throwing: memory that cannot be had ends the page, nothing written.
      chunk_ = AllocateWorkBuffer(4 * std::int64_t{kRlChunkWords});
      if (!chunk_) {
        failed_ = true;
        BMM_FATAL_AT(origin_, "Failed to allocate compression buffer [size=%d]", 4 * kRlChunkWords);
        return;
      }
    }
    const std::int32_t words = coder_.codeChunk(window, chunk_.get());
    const std::int64_t at = kHeaderSize + 4 * (Wide(coder_.state().totalWords) - words);
    if (!WriteAt(origin_, stream_, static_cast<std::int32_t>(at), chunk_.get(), 4 * words)) {
      failed_ = true;
      return;
    }
  }
}

void CodeWriter::finish(const Origin& origin, BitmapInfo& info) {
  if (failed_) return;
  const RlCompressor::State& s = coder_.state();
  if (s.fold)
    BMM_TRACE_AT(kTraceCheck, origin, "Bitmap checksum computed [checksum=%lu]",
                 AsULong(s.checksum));
  if (s.totalWords % 2 != 0)
    BMM_FATAL_AT(origin, "Compressed output is not 64-bit aligned [dwords=%ld]",
                 AsLong(s.totalWords));
  chunk_ = {};
  const std::int64_t compressed = Wide(s.totalWords) * 4;
  const bool fits = FitsInt32(compressed + kHeaderSize);
  if (!fits)
    BMM_FATAL_AT(origin, "Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
                 info.getPixelHeight());
  info.setSizeCompressed(fits ? static_cast<std::int32_t>(compressed) : 0);
  WriteHeader(origin, stream_, info, s.checksum);
}

DecodeHistory::DecodeHistory(std::int32_t pixelWidth)
    : bytes_(static_cast<std::size_t>(4 * RlHistoryWords(pixelWidth))) {}

const std::uint8_t* DecodeHistory::at(std::int64_t produced) {
  if (history_.empty()) history_.resize(bytes_);
  // The history ends at the buffer's end; the page may not have produced all of it yet.
  const std::size_t kept = std::min(history_.size(), 4 * static_cast<std::size_t>(produced));
  return history_.data() + history_.size() - kept;
}

void DecodeHistory::keep(const std::uint8_t* out, std::int64_t words) {
  const auto size = static_cast<std::int64_t>(history_.size());
  const std::int64_t bytes = 4 * words;
  if (bytes >= size) {
    std::memcpy(history_.data(), out + bytes - size, static_cast<std::size_t>(size));
  } else if (bytes > 0) {
    std::memmove(history_.data(), history_.data() + bytes, static_cast<std::size_t>(size - bytes));
    std::memcpy(history_.data() + size - bytes, out, static_cast<std::size_t>(bytes));
  }
}

CodeReader::CodeReader(const Origin& origin, IBitmapStream& stream, const BitmapInfo& info,
                       bool foldAsRead)
    : origin_(origin), stream_(stream), fold_(foldAsRead) {
  words_ = DataWords(origin, stream_, info);
  allocate(origin, info.getSizeCompressed());
}

CodeReader::CodeReader(const Origin& origin, IBitmapStream& stream, std::int32_t words,
                       std::int32_t statedBytes)
    : origin_(origin), stream_(stream), fold_(false), words_(std::max(words, 0)) {
  allocate(origin, statedBytes);
}

void CodeReader::allocate(const Origin& origin, std::int32_t statedBytes) {
  // A stream may say more than it delivers, so the buffer is a piece, not the stated size.
  const std::int32_t buffer =
      words_ <= kRlReadPieceWords ? words_ : kRlReadPieceWords + kRlDecodeLookahead;
  buffer_ = AllocateWorkBuffer(4 * std::int64_t{buffer} + 4);
  if (!buffer_) {
    BMM_FATAL_AT(origin, "Failed to allocate compressed buffer [size=%d]", statedBytes);
    return;
  }
  bufferWords_ = buffer;
}

std::uint32_t CodeReader::checksumAll() {
  std::uint32_t checksum = 0;
  for (std::int32_t done = 0; done < words_;) {
    const std::int32_t piece = std::min(words_ - done, bufferWords_);
    readAt(kHeaderSize + 4 * done, buffer_.get(), 4 * piece);
    checksum = RlFoldChecksum(checksum, buffer_.get(), piece);
    done += piece;
  }
  return checksum;
}

void CodeReader::decode(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
                        DecodeHistory* history) {
  words = std::min(words, decoder.words() - decoder.produced());
  const std::int64_t start = decoder.produced();
  for (std::int64_t done = 0; done < words; done = decoder.produced() - start) {
    const bool last = read_ == words_;
    std::uint8_t* const to = out + 4 * done;
    const std::int32_t used = decoder.decode(
        buffer_.get() + 4 * std::size_t(start_), held_ - start_, last, to, words - done,
        history == nullptr ? nullptr : history->at(decoder.produced()));
    start_ += used;
    if (history != nullptr) history->keep(to, decoder.produced() - start - done);
    if (decoder.produced() - start < words && !last) refill();
  }
}

void CodeReader::foldRest() {
  while (read_ < words_) {
    held_ = start_ = 0;  // the page is decoded: nothing read is kept
    refill();
  }
}

void CodeReader::refill() {
  // The code words not yet used move to the front, and more are read behind them.
  const std::int32_t held = held_ - start_;
  std::memmove(buffer_.get(), buffer_.get() + 4 * std::size_t(start_), 4 * std::size_t(held));
  start_ = 0;
  const std::int32_t piece = std::min(bufferWords_ - held, words_ - read_);
  std::uint8_t* const to = buffer_.get() + 4 * std::size_t(held);
  readAt(kHeaderSize + 4 * read_, to, 4 * piece);
  if (fold_) checksum_ = RlFoldChecksum(checksum_, to, piece);
  read_ += piece;
  held_ = held + piece;
}

void CodeReader::readAt(std::int32_t offset, std::uint8_t* to, std::int32_t count) {
  // Bytes the stream does not deliver count as zero; after the first shortfall nothing more is
  // read: the words behind it are not the stream's code either way.
  if (count > 0) std::memset(to, 0, static_cast<std::size_t>(count));
  if (streamFailed()) return;
  const StreamRead r = ReadQuietly(stream_, offset, to, count);
  if (r.complete()) return;
  shortRead_ = r;
  deliveredWords_ = (Wide(offset) - kHeaderSize + std::max(r.read, 0)) / 4;
}

}  // namespace kiv::ctlrsvc::bmm::rl_stream
