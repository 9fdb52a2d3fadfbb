// The registry: one shared format object per bitmap type, created on first request.
#ifndef BMM_SRC_BMM_ALL_FORMATS_H_
#define BMM_SRC_BMM_ALL_FORMATS_H_

#include <memory>
#include <mutex>

#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

class AllFormats {
 public:
  // The shared instance for `type`, created on the first request; for a type outside 0 to 7 a
  // fatal report and an empty pointer. The whole lookup runs under the registry lock.
  std::shared_ptr<IBitmapFormat> getBitmapFormat(kiv::iface::bmmi::BitmapType type);

 private:
  std::recursive_mutex lock_;
  std::shared_ptr<IBitmapFormat> bw_;
  std::shared_ptr<IBitmapFormat> bwMll_;
  std::shared_ptr<IBitmapFormat> bwRl32_;
  std::shared_ptr<IBitmapFormat> bwRl64_;
  std::shared_ptr<IBitmapFormat> gray_;
  std::shared_ptr<IBitmapFormat> rgb_;
  std::shared_ptr<IBitmapFormat> ycc_;
  std::shared_ptr<IBitmapFormat> cmyk_;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_ALL_FORMATS_H_
