// BandIndex::Build, the index of the unencoded types, and what every index shares: the stream
// read under one lock and the turned reading.
//
// The unencoded types' lines lie at offsets known from the record, so their index holds nothing
// but the record: a band is a band reader that passes over the lines before the band without
// reading them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_band_internal.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"
#include "bmm_index_internal.h"
#include "bmm_type_table.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// One reader's position over a SharedStream.
class StreamView final : public IBitmapStream {
 public:
  StreamView(const SharedStream& shared, bool* shortRead) : shared_(shared), short_(shortRead) {}

  std::int32_t getSize() override { return shared_.size(); }
  bool seek(std::int32_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    const std::int32_t n = std::clamp(shared_.size() - position_, 0, std::max(count, 0));
    if (!shared_.readAt(position_, buffer, n) && short_ != nullptr) *short_ = true;
    position_ += n;
    return n;
  }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  const SharedStream& shared_;
  bool* short_;
  std::int32_t position_ = 0;
};

// Bits of a byte in reverse order.
constexpr std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
  b = static_cast<std::uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
  return static_cast<std::uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
}
static_assert(ReverseBits(0x80) == 0x01 && ReverseBits(0x1E) == 0x78);

// Bytes of one pixel of a scanline of `type`; 0 for the bilevel types (a bit a pixel, the first
// pixel the first byte's bit 7). -1 for YCC, whose scanlines cannot be mirrored one at a time.
int PixelBytes(BitmapType type) {
  switch (type) {
    case BitmapType::Gray:
      return 1;
    case BitmapType::Rgb:
      return 3;
    case BitmapType::Cmyk:
      return 4;
    case BitmapType::Ycc:
      return -1;
    default:
      return 0;
  }
}

// Mirrors the scanline of `bytes` bytes at p: its pixels in reverse order.
void MirrorLine(std::uint8_t* p, std::size_t bytes, int pixelBytes) {
  if (pixelBytes <= 1) {
    std::reverse(p, p + bytes);
    if (pixelBytes == 0)
      for (std::size_t i = 0; i < bytes; ++i) p[i] = ReverseBits(p[i]);
    return;
  }
  const auto step = static_cast<std::size_t>(pixelBytes);
  for (std::size_t i = 0, j = bytes - step; i < j; i += step, j -= step)
    std::swap_ranges(p + i, p + i + step, p + j);
}

// The index of an unencoded type: a raw band reader made per band, on a view of its own, that
// passes over the lines before the band without reading them.
class ReaderBandIndex final : public BandIndexBase {
 public:
  ReaderBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info,
                  std::int32_t lineBytes, bool protect)
      : BandIndexBase(info, lineBytes), stream_(std::move(stream)), protect_(protect) {}

  using BandIndexBase::readBand;
  std::int32_t readBand(std::int32_t band, void* lines, ReadVerdict* verdict) const override {
    if (verdict != nullptr) *verdict = ReadVerdict{};
    if (!hasBand(BMM_ORIGIN, band, verdict)) return 0;
    Note(verdict, bandVerdict(band));
    // The protection switch as Build saw it, on whatever thread reads the band.
    const ScopedCrcSwitch crcSwitch(protect_);
    bool shortRead = false;
    const std::unique_ptr<SkippingBandReader> reader =
        TypeEntryOf(info_.getType())
            ->makeSkippingReader(stream_->view(&shortRead), info_, BMM_ORIGIN);
    if (!reader) {  // not for a record Build took
      Note(verdict, Failed(Finding::kRecord, "the record is refused", -1, 0));
      return 0;
    }
    const std::int32_t n = getBandLines(band);
    reader->skipLines(band * kBandLines);
    const std::int32_t got = reader->readLines(lines, n);
    if (shortRead) {
      BMM_FATAL("Stream too short for band [band=%d, size=%d]", band, stream_->size());
      Note(verdict, Failed(Finding::kStream, "the stream delivered fewer bytes than the band needs",
                           -1, std::int64_t{band} * kBandLines));
    }
    return got;
  }

  std::vector<std::uint8_t> save() const override {
    saved_index::Writer w;
    saved_index::WriteLead(w,
                           {info_.getType(), info_.getPixelWidth(), info_.getPixelHeight(), 0, 0});
    w.verdict(built_);
    return w.finish();
  }

 private:
  std::shared_ptr<const SharedStream> stream_;
  const bool protect_;
};

}  // namespace

