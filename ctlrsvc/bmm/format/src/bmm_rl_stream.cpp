/*
 * Moves run-length code between a page and the part of a bitmap stream behind its fixed-size
 * header. On the way out, CodeWriter codes the page chunk by chunk past the space of the header,
 * and its finish writes the header last, once the code's length and checksum are known. On the way
 * in, CodeReader draws the code through one bounded buffer, refilled as the decoder uses it up,
 * and can fold the checksum in the same pass. The DecodeHistory or the page itself supplies the
 * earlier output that the decoder looks back on.
 */
#include "bmm_rl_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_format_common.h"

namespace kiv::ctlrsvc::bmm {
namespace {

// The traces and report of the checksum's comparison; named as readData has always named it.
void CheckChecksum(std::uint32_t newChecksum, std::uint32_t storedChecksum, std::int32_t bitmapId) {
  // Zero is tested first, so a stored zero counts as no checksum even when the computed one is
  // zero too.
  if (storedChecksum == 0) {
    BMM_TRACE(kTraceCheck, "No checksum in bitmap data [bitmap=%d, checksum=%ld]", bitmapId,
              AsLong(newChecksum));
  } else if (storedChecksum == newChecksum) {
    BMM_TRACE(kTraceCheck, "Checksum is correct [bitmap=%d, checksum=%ld]", bitmapId,
              AsLong(newChecksum));
  } else {
    BMM_FATAL_DIRECT("Checksum differs [bitmap=%d, checksum=%ld, expected=%ld]", bitmapId,
                     AsLong(newChecksum), AsLong(storedChecksum));
  }
}

}  // namespace
}  // namespace kiv::ctlrsvc::bmm

namespace kiv::ctlrsvc::bmm::rl_stream {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// Takes the code's length from the record, so setSizeCompressed must come first. The size field
// counts the header as well as the code, and every type but BwRl32 is given the 64-bit alignment.
bool WriteHeader(const Origin& origin, IBitmapStream& stream, const BitmapInfo& info,
                 std::uint32_t checksum) {
  std::uint8_t bytes[kHeaderSize];
  std::memcpy(bytes, kMagic, sizeof kMagic);
  StoreBeI32(bytes + kOffStreamSize, Wrap32(Wide(info.getSizeCompressed()) + kHeaderSize));
  StoreBeI32(bytes + kOffWidth, info.getPixelWidth());
  StoreBeI32(bytes + kOffHeight, info.getPixelHeight());
  StoreBeI32(bytes + kOffAlign, info.getType() == BitmapType::BwRl32 ? kAlign32 : kAlign64);
  StoreBe32(bytes + kOffChecksum, checksum);
  return WriteAt(origin, stream, 0, bytes, kHeaderSize);
}

void WriteHeader(IBitmapStream& stream, const BitmapInfo& info, std::uint32_t checksum) {
  WriteHeader(BMM_ORIGIN, stream, info, checksum);
}

// The number of whole code words to read: the stated size, limited to what the stream holds behind
// its header. With 10 bytes stated and 6 there, the size is reported as incorrect and the result
// is 1 word. A negative size, or a stream shorter than the header, gives 0.
std::int32_t DataWords(const Origin& origin, IBitmapStream& stream, const BitmapInfo& info) {
  const std::int32_t declared = info.getSizeCompressed();
  if (declared % 4 != 0)
    BMM_FATAL_AT(origin, "Incorrect size of compressed data [size=%d]", declared);
  const std::int64_t available = std::max<std::int64_t>(0, Wide(stream.getSize()) - kHeaderSize);
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(declared, 0), available) / 4);
}

std::uint32_t ReadStoredChecksum(IBitmapStream& stream) {
  std::uint8_t bytes[kHeaderSize];
  ReadAt(stream, 0, bytes, kHeaderSize);
  return LoadBe32(bytes + kOffChecksum);
}

void CheckStoredChecksum(IBitmapStream& stream, std::uint32_t checksum, std::int32_t bitmapId) {
  CheckChecksum(checksum, ReadStoredChecksum(stream), bitmapId);
}

// The bmm:: qualifier picks the function in the unnamed namespace above; without it this one would
// call itself.
void CheckChecksum(std::uint32_t newChecksum, std::uint32_t storedChecksum, std::int32_t bitmapId) {
  bmm::CheckChecksum(newChecksum, storedChecksum, bitmapId);
}

// Rows are cut to those the record's size has room for. A width of 64 is 2 words, or 8 bytes, a
// row; with a height of 10 and a size of 50, 80 bytes do not fit, so rows becomes 6 and words 12.
// Pixels past the last full 32 are not counted, and a size of zero or less leaves no rows.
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

