/// @file
/// Bands in any order: an index of one stored page, built once, from which any band of 256
/// scanlines is read on request, in any order and from several threads at once. A print engine
/// takes the page from its last band for a duplex back side, a viewer takes the band under its
/// window, and a caller with idle cores has each of its threads decode other bands of the same
/// page into one buffer. The library itself starts no threads.
///
/// Band k is scanlines 256 x k to 256 x k + 255 (the last band of a page may be shorter), laid
/// out as IBandReader and readData lay them out (bitmap_band.h). The lines readBand delivers are
/// those of readData, damage included.
///
/// What a band costs:
/// - the unencoded types (Sun raster bilevel, gray, RGB, YCC, CMYK): the band's bytes read at
///   their offsets, whatever the band;
/// - MLL: one band's decode and that band's code bytes, whatever the band. Building the index
///   walks the page's control words once by table without decoding a word and keeps, per band,
///   what decoding from the band's first line needs (the previous word, the literal dictionary
///   and its position, the held control word and its codes left, the code offset): 736 bytes a
///   band;
/// - the run-length types: one band's decode, whatever the band. Building the index decodes the
///   page once and keeps, at each band's first word, the decoder's state, its code word and the
///   words behind it a copy may reach (one row of the page, or 32 words); a band reads its code
///   and the decoder's lookahead behind it.
///
/// An index can be saved as bytes (save) and loaded again beside its stream (Load), for a spool
/// that keeps it with the page: docs/formats.md gives the layout.
#ifndef BMM_BITMAP_INDEX_H_
#define BMM_BITMAP_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bitmap_read.h"
#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

/// Where each band of 256 scanlines of one stored page starts, so that any band is read on
/// request (readBand) or the page turned by 180 degrees a band at a time (readBandTurned).
/// An index holds its copy of the record and a shared pointer to the caller's stream for its
/// life; its reading calls may run in several threads at once (their reads of the stream are
/// one at a time).
class BMM_FORMAT_API BandIndex {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;  ///< The caller's record of the page.

  /// Scanlines of every band but the page's last, which may have fewer.
  static constexpr std::int32_t kBandLines = 256;

  /// The index of the page that `info` describes (as OpenBitmap or readInfo filled it) in
  /// `stream`, checked as ReadCheck::kVerify says; see the three-argument Build.
  static std::unique_ptr<BandIndex> Build(std::shared_ptr<IBitmapStream> stream,
                                          const BitmapInfo& info);

  /// The index of the page that `info` describes in `stream`, built in one walk over the page's
  /// code that decodes nothing (MLL) or through one band's room (run-length); the unencoded
  /// types read nothing but their header.
  ///
  /// The record's type is compared with the stream's leading bytes; a disagreement, or a record
  /// the type's band reader refuses, is a fatal report and an empty pointer, and `refused`
  /// (when given) receives the failed verdict (Finding::kType or kRecord). With `check` kVerify
  /// (or kBySwitch while the protection switch is on) the stored CRC or checksum is compared in
  /// the same walk, and the code must end where the page ends; verdict() tells what the walk
  /// found. On success `refused` receives that verdict too.
  ///
  /// The index keeps its own copy of the record and a reference to the stream, which nothing may
  /// write to while the index lives; its reads of the stream are its own (it seeks before each),
  /// one at a time under a lock of its own, so nothing else may read the stream while a band is
  /// being read either. Exceptions of the caller's stream pass out unchanged (no index then).
  static std::unique_ptr<BandIndex> Build(std::shared_ptr<IBitmapStream> stream,
                                          const BitmapInfo& info, ReadCheck check,
                                          ReadVerdict* refused = nullptr);

  /// An index saved by save(), loaded beside its stream without walking the page: `bytes` (`size`
  /// of them, only read during the call) are outside input. Bytes that are not a saved index of
  /// this page (a layout that does not hold, a check value of their own that does not match,
  /// another page's sizes or code) are a fatal report and an empty pointer, `refused` receiving the
  /// failed verdict (Finding::kRecord, or kType for the stream's leading bytes). With `check`
  /// verifying, the stored CRC or checksum is compared with the code's, read once here (no
  /// decoding). An index that passes these tests and still does not fit its stream is found band by
  /// band: a band whose decode does not end where the index says the next band starts is a report
  /// and that band's failed verdict (Finding::kDamage); no read goes outside a buffer either way.
  static std::unique_ptr<BandIndex> Load(std::shared_ptr<IBitmapStream> stream,
                                         const BitmapInfo& info, const void* bytes,
                                         std::size_t size, ReadCheck check = ReadCheck::kVerify,
                                         ReadVerdict* refused = nullptr);

