// The band writers and readers of the compressed types, made by IBandWriter::Create and
// IBandReader::Create for the record's type. `info` is the caller's record, copied.
#ifndef BMM_SRC_BMM_BAND_INTERNAL_H_
#define BMM_SRC_BMM_BAND_INTERNAL_H_

#include <memory>

#include "bmm/bitmap_band.h"

namespace kiv::ctlrsvc::bmm {

std::unique_ptr<IBandWriter> MakeMllBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info);
std::unique_ptr<IBandReader> MakeMllBandReader(std::shared_ptr<IBitmapStream> stream,
                                               const kiv::iface::bmmi::BitmapInfo& info);

// For BwRl32 and BwRl64 alike; the record's type tells them apart.
std::unique_ptr<IBandWriter> MakeRlBandWriter(std::shared_ptr<IBitmapStream> stream,
                                              const kiv::iface::bmmi::BitmapInfo& info);
std::unique_ptr<IBandReader> MakeRlBandReader(std::shared_ptr<IBitmapStream> stream,
                                              const kiv::iface::bmmi::BitmapInfo& info);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_BAND_INTERNAL_H_
