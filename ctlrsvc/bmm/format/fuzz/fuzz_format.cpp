// Every format's reading side on an arbitrary stream.
//
// Input: one selector byte, then (in record mode) the record's fields, then the stream bytes.
//   selector bits 0-2  the bitmap type
//   selector bit 3     record mode: the record comes from the input (width, height, size,
//                      compressed size, bitmap id, little-endian 32-bit each) instead of
//                      readInfo, so it need not match the stream
//   selector bit 4     rewrite the stored CRC (MLL) or checksum (run-length) to match the data,
//                      so that with protection on the reads get past the comparison
// Built twice: with protection off, and with BMM_FUZZ_CRC_ON, which switches it on before the
// first call.
//
// Contract checked: no operation reads or writes outside the stream or the caller's buffers,
// which are exactly getBufferSize (readData) and the record's compressed size
// (readCompressedData) bytes long; verify, readInfo and completeInfo never crash; none of them
// changes the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "bmm_format_bw_rl.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
namespace bmm = kiv::ctlrsvc::bmm;

// Buffers the harness is willing to hand over; a record asking for more is not read.
constexpr std::int64_t kMaxBuffer = std::int64_t{1} << 24;

// Makes the stored check value match the data, as the writer would have stored it.
void FixCheckValue(BitmapType type, std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  if (type == BitmapType::BwMll && size >= 20) {
    const std::int64_t end = bmm::LoadLeI32(bytes.data() + 4);
    if (end >= 16 && end + 4 <= static_cast<std::int64_t>(size)) {
      const auto n = static_cast<std::int32_t>(end - 16);
      bmm::StoreLe32(bytes.data() + end, bmm::GetCrc(bytes.data() + 16, n));
    }
  } else if ((type == BitmapType::BwRl32 || type == BitmapType::BwRl64) && size >= 24) {
    std::uint32_t checksum = 0;
    bmm::UpdateChecksum(checksum, bytes.data() + 24, static_cast<std::int32_t>((size - 24) / 4));
    bmm::StoreBe32(bytes.data() + 20, checksum);
  }
}

bool Fits(std::int64_t size) { return size >= 0 && size <= kMaxBuffer; }

void ReadBack(IBitmapFormat& format, const std::shared_ptr<MemoryBitmapStream>& stream,
              BitmapInfo& info) {
  const std::int64_t bufferSize = format.getBufferSize(info);
  if (Fits(bufferSize)) {
    bmm_fuzz::ExactBuffer buffer(static_cast<std::size_t>(bufferSize));
    BitmapInfo record = info;
    format.readData(stream, record, buffer.data());
  }
  const std::int64_t compressedSize = info.getSizeCompressed();
  if (Fits(compressedSize)) {
    bmm_fuzz::ExactBuffer buffer(static_cast<std::size_t>(compressedSize));
    BitmapInfo record = info;
    format.readCompressedData(stream, record, buffer.data());
  }
}

}  // namespace

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::uint8_t selector = input.u8();
  const auto type = static_cast<BitmapType>(selector & 7);
  const bool recordMode = (selector & 8) != 0;
  const bool fixCheck = (selector & 16) != 0;

  BitmapInfo info;
  info.setType(type);
  if (recordMode) {
    info.setPixelWidth(input.i32());
    info.setPixelHeight(input.i32());
    info.setSize(input.i32());
    info.setSizeCompressed(input.i32());
    info.setBitmapId(input.i32());
  }
  std::vector<std::uint8_t> bytes(input.rest(), input.rest() + input.restSize());
  if (fixCheck) FixCheckValue(type, bytes);
  auto stream = std::make_shared<MemoryBitmapStream>(bytes);

  const std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
  if (!format) return 0;

  format->verify(stream, info);
  IBitmapFormat::ThumbnailFileList thumbnails;
  if (!recordMode) format->readInfo(stream, info, thumbnails);
  if (format->supportsThumbnails()) format->getNextThumbnailFileOffset(info, thumbnails);
  ReadBack(*format, stream, info);
  BitmapInfo completed = info;
  format->completeInfo(stream, completed);
  // Reading never changes the stream.
  if (stream->bytes() != bytes) bmm_fuzz::Fail("a read operation changed the stream");
  return 0;
}
