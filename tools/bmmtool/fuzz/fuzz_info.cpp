// bmmtool info on arbitrary streams: type detection and the header report, for the detected
// type and for every type forced on the bytes (--type).
//
// Input: the stream. Contract checked: no read outside the stream, no overflow in the sizes the
// report derives from hostile header fields (UBSan), no crash.
#include <bmm/memory_bitmap_stream.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layouts.h"
#include "tool_fuzz.h"

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::ctlrsvc::bmm::MemoryBitmapStream stream(std::vector<std::uint8_t>(data, data + size));
  bmmtool::BitmapType detected;
  std::string why;
  if (bmmtool::DetectType(stream, &detected, &why)) bmmtool::ReadHeaderReport(stream, detected);
  for (const bmmtool::TypeInfo& type : bmmtool::AllTypes()) {
    const bmmtool::HeaderReport report = bmmtool::ReadHeaderReport(stream, type.type);
    for (const bmmtool::Field& field : report.fields)
      if (field.name.empty()) bmm_fuzz::Fail("a field without a name");
  }
  return 0;
}