  /// The index of the page that `info` describes in `stream`, made without walking the page's
  /// code, so that one of the caller's threads can walk it (walk()) while its other threads read
  /// bands as their starts become known. The record, the stream's leading bytes and the record's
  /// sizes are checked here as Build checks them (a fatal report, an empty pointer and the failed
  /// verdict in `refused`); the stream and the record are kept as Build keeps them.
  ///
  /// MLL: the walk publishes each band's start as soon as it has it; readBand(k) waits (on the
  /// calling thread) until band k and the band after it are known, or the walk has ended, and
  /// gives band k's own decode's verdict while the walk is still on: the stored CRC and the
  /// code's end are known only once the walk is done. The other types are built here whole (their
  /// build decodes the page, so nothing would be gained) and walk() returns their verdict at once.
  ///
  /// walk() must be called exactly once, on any thread; until it is called, readBand waits.
  /// A caller vouches for the page only by the verdict walk() returns (or verdict() taken after
  /// walk() has returned), never by the band verdicts alone.
  static std::unique_ptr<BandIndex> Prepare(std::shared_ptr<IBitmapStream> stream,
                                            const BitmapInfo& info,
                                            ReadCheck check = ReadCheck::kVerify,
                                            ReadVerdict* refused = nullptr);

  virtual ~BandIndex();

  /// Walks the page's code of an index made by Prepare, publishing each band's start as it goes
  /// (readBand calls on other threads wait for the starts they need), and returns the page's
  /// verdict as verdict() then gives it: the stored check value compared over the whole code,
  /// damage, the code's end. For an index made by Build or Load (or of a type Prepare builds
  /// whole) it walks nothing and returns verdict(). Call it once; a further call (from any thread)
  /// waits for the walk to end and returns its verdict. An exception of the caller's stream passes
  /// out unchanged, and the index then fails every band it had not yet published
  /// (Finding::kStream).
  virtual ReadVerdict walk();

  /// Bytes of one scanline as readBand delivers it.
  virtual std::int32_t getLineBytes() const = 0;
  /// Scanlines of the page, and its bands: (height + 255) / 256.
  virtual std::int32_t getHeight() const = 0;
  /// Bands of the page: (height + 255) / 256.
  virtual std::int32_t getBandCount() const = 0;
  /// Scanlines of band `band`: 256, fewer for the page's last band; 0 for a band the page does
  /// not have.
  virtual std::int32_t getBandLines(std::int32_t band) const = 0;

  /// What Build (or Load, or the walk of an index made by Prepare) found for the whole page
  /// (while a Prepare index's walk is still on, passed; take it after walk() has returned): passed,
  /// or the first finding (the record, damage the walk stopped on, the stored check value, the
  /// code's end), with its byte offset and the first scanline that may be wrong. Damage is placed
  /// at the damaged band's first line (MLL, and the end of a cut run-length stream); other
  /// run-length damage and a check value or a code end that does not hold are placed at line 0.
  virtual ReadVerdict verdict() const = 0;

  /// The index as bytes, to be kept beside its stream and given to Load later: the band starts
  /// and what the walk found, with a check value of their own. The bytes belong to the caller. For
  /// an index made by Prepare it waits until the walk has ended.
  virtual std::vector<std::uint8_t> save() const = 0;

  /// Delivers the scanlines of band `band` into `lines` (room for getBandLines(band) x
  /// getLineBytes() bytes) and returns how many it delivered. Reports: a record whose sizes are
  /// not the page's, a stored check value that does not match the data, damage in the code at
  /// or before the band, the caller's stream delivering fewer bytes than the band needs (it
  /// shrank under the index; the missing bytes read as zeros). A band the page does not have is
  /// a fatal report and 0. Safe to call from several threads at once. An exception of the
  /// caller's stream passes out unchanged; the index stays usable for the next band.
  std::int32_t readBand(std::int32_t band, void* lines) const {
    return readBand(band, lines, nullptr);
  }
  /// The same; `verdict` (when given) receives the band's verdict: failed when the finding of
  /// verdict() reaches the band (its firstLine lies at or before the band's last line), when the
  /// band's own decode fails, when the stream delivers fewer bytes than the band needs
  /// (Finding::kStream), or for a band the page does not have (Finding::kUsage).
  virtual std::int32_t readBand(std::int32_t band, void* lines, ReadVerdict* verdict) const = 0;

  /// The page turned by 180 degrees, a band at a time: call k delivers band
  /// getBandCount() - 1 - k with its lines in reverse order and each line mirrored (the bilevel
  /// types bit by bit, the others pixel by pixel), so calls 0 to getBandCount() - 1 deliver the
  /// turned page from its first line to its last. Returns the scanlines delivered, as readBand
  /// does, and raises what readBand raises. YCC pages cannot be turned scanline by scanline
  /// (a chroma row rides on the first line of its pair): a fatal report and 0.
  std::int32_t readBandTurned(std::int32_t k, void* lines) const {
    return readBandTurned(k, lines, nullptr);
  }
  /// The same; `verdict` (when given) receives the verdict of the band delivered, as readBand
  /// gives it (Finding::kUsage for a YCC page).
  virtual std::int32_t readBandTurned(std::int32_t k, void* lines, ReadVerdict* verdict) const = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_INDEX_H_