bool SharedStream::readAt(std::int32_t offset, void* buffer, std::int32_t count) const {
  if (count <= 0) return true;
  std::int32_t got = 0;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // A read that throws leaves the buffer as it is; the exception is the caller's.
    if (stream_->seek(offset)) got = stream_->read(buffer, count);
  }
  got = std::clamp(got, 0, count);
  if (got < count)
    std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, static_cast<std::size_t>(count - got));
  return got == count;
}

std::shared_ptr<IBitmapStream> SharedStream::view(bool* shortRead) const {
  return std::make_shared<StreamView>(*this, shortRead);
}

bool StreamNamesType(const Origin& origin, const SharedStream& stream, BitmapType type,
                     ReadVerdict* verdict) {
  std::uint8_t lead[describe::kLeadBytes];
  stream.readAt(0, lead, std::min<std::int32_t>(describe::kLeadBytes, stream.size()));
  BitmapType named = type;
  std::string why;
  const bool known = describe::IdentifySun(lead, &named) || describe::IdentifyCmyk(lead, &named) ||
                     describe::IdentifyMll(lead, &named) || describe::Identify8Bit(lead, &named) ||
                     describe::IdentifyRl(lead, stream.size(), &named, &why);
  if (known && named == type) return true;
  BMM_FATAL_AT(origin, "Bitmap type differs from stream [type=%d, stream=%d]",
               static_cast<int>(type), known ? static_cast<int>(named) : -1);
  if (verdict != nullptr)
    *verdict = Failed(Finding::kType,
                      known ? "the stream holds another type than the record's"
                            : "the stream's leading bytes name no bitmap type",
                      0, 0);
  return false;
}

bool Verifies(ReadCheck check) {
  return check == ReadCheck::kVerify || (check == ReadCheck::kBySwitch && IsCrcEnabled());
}

ReadVerdict Failed(Finding finding, std::string text, std::int64_t offset, std::int64_t firstLine) {
  ReadVerdict v;
  v.finding = finding;
  v.text = std::move(text);
  v.offset = offset;
  v.firstLine = firstLine;
  return v;
}

std::int32_t BandIndexBase::getBandLines(std::int32_t band) const {
  if (band < 0 || band >= getBandCount()) return 0;
  // A copy of the constant: std::min binds a reference, which at -O0 would emit the exported
  // class's member as a symbol of the shared library.
  const std::int32_t bandLines = kBandLines;
  return std::min(bandLines, height_ - band * kBandLines);
}

bool BandIndexBase::hasBand(const Origin& origin, std::int32_t band, ReadVerdict* verdict) const {
  if (band >= 0 && band < getBandCount()) return true;
  BMM_FATAL_AT(origin, "Incorrect band [band=%d, bands=%d]", band, getBandCount());
  Note(verdict, Failed(Finding::kUsage, "a band the page does not have", -1, -1));
  return false;
}

ReadVerdict BandIndexBase::bandVerdict(std::int32_t band) const {
  if (!built_.passed() && built_.firstLine < (std::int64_t{band} + 1) * kBandLines) return built_;
  return {};
}

std::int32_t BandIndexBase::readBandTurned(std::int32_t k, void* lines,
                                           ReadVerdict* verdict) const {
  if (verdict != nullptr) *verdict = ReadVerdict{};
  const int pixelBytes = PixelBytes(info_.getType());
  if (pixelBytes < 0) {
    BMM_FATAL("Bitmap cannot be turned [type=%d]", static_cast<int>(info_.getType()));
    Note(verdict, Failed(Finding::kUsage, "a YCC page cannot be turned", -1, -1));
    return 0;
  }
  if (!hasBand(BMM_ORIGIN, k, verdict)) return 0;
  const std::int32_t n = readBand(getBandCount() - 1 - k, lines, verdict);
  const auto lineBytes = static_cast<std::size_t>(lineBytes_);
  if (lineBytes == 0) return n;
  auto* p = static_cast<std::uint8_t*>(lines);
  for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j)
    std::swap_ranges(p + i * lineBytes, p + (i + 1) * lineBytes, p + j * lineBytes);
  for (std::int32_t i = 0; i < n; ++i) MirrorLine(p + i * lineBytes, lineBytes, pixelBytes);
  return n;
}

BandIndex::~BandIndex() = default;

std::unique_ptr<BandIndex> BandIndex::Build(std::shared_ptr<IBitmapStream> stream,
                                            const BitmapInfo& info) {
  return Build(std::move(stream), info, ReadCheck::kVerify);
}

