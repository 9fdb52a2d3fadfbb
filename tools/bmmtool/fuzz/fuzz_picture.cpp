// The tool's picture readers (PNG, Netpbm plain and raw, PAM, Sun raster in every form) on
// arbitrary bytes.
//
// Input: the picture file. It is read twice: as encode reads it with every conversion asked for
// (--flatten, --depth 8), first image; and as the second image of a Netpbm file, which passes
// over the first. Contract checked: the reader refuses or reads every row without reading or
// writing outside its buffers, and the memory it takes follows what the input holds (the run's
// -rss_limit_mb catches a header that makes it allocate for the pixels it declares).
#include <cstdint>
#include <vector>

#include "image_io.h"
#include "tool_fuzz.h"

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::int64_t image = 0; image < 2; ++image) {
    bmmtool_fuzz::Tolerate([&] {
      bmmtool::InputFile input(data, size, "picture");
      bmmtool::PictureOptions options;
      options.depth8 = options.flatten = true;
      options.image = image;
      auto reader = bmmtool::OpenImage(input, options);
      const bmmtool::ImageHeader& h = reader->header();
      if (static_cast<long long>(h.width) * h.height > bmmtool_fuzz::kMaxPixels) return;
      bmm_fuzz::ExactBuffer row(static_cast<std::size_t>(bmmtool::RowBytes(h.kind, h.width)));
      for (std::int32_t y = 0; y < h.height; ++y) reader->readRow(row.data());
    });
  }
  return 0;
}
