// bmmtool encode on arbitrary pictures: the picture through the readers, the conversions and the
// band writer into a stream, which is then verified as encode verifies it.
//
// Input: one selector byte, then the picture file (read with --flatten and --depth 8).
//   selector bits 0-2  the bitmap type
//   selector bit 3     --pad
//   selector bits 4-7  --threshold: off for 0, otherwise 17 x the value
// Contract checked: no read or write outside a buffer, memory that follows the input, and a
// stream that passes its own verify whenever encode reports success.
#include <bmm/memory_bitmap_stream.h>

#include <cstdint>

#include "image_io.h"
#include "layouts.h"
#include "page_stream.h"
#include "tool_fuzz.h"

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const bmmtool::TypeInfo& type = bmmtool::AllTypes()[selector & 7];
  bmmtool::EncodeOptions options;
  if (selector >> 4) options.threshold = 17 * (selector >> 4);
  bmmtool_fuzz::Tolerate([&] {
    bmmtool::InputFile input(data + 1, size - 1, "picture");
    bmmtool::PictureOptions picture;  // every conversion encode offers
    picture.depth8 = picture.flatten = true;
    auto reader = bmmtool::OpenImage(input, picture);
    const bmmtool::ImageHeader& h = reader->header();
    if (static_cast<long long>(h.width) * h.height > bmmtool_fuzz::kMaxPixels) return;
    auto stream = std::make_shared<kiv::ctlrsvc::bmm::MemoryBitmapStream>();
    // EncodePicture verifies what it wrote and throws when that fails: a ToolError here is
    // either a picture the type cannot take or a stream the library refuses, and the latter
    // would be a fault of the writer.
    try {
      bmmtool::EncodePicture(*reader, type, (selector & 8) != 0, options, stream, "picture",
                             "stream");
    } catch (const bmmtool::ToolError& e) {
      if (std::string(e.what()).find("written stream fails") != std::string::npos)
        bmm_fuzz::Fail(e.what());
      throw;
    }
  });
  return 0;
}
