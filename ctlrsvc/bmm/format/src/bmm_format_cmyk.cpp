#include "bmm_format_cmyk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"

namespace kiv::ctlrsvc::bmm {

namespace {

// Header block: ten little-endian 32-bit signed integers, then the thumbnail directory. The
// magic is the Sun raster one, stored little-endian (bytes 95 6A A6 59).
constexpr std::int32_t kBlockSize = 4136;
constexpr std::uint32_t kMagic = 0x59A66A95;
constexpr std::int32_t kOffMagic = 0;
constexpr std::int32_t kOffWidth = 4;
constexpr std::int32_t kOffHeight = 8;
constexpr std::int32_t kOffDepth = 12;
constexpr std::int32_t kOffDataOffset = 16;
constexpr std::int32_t kOffSize = 20;
constexpr std::int32_t kOffFtype = 24;
constexpr std::int32_t kOffCtype = 28;
constexpr std::int32_t kOffCsize = 32;
constexpr std::int32_t kOffCount = 36;
constexpr std::int32_t kDepth = 32;

// Directory: 256 entries of offset, width, height and size; entries from the stored count on
// are unused.
constexpr std::int32_t kOffDirectory = 40;
constexpr std::int32_t kEntrySize = 16;
constexpr std::int32_t kMaxThumbnails = 256;
static_assert(kOffDirectory + kMaxThumbnails * kEntrySize == kBlockSize);

// The first thumbnail's bytes fill at most the room between the block and the pixel data.
constexpr std::int32_t kHeaderSize = 31784;
constexpr std::int32_t kFirstThumbnailOffset = kBlockSize;
constexpr std::int32_t kFirstThumbnailLimit = kHeaderSize - kBlockSize;
static_assert(kFirstThumbnailLimit == 27648);

struct Block {
  std::uint8_t bytes[kBlockSize];
};

// Reads the header block. Bytes the stream does not hold count as zero whatever its read
// delivers past the end, so a new or short stream has an empty directory.
// False after a short read's fatal report from `origin`.
bool ReadBlock(const Origin& origin, IBitmapStream& stream, Block& block) {
  const bool delivered = ReadAt(origin, stream, 0, block.bytes, kBlockSize);
  const std::int32_t held = std::clamp(stream.getSize(), 0, kBlockSize);
  std::memset(block.bytes + held, 0, static_cast<std::size_t>(kBlockSize - held));
  return delivered;
}

// False after a short write's fatal report from `origin`.
bool WriteBlock(const Origin& origin, IBitmapStream& stream, const Block& block) {
  return WriteAt(origin, stream, 0, block.bytes, kBlockSize);
}

// The `size` bytes of pixel data behind the header room, into the caller's buffer.
void ReadPixels(const Origin& origin, IBitmapStream& stream, std::int32_t size, void* buffer) {
  if (size > 0) ReadInto(origin, stream, kHeaderSize, buffer, size);
}

struct CmykHeader {
  std::uint32_t magic;
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int32_t size;
  std::int32_t ftype;
  std::int32_t ctype;
  std::int32_t csize;
  std::int32_t count;
};

CmykHeader Decode(const Block& b) {
  return CmykHeader{LoadLe32(b.bytes + kOffMagic),   LoadLeI32(b.bytes + kOffWidth),
                    LoadLeI32(b.bytes + kOffHeight), LoadLeI32(b.bytes + kOffDepth),
                    LoadLeI32(b.bytes + kOffSize),   LoadLeI32(b.bytes + kOffFtype),
                    LoadLeI32(b.bytes + kOffCtype),  LoadLeI32(b.bytes + kOffCsize),
                    LoadLeI32(b.bytes + kOffCount)};
}

struct Entry {
  std::int32_t offset;
  std::int32_t width;
  std::int32_t height;
  std::int32_t size;
};

// Entry `index` of the directory, 0 <= index < 256.
Entry LoadEntry(const Block& b, std::int32_t index) {
  const std::uint8_t* p = b.bytes + kOffDirectory + index * kEntrySize;
  return Entry{LoadLeI32(p), LoadLeI32(p + 4), LoadLeI32(p + 8), LoadLeI32(p + 12)};
}

void StoreEntry(Block& b, std::int32_t index, const Entry& e) {
  std::uint8_t* p = b.bytes + kOffDirectory + index * kEntrySize;
  StoreLeI32(p, e.offset);
  StoreLeI32(p + 4, e.width);
  StoreLeI32(p + 8, e.height);
  StoreLeI32(p + 12, e.size);
}

// The entries a stored count stands for: a count above 256 cannot be held by the directory and
// is taken as 256, a negative one as none.
std::int32_t UsedEntries(std::int32_t count) { return std::clamp(count, 0, kMaxThumbnails); }

}  // namespace

std::int32_t BitmapFormatCmyk::getHeaderSize() { return kHeaderSize; }

bool BitmapFormatCmyk::supportsThumbnails() { return true; }

std::int32_t BitmapFormatCmyk::getNextThumbnailFileOffset(const BitmapInfo& info,
                                                          const ThumbnailFileList& thumbnails) {
  const std::int32_t dataSize = info.getSizeCompressed();
  if (!thumbnails.empty() && dataSize < 1)
    BMM_FATAL_DIRECT(
        "All thumbnails after the first require the bitmap to be closed at least once.");
  std::int64_t offset = kFirstThumbnailOffset;
  if (thumbnails.size() == 1) {
    offset = Wide(dataSize) + kHeaderSize;
  } else if (thumbnails.size() >= 2) {
    offset = Wide(thumbnails.back().getOffset()) + thumbnails.back().getSize();
  }
  // Sizes and offsets are the caller's and may be anything; an offset no stream can reach is
  // refused rather than handed out wrapped.
  if (offset < 0 || !FitsInt32(offset)) {
    BMM_FATAL("Incorrect thumbnail offset [offset=%lld]", static_cast<long long>(offset));
    return -1;
  }
  return static_cast<std::int32_t>(offset);
}

void BitmapFormatCmyk::addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                                    ThumbnailFileList& thumbnails) {
  Block block;
  // A directory the stream did not deliver is not rewritten from zeros.
  if (!ReadBlock(BMM_ORIGIN, *stream, block)) return;
  const std::size_t count = thumbnails.size();
  if (count >= kMaxThumbnails) {
    BMM_FATAL_DIRECT("Too many thumbnails!");
    return;
  }
  if (count == 0 && thumbnail.getSize() > kFirstThumbnailLimit)
    BMM_FATAL_DIRECT("Thumbnail is too large!");
  const std::int32_t offset = getNextThumbnailFileOffset(info, thumbnails);
  if (offset < 0) return;  // reported; nothing is entered at an offset no stream can reach
  // A size that is negative (a caller's product of width and height that wrapped) or that ends
  // the thumbnail beyond what a stream can reach would enter a directory no later offset or
  // stream length can follow: refused, and nothing is entered.
  if (thumbnail.getSize() < 0 || !FitsInt32(Wide(offset) + thumbnail.getSize())) {
    BMM_FATAL("Incorrect thumbnail size [size=%d, offset=%d]", thumbnail.getSize(), offset);
    return;
  }
  const auto index = static_cast<std::int32_t>(count);
  const Entry entry{offset, thumbnail.getWidth(), thumbnail.getHeight(), thumbnail.getSize()};
  StoreEntry(block, index, entry);
  StoreLeI32(block.bytes + kOffCount, index + 1);
  // An entry the stream did not store is not entered in the record or the list either.
  if (!WriteBlock(BMM_ORIGIN, *stream, block)) return;
  std::vector<ThumbnailInfo> recorded = info.getThumbnails();
  recorded.push_back(thumbnail);
  info.setThumbnails(std::move(recorded));
  thumbnails.emplace_back(entry.width, entry.height, entry.size, entry.offset);
}

