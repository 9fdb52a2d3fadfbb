/*
 * Writes, reads, checks and describes run-length coded bilevel pages: a header of big-endian
 * fields with the coded 32-bit words right behind it. Header bytes go through DecodeHeader, which
 * judges nothing but the magic, so the callers apply their own rules to the other fields. Coding
 * and decoding of page data are left to the rl_stream writer and reader. The two subclasses add
 * only their alignment and type to the shared methods. The describe functions at the end look at a
 * stream without a BitmapInfo record.
 */
#include "bmm_format_bw_rl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"
#include "bmm_rl_codec.h"
#include "bmm_rl_stream.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

using rl_stream::CheckChecksum;
using rl_stream::kAlign32;
using rl_stream::kAlign64;
using rl_stream::kHeaderSize;
using rl_stream::kMagic;
using rl_stream::kOffAlign;
using rl_stream::kOffChecksum;
using rl_stream::kOffHeight;
using rl_stream::kOffStreamSize;
using rl_stream::kOffWidth;
using rl_stream::ReadStoredChecksum;

// Fields as the stream stores them: sizes may be negative and align may be 0 until a caller has
// tested them.
struct RlHeader {
  bool magicOk;
  std::int32_t streamSize;
  std::int32_t width;
  std::int32_t height;
  std::int32_t align;
  std::uint32_t checksum;
};

// Needs all kHeaderSize bytes to be readable, even when the magic does not match, since the other
// fields are loaded regardless.
RlHeader DecodeHeader(const std::uint8_t* bytes) {
  return RlHeader{std::memcmp(bytes, kMagic, sizeof kMagic) == 0,
                  LoadBeI32(bytes + kOffStreamSize),
                  LoadBeI32(bytes + kOffWidth),
                  LoadBeI32(bytes + kOffHeight),
                  LoadBeI32(bytes + kOffAlign),
                  LoadBe32(bytes + kOffChecksum)};
}

// The sign is tested separately because the remainder alone would accept negative multiples: -64 %
// 32 is 0. Zero counts as aligned, so empty bitmaps pass.
constexpr bool IsAligned(std::int32_t v, std::int32_t alignment) {
  return v >= 0 && v % alignment == 0;
}

// With protection on: the checksum of the `count` words of compressed data read from the stream,
// compared with the one its header stores. Whatever the outcome, the caller goes on.
void CheckDataChecksum(IBitmapStream& stream, const void* words, std::int32_t count,
                       std::int32_t bitmapId) {
  // With protection off the stored checksum is not even read from the stream.
  if (!IsCrcEnabled()) return;
  std::uint32_t checksum = 0;
  UpdateChecksum(checksum, words, count);
  CheckChecksum(checksum, ReadStoredChecksum(stream), bitmapId);
}

}  // namespace

// The running value is both input and output, so data can be folded in consecutive pieces; start
// from 0 and keep the order of the words.
void UpdateChecksum(std::uint32_t& checksum, const void* words, std::int32_t count) {
  checksum = RlFoldChecksum(checksum, words, count);
}

std::int32_t BitmapFormatBwRl::getHeaderSize() { return kHeaderSize; }

bool BitmapFormatBwRl::supportsThumbnails() { return false; }

std::int32_t BitmapFormatBwRl::getNextThumbnailFileOffset(const BitmapInfo&,
                                                          const ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
  return -1;
}

void BitmapFormatBwRl::addThumbnail(Stream, ThumbnailInfo, BitmapInfo&, ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
}

std::int32_t BitmapFormatBwRl::getBufferSize(const BitmapInfo& info) { return info.getSize(); }

void BitmapFormatBwRl::completeInfo(Stream stream, BitmapInfo& info) {
  // Everything behind the header counts as compressed data: a stream of 1024 bytes gives 1000. A
  // stream shorter than the header gives a negative size.
  info.setSizeCompressed(Wrap32(Wide(stream->getSize()) - getHeaderSize()));
}

