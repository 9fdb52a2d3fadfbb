// Band writer and reader of the MLL type (not built yet: Create reports the type as unserved).
#include "bmm_band_internal.h"

namespace kiv::ctlrsvc::bmm {

std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream>,
                                               const kiv::iface::bmmi::BitmapInfo&) {
  return nullptr;
}

std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream>,
                                               const kiv::iface::bmmi::BitmapInfo&) {
  return nullptr;
}

}  // namespace kiv::ctlrsvc::bmm
