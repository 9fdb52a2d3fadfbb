// bmmtool decode on arbitrary streams: detection, verify, the checked band reader or the band
// index and the picture writers, as the command runs them, into /dev/null; what decodes of a
// damaged page is written as --keep-damaged writes it.
//
// Input: one selector byte, then the stream.
//   selector bits 0-2  the picture format: png, pnm, pbm, pgm, ppm, pam, sun (7: pnm)
//   selector bit 3     read as the type in bits 4-6 instead of the detected one (--type)
//   selector bit 7     the page turned (--rotate 180, through the band index)
// Contract checked: no read or write outside a buffer, no allocation from a size the stream
// declares beyond what it holds, no crash, whatever the stream holds.
#include <bmm/bitmap_check.h>
#include <bmm/memory_bitmap_stream.h>

#include <cstdint>
#include <vector>

#include "image_io.h"
#include "layouts.h"
#include "library.h"
#include "page_stream.h"
#include "tool_fuzz.h"

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  static const bmmtool::FileFormat kFormats[] = {
      bmmtool::FileFormat::kPng, bmmtool::FileFormat::kPnm, bmmtool::FileFormat::kPbm,
      bmmtool::FileFormat::kPgm, bmmtool::FileFormat::kPpm, bmmtool::FileFormat::kPam,
      bmmtool::FileFormat::kSun, bmmtool::FileFormat::kPnm};
  const bmmtool::FileFormat format = kFormats[selector & 7];
  const bmmtool::TypeInfo* forced =
      (selector & 8) ? &bmmtool::AllTypes()[(selector >> 4) & 7] : nullptr;
  bmmtool_fuzz::Tolerate([&] {
    auto stream = std::make_shared<kiv::ctlrsvc::bmm::MemoryBitmapStream>(
        std::vector<std::uint8_t>(data + 1, data + size));
    const bmmtool::TypeInfo& type =
        bmmtool::Describe(bmmtool::StreamType(*stream, "stream", forced));
    bmmtool::PixelKind stored;
    if (!bmmtool::NativeKind(format, type.kind, &stored)) return;
    if (!bmmtool::VerifyStream(*bmmtool::FormatFor(type.type), stream, 0, 0).empty()) return;
    const kiv::ctlrsvc::bmm::StreamDescription header =
        kiv::ctlrsvc::bmm::DescribeStream(*stream, type.type);
    if (header.width * header.height > bmmtool_fuzz::kMaxPixels) return;
    bmmtool::DecodeOptions options;
    options.maxPixels = bmmtool_fuzz::kMaxPixels;
    options.turned = (selector & 0x80) != 0 && type.type != kiv::iface::bmmi::BitmapType::Ycc;
    options.keepDamaged = true;  // every band of a damaged page goes through the writers too
    bmmtool::DecodeStream(stream, type, format, bmmtool_fuzz::NullFile(), "stream", "picture",
                          options);
  });
  return 0;
}