void BitmapFormatBwRl::writeHeader(Stream stream, BitmapInfo& info) {
  if (IsCrcEnabled()) BMM_FATAL("CRC is not supported for streaming bitmaps");
  // The data does not exist yet at this point, so the checksum is stored as 0, which
  // verifySpecific takes as "none".
  writeSpecificHeader(stream, info, 0);
}

void BitmapFormatBwRl::writeData(Stream stream, BitmapInfo& info, void* data) {
  const rl_stream::CodePage page = rl_stream::CodePageOf(info);
  rl_stream::CheckBufferRows(BMM_ORIGIN, info, page);
  // The page is coded where it lies, through the one chunk buffer; each chunk is written as it
  // is made.
  rl_stream::CodeWriter writer(BMM_ORIGIN, *stream, page, IsCrcEnabled());
  writer.code(RlWindow{data, 0, static_cast<std::int32_t>(page.words)});
  // Must come after the last chunk: the header needs the total compressed size and the checksum,
  // which are known only once the whole page is coded.
  writer.finish(BMM_ORIGIN, info);
}

void BitmapFormatBwRl::readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList&) {
  std::uint8_t bytes[kHeaderSize];
  ReadAt(*stream, 0, bytes, kHeaderSize);
  const RlHeader h = DecodeHeader(bytes);
  if (h.align != kAlign32 && h.align != kAlign64)
    BMM_FATAL("Invalid alignment [align=%d]", h.align);
  // The type found here serves the comparison with the record only; this method does not set it in
  // the record.
  const BitmapType headerType = h.align == kAlign32 ? BitmapType::BwRl32 : BitmapType::BwRl64;
  ReportRecordDifferences(BMM_ORIGIN, info, headerType, h.width, h.height);
  const std::int32_t size =
      StoredSize(BMM_ORIGIN, BilevelDataSize(h.width, h.height), h.width, h.height);
  // A compressed size that does not fit 32 bits is stored as 0, never wrapped.
  const std::int64_t compressed = Wide(h.streamSize) - kHeaderSize;
  info.setPixelWidth(h.width);
  info.setPixelHeight(h.height);
  info.setSize(size);
  // A stored stream size of 1024 gives 1000, and one of 0 gives -24. Only a stream size below
  // -2147483624 leaves the 32-bit range and ends up as 0.
  info.setSizeCompressed(FitsInt32(compressed) ? static_cast<std::int32_t>(compressed) : 0);
}

void BitmapFormatBwRl::readData(Stream stream, BitmapInfo& info, void* buffer) {
  // Asked once, so that the reader's folding and the comparison after decoding follow the same
  // setting.
  const bool protect = IsCrcEnabled();
  rl_stream::CodeReader reader(BMM_ORIGIN, *stream, info, protect);
  if (!reader.allocated()) return;
  const rl_stream::CodePage page = rl_stream::CodePageOf(info);
  RlDecoder decoder(info.getPixelWidth(), page.rows);
  // The output limit is the decoder's own word count for this width and these rows, not the length
  // of the coded data.
  reader.decode(decoder, static_cast<std::uint8_t*>(buffer), decoder.words(), nullptr);
  if (protect) {
    // The data behind the page's end is read for its checksum only.
    reader.foldRest();
    // Compared before the decoding result is judged, so a checksum mismatch is examined for
    // damaged pages too.
    CheckChecksum(reader.checksum(), ReadStoredChecksum(*stream), info.getBitmapId());
  }
  // These checks come after decoding, when the caller's buffer already holds whatever could be
  // decoded.
  rl_stream::CheckBufferRows(BMM_ORIGIN, info, page);
  rl_stream::CheckDecoded(BMM_ORIGIN, info, page, decoder.status());
}

