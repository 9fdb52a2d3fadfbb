// The band writers and readers of the compressed types, made by IBandWriter::Create and
// IBandReader::Create for the record's type, and the verdict every reader keeps. `info` is the
// caller's record, copied. A maker that cannot serve the record raises a fatal report saying why
// and returns an empty pointer.
//
// BandWriterLines and BandReaderLines keep the count of scanlines every band writer and reader
// needs and raise the same reports for misuse, from the origin the caller names.
#ifndef BMM_SRC_BMM_BAND_INTERNAL_H_
#define BMM_SRC_BMM_BAND_INTERNAL_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_format_common.h"

namespace kiv::ctlrsvc::bmm {

// What a band reader looks at beside decoding.
struct ReadChecks {
  bool checkValue = false;  // a stored CRC or checksum is compared with the code's
  bool codeEnd = false;     // the code must end where the page ends (and the stream with it)
  // A finding of the code's end is a fatal report too; the stream check words it itself.
  bool reportCodeEnd = true;
};
// The checks of the caller's choice: kVerify both, kIgnore neither, kBySwitch as the process's
// protection switch says.
ReadChecks ChecksOf(ReadCheck check);

// A reader's verdict as its findings come: the first is kept, the rest only counted out.
class VerdictKeeper {
 public:
  const ReadVerdict& verdict() const { return verdict_; }
  bool failed() const { return !verdict_.passed(); }
  // Keeps this finding when it is the first. `firstLine` is the first scanline that may be
  // wrong, 0 when the page cannot be trusted from its start.
  void find(Finding finding, std::string text, std::int64_t offset, std::int64_t firstLine) {
    if (failed()) return;
    verdict_.finding = finding;
    verdict_.text = std::move(text);
    verdict_.offset = offset;
    verdict_.firstLine = firstLine;
  }
  // The same, and a fatal report of `text` from `origin` when it is the first: a finding that
  // follows another is most often that one's consequence.
  void report(const Origin& origin, Finding finding, const std::string& text, std::int64_t offset,
              std::int64_t firstLine) {
    if (failed()) return;
    RaiseFatal(origin, text);
    find(finding, text, offset, firstLine);
  }
  // The check values compared, whatever the finding.
  void compared(std::uint32_t stored, std::uint32_t computed) {
    verdict_.stored = stored;
    verdict_.computed = computed;
  }

 private:
  ReadVerdict verdict_;
};

// Reads `count` bytes from `offset` into `buffer`, zeros where the stream delivers nothing. A
// read that delivers fewer bytes than the stream holds is the fatal report "Stream read short"
// from `origin`, and the finding kStream in `verdict` with `firstLine`; false then.
inline bool ReadChecked(const Origin& origin, IBitmapStream& stream, std::int32_t offset,
                        void* buffer, std::int32_t count, VerdictKeeper& verdict,
                        std::int64_t firstLine) {
  if (count > 0) std::memset(buffer, 0, static_cast<std::size_t>(count));
  const StreamRead r = ReadQuietly(stream, offset, buffer, count);
  if (r.complete()) return true;
  const std::string text =
      MakeMessage("Stream read short [offset=%d, asked=%d, read=%d]", r.offset, r.asked, r.read);
  RaiseFatal(origin, text);
  verdict.find(Finding::kStream, text, r.offset, firstLine);
  return false;
}

// `protect`: the stream stores its check value (CRC trailer, checksum); 0 there otherwise.
std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info,
                                               bool protect);
inline std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                                      const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeMllBandWriter(std::move(stream), info, IsCrcEnabled());
}
std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info,
                                               const ReadChecks& checks);
// Checks as the protection switch says: what readData looks at.
inline std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                                      const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeMllBandReader(std::move(stream), info, ChecksOf(ReadCheck::kBySwitch));
}
// The bytes of the MLL code stream a reader of the page reads: the record's compressed size, no
// further than a stream of `streamSize` bytes reaches; nothing after a fatal report for a record
// that readData refuses.
std::optional<std::int64_t> MllCodeBytesToRead(std::int32_t streamSize,
                                               const kiv::iface::bmmi::BitmapInfo& info);

// For BwRl32 and BwRl64 alike; the record's type tells them apart.
std::unique_ptr<IBandWriter> MakeRlBandWriter(std::shared_ptr<IBitmapStream> stream,
                                              const kiv::iface::bmmi::BitmapInfo& info,
                                              bool protect);
std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                              const kiv::iface::bmmi::BitmapInfo& info,
                                              const ReadChecks& checks);
