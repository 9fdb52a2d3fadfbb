// What the picture readers and writers of image_io.cpp, netpbm.cpp and sun_raster.cpp share:
// the limits on a file header's dimensions, the refusals that name an option where the command
// has it, byte order helpers, and the factories of each file format.
#ifndef BMMTOOL_PICTURE_FORMATS_H_
#define BMMTOOL_PICTURE_FORMATS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image_io.h"

namespace bmmtool::pictures {

// Picture dimensions the tool accepts from a file header: larger values are damage, not pages
// (a 2 m long page at 2400 dpi is 189000 pixels), and the row bytes of every kind then stay far
// inside 32 bits.
inline constexpr std::int64_t kMaxDimension = 1 << 20;

inline constexpr std::uint32_t kSunMagic = 0x59A66A95;
// Sun raster forms: old (0), standard (1), byte-encoded (2, run-length), RGB (3: 24 and 32-bit
// pixels in R G B order rather than B G R).
inline constexpr std::uint32_t kOld = 0, kStandard = 1, kByteEncoded = 2, kRgbForm = 3;

// A picture without pixels (0 x N) is taken: it is what decode writes for an empty page.
void CheckDimensions(const std::string& name, std::int64_t width, std::int64_t height);

// A header whose rows the rest of the file cannot hold (`bytes` at the least) is refused before
// anything is made for them.
void CheckLength(InputFile& input, std::int64_t bytes, std::int64_t width, std::int64_t height);

// The refusal of a picture with transparency (`what`: "the PNG has an alpha channel", ...) or
// with 16-bit samples, naming --flatten or --depth 8 where the command takes it.
[[noreturn]] void RefuseAlpha(const std::string& name, const std::string& what,
                              const PictureOptions& options);
[[noreturn]] void RefuseDeep(const std::string& name, const std::string& what,
                             const PictureOptions& options);

// A sample `v` of 8 bits with opacity `a` (255 = opaque) over white, rounded to the nearest.
inline std::uint8_t OverWhite(unsigned v, unsigned a) {
  return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
}

std::uint32_t LoadBe32(const std::uint8_t* p);
void StoreBe32(std::uint8_t* p, std::uint32_t v);
void WriteAll(std::FILE* file, const std::string& name, const void* data, std::size_t count);

// Netpbm: P1 to P7, plain and raw, 8 and 16 bits, one image of several.
std::unique_ptr<ImageReader> OpenNetpbm(InputFile& input, const PictureOptions& options);
std::unique_ptr<ImageWriter> CreateNetpbmWriter(FileFormat format, const ImageHeader& header,
                                                std::FILE* file, const std::string& name);

// Sun raster: depth 1, 8 (gray or colour map), 24 and 32; standard, old, byte-encoded and RGB
// forms.
std::unique_ptr<ImageReader> OpenSunRaster(InputFile& input, const PictureOptions& options);
std::unique_ptr<ImageWriter> CreateSunRasterWriter(const ImageHeader& header, std::FILE* file,
                                                   const std::string& name);

}  // namespace bmmtool::pictures

#endif  // BMMTOOL_PICTURE_FORMATS_H_
