// The code stream of a run-length page and its header, written and read the one way that
// writeData/readData, the band writer and reader and the band index share: the header's layout
// and its helpers, the chunk loop with its checksum, the one reader of code words (through a
// read-at seam that a caller's stream or a shared one feeds), and the reports of all of them.
// Each report comes from the origin its caller names, so it names the operation it belongs to.
#ifndef BMM_SRC_BMM_RL_STREAM_H_
#define BMM_SRC_BMM_RL_STREAM_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"
#include "bmm_format_common.h"
#include "bmm_rl_codec.h"
#include "bmm_work_buffer.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm::rl_stream {

// Header: the magic "MKRO", then five big-endian 32-bit fields; the code words follow at offset
// 24.
inline constexpr std::int32_t kHeaderSize = 24;
inline constexpr char kMagic[4] = {'M', 'K', 'R', 'O'};
inline constexpr std::int32_t kOffStreamSize = 4;
inline constexpr std::int32_t kOffWidth = 8;
inline constexpr std::int32_t kOffHeight = 12;
inline constexpr std::int32_t kOffAlign = 16;
inline constexpr std::int32_t kOffChecksum = 20;
inline constexpr std::int32_t kAlign32 = 32;
inline constexpr std::int32_t kAlign64 = 64;

// Builds the 24-byte header from the record (its compressed size, width, height and type) and
// `checksum`, and writes it at offset 0. False after a short write, a fatal report from
// `origin`.
bool WriteHeader(const Origin& origin, IBitmapStream& stream,
                 const kiv::iface::bmmi::BitmapInfo& info, std::uint32_t checksum);
// The same, reporting a short write from here: for callers without an origin of their own.
void WriteHeader(IBitmapStream& stream, const kiv::iface::bmmi::BitmapInfo& info,
                 std::uint32_t checksum);

// The words of compressed data a read takes for the record: its compressed size in whole words,
// no more than the stream says it holds behind the header. A size that is not whole words is
// the fatal report "Incorrect size of compressed data" from `origin`.
std::int32_t DataWords(const Origin& origin, IBitmapStream& stream,
                       const kiv::iface::bmmi::BitmapInfo& info);

// The checksum the header stores; 0 (none stored) where the stream ends before it.
std::uint32_t ReadStoredChecksum(IBitmapStream& stream);

// Compares `newChecksum`, computed over the code, with `storedChecksum` (0: none stored), with
// readData's traces and report.
void CheckChecksum(std::uint32_t newChecksum, std::uint32_t storedChecksum, std::int32_t bitmapId);

// Compares `checksum`, computed over the compressed data, with the one the header stores, with
// readData's traces and report.
void CheckStoredChecksum(IBitmapStream& stream, std::uint32_t checksum, std::int32_t bitmapId);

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

// Where a code reader takes its bytes: the one read-at seam of the run-length readers, fed by
// a caller's stream (StreamSource) or by any stream several readers share (the band index's).
class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // Reads `count` bytes from stream offset `offset` into `buffer` and says what it moved
  // (ReadQuietly); bytes not delivered stay as they were. Raises no report.
  virtual StreamRead readAt(std::int32_t offset, void* buffer, std::int32_t count) = 0;
};

// A caller's stream as a CodeSource: a seek and a read each time (ReadQuietly).
class StreamSource final : public CodeSource {
 public:
  explicit StreamSource(IBitmapStream& stream) : stream_(stream) {}
  StreamRead readAt(std::int32_t offset, void* buffer, std::int32_t count) override;

 private:
  IBitmapStream& stream_;
};

