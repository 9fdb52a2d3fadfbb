// The tool's use of the library: format objects, streams, and the library's reports turned into
// the tool's messages.
#ifndef BMMTOOL_LIBRARY_H_
#define BMMTOOL_LIBRARY_H_

#include <bmm/bitmap_band.h>
#include <bmm/ibitmap_format.h>
#include <dus/capture.h>

#include <memory>
#include <string>
#include <vector>

#include "layouts.h"

namespace bmmtool {

using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::IBitmapStream;
using kiv::iface::bmmi::BitmapInfo;

// While it lives, the library's fatal reports and level-2 traces (the reason verify gives) made
// on this thread are collected here instead of going to standard error. Objects on several
// threads collect each their own thread's reports; on one thread the newest collects.
class Reports {
 public:
  Reports();
  ~Reports();
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  std::vector<std::string> fatals() const;
  // The text verify traced for the rule a stream broke, or "" when it traced none.
  std::string reason() const;
  // Throws "<name>: <report>; <report>" with `status` when the library raised a fatal report.
  void throwIfFatal(const std::string& name, int status) const;

 private:
  static void Collect(const dus::Record& record, void* context);
  std::vector<dus::Record> records_;
  Reports* previous_;
};

// Bytes at `offset` (zero where the stream ends earlier).
std::vector<std::uint8_t> ReadAt(IBitmapStream& stream, std::int64_t offset, std::int32_t count);

// A file name as messages show it: "(standard input)" for "-".
std::string Display(const std::string& path);

// Refuses an input that cannot be read as a file, in the tool's "FILE: reason" form: a folder
// ("Is a directory"), a missing or unreadable file (the system's reason). "-" passes.
void CheckInput(const std::string& path);

// The type a --type option names, or nullptr for an empty option; throws for an unknown name.
const TypeInfo* TypeOption(const std::string& text);

// A library report as the tool prints it: the bytes a report copies from a header (a magic tag,
// a marker) that are not printable ASCII, and backslashes, as \xNN, as `info` shows them: a
// hostile header cannot send control sequences to a terminal.
std::string ReportText(const std::string& text);

// A check value that does not match, in the tool's words and in hex: "stored crc 0x... differs
// from the data's 0x..." ("checksum" for the run-length types).
std::string CheckValueText(BitmapType type, std::uint32_t stored, std::uint32_t computed);

// The shared format object of `type`.
std::shared_ptr<IBitmapFormat> FormatFor(BitmapType type);

// A stream over a file (or standard input, read into memory, for "-").
std::shared_ptr<IBitmapStream> OpenForReading(const std::string& path);

// The stream's type: `forced` when given, otherwise from its leading bytes. Throws with status 1
// when the bytes name no type.
BitmapType StreamType(IBitmapStream& stream, const std::string& name, const TypeInfo* forced);

// Runs the format's verify with the record's expected width and height (0 = any); "" when the
// stream passes, otherwise the library's reason (check values in hex).
std::string VerifyStream(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                         std::int32_t width, std::int32_t height);

// Fills `info` and `thumbnails` from the header of a verified stream of `type`.
void ReadStreamInfo(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream, BitmapType type,
                    const std::string& name, BitmapInfo& info,
                    IBitmapFormat::ThumbnailFileList& thumbnails);
// The page's buffer size (getBufferSize), refused with status 1 where it does not hold the
// dimensions `info` gives: the stream declares pixels it does not hold.
std::int32_t CheckHoldsPage(IBitmapFormat& format, const BitmapInfo& info, const std::string& name);
// The band writer or reader of the page `info` describes. Where the library refuses the record,
// throws its report for `name` (status 2 for the writer, 1 for the reader: the stream's header
// calls for what cannot be read). Call them with no Reports alive: the capture they make does
// not nest.
// The writer stores a CRC or checksum (the types that have one) unless `omitCheck`.
std::unique_ptr<kiv::ctlrsvc::bmm::IBandWriter> BandWriterFor(std::shared_ptr<IBitmapStream> stream,
                                                              const BitmapInfo& info,
                                                              const std::string& name,
                                                              bool omitCheck = false);
std::unique_ptr<kiv::ctlrsvc::bmm::IBandReader> BandReaderFor(std::shared_ptr<IBitmapStream> stream,
                                                              const BitmapInfo& info,
                                                              const std::string& name);

// Refuses (status 2) a page of more than `maxPixels` pixels (0 = no limit) before anything is
// made for it, in one line that says how to raise the limit. The default, --max-pixels's, is the
// library's kDefaultMaxPixels: every page a printer prints, not what a few hostile header bytes
// claim.
void CheckPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels,
                     const std::string& name);

// Scanlines per call for bands of about a megabyte: what the tool holds of a page, whatever its
// height.
std::int32_t LinesPerBand(std::int64_t lineBytes, std::int64_t height);

// Reads the page that `info` describes into `page` (getBufferSize bytes, refused where that
// does not hold the dimensions).
void ReadPageData(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                  const BitmapInfo& info, const std::string& name, std::vector<std::uint8_t>& page);
// Both: reads a verified stream into `page`; fills `info` and `thumbnails`.
void ReadPage(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream, BitmapType type,
              const std::string& name, BitmapInfo& info,
              IBitmapFormat::ThumbnailFileList& thumbnails, std::vector<std::uint8_t>& page);

// The record for writing a page of `type` and a buffer of the size the format asks for.
BitmapInfo PrepareRecord(IBitmapFormat& format, BitmapType type, std::int32_t width,
                         std::int32_t height, const std::string& name);
std::size_t WriteBufferSize(IBitmapFormat& format, const BitmapInfo& info);

int RunDemo(const std::string& directory);

}  // namespace bmmtool

#endif  // BMMTOOL_LIBRARY_H_
