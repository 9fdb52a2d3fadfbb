// bmmtool info on arbitrary streams: type detection, the header report and the JSON document,
// for the detected type and for every type forced on the bytes (--type).
//
// Input: the stream. Contract checked: no read outside the stream, no overflow in the sizes the
// report derives from hostile header fields (UBSan), a JSON document that serialises, no crash.
#include <bmm/memory_bitmap_stream.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checks.h"
#include "json_report.h"
#include "layouts.h"
#include "tool_fuzz.h"

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::ctlrsvc::bmm::MemoryBitmapStream stream(std::vector<std::uint8_t>(data, data + size));
  auto report = [&](const bmmtool::TypeInfo* forced) {
    const bmmtool::StreamDescription d = bmmtool::DescribeStream(stream, forced);
    if (bmmtool::JsonText(bmmtool::InfoJson("stream", d)).empty())
      bmm_fuzz::Fail("an empty JSON document");
  };
  bmmtool_fuzz::Tolerate([&] {
    report(nullptr);
    for (const bmmtool::TypeInfo& type : bmmtool::AllTypes()) report(&type);
  });
  return 0;
}