void BitmapFormatBwRl::readCompressedData(Stream stream, BitmapInfo& info, void* buffer) {
  const std::int32_t size = info.getSizeCompressed();
  // The checksum works on whole 32-bit words, so a size with a remainder could not be folded
  // completely.
  if (size % 4 != 0) BMM_FATAL("Incorrect size of compressed data [size=%d]", size);
  if (size > 0) ReadAt(*stream, kHeaderSize, buffer, size);
  // A size of 0 or less folds no words and leaves the computed checksum at 0.
  CheckDataChecksum(*stream, buffer, size / 4, info.getBitmapId());
}

void BitmapFormatBwRl::prepareSpecificInfo(BitmapInfo& info, std::int32_t alignment) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  // A width of 96 passes for alignment 32 but not for 64, where the remainder is 32.
  if (!IsAligned(width, alignment))
    BMM_FATAL("Incorrect width [width=%d]: not %d bits aligned", width, alignment);
  if (!IsAligned(height, alignment))
    BMM_FATAL("Incorrect height [height=%d]: not %d bits aligned", height, alignment);
  info.setSize(StoredSize(BMM_ORIGIN, BilevelDataSize(width, height), width, height));
}

// The order matters: the length is tested before the header is read, and the later checks build on
// values the earlier ones have established.
bool BitmapFormatBwRl::verifySpecific(Stream stream, const BitmapInfo& info,
                                      std::int32_t alignment) {
  const std::int32_t length = stream->getSize();
  BMM_VERIFY(length >= kHeaderSize, "Stream size too small [size=%d]", length);
  std::uint8_t bytes[kHeaderSize];
  ReadAt(*stream, 0, bytes, kHeaderSize);
  const RlHeader h = DecodeHeader(bytes);
  BMM_VERIFY(h.magicOk, "Magic tag incorrect [magic=%s]", HeaderText(bytes, kHeaderSize).c_str());
  // Equality is required, so bytes appended behind the data fail just as a truncated stream does.
  BMM_VERIFY(h.streamSize == length, "Incorrect stream size [actual=%d, expected=%d]", length,
             h.streamSize);
  // Cannot be negative here, as the stream size equals a length of at least 24. A 1024-byte stream
  // has 1000 data bytes, or 250 words.
  const std::int64_t dataSize = Wide(h.streamSize) - kHeaderSize;
  BMM_VERIFY(dataSize % 4 == 0, "Incorrect compressed alignment [size=%d]", Wrap32(dataSize));
  // Has to precede the two dimension checks, which divide by h.align: from here on it is known to
  // be the caller's alignment and not 0.
  BMM_VERIFY(h.align == alignment, "Incorrect alignment [actual=%d, expected=%d]", h.align,
             alignment);
  BMM_VERIFY(IsAligned(h.width, h.align), "Incorrect width [width=%d]", h.width);
  BMM_VERIFY(IsAligned(h.height, h.align), "Incorrect height [height=%d]", h.height);
  if (!DimensionsAgree(BMM_ORIGIN, info, h.width, h.height)) return false;
  // A stored 0 means no checksum, so data whose real checksum happens to be 0 is not compared
  // either.
  if (!IsCrcEnabled() || h.checksum == 0) return true;
  // The stream is as long as its header says (checked above); its data is folded in pieces.
  rl_stream::CodeReader reader(BMM_ORIGIN, *stream, static_cast<std::int32_t>(dataSize / 4),
                               Wrap32(dataSize));
  if (!reader.allocated()) return false;
  const std::uint32_t checksum = reader.checksumAll();
  BMM_VERIFY(checksum == h.checksum, "Incorrect crc [actual=%ld, expected=%ld]", AsLong(checksum),
             AsLong(h.checksum));
  return true;
}

void BitmapFormatBwRl::writeSpecificHeader(Stream stream, BitmapInfo& info,
                                           std::uint32_t checksum) {
  rl_stream::WriteHeader(*stream, info, checksum);
}

void BitmapFormatBwRl32::prepareInfo(BitmapInfo& info) {
  prepareSpecificInfo(info, kAlign32);
  info.setType(BitmapType::BwRl32);
}

