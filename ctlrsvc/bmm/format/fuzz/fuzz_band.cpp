// The band reader on an arbitrary stream, and the band writer's round trip, with band sizes
// taken from the input.
//
// Input: one selector byte, one byte giving the number of band sizes (low 3 bits, plus 1), the
// band sizes (little-endian 16-bit each, 0 standing for the whole page), then
//   read mode (selector bit 3 clear): the stream bytes;
//   round-trip mode (selector bit 3 set): a width byte, a height byte and the page's bytes,
//     repeated cyclically over the page.
//   selector bits 0-2  the bitmap type
// Built twice: with protection off, and with BMM_FUZZ_CRC_ON, which switches it on before the
// first call.
//
// Contract checked: no band ever reads or writes outside the stream or the caller's exactly
// sized band. Read mode: the scanlines delivered are those readData delivers into a zeroed
// buffer (YCC, whose scanlines interleave its planes, and MLL pages of a width the code cannot
// store only run), and reading never changes the stream. Round-trip mode: the band-written stream
// is what writeData writes for the page that readData reads back from it, and the band reader gives
// back the scanlines written (YCC: the same stream once written again).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Bytes = std::vector<std::uint8_t>;

// Pages the harness is willing to hold; a record asking for more is not read whole.
constexpr std::int64_t kMaxPage = std::int64_t{1} << 24;
constexpr std::int64_t kMaxLines = 1 << 16;

struct Bands {
  std::vector<std::int32_t> sizes;
  // The size of band `i` on a page of `height` lines.
  std::int32_t at(std::size_t i, std::int32_t height) const {
    const std::int32_t n = sizes[i % sizes.size()];
    return n == 0 ? std::max(height, 1) : n;
  }
};

// Reads the whole page band by band, each band into an exactly sized buffer.
Bytes ReadBands(const std::shared_ptr<MemoryBitmapStream>& stream, const BitmapInfo& info,
                const Bands& bands) {
  const auto reader = IBandReader::Create(stream, info);
  if (!reader) return {};
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int32_t height = info.getPixelHeight();
  Bytes lines;
  for (std::size_t i = 0;; ++i) {
    // Asking for more than the page has left is fine; more than the page is not worth memory.
    const std::int32_t n = std::min(bands.at(i, height), height + 1);
    bmm_fuzz::ExactBuffer band(static_cast<std::size_t>(n * lineBytes));
    const std::int32_t got = reader->readLines(band.data(), n);
    if (got < 0 || got > n) bmm_fuzz::Fail("readLines delivered a count outside the band");
    lines.insert(lines.end(), band.data(), band.data() + got * lineBytes);
    if (got < n) break;
  }
  return lines;
}

bool Fits(std::int64_t lineBytes, std::int32_t height) {
  // ReadBands asks for up to one line more than the page has.
  return lineBytes >= 0 && height >= 0 && height <= kMaxLines &&
         lineBytes * (height + 1) <= kMaxPage;
}

void ReadMode(BitmapType type, const Bands& bands, const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);
  auto stream = std::make_shared<MemoryBitmapStream>(bytes);
  const auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo info;
  info.setType(type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->readInfo(stream, info, thumbnails);
  // The MLL band reader holds a band of 256 scanlines of the width the header gives; past what
  // the harness is willing to hold, it is not made.
  if (type == BitmapType::BwMll && std::int64_t{info.getPixelWidth() / 8} * 256 > kMaxPage) return;
  const auto probe = IBandReader::Create(stream, info);
  if (!probe) return;
  const std::int64_t lineBytes = probe->getLineBytes();
  const std::int32_t height = info.getPixelHeight();
  if (!Fits(lineBytes, height)) return;
  const Bytes lines = ReadBands(stream, info, bands);
  if (stream->bytes() != bytes) bmm_fuzz::Fail("a band reader changed the stream");
  if (static_cast<std::int64_t>(lines.size()) != lineBytes * height)
    bmm_fuzz::Fail("the band reader did not deliver the page's scanlines");
  const std::int64_t bufferSize = format->getBufferSize(info);
  if (type == BitmapType::Ycc || bufferSize < 0 || bufferSize > kMaxPage) return;
  // The MLL code's rows are width / 32 words: for a width that is not a multiple of 32, which
  // prepareInfo refuses, readData lays the decoded words out row after row while the band
  // reader gives each scanline its words and white behind them.
  if (type == BitmapType::BwMll && info.getPixelWidth() % 32 != 0) return;
  Bytes page(static_cast<std::size_t>(std::max(bufferSize, lineBytes * height)), 0);
  BitmapInfo record = info;
  format->readData(stream, record, page.data());
  if (!std::equal(lines.begin(), lines.end(), page.begin()))
    bmm_fuzz::Fail("band reader and readData deliver different scanlines");
}