inline std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                                     const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeRlBandReader(std::move(stream), info, ChecksOf(ReadCheck::kBySwitch));
}

// A band reader made with the checks given, the record's type compared with the stream's
// leading bytes; an empty pointer after a fatal report for what it refuses, with the finding in
// `*refusal` (when given). Guarded as IBandReader::Create guards its readers.
std::unique_ptr<IBandReader> MakeCheckedBandReader(std::shared_ptr<IBitmapStream> stream,
                                                   const kiv::iface::bmmi::BitmapInfo& info,
                                                   const ReadChecks& checks, ReadVerdict* refusal,
                                                   const Origin& origin);

// A band reader that passes over scanlines without reading them (the unencoded types, whose
// lines lie at offsets known from the record).
class SkippingBandReader : public IBandReader {
 public:
  // Counts the next `count` scanlines (no more than the page has left) as read.
  virtual void skipLines(std::int32_t count) = 0;
};

// The band writer and reader of the unencoded types (Sun raster bilevel, gray, RGB, YCC, CMYK),
// reports from `origin`. The reader is the one the band index uses to pass over the scanlines
// before a band.
std::unique_ptr<IBandWriter> MakeRawBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info,
                                               bool protect, const Origin& origin);
std::unique_ptr<SkippingBandReader> MakeRawBandReader(std::shared_ptr<IBitmapStream> stream,
                                                      const kiv::iface::bmmi::BitmapInfo& info,
                                                      const Origin& origin);

// Puts `count` YCC scanlines from `first` on, as a band reader of the page `info` describes
// delivers them at `scanlines`, into readData's planar page at `page` (getBufferSize bytes):
// each luminance row, and the chroma rows a scanline carries. `info` is a record the reader
// took.
void PutYccScanlines(const kiv::iface::bmmi::BitmapInfo& info, std::int32_t first,
                     std::int32_t count, const std::uint8_t* scanlines, std::uint8_t* page);

// Where a band writer stands on its page of `height` scanlines (height >= 0).
class BandWriterLines {
 public:
  explicit BandWriterLines(std::int32_t height) : height_(height) {}

  // How many of `count` offered scanlines go onto the page, counted as written: all of them
  // while the page has room. A negative count, a call after finish, or more scanlines than the
  // page has left are fatal reports from `origin`; then those that fit go on (none for the
  // first two).
  std::int32_t take(const Origin& origin, std::int32_t count) {
    if (finished_) {
      BMM_FATAL_AT(origin, "Page already finished");
      return 0;
    }
    if (count < 0) {
      BMM_FATAL_AT(origin, "Incorrect scanline count [count=%d]", count);
      return 0;
    }
    const std::int32_t room = height_ - written_;
    if (count > room) {
      BMM_FATAL_AT(origin, "Too many scanlines [count=%d, remaining=%d, height=%d]", count, room,
                   height_);
      count = room;
    }
    written_ += count;
    return count;
  }

  // Ends the page: true when it is complete and its header may be written. A second finish, or
  // scanlines missing, is a fatal report from `origin` and false; the page stays unfinished
  // for good (later calls are refused as after a finish).
  bool finish(const Origin& origin) {
    if (finished_) {
      BMM_FATAL_AT(origin, "Page already finished");
      return false;
    }
    finished_ = true;
    if (written_ < height_) {
      BMM_FATAL_AT(origin, "Scanlines missing [written=%d, height=%d]", written_, height_);
      return false;
    }
    return true;
  }

  std::int32_t written() const { return written_; }
  std::int32_t height() const { return height_; }

 private:
  std::int32_t height_;
  std::int32_t written_ = 0;
  bool finished_ = false;
};

// Where a band reader stands on its page of `height` scanlines (height >= 0).
class BandReaderLines {
 public:
  explicit BandReaderLines(std::int32_t height) : height_(height) {}

  // How many of `count` wanted scanlines are delivered, counted as read: as many as the page
  // has left. A negative count is a fatal report from `origin` and 0.
  std::int32_t take(const Origin& origin, std::int32_t count) {
    if (count < 0) {
      BMM_FATAL_AT(origin, "Incorrect scanline count [count=%d]", count);
      return 0;
    }
    const std::int32_t n = count < height_ - read_ ? count : height_ - read_;
    read_ += n;
    return n;
  }

  std::int32_t read() const { return read_; }
  std::int32_t height() const { return height_; }

 private:
  std::int32_t height_;
  std::int32_t read_ = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_BAND_INTERNAL_H_
