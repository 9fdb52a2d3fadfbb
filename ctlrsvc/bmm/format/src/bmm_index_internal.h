// What the band indexes of the types share: the stream read one piece at a time under a lock,
// and the band arithmetic and 180-degree turn that do not depend on the type.
#ifndef BMM_SRC_BMM_INDEX_INTERNAL_H_
#define BMM_SRC_BMM_INDEX_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "bmm/bitmap_index.h"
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

  std::int32_t size() const { return size_; }

  // Reads `count` bytes from `offset` into `buffer`, zeros where the stream ends (ReadAt).
  void readAt(std::int32_t offset, void* buffer, std::int32_t count) const;

  // A stream of its own position over this one, for one reader on one thread; it writes
  // nothing.
  std::shared_ptr<IBitmapStream> view() const;

 private:
  std::shared_ptr<IBitmapStream> stream_;
  std::int32_t size_;
  mutable std::mutex lock_;
};

// The band arithmetic and the turned reading, over a type's readBand.
class BandIndexBase : public BandIndex {
 public:
  BandIndexBase(const BitmapInfo& info, std::int32_t lineBytes)
      : info_(info),
        lineBytes_(lineBytes),
        height_(info.getPixelHeight() > 0 ? info.getPixelHeight() : 0) {}

  std::int32_t getLineBytes() const override { return lineBytes_; }
  std::int32_t getHeight() const override { return height_; }
  std::int32_t getBandCount() const override {
    return static_cast<std::int32_t>((std::int64_t{height_} + kBandLines - 1) / kBandLines);
  }
  std::int32_t getBandLines(std::int32_t band) const override;
  std::int32_t readBandTurned(std::int32_t k, void* lines) const override;

 protected:
  // Whether the page has band `band`; a fatal report from `origin` when not.
  bool hasBand(const Origin& origin, std::int32_t band) const;

  const BitmapInfo info_;
  const std::int32_t lineBytes_;
  const std::int32_t height_;
};

// The index of an MLL page, or an empty pointer after the reports MakeMllBandReader raises for
// a record it refuses.
std::unique_ptr<BandIndex> MakeMllBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const kiv::iface::bmmi::BitmapInfo& info);

// The index of a run-length page (either alignment), after the reports a band reader of it
// raises when made.
std::unique_ptr<BandIndex> MakeRlBandIndex(std::shared_ptr<const SharedStream> stream,
                                           const kiv::iface::bmmi::BitmapInfo& info);

// The index of an unencoded type: a band is read by the type's raw band reader, which passes
// over the lines before it; an empty pointer after the reports that reader raises when made.
std::unique_ptr<BandIndex> MakeRawBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const kiv::iface::bmmi::BitmapInfo& info);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_INDEX_INTERNAL_H_