// Reads code words piece by piece through one buffer of kRlReadPieceWords words and the
// decoder's lookahead, never allocated from a size the stream states, and hands them to a
// decoder: the record's code words (its compressed size in whole words, no more than the stream
// holds behind its header) from the first, or any run of them from a word a decoder stands at.
class CodeReader {
 public:
  // The page's code from its first word, from the caller's stream. A compressed size that is
  // not whole words, or a buffer that cannot be had, is a fatal report from `origin`; then
  // allocated() is false and the reader reads nothing.
  CodeReader(const Origin& origin, IBitmapStream& stream, const kiv::iface::bmmi::BitmapInfo& info,
             bool foldAsRead);
  // A reader of `words` code words (0 or more) for checksumAll alone; `statedBytes` is the size
  // an allocation failure reports.
  CodeReader(const Origin& origin, IBitmapStream& stream, std::int32_t words,
             std::int32_t statedBytes);
  // The code words [from, to) of a code of `codeWords` words, through `source` (which outlives
  // the reader): for a decoder that goes on from a word it stood at (RlDecoder::From), such as
  // a band index's checkpoint (its first piece is read before the decoder is called, so one that
  // stood inside a literal block finds the block's words); the decoder takes the last of them as
  // the code's end only where `to` is `codeWords`. `statedBytes` is the size an allocation
  // failure reports.
  CodeReader(const Origin& origin, CodeSource& source, std::int32_t codeWords, std::int64_t from,
             std::int64_t to, std::int32_t statedBytes);
  CodeReader(const CodeReader&) = delete;
  CodeReader& operator=(const CodeReader&) = delete;

  bool allocated() const { return buffer_ != nullptr; }
  // The code words of the stream: its compressed size, as far as the stream holds it.
  std::int32_t words() const { return codeWords_; }

  // Reads every code word from the first, folding them into a checksum, and returns it; the
  // reader is then back at the start.
  std::uint32_t checksumAll();
  // Decodes the next `words` words of the page (no more than it has left) into `out`, reading
  // pieces as the decoder asks; `history` nullptr when `out` directly follows every word decoded
  // so far. Folds each piece read into checksum() when the reader was made `foldAsRead`. Stops
  // early where the code it reads gives out.
  void decode(RlDecoder& decoder, std::uint8_t* out, std::int64_t words, DecodeHistory* history);
  // The same where the min(produced, `historyWords`) words before `out` in memory are the last
  // words of the page decoded (a buffer that holds a checkpoint's history before the band).
  void decodeAfterHistory(RlDecoder& decoder, std::uint8_t* out, std::int64_t words,
                          std::int64_t historyWords);
  // Reads and folds the code words the decoder left unread.
  void foldRest();
  std::uint32_t checksum() const { return checksum_; }
  // A read of the stream delivered fewer bytes than the stream holds: what the reader handed on
  // since (zeros) is not the stream's code. The reader reads ahead of what the decoder needs,
  // so whether that mattered is the caller's to decide (a decode that failed, a checksum over
  // the words); ReportStreamFailure then raises the one fatal report from the reader's origin.
  bool streamFailed() const { return !shortRead_.complete(); }
  void reportStreamFailure() const { ReportShortRead(origin_, shortRead_); }
  const StreamRead& shortRead() const { return shortRead_; }
  // The decoder has taken a code word the stream did not deliver: what it decoded from there on
  // is not the page.
  bool usedUndelivered() const {
    return streamFailed() && read_ - (held_ - start_) > deliveredWords_;
  }

 private:
  void allocate(const Origin& origin, std::int32_t statedBytes);
  void refill();
  // Reads through the source, zeros where it delivers nothing; after the first shortfall
  // nothing more is read.
  void readAt(std::int32_t offset, std::uint8_t* to, std::int32_t count);
  // The one loop of code pieces: `historyAt(produced, to)` gives the history the decoder takes
  // for output at `to`, `kept(to, words)` is told of the words each step delivered there.
  template <class HistoryAt, class Kept>
  void decodeWith(RlDecoder& decoder, std::uint8_t* out, std::int64_t words, HistoryAt historyAt,
                  Kept kept);

  Origin origin_;
  std::optional<StreamSource> own_;  // the caller's stream, where the reader was made from one
  CodeSource* source_;               // own_ or the source given
  bool fold_ = false;
  std::int32_t codeWords_ = 0;  // code words of the stream
  std::int64_t first_ = 0;      // the first code word read
  std::int64_t end_ = 0;        // the end of the code words read
  std::int64_t read_ = 0;       // code words read into the buffer, up to end_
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
