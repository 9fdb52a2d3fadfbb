#include "bmm_type_table.h"

#include <algorithm>
#include <cstdint>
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
std::unique_ptr<IBandReader> RawReader(std::shared_ptr<IBitmapStream> stream,
                                       const BitmapInfo& info, const ReadChecks&,
                                       const Origin& origin) {
  return MakeRawBandReader(std::move(stream), info, origin);
}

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

std::optional<BitmapType> LeadingType(IBitmapStream& stream) {
  std::string why;
  return describe::IdentifyStream(stream, &why);
}

}  // namespace kiv::ctlrsvc::bmm
