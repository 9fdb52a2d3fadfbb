/// @file
/// Reads that vouch for their pixels: the verdict every reading call of the library gives its
/// caller as a value, the caller's choice of what a read checks, and the calls that open a stored
/// stream and read its whole page checked.
///
/// A stored CRC (MLL) or checksum (run-length) is compared whenever one is stored, computed over
/// the code as it is read (the stream is not read twice), and the code of a compressed page must
/// end where the page ends. IBitmapFormat's operations keep the controller's contract (reports,
/// carry on); the calls here sit beside them, on the same steps.
#ifndef BMM_BITMAP_READ_H_
#define BMM_BITMAP_READ_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

/// What a read checks beside decoding.
enum class ReadCheck {
  /// A stored CRC or checksum is compared with the data's, and the code must end where the page
  /// ends. The default of every checked call.
  kVerify,
  /// Neither is looked at: the read delivers what decodes (damage the decoder stops on is still
  /// a finding).
  kIgnore,
  /// kVerify while the process's protection switch (`BMM_CRC_ENABLED`) is on, kIgnore otherwise:
  /// what readData does.
  kBySwitch,
};

/// Why a read cannot vouch for its pixels.
enum class Finding {
  kNone,        ///< intact, as far as the read's ReadCheck looked
  kType,        ///< the leading bytes name no type, or another type than the record's
  kRecord,      ///< the record does not describe a page this stream can hold
  kHeader,      ///< the header breaks a rule of its layout
  kTruncated,   ///< the stream ends before the data its header calls for
  kDamage,      ///< the code is damaged: the decoder stopped on it
  kCodeEnd,     ///< the code does not end where the page ends
  kCheckValue,  ///< the stored CRC or checksum does not match the data
  kStream,      ///< the caller's stream moved fewer bytes than asked
  kMemory,      ///< memory for the read could not be had
  kUsage,       ///< the call was misused (a band the page does not have, a call out of order)
};

/// The finding's short name: "none", "type", "record", "header", "truncated", "damage",
/// "code-end", "check-value", "stream", "memory", "usage".
constexpr const char* FindingName(Finding finding) {
  constexpr const char* kNames[] = {"none",      "type",   "record",   "header",
                                    "truncated", "damage", "code-end", "check-value",
                                    "stream",    "memory", "usage"};
  const auto value = static_cast<unsigned>(finding);
  return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : "unknown";
}

/// The verdict of a read: passed, or the first finding with where it is.
struct ReadVerdict {
  Finding finding = Finding::kNone;  ///< what was found first; kNone when the read passed
  /// One line for a person (the library's report text where it raised one); empty when passed.
  std::string text;
  /// Byte offset in the stream where the damage was found; -1 when it is not known.
  std::int64_t offset = -1;
  /// The first scanline that may be wrong: every scanline before it is as stored. 0 when the
  /// page cannot be trusted from its start (a damage the decoder cannot place, a check value
  /// that does not match); -1 when passed.
  std::int64_t firstLine = -1;
  /// The stored check value and the one computed over the data, where a check value was
  /// compared.
  std::optional<std::uint32_t> stored;
  std::optional<std::uint32_t> computed;  ///< the check value computed over the data

  /// True when nothing was found: the page read is the page stored (as far as `check` asked).
  bool passed() const { return finding == Finding::kNone; }
};

/// Opens a stored stream as libpng's and libtiff's readers do: identifies the type from the
/// stream's leading bytes, reads the header through that type's format and fills `info`, its
/// type included, and for CMYK `thumbnails` (when given). A stream whose leading bytes name no
/// type, or whose header its format refuses, is a failed verdict and leaves `info` as it was.
/// Raises no report. Exceptions of the caller's stream pass through.
BMM_FORMAT_API ReadVerdict
OpenBitmap(std::shared_ptr<IBitmapStream> stream, kiv::iface::bmmi::BitmapInfo& info,
           std::vector<kiv::iface::bmmi::ThumbnailFileInfo>* thumbnails = nullptr);

/// Reads the whole page that `info` describes (as OpenBitmap or readInfo filled it, its type
/// compared with the stream's leading bytes) into `data`, which holds getBufferSize(info) bytes,
/// checked as `check` says, in one pass over the stream. On a failed verdict `data` holds what
/// decoded (white or zeros behind the damage): it is not the page. Reports are those readData
/// raises, and a fatal report for each finding. Exceptions of the caller's stream pass through.
BMM_FORMAT_API ReadVerdict ReadBitmap(std::shared_ptr<IBitmapStream> stream,
                                      const kiv::iface::bmmi::BitmapInfo& info, void* data,
                                      ReadCheck check = ReadCheck::kVerify);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_READ_H_