// An overrun is expected where CodePageOf has cut the rows, since the code then describes more
// rows than are decoded; CheckBufferRows has the report for that case.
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

// Can be called again as the window's end advances: it codes as many chunks as the coder is ready
// for and leaves the rest to a later call. After a failure further calls do nothing, and finish
// writes no header.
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
    // totalWords already includes this chunk, so its own words are taken off to find where it
    // starts. If chunks of 1000 and 500 words are coded, the second sees 1500 and goes 4000 bytes
    // behind the header.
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
  // Tested with the header added, so the sum WriteHeader stores cannot wrap.
  const bool fits = FitsInt32(compressed + kHeaderSize);
  if (!fits)
    BMM_FATAL_AT(origin, "Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
                 info.getPixelHeight());
  // Must precede WriteHeader, which reads the size back from the record. A page too large is
  // recorded with size 0.
  info.setSizeCompressed(fits ? static_cast<std::int32_t>(compressed) : 0);
  WriteHeader(origin, stream_, info, s.checksum);
}

DecodeHistory::DecodeHistory(std::int32_t pixelWidth)
    : bytes_(static_cast<std::size_t>(4 * RlHistoryWords(pixelWidth))) {}

// Points at the oldest word kept, so that the newest always ends at the buffer's end. With 160
// bytes of history and 10 words produced, the result is 120 bytes in. The buffer is allocated by
// the first call, so this has to run before keep, as decodeWith does.
const std::uint8_t* DecodeHistory::at(std::int64_t produced) {
  if (history_.empty()) history_.resize(bytes_);
  // The history ends at the buffer's end; the page may not have produced all of it yet.
  const std::size_t kept = std::min(history_.size(), 4 * static_cast<std::size_t>(produced));
  return history_.data() + history_.size() - kept;
}

// Slides the window on by what was just decoded. With 160 bytes of history and 100 new ones, the
// last 60 old bytes move to the front and the new ones follow; output as long as the history or
// longer replaces it all.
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

StreamRead StreamSource::readAt(std::int32_t offset, void* buffer, std::int32_t count) {
  return ReadQuietly(stream_, offset, buffer, count);
}

// source_ points at own_ inside this same object, so the reader has to stay where it was built.
CodeReader::CodeReader(const Origin& origin, IBitmapStream& stream, const BitmapInfo& info,
                       bool foldAsRead)
    : origin_(origin), own_(std::in_place, stream), source_(&*own_), fold_(foldAsRead) {
  codeWords_ = DataWords(origin, stream, info);
  end_ = codeWords_;
  allocate(origin, info.getSizeCompressed());
}

CodeReader::CodeReader(const Origin& origin, IBitmapStream& stream, std::int32_t words,
                       std::int32_t statedBytes)
    : origin_(origin),
      own_(std::in_place, stream),
      source_(&*own_),
      codeWords_(std::max(words, 0)),
      end_(codeWords_) {
  allocate(origin, statedBytes);
}

// Reads only the words from `from` to `to`, both clamped to the code; a `to` below `from` gives an
// empty range. codeWords_ keeps the full length, which lets decodeWith tell the end of the range
// from the end of the code. The source is borrowed and must outlive the reader.
CodeReader::CodeReader(const Origin& origin, CodeSource& source, std::int32_t codeWords,
                       std::int64_t from, std::int64_t to, std::int32_t statedBytes)
    : origin_(origin),
      source_(&source),
      codeWords_(std::max(codeWords, 0)),
      first_(std::clamp<std::int64_t>(from, 0, codeWords_)),
      end_(std::clamp<std::int64_t>(to, first_, codeWords_)),
      read_(first_) {
  allocate(origin, statedBytes);
}

// Code of up to kRlReadPieceWords gets a buffer that holds it whole; longer code gets one piece
// plus the decoder's lookahead. statedBytes serves only the message.
void CodeReader::allocate(const Origin& origin, std::int32_t statedBytes) {
  // A stream may say more than it delivers, so the buffer is a piece, not the stated size.
  const std::int64_t words = end_ - first_;
  const std::int32_t buffer = words <= kRlReadPieceWords ? static_cast<std::int32_t>(words)
                                                         : kRlReadPieceWords + kRlDecodeLookahead;
  buffer_ = AllocateWorkBuffer(4 * std::int64_t{buffer} + 4);
  if (!buffer_) {
    BMM_FATAL_AT(origin, "Failed to allocate compressed buffer [size=%d]", statedBytes);
    return;
  }
  bufferWords_ = buffer;
}