void BitmapFormatCmyk::prepareInfo(BitmapInfo& info) { info.setSizeCompressed(info.getSize()); }

std::int32_t BitmapFormatCmyk::getBufferSize(const BitmapInfo& info) { return info.getSize(); }

void BitmapFormatCmyk::completeInfo(Stream stream, BitmapInfo& info) {
  Block block;
  // A block the stream does not deliver is reported; the sizes then follow the stream's length.
  ReadBlock(BMM_ORIGIN, *stream, block);
  const CmykHeader h = Decode(block);
  if (h.magic == kMagic && h.size != 0) {
    info.setSize(h.size);
    info.setSizeCompressed(h.size);
    return;
  }
  info.setSize(Wrap32(Wide(stream->getSize()) - getHeaderSize()));
  info.setSizeCompressed(info.getSize());
}

void BitmapFormatCmyk::writeHeader(Stream stream, BitmapInfo& info) {
  Block block;
  // The directory is kept as the stream holds it: one it did not deliver is not overwritten.
  if (!ReadBlock(BMM_ORIGIN, *stream, block)) return;
  StoreLe32(block.bytes + kOffMagic, kMagic);
  StoreLeI32(block.bytes + kOffWidth, info.getPixelWidth());
  StoreLeI32(block.bytes + kOffHeight, info.getPixelHeight());
  StoreLeI32(block.bytes + kOffDepth, kDepth);
  StoreLeI32(block.bytes + kOffDataOffset, kHeaderSize);
  StoreLeI32(block.bytes + kOffSize, info.getSizeCompressed());
  StoreLeI32(block.bytes + kOffFtype, 0);
  StoreLeI32(block.bytes + kOffCtype, 0);
  StoreLeI32(block.bytes + kOffCsize, 0);
  WriteBlock(BMM_ORIGIN, *stream, block);
}

