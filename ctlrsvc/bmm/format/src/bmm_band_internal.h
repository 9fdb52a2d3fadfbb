// The band writers and readers of the compressed types, made by IBandWriter::Create and
// IBandReader::Create for the record's type. `info` is the caller's record, copied. A maker
// that cannot serve the record raises a fatal report saying why and returns an empty pointer.
//
// BandWriterLines and BandReaderLines keep the count of scanlines every band writer and reader
// needs and raise the same reports for misuse, from the origin the caller names.
#ifndef BMM_SRC_BMM_BAND_INTERNAL_H_
#define BMM_SRC_BMM_BAND_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"

namespace kiv::ctlrsvc::bmm {

// `protect`: the stream stores its check value (CRC trailer, checksum); 0 there otherwise.
std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info,
                                               bool protect);
inline std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                                      const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeMllBandWriter(std::move(stream), info, IsCrcEnabled());
}
// `verify`: the stored CRC is compared with the code's.
std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info,
                                               bool verify);
inline std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                                      const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeMllBandReader(std::move(stream), info, IsCrcEnabled());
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
// `verify`: the stored checksum is compared with the code's.
std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                              const kiv::iface::bmmi::BitmapInfo& info,
                                              bool verify);
inline std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                                     const kiv::iface::bmmi::BitmapInfo& info) {
  return MakeRlBandReader(std::move(stream), info, IsCrcEnabled());
}

// What the band reader of a compressed type found in the code of its page, for the stream
// check (readLines raises damage as a report on its own; the end of the code only this looks
// at). Ask once the page has been delivered.
struct CodeFindings {
  bool damaged = false;  // the decoder stopped on damaged code
  std::string damage;    // the decoder's name for it
  // The stream offset of the code word the decoder stopped at, or of the word where the code
  // stops being the end the page calls for; -1 for neither.
  std::int64_t offset = -1;
  std::int64_t intactLines = 0;  // scanlines decoded whole before the damage
  bool endOk = true;             // the code ends exactly where the page ends
};

class CodeBandReader : public IBandReader {
 public:
  // Reads what the end check needs of the code not yet read (a few words).
  virtual CodeFindings findings() = 0;
};

// The findings of a reader made by MakeMllBandReader or MakeRlBandReader; empty for the others.
inline std::optional<CodeFindings> FindingsOf(IBandReader& reader) {
  if (auto* code = dynamic_cast<CodeBandReader*>(&reader)) return code->findings();
  return std::nullopt;
}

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