// Reads the whole range through the front of the decode buffer without moving read_, so it must
// not run while words read for the decoder are still waiting there.
std::uint32_t CodeReader::checksumAll() {
  std::uint32_t checksum = 0;
  for (std::int64_t done = first_; done < end_;) {
    const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(end_ - done, bufferWords_));
    readAt(static_cast<std::int32_t>(kHeaderSize + 4 * done), buffer_.get(), 4 * piece);
    checksum = RlFoldChecksum(checksum, buffer_.get(), piece);
    done += piece;
  }
  return checksum;
}

// The loop shared by both decode methods. historyAt supplies the earlier output before each
// decoder call and kept receives the new output after it. Progress is measured by the decoder's
// own count, and the request is first cut to what its page still lacks.
template <class HistoryAt, class Kept>
void CodeReader::decodeWith(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
                            HistoryAt historyAt, Kept kept) {
  words = std::min(words, decoder.words() - decoder.produced());
  const std::int64_t start = decoder.produced();
  for (std::int64_t done = 0; done < words; done = decoder.produced() - start) {
    // Nothing held (a reader's first call): the code is read before the decoder looks at it. A
    // decoder that goes on from a checkpoint may stand inside a literal block, and a block
    // whose words are not there is a cut stream to it.
    if (start_ == held_ && read_ < end_) refill();
    // Tells the decoder that no code follows. For a range that stops short of the code's end it
    // stays false, even with everything read, so the decoder does not take the range's end for the
    // end of the code.
    const bool last = read_ == end_ && end_ == codeWords_;
    std::uint8_t* const to = out + 4 * done;
    const std::int64_t before = decoder.produced();
    const std::int32_t used =
        decoder.decode(buffer_.get() + 4 * std::size_t(start_), held_ - start_, last, to,
                       words - done, historyAt(before, to));
    start_ += used;
    kept(to, decoder.produced() - before);
    if (decoder.produced() - start >= words || last) continue;
    // A run of the code that ends before the code does: the decoder waits for words that are
    // not to be read.
    if (read_ == end_ && decoder.produced() == before && used == 0) return;
    refill();
  }
}

void CodeReader::decode(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
                        DecodeHistory* history) {
  decodeWith(
      decoder, out, words,
      [history](std::int64_t produced, const std::uint8_t*) -> const std::uint8_t* {
        return history == nullptr ? nullptr : history->at(produced);
      },
      [history](const std::uint8_t* to, std::int64_t delivered) {
        if (history != nullptr) history->keep(to, delivered);
      });
}

// For output that lies directly behind what was decoded before: the history is read in place, so
// nothing is copied. The words before `out` must still be intact, up to historyWords or as many as
// were produced, whichever is less.
void CodeReader::decodeAfterHistory(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
                                    std::int64_t historyWords) {
  decodeWith(
      decoder, out, words,
      [historyWords](std::int64_t produced, const std::uint8_t* to) {
        return to - 4 * std::min(produced, historyWords);
      },
      [](const std::uint8_t*, std::int64_t) {});
}

// The decoder can finish before the code does; reading on to the end makes the folded checksum
// cover the whole range.
void CodeReader::foldRest() {
  while (read_ < end_) {
    held_ = start_ = 0;  // the page is decoded: nothing read is kept
    refill();
  }
}

// With a buffer of 100 words of which 90 are used, the last 10 move to the front and up to 90 are
// read behind them. Each word is folded once, as it arrives, so the moved ones are not counted
// again.
void CodeReader::refill() {
  // The code words not yet used move to the front, and more are read behind them.
  const std::int32_t held = held_ - start_;
  std::memmove(buffer_.get(), buffer_.get() + 4 * std::size_t(start_), 4 * std::size_t(held));
  start_ = 0;
  const auto piece =
      static_cast<std::int32_t>(std::min<std::int64_t>(bufferWords_ - held, end_ - read_));
  std::uint8_t* const to = buffer_.get() + 4 * std::size_t(held);
  readAt(static_cast<std::int32_t>(kHeaderSize + 4 * read_), to, 4 * piece);
  if (fold_) checksum_ = RlFoldChecksum(checksum_, to, piece);
  read_ += piece;
  held_ = held + piece;
}

void CodeReader::readAt(std::int32_t offset, std::uint8_t* to, std::int32_t count) {
  // Bytes the stream does not deliver count as zero; after the first shortfall nothing more is
  // read: the words behind it are not the stream's code either way.
  if (count > 0) std::memset(to, 0, static_cast<std::size_t>(count));
  if (streamFailed()) return;
  const StreamRead r = source_->readAt(offset, to, count);
  if (r.complete()) return;
  shortRead_ = r;
  // Counts whole words from the start of the code, not of this read: 10 bytes delivered at 400
  // bytes behind the header make 410 / 4 = 102.
  deliveredWords_ = (Wide(offset) - kHeaderSize + std::max(r.read, 0)) / 4;
}

}  // namespace kiv::ctlrsvc::bmm::rl_stream