namespace {

// Build, Load and Prepare: the stream, the record's type against its leading bytes, the type's
// maker (`toWalk`: the MLL index made without its walk).
std::unique_ptr<BandIndex> MakeIndex(const Origin& origin, std::shared_ptr<IBitmapStream> stream,
                                     const BitmapInfo& info, ReadCheck check,
                                     saved_index::Reader* loaded, ReadVerdict* refused,
                                     bool toWalk = false) {
  if (refused != nullptr) *refused = ReadVerdict{};
  if (!stream) {
    BMM_FATAL_AT(origin, "No stream [type=%d]", static_cast<int>(info.getType()));
    Note(refused, Failed(Finding::kUsage, "no stream", -1, 0));
    return nullptr;
  }
  const TypeEntry* entry = TypeEntryFor(info, origin);
  if (entry == nullptr) {
    Note(refused, Failed(Finding::kRecord, "the record names no bitmap type", -1, 0));
    return nullptr;
  }
  auto shared = std::make_shared<const SharedStream>(std::move(stream));
  if (!StreamNamesType(origin, *shared, info.getType(), refused)) return nullptr;
  std::unique_ptr<BandIndex> index = toWalk && info.getType() == BitmapType::BwMll
                                         ? MakeMllBandIndexToWalk(std::move(shared), info, check)
                                         : entry->makeIndex(std::move(shared), info, check, loaded);
  if (!index) {
    if (loaded != nullptr)
      BMM_FATAL_AT(origin, "Saved index does not fit its stream [type=%d]",
                   static_cast<int>(info.getType()));
    Note(refused, loaded != nullptr
                      ? Failed(Finding::kRecord, "the saved index does not fit its page", -1, 0)
                      : Failed(Finding::kRecord, "the record is refused", -1, 0));
    return nullptr;
  }
  if (refused != nullptr) *refused = index->verdict();
  return index;
}

}  // namespace

std::unique_ptr<BandIndex> BandIndex::Build(std::shared_ptr<IBitmapStream> stream,
                                            const BitmapInfo& info, ReadCheck check,
                                            ReadVerdict* refused) {
  return MakeIndex(BMM_ORIGIN, std::move(stream), info, check, nullptr, refused);
}

std::unique_ptr<BandIndex> BandIndex::Prepare(std::shared_ptr<IBitmapStream> stream,
                                              const BitmapInfo& info, ReadCheck check,
                                              ReadVerdict* refused) {
  return MakeIndex(BMM_ORIGIN, std::move(stream), info, check, nullptr, refused, true);
}

ReadVerdict BandIndex::walk() { return verdict(); }

std::unique_ptr<BandIndex> BandIndex::Load(std::shared_ptr<IBitmapStream> stream,
                                           const BitmapInfo& info, const void* bytes,
                                           std::size_t size, ReadCheck check,
                                           ReadVerdict* refused) {
  saved_index::Reader reader(bytes, size);
  const saved_index::Lead& lead = reader.lead;
  if (bytes == nullptr || !reader.checkCrc() || !saved_index::ReadLead(reader, reader.lead) ||
      lead.type != info.getType() || lead.width != info.getPixelWidth() ||
      lead.height != info.getPixelHeight()) {
    BMM_FATAL("Saved index does not fit [type=%d, bytes=%ld]", static_cast<int>(info.getType()),
              static_cast<long>(size));
    if (refused != nullptr)
      *refused = Failed(Finding::kRecord, "the saved index is not one of this page", -1, 0);
    return nullptr;
  }
  return MakeIndex(BMM_ORIGIN, std::move(stream), info, check, &reader, refused);
}

std::unique_ptr<BandIndex> MakeRawBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const BitmapInfo& info, ReadCheck,
                                            saved_index::Reader* loaded) {
  // The reader made once here raises what each band's reader will raise, and refuses what
  // the index cannot read.
  const std::unique_ptr<SkippingBandReader> reader =
      MakeRawBandReader(stream->view(), info, BMM_ORIGIN);
  if (!reader) return nullptr;
  ReadVerdict built;
  if (loaded != nullptr) {
    built = loaded->verdict();
    if (!loaded->atEnd()) return nullptr;
  }
  // What the reader finds in the record and the stream (a size that is not the page's, a
  // stream that ends early) is the page's verdict, over whatever a saved index says: every band
  // it reaches fails.
  const ReadVerdict found = reader->verdict();
  if (!found.passed()) built = found;
  // A stream that ends inside the page's pixels: the lines it holds whole are as stored (all of
  // them wrong for YCC, whose chroma planes follow the luminance).
  const std::int64_t dataOffset = IBitmapFormat::GetFormat(info.getType())->getHeaderSize();
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int64_t height = std::max(info.getPixelHeight(), 0);
  const std::int64_t wanted =
      std::min<std::int64_t>(std::max(info.getSize(), 0), lineBytes * height);
  const std::int64_t held = std::max<std::int64_t>(Wide(stream->size()) - dataOffset, 0);
  if (held < wanted && found.passed()) {
    const bool planar = info.getType() == BitmapType::Ycc;
    built = Failed(Finding::kTruncated, "the stream ends inside the page's pixels", stream->size(),
                   planar || lineBytes == 0 ? 0 : held / lineBytes);
  }
  auto index = std::make_unique<ReaderBandIndex>(std::move(stream), info, reader->getLineBytes(),
                                                 IsCrcEnabled());
  index->found(std::move(built));
  return index;
}

