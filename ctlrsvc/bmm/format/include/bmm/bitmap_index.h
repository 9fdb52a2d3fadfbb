// Bands in any order: an index of one stored page, built once, from which any band of 256
// scanlines is read on request, in any order and from several threads at once. A print engine
// takes the page from its last band for a duplex back side, a viewer takes the band under its
// window, and a caller with idle cores has each of its threads decode other bands of the same
// page into one buffer. The library itself starts no threads.
//
// Band k is scanlines 256 x k to 256 x k + 255 (the last band of a page may be shorter), laid
// out as IBandReader and readData lay them out (bitmap_band.h). The lines readBand delivers are
// those of readData, damage included.
//
// What a band costs:
// - the unencoded types (Sun raster bilevel, gray, RGB, YCC, CMYK): the band's bytes read at
//   their offsets, whatever the band;
// - MLL: one band's decode, whatever the band. Building the index walks the page's codes once
//   without decoding a word and keeps, per band, what decoding from the band's first line needs
//   (the previous word, the literal dictionary and its position, the held control word and its
//   codes left, the code offset): 728 bytes a band;
// - the run-length types: one band's decode, whatever the band. Building the index decodes the
//   page once and keeps, at each band's first word, the decoder's state, its code word and the
//   words behind it a copy may reach (one row of the page, or 32 words).
#ifndef BMM_BITMAP_INDEX_H_
#define BMM_BITMAP_INDEX_H_

#include <cstdint>
#include <memory>

#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

class BMM_FORMAT_API BandIndex {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;

  static constexpr std::int32_t kBandLines = 256;

  // The index of the page that `info` describes (as readInfo filled it) in `stream`, or an
  // empty pointer after the fatal report IBandReader::Create raises for a record it cannot read.
  // The index keeps its own copy of the record and a reference to the stream, which nothing may
  // write to while the index lives; its reads of the stream are its own (it seeks before each),
  // one at a time, so nothing else may read the stream while a band is being read either.
  static std::unique_ptr<BandIndex> Build(std::shared_ptr<IBitmapStream> stream,
                                          const BitmapInfo& info);

  virtual ~BandIndex();

  // Bytes of one scanline as readBand delivers it.
  virtual std::int32_t getLineBytes() const = 0;
  // Scanlines of the page, and its bands: (height + 255) / 256.
  virtual std::int32_t getHeight() const = 0;
  virtual std::int32_t getBandCount() const = 0;
  // Scanlines of band `band`: 256, fewer for the page's last band; 0 for a band the page does
  // not have.
  virtual std::int32_t getBandLines(std::int32_t band) const = 0;

  // Delivers the scanlines of band `band` into `lines` (room for getBandLines(band) x
  // getLineBytes() bytes) and returns how many it delivered. The reports are those a band
  // reader of the page raises from its creation through the band's last line: a record whose
  // sizes are not the page's, a stored check value that does not match the data (with the
  // protection switch on), damage in the code at or before the band. A band the page does not
  // have is a fatal report and 0. Safe to call from several threads at once.
  virtual std::int32_t readBand(std::int32_t band, void* lines) const = 0;

  // The page turned by 180 degrees, a band at a time: call k delivers band
  // getBandCount() - 1 - k with its lines in reverse order and each line mirrored (the bilevel
  // types bit by bit, the others pixel by pixel), so calls 0 to getBandCount() - 1 deliver the
  // turned page from its first line to its last. Returns the scanlines delivered, as readBand
  // does, and raises what readBand raises. YCC pages cannot be turned scanline by scanline
  // (a chroma row rides on the first line of its pair): a fatal report and 0.
  virtual std::int32_t readBandTurned(std::int32_t k, void* lines) const = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_INDEX_H_