// The stored align must be exactly 32: a stream marked 64 fails, although its dimensions are
// multiples of 32 as well.
bool BitmapFormatBwRl32::verify(Stream stream, const BitmapInfo& info) {
  return verifySpecific(stream, info, kAlign32);
}

void BitmapFormatBwRl64::prepareInfo(BitmapInfo& info) {
  prepareSpecificInfo(info, kAlign64);
  info.setType(BitmapType::BwRl64);
}

bool BitmapFormatBwRl64::verify(Stream stream, const BitmapInfo& info) {
  return verifySpecific(stream, info, kAlign64);
}

namespace describe {

// True means that the magic matches, not that the stream is usable: the result is then either
// `*type` or a reason in `*why`, and the other is left alone. `lead` must hold at least the
// magic's bytes whatever `size` says, as they are compared first.
bool IdentifyRl(const std::uint8_t* lead, std::int32_t size, BitmapType* type, std::string* why) {
  if (std::memcmp(lead, kMagic, sizeof kMagic) != 0) return false;
  if (size < kHeaderSize) {
    *why = "truncated: the run-length header is 24 bytes, file holds " + std::to_string(size);
    return true;
  }
  const std::int32_t align = LoadBeI32(lead + kOffAlign);
  if (align == kAlign32 || align == kAlign64) {
    *type = align == kAlign32 ? BitmapType::BwRl32 : BitmapType::BwRl64;
    return true;
  }
  *why = "not a bitmap stream: run-length header with align " + std::to_string(align) +
         " (32 or 64 expected)";
  return true;
}

void DescribeRl(IBitmapStream& stream, StreamDescription& d) {
  d.headerBytes = kHeaderSize;
  d.protection = Protection::kChecksum;
  // A stream too short for a header still gets the header size and protection kind set above; the
  // remaining members stay as the caller passed them.
  if (d.streamBytes < kHeaderSize) return;
  std::uint8_t p[kHeaderSize];
  ReadAt(stream, 0, p, kHeaderSize);
  const RlHeader h = DecodeHeader(p);
  d.stored = h.checksum;
  d.width = h.width;
  d.height = h.height;
  d.declaredBytes = h.streamSize;
  // Follows the header's claim, not the real length, so it can exceed the stream or be negative.
  d.dataBytes = Wide(h.streamSize) - kHeaderSize;
  d.fields = {Magic("magic", LoadBe32(p), p, "run-length magic"),
              Number("stream_size", h.streamSize, "bytes of the whole stream"),
              Number("width", h.width, "pixels"),
              Number("height", h.height, "pixels"),
              Number("align", h.align, "width and height are multiples of it"),
              HexField("checksum", h.checksum, "checksum of the compressed data; 0 = none")};
}

// True means that both values were obtained, not that they agree; the comparison is the caller's.
// It works whatever the CRC switch says. `*stored` is already set when a failed allocation makes
// the result false.
bool RlCheckValues(IBitmapStream& stream, std::uint32_t* stored, std::uint32_t* computed) {
  const std::int32_t length = stream.getSize();
  if (length < kHeaderSize) return false;
  std::uint8_t p[kHeaderSize];
  ReadAt(stream, 0, p, kHeaderSize);
  const RlHeader h = DecodeHeader(p);
  *stored = h.checksum;
  // The smaller of claimed and real length limits the folding: a header claiming 4096 bytes in a
  // stream of 1024 gives (1024 - 24) / 4 = 250 words. Bytes left over behind the last whole word
  // are dropped.
  const auto words =
      static_cast<std::int32_t>((Wide(std::min(h.streamSize, length)) - kHeaderSize) / 4);
  rl_stream::CodeReader reader(BMM_ORIGIN, stream, words, h.streamSize - kHeaderSize);
  if (!reader.allocated()) return false;
  *computed = reader.checksumAll();
  return true;
}

}  // namespace describe

}  // namespace kiv::ctlrsvc::bmm
