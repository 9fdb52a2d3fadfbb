// A picture into a bitmap stream and a bitmap stream into a picture: the work of `encode` and
// `decode` between the files, which the commands and the fuzz targets share.
#ifndef BMMTOOL_PAGE_STREAM_H_
#define BMMTOOL_PAGE_STREAM_H_

#include <cstdio>
#include <memory>
#include <string>

#include "convert.h"
#include "image_io.h"
#include "library.h"

namespace bmmtool {

// Writes the picture as a page of `type` into `stream` (a new, empty stream) and verifies what
// was written. With `pad` the page grows with white to the dimensions the type needs; without
// it, a picture the type cannot take is refused with the rule. Throws ToolError for a picture
// the type cannot take, a library report or a failed write.
void EncodePicture(ImageReader& reader, const TypeInfo& type, bool pad,
                   const EncodeOptions& options, std::shared_ptr<IBitmapStream> stream,
                   const std::string& name, const std::string& streamName);

// Reads the page of `stream` (verified by the caller) and writes it as a picture of
// `fileFormat` (which must take the page's kind, see NativeKind) to `file`. A page without
// pixels becomes a picture of its header alone where the file format has one (Netpbm, Sun
// raster) and is refused for PNG, which has none. A page of more than `maxPixels` pixels (0 =
// no limit) is refused before anything is read or written. Throws ToolError with status 1 for a
// stream the library reports damage in. `turned`: the page turned by 180 degrees, read a band
// at a time from its last band on (not for YCC, whose scanlines carry chroma by pairs: status 2).
void DecodeStream(std::shared_ptr<IBitmapStream> stream, const TypeInfo& type,
                  FileFormat fileFormat, std::FILE* file, const std::string& name,
                  const std::string& outName, std::int64_t maxPixels, bool turned = false);

}  // namespace bmmtool

#endif  // BMMTOOL_PAGE_STREAM_H_
