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
#include "bmm_format_common.h"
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

bool IdentifySun(const std::uint8_t* lead, std::int32_t, BitmapType* type) {
  return describe::IdentifySun(lead, type);
}
bool IdentifyMll(const std::uint8_t* lead, std::int32_t, BitmapType* type) {
  return describe::IdentifyMll(lead, type);
}
bool IdentifyRl(const std::uint8_t* lead, std::int32_t size, BitmapType* type) {
  std::string refused;
  return describe::IdentifyRl(lead, size, type, &refused);
}
bool Identify8Bit(const std::uint8_t* lead, std::int32_t, BitmapType* type) {
  return describe::Identify8Bit(lead, type);
}
bool IdentifyCmyk(const std::uint8_t* lead, std::int32_t, BitmapType* type) {
  return describe::IdentifyCmyk(lead, type);
}

using Identifier = bool (*)(const std::uint8_t*, std::int32_t, BitmapType*);

constexpr TypeEntry Mll(BitmapType type) {
  return {type, true, std::nullopt, MllWriter, MllReader, nullptr, IdentifyMll, MakeMllBandIndex};
}
constexpr TypeEntry Rl(BitmapType type) {
  return {type, true, std::nullopt, RlWriter, RlReader, nullptr, IdentifyRl, MakeRlBandIndex};
}
constexpr TypeEntry Raw(BitmapType type, RawPixels pixels, Identifier identify) {
  return {type,     false,           pixels, MakeRawBandWriter, RawReader, MakeRawBandReader,
          identify, MakeRawBandIndex};
}

// In the order of the types' values, 0 to 7.
constexpr TypeEntry kTypes[] = {
    Raw(BitmapType::Bw, {0, false, false}, IdentifySun),
    Mll(BitmapType::BwMll),
    Rl(BitmapType::BwRl32),
    Rl(BitmapType::BwRl64),
    Raw(BitmapType::Gray, {1, false, false}, Identify8Bit),
    Raw(BitmapType::Rgb, {3, false, false}, Identify8Bit),
    Raw(BitmapType::Ycc, {1, true, false}, Identify8Bit),
    Raw(BitmapType::Cmyk, {4, false, true}, IdentifyCmyk),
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
  const std::int32_t size = stream.getSize();
  if (size < 4) return std::nullopt;
  std::uint8_t lead[describe::kLeadBytes];
  ReadAt(stream, 0, lead, std::min(size, describe::kLeadBytes));
  for (const TypeEntry& entry : kTypes) {
    // An identification sets the type only for a stream that names one of its layout's types.
    auto type = static_cast<BitmapType>(-1);
    if (entry.identify(lead, size, &type)) {
      if (TypeEntryOf(type) == nullptr) return std::nullopt;
      return type;
    }
  }
  return std::nullopt;
}

}  // namespace kiv::ctlrsvc::bmm
