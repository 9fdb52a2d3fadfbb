// What the band indexes of the types share: the stream read one piece at a time under a lock,
// the band arithmetic and 180-degree turn that do not depend on the type, the verdicts, and the
// saved index's byte layout.
#ifndef BMM_SRC_BMM_INDEX_INTERNAL_H_
#define BMM_SRC_BMM_INDEX_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bitmap_index.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

// The caller's stream as the bands of one index read it from several threads: each read is a
// seek and a read under one lock, and each reader keeps its own position (view()).
class SharedStream {
 public:
  explicit SharedStream(std::shared_ptr<IBitmapStream> stream)
      : stream_(std::move(stream)), size_(stream_->getSize()) {}

  // The stream's size when the index was made.
  std::int32_t size() const { return size_; }

  // Reads `count` bytes from `offset` into `buffer`, zeros where the stream delivers fewer;
  // false when it did (the stream shrank under the index, or its read failed). Exceptions of the
  // stream pass out, the lock released.
  bool readAt(std::int32_t offset, void* buffer, std::int32_t count) const;

  // A stream of its own position over this one, for one reader on one thread; it writes
  // nothing. `shortRead` (when given) is set when one of its reads got fewer bytes than the
  // stream held at the index's making.
  std::shared_ptr<IBitmapStream> view(bool* shortRead = nullptr) const;

 private:
  std::shared_ptr<IBitmapStream> stream_;
  std::int32_t size_;
  mutable std::mutex lock_;
};

// Whether the stream's leading bytes name `type`: false, after a fatal report from `origin`,
// when they name another type or none; `verdict` then holds Finding::kType.
bool StreamNamesType(const Origin& origin, const SharedStream& stream,
                     kiv::iface::bmmi::BitmapType type, ReadVerdict* verdict);

// Whether `check` asks for the stored check value and the code's end, on this thread.
bool Verifies(ReadCheck check);

// A failed verdict.
ReadVerdict Failed(Finding finding, std::string text, std::int64_t offset, std::int64_t firstLine);

// The band arithmetic, the verdicts and the turned reading, over a type's readBand.
class BandIndexBase : public BandIndex {
 public:
  BandIndexBase(const BitmapInfo& info, std::int32_t lineBytes)
      : info_(info),
        lineBytes_(lineBytes),
        height_(info.getPixelHeight() > 0 ? info.getPixelHeight() : 0) {}

  using BandIndex::readBand;
  using BandIndex::readBandTurned;

  std::int32_t getLineBytes() const override { return lineBytes_; }
  std::int32_t getHeight() const override { return height_; }
  std::int32_t getBandCount() const override {
    return static_cast<std::int32_t>((std::int64_t{height_} + kBandLines - 1) / kBandLines);
  }
  std::int32_t getBandLines(std::int32_t band) const override;
  std::int32_t readBandTurned(std::int32_t k, void* lines, ReadVerdict* verdict) const override;
  ReadVerdict verdict() const override { return built_; }

  // Records the build's first finding (later ones are dropped).
  void found(ReadVerdict v) {
    if (built_.passed()) built_ = std::move(v);
  }

 protected:
  // Whether the page has band `band`; a fatal report from `origin` and a kUsage verdict when
  // not.
  bool hasBand(const Origin& origin, std::int32_t band, ReadVerdict* verdict) const;
  // The band's verdict as far as the build's finding goes: failed when it reaches the band.
  ReadVerdict bandVerdict(std::int32_t band) const;

  const BitmapInfo info_;
  const std::int32_t lineBytes_;
  const std::int32_t height_;
  ReadVerdict built_;
};

// A band's verdict: `v` keeps its first finding; a later one is dropped.
inline void Note(ReadVerdict* v, ReadVerdict finding) {
  if (v != nullptr && v->passed()) *v = std::move(finding);
}

// The saved index: a little-endian byte layout, led by the magic "BMMX", the layout's version
// and the page it belongs to, and closed by a CRC-32 of every byte before it.
namespace saved_index {

inline constexpr char kMagic[4] = {'B', 'M', 'M', 'X'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxText = 1024;  // bytes of a saved verdict's text

class Writer {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v);
  void raw(const void* data, std::size_t size);
  void verdict(const ReadVerdict& v);
  // The bytes with their CRC appended.
  std::vector<std::uint8_t> finish();

 private:
  std::vector<std::uint8_t> bytes_;
};

// The saved index's lead: magic, version, and the page (type, width, height, code bytes, code
// check value).
struct Lead {
  kiv::iface::bmmi::BitmapType type;
  std::int32_t width;
  std::int32_t height;
  std::int64_t codeBytes;
  std::uint32_t codeCheck;
};

// Reads the saved bytes; every read past their end fails, and failed() stays set.
class Reader {
 public:
  Reader(const void* bytes, std::size_t size)
      : p_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}
  // Whether the bytes end with the CRC of those before it; the CRC is then no longer read.
  bool checkCrc();
  std::uint8_t u8();
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64();
  bool raw(void* data, std::size_t size);
  ReadVerdict verdict();
  bool failed() const { return failed_; }
  // Whether every byte was read, none too many.
  bool atEnd() const { return !failed_ && at_ == size_; }
  std::size_t left() const { return failed_ ? 0 : size_ - at_; }

  Lead lead{};  // as ReadLead read it

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

void WriteLead(Writer& w, const Lead& lead);
bool ReadLead(Reader& r, Lead& lead);

}  // namespace saved_index

// The makers of the type table: the index of an MLL page, of a run-length page (either
// alignment), of an unencoded page, each an empty pointer after the reports the type's band
// reader raises for a record it refuses. `loaded`: the rest of a saved index of the page, read
// instead of walking it (an empty pointer after a fatal report for bytes that do not fit).
std::unique_ptr<BandIndex> MakeMllBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const kiv::iface::bmmi::BitmapInfo& info,
                                            ReadCheck check, saved_index::Reader* loaded);
std::unique_ptr<BandIndex> MakeRlBandIndex(std::shared_ptr<const SharedStream> stream,
                                           const kiv::iface::bmmi::BitmapInfo& info,
                                           ReadCheck check, saved_index::Reader* loaded);
// The index of an MLL page whose walk is left to walk(): an empty pointer after the reports for
// a record it refuses.
std::unique_ptr<BandIndex> MakeMllBandIndexToWalk(std::shared_ptr<const SharedStream> stream,
                                                  const kiv::iface::bmmi::BitmapInfo& info,
                                                  ReadCheck check);
std::unique_ptr<BandIndex> MakeRawBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const kiv::iface::bmmi::BitmapInfo& info,
                                            ReadCheck check, saved_index::Reader* loaded);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_INDEX_INTERNAL_H_
