/*
 * Maps a bitmap type to the functions that write, read and index its pages, through one constant
 * table. Small adapters give the makers the signature the table's function pointers need, and
 * three builders fill an entry per family: MLL, run-length and unencoded. Callers look an entry up
 * by type, with or without a fatal report when there is none. Where the type is not yet known, the
 * stream's leading bytes are read once and identified from memory.
 */
#include "bmm_type_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_describe.h"
#include "bmm_index_internal.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// The origin parameter goes unused and is there only so that the signature matches
// TypeEntry::makeWriter.
std::unique_ptr<IBandWriter> MllWriter(std::shared_ptr<IBitmapStream> stream,
                                       const BitmapInfo& info, bool protect, const Origin&) {
  return MakeMllBandWriter(std::move(stream), info, protect);
}
std::unique_ptr<IBandReader> MllReader(std::shared_ptr<IBitmapStream> stream,
                                       const BitmapInfo& info, const ReadChecks& checks,
                                       const Origin&) {
  return MakeMllBandReader(std::move(stream), info, checks);
}
std::unique_ptr<IBandWriter> RlWriter(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
                                      bool protect, const Origin&) {
  return MakeRlBandWriter(std::move(stream), info, protect);
}
std::unique_ptr<IBandReader> RlReader(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
                                      const ReadChecks& checks, const Origin&) {
  return MakeRlBandReader(std::move(stream), info, checks);
}
// Drops `checks`, which the raw maker does not take, but passes the origin on, unlike the
// compressed adapters.
std::unique_ptr<IBandReader> RawReader(std::shared_ptr<IBitmapStream> stream,
                                       const BitmapInfo& info, const ReadChecks&,
                                       const Origin& origin) {
  return MakeRawBandReader(std::move(stream), info, origin);
}

// The values follow TypeEntry's field order; the nullptr is makeSkippingReader, so callers must
// test it before use.
constexpr TypeEntry Mll(BitmapType type) {
  return {type, true, std::nullopt, MllWriter, MllReader, nullptr, MakeMllBandIndex};
}
constexpr TypeEntry Rl(BitmapType type) {
  return {type, true, std::nullopt, RlWriter, RlReader, nullptr, MakeRlBandIndex};
}
constexpr TypeEntry Raw(BitmapType type, RawPixels pixels) {
  return {type, false, pixels, MakeRawBandWriter, RawReader, MakeRawBandReader, MakeRawBandIndex};
}

// In the order of the types' values, 0 to 7.
constexpr TypeEntry kTypes[] = {
    Raw(BitmapType::Bw, {0, false, false}),
    Mll(BitmapType::BwMll),
    Rl(BitmapType::BwRl32),
    Rl(BitmapType::BwRl64),
    Raw(BitmapType::Gray, {1, false, false}),
    Raw(BitmapType::Rgb, {3, false, false}),
    Raw(BitmapType::Ycc, {1, true, false}),
    Raw(BitmapType::Cmyk, {4, false, true}),
};

}  // namespace

// Searches by the stored type, so the lookup does not depend on the table's order. The pointer
// refers to static storage and stays valid.
const TypeEntry* TypeEntryOf(BitmapType type) {
  for (const TypeEntry& entry : kTypes)
    if (entry.type == type) return &entry;
  return nullptr;
}

const TypeEntry* TypeEntryFor(const BitmapInfo& info, const Origin& origin) {
  const TypeEntry* entry = TypeEntryOf(info.getType());
  if (entry == nullptr)
    BMM_FATAL_AT(origin, "Unsupported bitmap type [type=%d]", static_cast<int>(info.getType()));
  return entry;
}

namespace {

// The leading bytes of a stream, read once, as a stream of that stream's size: what the
// identification reads of it.
class LeadStream final : public IBitmapStream {
 public:
  // Borrows `lead`, which must outlive this object; `size` is the whole stream's size, which may
  // exceed the bytes held.
  LeadStream(const std::uint8_t* lead, std::int32_t size) : lead_(lead), size_(size) {}
  std::int32_t getSize() override { return size_; }
  bool seek(std::int32_t offset) override {
    position_ = offset;
    return offset >= 0;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    // Limits the count to what is left of the held bytes: with 10 held, position 8 and count 4
    // give 2, and position 12 gives 0. The inner max keeps the upper bound from falling below 0,
    // which std::clamp requires.
    const std::int32_t n =
        std::clamp(std::min(size_, describe::kLeadBytes) - position_, 0, std::max(count, 0));
    if (n > 0) std::memcpy(buffer, lead_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  const std::uint8_t* lead_;
  std::int32_t size_;
  std::int32_t position_ = 0;
};

}  // namespace

std::optional<BitmapType> LeadingType(IBitmapStream& stream, const Origin& origin,
                                      VerdictKeeper& verdict) {
  const std::int32_t size = stream.getSize();
  std::uint8_t lead[describe::kLeadBytes];
  // The clamp turns a negative size into 0 and matches the limit in LeadStream::read, so
  // identification never sees bytes of `lead` that were not asked for here.
  if (!ReadChecked(origin, stream, 0, lead, std::clamp(size, 0, describe::kLeadBytes), verdict, 0))
    return std::nullopt;
  LeadStream held(lead, size);
  // Filled by the identification but dropped: the caller learns only that no type was found.
  std::string why;
  return describe::IdentifyStream(held, &why);
}

}  // namespace kiv::ctlrsvc::bmm
