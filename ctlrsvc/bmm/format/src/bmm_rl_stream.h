// The code stream of a run-length page behind its header, written and read the one way that
// writeData/readData and the band writer and reader share: the chunk loop with its checksum,
// the pieces of code words a reader holds, and the reports of both. Each report comes from the
// origin its caller names, so it names the operation it belongs to.
#ifndef BMM_SRC_BMM_RL_STREAM_H_
#define BMM_SRC_BMM_RL_STREAM_H_

#include <cstdint>
#include <vector>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"
#include "bmm_format_common.h"
#include "bmm_rl_codec.h"
#include "bmm_work_buffer.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm::rl_stream {

// The code's view of the page: width / 32 words per row, and the rows a buffer of the record's
// size holds (all of them for a record that prepareInfo or readInfo filled); its words are the
// first 4 x words bytes of the flat page.
struct CodePage {
  std::int32_t wordsPerRow;
  std::int32_t rows;
  std::int64_t words;
};
CodePage CodePageOf(const kiv::iface::bmmi::BitmapInfo& info);

// The fatal report "Bitmap buffer too small" from `origin` when the record's size holds fewer
// rows than its height: the rows behind it are not coded (writing) or not delivered (reading).
void CheckBufferRows(const Origin& origin, const kiv::iface::bmmi::BitmapInfo& info,
                     const CodePage& page);

// The fatal report "Damaged rl data" from `origin` when the decoder of the page stopped at
// damage. A buffer too small for the page (see CheckBufferRows) holds fewer rows than the stream
// codes, so a run past its end is no damage of the data.
void CheckDecoded(const Origin& origin, const kiv::iface::bmmi::BitmapInfo& info,
                  const CodePage& page, RlStatus status);

// Writes the page's code stream at offset 24 on, chunk by chunk as the compressor makes them,
// and the header last.
class CodeWriter {
 public:
  // `protect`: the switch, asked once by the caller for the whole page. A chunk buffer that
  // cannot be had is a fatal report from `origin`; the writer then writes nothing more, not
  // even the header.
  CodeWriter(const Origin& origin, IBitmapStream& stream, const CodePage& page, bool protect);

  // The most words of the page a writer that does not hold it whole keeps in view.
  std::int64_t windowWords() const { return coder_.windowWords(); }
  // The first word of the page a later chunk reads, and the end of the words the next one reads
  // (the page's end once every chunk is coded).
  std::int32_t keepFrom() const { return coder_.keepFrom(); }
  std::int64_t readEnd() const { return coder_.readEnd(); }
  // The chunk buffer could not be had, or the stream stored fewer bytes than a chunk (a fatal
  // report from the writer's origin): nothing more is coded or written.
  bool failed() const { return failed_; }
  // Codes and writes out every chunk that the page's words [window.first, window.end) hold all
  // the input of (every chunk left, when the window reaches the page's end).
  void code(const RlWindow& window);
  // After the last chunk: the checksum's trace, the even-length guard, the record's compressed
  // size and the header with the checksum, reports from `origin`. `info` is the page's record.
  void finish(const Origin& origin, kiv::iface::bmmi::BitmapInfo& info);

 private:
  Origin origin_;
  IBitmapStream& stream_;
  RlCompressor coder_;
  WorkBuffer chunk_;     // kRlChunkWords words, obtained with the first chunk
  bool failed_ = false;  // the chunk buffer could not be had, or a chunk was not stored
};

// The output history of a decoder that delivers the page into the caller's separate buffers:
// the last RlHistoryWords words delivered, oldest first.
class DecodeHistory {
 public:
  explicit DecodeHistory(std::int32_t pixelWidth);
  // The history as the decoder takes it, once `produced` words of the page are out.
  const std::uint8_t* at(std::int64_t produced);
  // Keeps the `words` words just delivered at `out`.
  void keep(const std::uint8_t* out, std::int64_t words);

 private:
  std::size_t bytes_;
  std::vector<std::uint8_t> history_;  // obtained with the first words: a row of them, at most
};

// Reads the record's code words (its compressed size in whole words, no more than the stream
// holds behind its header) piece by piece through one buffer of kRlReadPieceWords words and the
// decoder's lookahead, never allocated from a size the stream states, and hands them to a
// decoder.
class CodeReader {
 public:
  // A compressed size that is not whole words, or a buffer that cannot be had, is a fatal
  // report from `origin`; then allocated() is false and the reader reads nothing.
  CodeReader(const Origin& origin, IBitmapStream& stream, const kiv::iface::bmmi::BitmapInfo& info,
             bool foldAsRead);
  // A reader of `words` code words (0 or more) for checksumAll alone; `statedBytes` is the size
  // an allocation failure reports.
  CodeReader(const Origin& origin, IBitmapStream& stream, std::int32_t words,
             std::int32_t statedBytes);
  bool allocated() const { return buffer_ != nullptr; }
  // The code words of the stream: its compressed size, as far as the stream holds it.
  std::int32_t words() const { return words_; }

  // Reads every code word from the first, folding them into a checksum, and returns it; the
  // reader is then back at the start.
  std::uint32_t checksumAll();
  // Decodes the next `words` words of the page (no more than it has left) into `out`, reading
  // pieces as the decoder asks; `history` nullptr when `out` directly follows every word decoded
  // so far. Folds each piece read into checksum() when the reader was made `foldAsRead`.
  void decode(RlDecoder& decoder, std::uint8_t* out, std::int64_t words, DecodeHistory* history);
  // Reads and folds the code words the decoder left unread.
  void foldRest();
  std::uint32_t checksum() const { return checksum_; }
  // A read of the stream delivered fewer bytes than the stream holds: what the reader handed on
  // since (zeros) is not the stream's code. The reader reads ahead of what the decoder needs,
  // so whether that mattered is the caller's to decide (a decode that failed, a checksum over
  // the words); ReportStreamFailure then raises the one fatal report from the reader's origin.
  bool streamFailed() const { return !shortRead_.complete(); }
  void reportStreamFailure() const { ReportShortRead(origin_, shortRead_); }
  // The decoder has taken a code word the stream did not deliver: what it decoded from there on
  // is not the page.
  bool usedUndelivered() const {
    return streamFailed() && read_ - (held_ - start_) > deliveredWords_;
  }

 private:
  void allocate(const Origin& origin, std::int32_t statedBytes);
  void refill();
  void readAt(std::int32_t offset, std::uint8_t* to, std::int32_t count);

  Origin origin_;
  IBitmapStream& stream_;
  bool fold_;
  std::int32_t words_ = 0;  // code words of the stream
  std::int32_t read_ = 0;   // of them read into the buffer
  WorkBuffer buffer_;
  std::int32_t bufferWords_ = 0;
  std::int32_t start_ = 0;  // buffer words not yet decoded: start_ to held_
  std::int32_t held_ = 0;
  std::uint32_t checksum_ = 0;
  StreamRead shortRead_;             // the first read that delivered less than the stream holds
  std::int64_t deliveredWords_ = 0;  // whole code words before its first undelivered byte
};

}  // namespace kiv::ctlrsvc::bmm::rl_stream

#endif  // BMM_SRC_BMM_RL_STREAM_H_
