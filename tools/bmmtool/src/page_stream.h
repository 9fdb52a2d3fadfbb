// A picture into a bitmap stream and a bitmap stream into a picture: the work of `encode` and
// `decode` between the files, which the commands and the fuzz targets share.
#ifndef BMMTOOL_PAGE_STREAM_H_
#define BMMTOOL_PAGE_STREAM_H_

#include <bmm/bitmap_read.h>

#include <cstdio>
#include <memory>
#include <string>

#include "convert.h"
#include "image_io.h"
#include "library.h"

namespace bmmtool {

// Writes the picture as a page of `type` into `stream` (a new, empty stream), with a stored CRC
// or checksum unless `omitCheck` (the types that have one), and verifies what was written. With
// `pad` the page grows with white to the dimensions the type needs; without it, a picture the
// type cannot take is refused with the rule. Throws ToolError for a picture the type cannot
// take, a library report or a failed write.
void EncodePicture(ImageReader& reader, const TypeInfo& type, bool pad,
                   const EncodeOptions& options, std::shared_ptr<IBitmapStream> stream,
                   const std::string& name, const std::string& streamName, bool omitCheck = false);

// How DecodeStream reads a page.
struct DecodeOptions {
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // 0 = no limit
  // The page turned by 180 degrees, read a band at a time from its last band on (not for YCC,
  // whose scanlines carry chroma by pairs: status 2).
  bool turned = false;
  // Threads that decode bands at once, ahead of the rows written; 1 reads the page in order on
  // the calling thread. More than one reads through the page's band index: the picture is the
  // same, byte for byte.
  int threads = 1;
  // Damage found does not stop the picture: what decodes is written to the end and the failed
  // verdict returned. Without it damage throws ToolError with status 1 at once.
  bool keepDamaged = false;
};

// Reads the page of `stream` (whose header the caller has verified) and writes it as a picture
// of `fileFormat` (which must take the page's kind, see NativeKind) to `file`. The read is
// checked: a stored CRC or checksum must match and the code must end where the page ends. A
// page without pixels becomes a picture of its header alone where the file format has one
// (Netpbm, Sun raster) and is refused for PNG, which has none. A page of more than
// options.maxPixels pixels is refused before anything is read or written. Returns the read's
// verdict: passed, or (with keepDamaged only) the finding of a page written as it decoded.
// Throws ToolError with status 1 for damage (without keepDamaged), with status 2 for trouble.
kiv::ctlrsvc::bmm::ReadVerdict DecodeStream(std::shared_ptr<IBitmapStream> stream,
                                            const TypeInfo& type, FileFormat fileFormat,
                                            std::FILE* file, const std::string& name,
                                            const std::string& outName,
                                            const DecodeOptions& options);

// The finding of a read of a page of `type` as the tool prints it after the file's name: a check
// value that does not match in the tool's words (CheckValueText), any other finding in the
// library's text, and the first scanline that cannot be trusted.
std::string VerdictText(const kiv::ctlrsvc::bmm::ReadVerdict& verdict, BitmapType type);

}  // namespace bmmtool

#endif  // BMMTOOL_PAGE_STREAM_H_
