// The stream checks on arbitrary bytes: CheckStream deep and quick, as the type the bytes name
// and as a type forced on them, and DescribeStream as every type (streams the formats refuse
// included).
//
// Input: one selector byte, then the stream.
//   selector bits 0-2  the type forced on the bytes (with bit 3)
//   selector bit 3     check as that type instead of the one the bytes name
//   selector bit 4     make the stored CRC (MLL) or checksum (run-length) match the data
//
// Contract checked: no read outside the stream, no crash, no report raised; a passing check
// has a passing format verify; a damage place lies inside the stream and the page; every
// description's sizes are what its fields say.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bmm/bitmap_check.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "bmm_format_bw_rl.h"
#include "dus/capture.h"
#include "fuzz_support.h"

namespace {

namespace bmm = kiv::ctlrsvc::bmm;
using kiv::iface::bmmi::BitmapType;

// Pages the harness decodes at most: a larger one is refused by the pixel limit.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;

int gRecords = 0;  // reports and traces logged: the check raises none

void FixCheckValue(std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  if (size >= 20 && bytes[0] == 'M' && bytes[1] == 'L' && bytes[2] == 'L') {
    const std::int64_t end = bmm::LoadLeI32(bytes.data() + 4);
    if (end >= 16 && end + 4 <= static_cast<std::int64_t>(size))
      bmm::StoreLe32(bytes.data() + end,
                     bmm::GetCrc(bytes.data() + 16, static_cast<std::int32_t>(end - 16)));
  } else if (size >= 24 && bytes[0] == 'M' && bytes[1] == 'K') {
    std::uint32_t checksum = 0;
    bmm::UpdateChecksum(checksum, bytes.data() + 24, static_cast<std::int32_t>((size - 24) / 4));
    bmm::StoreBe32(bytes.data() + 20, checksum);
  }
}

void CheckReport(const bmm::CheckReport& r, const std::shared_ptr<bmm::MemoryBitmapStream>& s,
                 bool deep) {
  const std::int64_t size = s->getSize();
  for (const bmm::CheckStep& step : r.steps) {
    if (step.offset < -1 || step.offset > size)
      bmm_fuzz::Fail("a damage offset outside the stream");
    if (step.offset >= 0 && (step.firstLine < 0 || step.intactLines > step.firstLine))
      bmm_fuzz::Fail("a damage place without its scanlines");
  }
  if (!r.passed()) return;
  if (!r.type) bmm_fuzz::Fail("a pass without a type");
  auto format = bmm::IBitmapFormat::GetFormat(*r.type);
  if (deep && !format->verify(s, kiv::iface::bmmi::BitmapInfo()))
    bmm_fuzz::Fail("a pass of a stream its format refuses");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dus::SetTraceLevel(3);
  dus::SetHook([](const dus::Record&, void*) { ++gRecords; }, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (selector & 16) FixCheckValue(bytes);
  auto stream = std::make_shared<bmm::MemoryBitmapStream>(std::move(bytes));
  const std::vector<std::uint8_t> before = stream->bytes();
  const int records = gRecords;

  bmm::CheckOptions options;
  options.maxPixels = kMaxPixels;
  if (selector & 8) options.as = static_cast<BitmapType>(selector & 7);
  CheckReport(bmm::CheckStream(stream, options), stream, true);
  options.decode = false;
  CheckReport(bmm::CheckStream(stream, options), stream, false);
  if (gRecords != records) bmm_fuzz::Fail("the check raised a report");

  for (int t = -1; t < 8; ++t) {
    const bmm::StreamDescription d = t < 0
                                         ? bmm::DescribeStream(*stream)
                                         : bmm::DescribeStream(*stream, static_cast<BitmapType>(t));
    if (d.streamBytes != stream->getSize()) bmm_fuzz::Fail("a description of another stream");
    if (d.type && !d.fields.empty() && d.rawBytes != bmm::RawBytes(*d.type, d.width, d.height))
      bmm_fuzz::Fail("raw bytes that are not the dimensions'");
  }
  if (stream->bytes() != before) bmm_fuzz::Fail("the check changed the stream");
  return 0;
}