void BitmapFormatCmyk::writeData(Stream stream, BitmapInfo& info, void* data) {
  // The header's reports are writeHeader's own; the data goes behind the header room.
  writeHeader(stream, info);
  const std::int32_t size = info.getSize();
  if (size <= 0) return;
  WriteAt(BMM_ORIGIN, *stream, kHeaderSize, data, size);
}

void BitmapFormatCmyk::readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) {
  Block block;
  // A header the stream did not deliver leaves the record and the list alone.
  if (!ReadBlock(BMM_ORIGIN, *stream, block)) return;
  const CmykHeader h = Decode(block);
  // The record's type is not compared: this format takes any.
  ReportRecordDifferences(BMM_ORIGIN, info, std::nullopt, h.width, h.height);
  info.setPixelWidth(h.width);
  info.setPixelHeight(h.height);
  info.setSize(h.size);
  info.setSizeCompressed(h.size);
  thumbnails.clear();
  std::vector<ThumbnailInfo> recorded;
  const std::int32_t used = UsedEntries(h.count);
  for (std::int32_t i = 0; i < used; ++i) {
    const Entry e = LoadEntry(block, i);
    recorded.emplace_back(e.width, e.height, e.size);
    thumbnails.emplace_back(e.width, e.height, e.size, e.offset);
  }
  info.setThumbnails(std::move(recorded));
}

void BitmapFormatCmyk::readData(Stream stream, BitmapInfo& info, void* buffer) {
  ReadPixels(BMM_ORIGIN, *stream, WithinBothSizes(info).getSizeCompressed(), buffer);
}

void BitmapFormatCmyk::readCompressedData(Stream stream, BitmapInfo& info, void* buffer) {
  ReadPixels(BMM_ORIGIN, *stream, info.getSizeCompressed(), buffer);
}

bool BitmapFormatCmyk::verify(Stream stream, const BitmapInfo& info) {
  const std::int32_t length = stream->getSize();
  BMM_VERIFY(length >= kBlockSize, "Stream too small [size=%d]", length);
  Block block;
  if (!ReadBlock(BMM_ORIGIN, *stream, block)) return false;
  const CmykHeader h = Decode(block);
  BMM_VERIFY(h.magic == kMagic, "Incorrect magic tag [tag=0x%08x]", h.magic);
  BMM_VERIFY(h.width >= 0, "Incorrect width [width=%d]", h.width);
  BMM_VERIFY(h.height >= 0, "Incorrect height [height=%d]", h.height);
  if (!DimensionsAgree(BMM_ORIGIN, info, h.width, h.height)) return false;
  BMM_VERIFY(h.size >= 0, "Incorrect size in header [size=%d]", h.size);
  BMM_VERIFY(h.count <= kMaxThumbnails, "Incorrect number of thumbnails [NrOfThumbnails=%d]",
             h.count);
  for (std::int32_t i = 0; i < UsedEntries(h.count); ++i) {
    const std::int32_t size = LoadEntry(block, i).size;
    BMM_VERIFY(size >= 0, "Incorrect thumbnail size [thumbnail=%d, size=%d]", i, size);
  }
  // The stream ends with the pixel data or with the last thumbnail behind it. Offsets and sizes
  // are the stream's: summed in 64 bits, an end beyond 32 bits never equals the length.
  std::int64_t expected = Wide(h.size) + kHeaderSize;
  if (h.count >= 2) {
    const Entry last = LoadEntry(block, h.count - 1);
    expected = Wide(last.offset) + last.size;
  }
  BMM_VERIFY(expected == length, "Incorrect stream size [size=%d, expected=%d]", length,
             Wrap32(expected));
  // With two or more thumbnails the length is the last thumbnail's end, which a damaged
  // directory can put before the end of the pixel data: the data must still be in the stream,
  // or readData would be asked for bytes the stream does not hold.
  BMM_VERIFY(Wide(h.size) + kHeaderSize <= length,
             "Pixel data beyond the end of the stream [size=%d, stream size=%d]", h.size, length);
  BMM_VERIFY(h.depth == kDepth && h.ftype == 0 && h.ctype == 0 && h.csize == 0,
             "Incorrect header [depth=%d, ftype=%d, ctype=%d, csize=%d]", h.depth, h.ftype, h.ctype,
             h.csize);
  return true;
}

