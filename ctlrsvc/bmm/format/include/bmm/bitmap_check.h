/// @file
/// Checks of stored streams beside IBitmapFormat's verify, for the controller's service and the
/// front ends (the tool, the Python package): what a stream's header says (DescribeStream),
/// whether it holds an intact page (CheckStream), and whole-page writing with a check value
/// chosen per call (WriteBitmap; IBandWriter::Create takes the same choice). The type helpers and
/// the pixel limit that CheckOptions takes are in bitmap_types.h, included here. What these calls
/// make of a stream that moves fewer bytes than asked, and of one that throws, is the library's
/// one policy, in bmm/ibitmap_stream.h.
#ifndef BMM_BITMAP_CHECK_H_
#define BMM_BITMAP_CHECK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_types.h"
#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

// ---- describe --------------------------------------------------------------------------------

/// What protects a layout's data: a CRC-32 trailer (MLL), a checksum in the header (run-length)
/// or nothing.
enum class Protection {
  kNone,     ///< The layout has no place for a check value (the uncompressed types).
  kCrc,      ///< A CRC-32 trailer (MLL); whether one is stored is StreamDescription::stored.
  kChecksum  ///< A checksum in the header (run-length); likewise.
};

/// The protection's name as the front ends show it: "none", "crc" or "checksum".
constexpr const char* ProtectionName(Protection protection) {
  return protection == Protection::kCrc        ? "crc"
         : protection == Protection::kChecksum ? "checksum"
                                               : "none";
}

/// One header field as stored. Magic values, markers, tags, CRCs and checksums are bit patterns
/// (`hex`, shown as "0x%08x"); every other field is a number.
struct HeaderField {
  std::string name;     ///< snake_case: "width", "data_end", ...
  std::int64_t value;   ///< the field's value (a bit pattern as its unsigned 32 bits)
  bool hex;             ///< a bit pattern
  std::string text;     ///< as shown: "0x59a66a95", "1024"
  std::string meaning;  ///< one line of meaning; a magic value's starts with its bytes as text
};

/// One entry of the CMYK thumbnail directory, as stored.
struct ThumbnailEntry {
  ///@{
  /// The entry's fields as stored: the offset of the thumbnail's bytes from the start of the
  /// stream, its width and height in pixels and its byte size (unchecked, possibly negative).
  std::int32_t offset, width, height, size;
  ///@}
};

/// What DescribeStream read from a stream's header: its type, the header's fields as stored,
/// the sizes they call for beside what the stream holds, and the stored check value. A value
/// the caller owns; nothing in it refers to the stream.
struct StreamDescription {
  /// The type the stream is read as (the one asked for, or the one its leading bytes carry);
  /// empty when the bytes name none.
  std::optional<kiv::iface::bmmi::BitmapType> type;
  /// "" when the header can be taken at its word; otherwise why not: "not a bitmap stream: ...",
  /// "truncated: ...".
  std::string problem;
  std::int32_t headerBytes = 0;     ///< the layout's fixed header (the CMYK header block)
  std::vector<HeaderField> fields;  ///< empty when the stream is shorter than the header
  ///@{
  /// The page's dimensions as the header gives them.
  std::int64_t width = 0, height = 0;
  ///@}
  std::int64_t streamBytes = 0;               ///< what the stream holds
  std::int64_t declaredBytes = 0;             ///< the stream length the header's fields call for
  std::int64_t dataBytes = 0;                 ///< the data part as the header gives it
  std::uint64_t rawBytes = 0;                 ///< RawBytes of the header's dimensions
  Protection protection = Protection::kNone;  ///< what the layout protects its data with
  std::uint32_t stored = 0;                   ///< the stored CRC or checksum; 0 = none stored
  std::vector<ThumbnailEntry> thumbnails;     ///< CMYK: the directory's entries in use, in order
};

/// The type and header fields of any stream, also of one its format refuses: read as `as` when
/// given, otherwise as the type its leading bytes carry. Where `as` is another type than the one
/// the leading bytes name, the fields are read as `as` and `problem` says so ("type differs: read
/// as rgb, the stream's leading bytes name gray"). Reads the header only (and the MLL trailer);
/// raises no report (a stream that delivers fewer bytes than it holds gives the problem
/// "stream: Stream read short [...]"; memory that cannot be had, "not enough memory to describe
/// the stream"). An exception of the caller's stream reaches the caller as it was thrown.
BMM_FORMAT_API StreamDescription DescribeStream(
    IBitmapStream& stream, std::optional<kiv::iface::bmmi::BitmapType> as = std::nullopt);

// ---- check -----------------------------------------------------------------------------------

/// The outcome of one step of CheckStream.
enum class CheckOutcome {
  kPass,  ///< The step found the stream as its layout and data say it should be.
  kFail,  ///< The step found damage or a contradiction (CheckStep::reason says which).
  kSkip   ///< The step did not apply or could not run (an earlier step failed, no value stored).
};

/// The outcome's name as the front ends show it: "pass", "fail" or "skip".
constexpr const char* CheckOutcomeName(CheckOutcome outcome) {
  return outcome == CheckOutcome::kPass ? "pass" : outcome == CheckOutcome::kFail ? "fail" : "skip";
}