// Writes `lines` band by band; the stream bytes.
Bytes WriteBands(const BitmapInfo& prepared, const Bytes& lines, const Bands& bands,
                 BitmapInfo& finished) {
  auto stream = std::make_shared<MemoryBitmapStream>();
  const auto writer = IBandWriter::Create(stream, prepared);
  if (!writer) return {};
  const std::int64_t lineBytes = writer->getLineBytes();
  const std::int32_t height = prepared.getPixelHeight();
  std::int32_t done = 0;
  for (std::size_t i = 0; done < height; ++i) {
    const std::int32_t n = std::min(bands.at(i, height), height - done);
    bmm_fuzz::ExactBuffer band(lines.data() + done * lineBytes,
                               static_cast<std::size_t>(n * lineBytes));
    writer->writeLines(band.data(), n);
    done += n;
  }
  finished = prepared;
  writer->finish(finished);
  return stream->bytes();
}

void RoundTripMode(BitmapType type, const Bands& bands, bmm_fuzz::Input& input) {
  const bool bilevel = type == BitmapType::Bw || type == BitmapType::BwMll ||
                       type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
  const std::int32_t w = input.u8();
  const std::int32_t h = input.u8();
  // Dimensions each type takes: bilevel in 64-pixel steps up to 1024 x 2048 (the MLL code's
  // 256-line bands and a run-length chunk boundary within reach), the 8-bit types in steps of
  // 8, CMYK any.
  std::int32_t width = w % 128;
  std::int32_t height = h;
  if (bilevel) {
    width = 64 * (1 + w % 16);
    height = 64 * (h % 33);
  } else if (type != BitmapType::Cmyk) {
    width = width / 8 * 8;
    height = 8 * (h % 40);
  }
  const auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo prepared;
  prepared.setType(type);
  prepared.setPixelWidth(width);
  prepared.setPixelHeight(height);
  if (type == BitmapType::Cmyk) prepared.setSize(4 * width * height);
  format->prepareInfo(prepared);

  const auto probe = IBandWriter::Create(std::make_shared<MemoryBitmapStream>(), prepared);
  if (!probe) return;
  const std::int64_t lineBytes = probe->getLineBytes();
  bmm_fuzz::ExactBuffer lines(static_cast<std::size_t>(lineBytes * height));
  bmm_fuzz::FillCyclic(lines, input.rest(), input.restSize());
  const Bytes in(lines.data(), lines.data() + lines.size());

  BitmapInfo finished;
  const Bytes written = WriteBands(prepared, in, bands, finished);
  auto stream = std::make_shared<MemoryBitmapStream>(written);

  // The page readData reads back, written whole, is the band-written stream.
  BitmapInfo info;
  info.setType(type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->readInfo(stream, info, thumbnails);
  Bytes page(static_cast<std::size_t>(std::max(format->getBufferSize(info), 0)), 0);
  BitmapInfo record = info;
  format->readData(stream, record, page.data());
  auto whole = std::make_shared<MemoryBitmapStream>();
  record = prepared;
  format->writeData(whole, record, page.data());
  if (whole->bytes() != written) bmm_fuzz::Fail("band writer and writeData differ");
  if (record.getSizeCompressed() != finished.getSizeCompressed())
    bmm_fuzz::Fail("band writer and writeData store different compressed sizes");

  const Bytes out = ReadBands(stream, info, bands);
  if (type != BitmapType::Ycc) {
    if (out != in) bmm_fuzz::Fail("the band reader does not give back the scanlines written");
    return;
  }
  // YCC scanlines carry chroma bytes the page does not store; what comes back writes the same.
  BitmapInfo again;
  if (WriteBands(prepared, out, bands, again) != written)
    bmm_fuzz::Fail("YCC scanlines read back do not write the same stream");
}

}  // namespace

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::uint8_t selector = input.u8();
  const auto type = static_cast<BitmapType>(selector & 7);
  Bands bands;
  const int count = (input.u8() & 7) + 1;
  for (int i = 0; i < count; ++i) bands.sizes.push_back(input.u16());
  if ((selector & 8) == 0) {
    ReadMode(type, bands, input.rest(), input.restSize());
  } else {
    RoundTripMode(type, bands, input);
  }
  return 0;
}