namespace describe {

bool IdentifyCmyk(const std::uint8_t* lead, kiv::iface::bmmi::BitmapType* type) {
  if (LoadLe32(lead + kOffMagic) != kMagic) return false;
  *type = kiv::iface::bmmi::BitmapType::Cmyk;
  return true;
}

void DescribeCmyk(IBitmapStream& stream, StreamDescription& d) {
  d.headerBytes = kBlockSize;
  if (d.streamBytes < kBlockSize) return;
  std::vector<Block> held(1);  // 4 KiB, off the stack
  Block& block = held[0];
  ReadBlock(BMM_ORIGIN, stream, block);
  const CmykHeader h = Decode(block);
  d.width = h.width;
  d.height = h.height;
  d.fields = {
      Magic("magic", h.magic, block.bytes + kOffMagic, "Sun raster magic, little-endian"),
      Number("width", h.width, "pixels"),
      Number("height", h.height, "pixels"),
      Number("depth", h.depth, "bits per pixel"),
      Number("data_offset", LoadLeI32(block.bytes + kOffDataOffset), "offset of the pixel data"),
      Number("size", h.size, "bytes of pixel data"),
      Number("ftype", h.ftype, "raster type"),
      Number("ctype", h.ctype, "colour map type"),
      Number("csize", h.csize, "colour map bytes"),
      Number("nr_of_thumbnails", h.count, "entries used in the thumbnail directory")};
  for (std::int32_t i = 0; i < UsedEntries(h.count); ++i) {
    const Entry e = LoadEntry(block, i);
    d.thumbnails.push_back({e.offset, e.width, e.height, e.size});
  }
  // The pixel data sits behind the room of the first thumbnail; from the second thumbnail on
  // the last one ends the stream.
  d.dataBytes = h.size;
  d.declaredBytes = Wide(kHeaderSize) + h.size;
  if (d.thumbnails.size() >= 2)
    d.declaredBytes = Wide(d.thumbnails.back().offset) + d.thumbnails.back().size;
}

std::string CmykThumbnailProblem(IBitmapStream& stream, std::int32_t* entries) {
  *entries = 0;
  std::vector<Block> held(1);  // 4 KiB, off the stack
  Block& block = held[0];
  if (!ReadBlock(BMM_ORIGIN, stream, block)) return "";  // the short read is the caller's finding
  const CmykHeader h = Decode(block);
  *entries = UsedEntries(h.count);
  const std::int64_t length = stream.getSize();
  const std::int64_t pixelsEnd = Wide(kHeaderSize) + std::max(h.size, 0);
  struct Span {
    std::int32_t index;
    std::int64_t begin, end;
  };
  std::vector<Span> spans;
  const auto bytes = [](std::int64_t begin, std::int64_t end) {
    return "bytes " + std::to_string(begin) + " to " + std::to_string(end);
  };
  for (std::int32_t i = 0; i < UsedEntries(h.count); ++i) {
    const Entry e = LoadEntry(block, i);
    const std::string name = "thumbnail " + std::to_string(i) + ": ";
    // Offsets, dimensions and sizes are the stream's: every sum and product in 64 bits.
    const std::int64_t begin = e.offset, end = Wide(e.offset) + e.size;
    if (e.width < 0 || e.height < 0)
      return name + "negative dimensions " + std::to_string(e.width) + " x " +
             std::to_string(e.height);
    if (e.size < 0) return name + "negative size " + std::to_string(e.size);
    const std::int64_t expected = 3 * Wide(e.width) * e.height;
    if (e.size != expected)
      return name + "size " + std::to_string(e.size) + " is not 3 x " + std::to_string(e.width) +
             " x " + std::to_string(e.height) + " = " + std::to_string(expected);
    if (begin < 0 || end > length)
      return name + bytes(begin, end) + " lie outside the stream (" + std::to_string(length) +
             " bytes)";
    // An entry of no bytes still has its place: not in the block, not in the pixel data.
    if (begin < kBlockSize)
      return name + bytes(begin, end) + " overlap the header block (" + bytes(0, kBlockSize) + ")";
    if (begin < pixelsEnd && std::max(end, begin + 1) > kHeaderSize)
      return name + bytes(begin, end) + " overlap the pixel data (" +
             bytes(kHeaderSize, pixelsEnd) + ")";
    if (e.size > 0) spans.push_back({i, begin, end});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t k = 1; k < spans.size(); ++k) {
    const Span& a = spans[k - 1];
    const Span& b = spans[k];
    if (b.begin < a.end) {
      const Span& first = a.index < b.index ? a : b;
      const Span& second = a.index < b.index ? b : a;
      return "thumbnails " + std::to_string(first.index) + " and " + std::to_string(second.index) +
             " overlap (" + bytes(first.begin, first.end) + ", " + bytes(second.begin, second.end) +
             ")";
    }
  }
  return "";
}

}  // namespace describe

}  // namespace kiv::ctlrsvc::bmm
