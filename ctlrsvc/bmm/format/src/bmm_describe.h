// DescribeStream's parts: the field helpers every layout's part uses, and each layout's two
// functions, defined in its format's source file beside the offsets and magic values they read.
#ifndef BMM_SRC_BMM_DESCRIBE_H_
#define BMM_SRC_BMM_DESCRIBE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "bmm/bitmap_check.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm::describe {

// The leading bytes identification looks at (zeros where the stream ends first).
inline constexpr std::int32_t kLeadBytes = 24;

std::string Hex(std::uint32_t value);  // "0x%08x"
// Four bytes as text, anything unprintable, a quote or a backslash as \xNN.
std::string Tag(const std::uint8_t* bytes);
HeaderField Number(const char* name, std::int64_t value, const char* meaning);
HeaderField HexField(const char* name, std::uint32_t value, const char* meaning);
// A magic value: `value` as the layout reads it, its meaning led by its four bytes as Tag text.
HeaderField Magic(const char* name, std::uint32_t value, const std::uint8_t* bytes,
                  const char* meaning);

// The type the stream's leading bytes carry, in the order the layouts' magic values are told
// apart; otherwise empty, with the reason why none in `*why`. Reads the first bytes only.
std::optional<kiv::iface::bmmi::BitmapType> IdentifyStream(IBitmapStream& stream, std::string* why);
// "" when the stream's leading bytes name `asked` or no type at all; otherwise the one line
// "type differs: read as <asked>, the stream's leading bytes name <named>".
std::string TypeDisagreement(kiv::iface::bmmi::BitmapType asked, IBitmapStream& stream);

// Identification: whether the leading bytes carry the layout's magic. `*type` is set for a
// stream of the layout; `*why` to the reason where the magic is the layout's but the stream
// names none of its types ("not a bitmap stream: ..." for a run-length alignment other than 32
// or 64, "truncated: ..." for a header cut short).
// Description: fills the header fields and what they declare into `d` (whose type and stream
// size are set), reading only the header (and the MLL trailer): `headerBytes` first, and
// nothing more where the stream is shorter than that.
bool IdentifySun(const std::uint8_t* lead, kiv::iface::bmmi::BitmapType* type);
void DescribeSun(IBitmapStream& stream, StreamDescription& d);
bool IdentifyCmyk(const std::uint8_t* lead, kiv::iface::bmmi::BitmapType* type);
void DescribeCmyk(IBitmapStream& stream, StreamDescription& d);
bool IdentifyMll(const std::uint8_t* lead, kiv::iface::bmmi::BitmapType* type);
void DescribeMll(IBitmapStream& stream, StreamDescription& d);
bool Identify8Bit(const std::uint8_t* lead, kiv::iface::bmmi::BitmapType* type);
void Describe8Bit(IBitmapStream& stream, StreamDescription& d);
bool IdentifyRl(const std::uint8_t* lead, std::int32_t size, kiv::iface::bmmi::BitmapType* type,
                std::string* why);
void DescribeRl(IBitmapStream& stream, StreamDescription& d);

// The stored check value and the one the data gives (MLL: CRC-32 of the code stream;
// run-length: checksum of the code words the stream holds behind its header), computed
// whatever the protection switch says; false where the stream holds no check value to compare.
bool MllCheckValues(IBitmapStream& stream, std::uint32_t* stored, std::uint32_t* computed);
bool RlCheckValues(IBitmapStream& stream, std::uint32_t* stored, std::uint32_t* computed);

}  // namespace kiv::ctlrsvc::bmm::describe

#endif  // BMM_SRC_BMM_DESCRIBE_H_
