// Band writer and reader of the run-length types (not built yet: Create reports the types as
// unserved).
#include "bmm_band_internal.h"

namespace kiv::ctlrsvc::bmm {

std::unique_ptr<IBandWriter> MakeRlBandWriter(std::shared_ptr<IBitmapStream>,
                                              const kiv::iface::bmmi::BitmapInfo&) {
  return nullptr;
}

std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream>,
                                              const kiv::iface::bmmi::BitmapInfo&) {
  return nullptr;
}

}  // namespace kiv::ctlrsvc::bmm