namespace saved_index {

void Writer::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::i64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  u32(static_cast<std::uint32_t>(u));
  u32(static_cast<std::uint32_t>(u >> 32));
}

void Writer::raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void Writer::verdict(const ReadVerdict& v) {
  u32(static_cast<std::uint32_t>(v.finding));
  i64(v.offset);
  i64(v.firstLine);
  u8(v.stored.has_value() ? 1 : 0);
  u32(v.stored.value_or(0));
  u8(v.computed.has_value() ? 1 : 0);
  u32(v.computed.value_or(0));
  const std::size_t length = std::min<std::size_t>(v.text.size(), kMaxText);
  u32(static_cast<std::uint32_t>(length));
  raw(v.text.data(), length);
}

std::vector<std::uint8_t> Writer::finish() {
  std::vector<std::uint8_t> out = std::move(bytes_);
  const std::uint32_t crc = UpdateCrc(kCrcStart, out.data(), out.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

bool Reader::checkCrc() {
  if (size_ < 4) return false;
  const std::uint32_t stored = LoadLe32(p_ + size_ - 4);
  size_ -= 4;
  return UpdateCrc(kCrcStart, p_, size_) == stored;
}

std::uint8_t Reader::u8() {
  if (failed_ || size_ - at_ < 1) {
    failed_ = true;
    return 0;
  }
  return p_[at_++];
}

std::uint32_t Reader::u32() {
  if (failed_ || size_ - at_ < 4) {
    failed_ = true;
    return 0;
  }
  const std::uint32_t v = LoadLe32(p_ + at_);
  at_ += 4;
  return v;
}

std::int64_t Reader::i64() {
  const std::uint64_t low = u32();
  const std::uint64_t high = u32();
  return static_cast<std::int64_t>(low | high << 32);
}

bool Reader::raw(void* data, std::size_t size) {
  if (failed_ || size_ - at_ < size) {
    failed_ = true;
    return false;
  }
  if (size > 0) std::memcpy(data, p_ + at_, size);
  at_ += size;
  return true;
}

ReadVerdict Reader::verdict() {
  ReadVerdict v;
  const std::uint32_t finding = u32();
  if (finding > static_cast<std::uint32_t>(Finding::kUsage)) failed_ = true;
  v.finding = static_cast<Finding>(finding);
  v.offset = i64();
  v.firstLine = i64();
  const bool stored = u8() != 0;
  const std::uint32_t storedValue = u32();
  const bool computed = u8() != 0;
  const std::uint32_t computedValue = u32();
  if (stored) v.stored = storedValue;
  if (computed) v.computed = computedValue;
  const std::uint32_t length = u32();
  if (length > kMaxText || length > left()) {
    failed_ = true;
    return {};
  }
  v.text.resize(length);
  raw(v.text.data(), length);
  // A passed verdict has no place; a failed one a first line at or after 0.
  if (v.passed() ? v.firstLine != -1 : v.firstLine < 0) failed_ = true;
  return failed_ ? ReadVerdict{} : v;
}

void WriteLead(Writer& w, const Lead& lead) {
  w.raw(kMagic, sizeof kMagic);
  w.u32(kVersion);
  w.i32(static_cast<std::int32_t>(lead.type));
  w.i32(lead.width);
  w.i32(lead.height);
  w.i64(lead.codeBytes);
  w.u32(lead.codeCheck);
}

bool ReadLead(Reader& r, Lead& lead) {
  char magic[sizeof kMagic] = {};
  r.raw(magic, sizeof magic);
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || r.u32() != kVersion) return false;
  lead.type = static_cast<BitmapType>(r.i32());
  lead.width = r.i32();
  lead.height = r.i32();
  lead.codeBytes = r.i64();
  lead.codeCheck = r.u32();
  return !r.failed() && lead.codeBytes >= 0;
}

}  // namespace saved_index

}  // namespace kiv::ctlrsvc::bmm