/// One check of CheckStream, in the order they run: "identify", "header", "thumbnails" (CMYK
/// streams whose directory holds entries), "crc" or "checksum" (the layouts that store one),
/// "decode".
struct CheckStep {
  std::string name;                            ///< the step's name, as listed above
  CheckOutcome outcome = CheckOutcome::kSkip;  ///< what the step found
  std::string reason;  ///< one line for a person; the library's report texts where it made any
  /// Where damaged code was found (a failed "decode" of a compressed type), else -1: the byte
  /// offset in the stream of the code word where the code went wrong, the first scanline that
  /// cannot be trusted, and how many scanlines before it decoded intact. A code that decodes to
  /// the whole page but does not end where the page ends cannot be placed any closer than the
  /// start of the page: its first scanline is 0.
  std::int64_t offset = -1;
  std::int64_t firstLine = -1;    ///< the first scanline that cannot be trusted, or -1
  std::int64_t intactLines = -1;  ///< scanlines before it that decoded intact, or -1
  /// The "crc" or "checksum" step's check values as numbers, where it compared one: the value
  /// stored in the stream and the one computed over its data (equal when the step passed).
  /// Empty in every other step and where no check value is stored.
  std::optional<std::uint32_t> stored = std::nullopt;
  std::optional<std::uint32_t> computed = std::nullopt;  ///< the value computed over the data
};

/// What CheckStream checks and against what; the defaults check everything against nothing
/// but the stream itself.
struct CheckOptions {
  /// Check as this type, for bytes that name none; a stream that names another fails.
  std::optional<kiv::iface::bmmi::BitmapType> as;
  ///@{
  /// Expected dimensions, compared with the header's (as verify does with a record's); 0 = any.
  std::int32_t width = 0, height = 0;
  ///@}
  bool checkValue = true;  ///< compare a stored CRC or checksum with the data's
  bool decode = true;      ///< decode the page (false: a quick check of the header alone)
  /// Pages of more pixels are refused before anything is allocated for them (0: no limit).
  std::int64_t maxPixels = kDefaultMaxPixels;
};

/// What CheckStream found: the type the stream was checked as and every step in order. A value
/// the caller owns.
struct CheckReport {
  std::optional<kiv::iface::bmmi::BitmapType> type;  ///< empty when the bytes name no type
  std::vector<CheckStep> steps;                      ///< the steps in the order they ran

  /// True when no step failed: the stream holds an intact page as far as the steps checked.
  bool passed() const {
    for (const CheckStep& s : steps)
      if (s.outcome == CheckOutcome::kFail) return false;
    return true;
  }
};

/// Checks one stream, in order: its identification (a type asked for in `options.as` must be
/// the one the leading bytes name, where they name one: otherwise the "identify" step fails with
/// "type differs: ..." and nothing more is checked); the format's verify (with the record's
/// expected dimensions); for CMYK, the thumbnail directory against the layout, beyond what verify
/// asks (each used entry's size is 3 x width x height, none negative, its bytes within the
/// stream, outside the header block and the pixel data, no two entries overlapping; the reason
/// names the first entry that breaks a rule: "thumbnail 0: bytes 0 to 12 overlap the header block
/// (bytes 0 to 4136)"); the stored CRC (MLL) or checksum (run-length), recomputed whenever one
/// is stored, whatever the process's protection switch says; and a full decode
/// through the band reader, holding one band at a time, which must deliver the whole page
/// without a report and, for the compressed types, find the code ending exactly where the page
/// ends (run-length: the end padding and nothing behind it; MLL: no code left in the last
/// control word and no byte behind the literals it calls for). readData and verify do not
/// look at the end of the code: this check alone does.
///
/// Raises no report: every finding is in the result, a stream that delivers fewer bytes than it
/// holds included (the step that met it fails with "Stream read short [...]"). Memory runs short
/// only as a failed step. An exception of the caller's stream reaches the caller as it was
/// thrown (std::bad_alloc included), also where it was thrown under the band reader.
BMM_FORMAT_API CheckReport CheckStream(std::shared_ptr<IBitmapStream> stream,
                                       const CheckOptions& options = {});

/// Whether the process's protection switch is on: the environment variable `BMM_CRC_ENABLED`
/// exists and is anything but exactly "0", as read once, on the library's first look at it.
/// This is the switch that writeData and readData follow (and ReadCheck::kBySwitch); the checks
/// here compare stored check values whatever it says. Reads no stream, raises no report; safe
/// from any thread.
BMM_FORMAT_API bool IsProtectionSwitchOn();

// ---- write -----------------------------------------------------------------------------------

/// writeData's stream for the page at `data` (the record's size in bytes, read only), with the
/// check value chosen (bitmap_band.h): written by the band writer in one call, so byte for byte
/// writeData's where the choice is the switch's. Fills the record's compressed size; a record
/// the band writer refuses is its fatal report, and nothing is written. A write the stream does
/// not store whole is a fatal report; memory that cannot be had is a fatal report ("Allocation
/// failed [...]"), never an exception; an exception of the caller's stream reaches the caller as
/// it was thrown, the page then unfinished.
BMM_FORMAT_API void WriteBitmap(std::shared_ptr<IBitmapStream> stream,
                                kiv::iface::bmmi::BitmapInfo& info, const void* data,
                                CheckValue checkValue);

/// The same, and `index` receives the page's saved band index as the band writer hands it back
/// (IBandWriter::takeIndex, for BandIndex::Load beside the stream): empty for the types whose
/// writer keeps none and for a page that was not written. The vector is the caller's.
BMM_FORMAT_API void WriteBitmap(std::shared_ptr<IBitmapStream> stream,
                                kiv::iface::bmmi::BitmapInfo& info, const void* data,
                                CheckValue checkValue, std::vector<std::uint8_t>& index);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_CHECK_H_
