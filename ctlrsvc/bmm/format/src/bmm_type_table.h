// One entry per bitmap type, beside the registry of format objects: how the type's pages are
// written and read a band at a time and indexed, and, for the types that store their pixels
// unencoded, how a scanline lies in the stream. Every band writer, band reader and band index is
// made through this table, so no other code chooses by type.
#ifndef BMM_SRC_BMM_TYPE_TABLE_H_
#define BMM_SRC_BMM_TYPE_TABLE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

class SharedStream;
namespace saved_index {
class Reader;
}
class SkippingBandReader;
struct ReadChecks;
class VerdictKeeper;

// How a scanline of an unencoded type lies in the stream behind the format's header.
struct RawPixels {
  // Bytes of one pixel; 0 for a bit a pixel (width / 8 bytes a scanline).
  std::int32_t pixelBytes = 0;
  // YCC: a luminance plane and two chroma planes of half the width and height.
  bool planar = false;
  // CMYK: a thumbnail directory behind the magic is the caller's and stays as it is while the
  // page is written; the data is read no further than the smaller of the record's two sizes.
  bool directory = false;
};

// What the library does with a page of one type. Every maker raises a fatal report from `origin`
// (or from its own place, for the compressed types, whose reports readData shares) for a record
// it cannot serve, and then gives an empty pointer.
struct TypeEntry {
  kiv::iface::bmmi::BitmapType type;
  // The types whose data is a code: MLL and run-length.
  bool compressed;
  // The unencoded types' scanline layout; nothing for the compressed types.
  std::optional<RawPixels> raw;

  // A band writer, storing a check value when `protect` says so (the layouts that store one).
  std::unique_ptr<IBandWriter> (*makeWriter)(std::shared_ptr<IBitmapStream> stream,
                                             const kiv::iface::bmmi::BitmapInfo& info, bool protect,
                                             const Origin& origin);
  // A band reader, as yet unguarded, that looks at what `checks` asks beside decoding.
  std::unique_ptr<IBandReader> (*makeReader)(std::shared_ptr<IBitmapStream> stream,
                                             const kiv::iface::bmmi::BitmapInfo& info,
                                             const ReadChecks& checks, const Origin& origin);
  // The unencoded types' reader, which can pass over the scanlines before a band without
  // reading them; null for the compressed types.
  std::unique_ptr<SkippingBandReader> (*makeSkippingReader)(
      std::shared_ptr<IBitmapStream> stream, const kiv::iface::bmmi::BitmapInfo& info,
      const Origin& origin);
  // The band index of a page over the shared stream, checked as `check` says; from the rest of
  // a saved index when `loaded` is given.
  std::unique_ptr<BandIndex> (*makeIndex)(std::shared_ptr<const SharedStream> stream,
                                          const kiv::iface::bmmi::BitmapInfo& info, ReadCheck check,
                                          saved_index::Reader* loaded);
};

// The entry of `type`, or null for a value that names no type.
const TypeEntry* TypeEntryOf(kiv::iface::bmmi::BitmapType type);

// The entry of the record's type, or null after the fatal report "Unsupported bitmap type" from
// `origin`.
const TypeEntry* TypeEntryFor(const kiv::iface::bmmi::BitmapInfo& info, const Origin& origin);

// The type the stream's leading bytes name, or nothing for bytes that name none (a stream too
// short to carry them included) and for a read of them the stream delivered short (its fatal
// report from `origin`, the finding kStream in `verdict`).
std::optional<kiv::iface::bmmi::BitmapType> LeadingType(IBitmapStream& stream, const Origin& origin,
                                                        VerdictKeeper& verdict);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_TYPE_TABLE_H_
