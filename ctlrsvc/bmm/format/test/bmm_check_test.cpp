// The stream checks: every valid stream passes, damaged code is found with its place, the end of
// the code is held to the rules, stored check values are compared whatever the switch says,
// streams the formats refuse are still described, and the check raises no report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmm/bitmap_check.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm_rl_codec.h"
#include "test_support.h"

namespace {

using bmm_test::BitmapInfo;
using bmm_test::BitmapType;
using bmm_test::Bytes;
using bmm_test::IBitmapFormat;
using bmm_test::MakeStream;
using kiv::ctlrsvc::bmm::CheckOptions;
using kiv::ctlrsvc::bmm::CheckOutcome;
using kiv::ctlrsvc::bmm::CheckReport;
using kiv::ctlrsvc::bmm::CheckStep;
using kiv::ctlrsvc::bmm::CheckStream;
using kiv::ctlrsvc::bmm::CheckValue;
using kiv::ctlrsvc::bmm::DescribeStream;
using kiv::ctlrsvc::bmm::RawBytes;
using kiv::ctlrsvc::bmm::WriteBitmap;

// Counts every record the diagnostics library logs while it lives.
class RecordCount {
 public:
  RecordCount() { dus::SetHook(&RecordCount::Add, this); }
  ~RecordCount() { dus::SetHook(nullptr, nullptr); }
  int count = 0;

 private:
  static void Add(const dus::Record&, void* self) { ++static_cast<RecordCount*>(self)->count; }
};

// A page of text-like blobs: runs, copies from above and literals all occur in its code.
Bytes PageBytes(BitmapType type, std::int32_t width, std::int32_t height) {
  Bytes page(static_cast<std::size_t>(RawBytes(type, width, height)));
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < page.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t row = kiv::ctlrsvc::bmm::IsBilevel(type) ? i / std::max(width / 8, 1) : i;
    if ((row / 8) % 3 == 0) page[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  return page;
}

Bytes Written(BitmapType type, std::int32_t width, std::int32_t height, CheckValue checkValue) {
  auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo info = bmm_test::MakeInfo(width, height, type);
  info.setSize(static_cast<std::int32_t>(RawBytes(type, width, height)));
  format->prepareInfo(info);
  Bytes page = PageBytes(type, width, height);
  auto stream = MakeStream();
  WriteBitmap(stream, info, page.data(), checkValue);
  return stream->bytes();
}

CheckReport Check(Bytes bytes, CheckOptions options = {}) {
  return CheckStream(MakeStream(std::move(bytes)), options);
}

const CheckStep* StepNamed(const CheckReport& r, const std::string& name) {
  for (const CheckStep& s : r.steps)
    if (s.name == name) return &s;
  return nullptr;
}

bool IsCompressed(BitmapType t) {
  return t == BitmapType::BwMll || t == BitmapType::BwRl32 || t == BitmapType::BwRl64;
}

// ---- every valid stream passes -------------------------------------------------------------

struct PageCase {
  const char* name;
  BitmapType type;
  std::int32_t width, height;
};

const PageCase kPages[] = {
    {"Bw", BitmapType::Bw, 64, 40},
    {"Gray", BitmapType::Gray, 64, 40},
    {"Rgb", BitmapType::Rgb, 64, 40},
    {"Cmyk", BitmapType::Cmyk, 24, 16},
    {"Ycc", BitmapType::Ycc, 48, 24},
    {"Mll", BitmapType::BwMll, 1088, 288},
    {"MllEmpty", BitmapType::BwMll, 64, 0},
    {"MllNoWords", BitmapType::BwMll, 0, 64},
    {"Mll256", BitmapType::BwMll, 64, 256},
    {"Rl32", BitmapType::BwRl32, 1088, 288},
    {"Rl32Empty", BitmapType::BwRl32, 64, 0},
    {"Rl32Narrow", BitmapType::BwRl32, 32, 96},
    {"Rl64", BitmapType::BwRl64, 1088, 256},
    {"Rl64Empty", BitmapType::BwRl64, 0, 0},
    // Empty scanlines by the billion: checked in a moment, not one scanline at a time.
    {"Rl32TallEmpty", BitmapType::BwRl32, 0, 0x7FFFFFE0},
    {"MllTallEmpty", BitmapType::BwMll, 0, 0x7FFFFFE0},
};

class ValidStreams : public testing::TestWithParam<PageCase> {};

TEST_P(ValidStreams, PassWithAndWithoutACheckValue) {
  const PageCase& c = GetParam();
  for (const CheckValue value : {CheckValue::kStore, CheckValue::kOmit, CheckValue::kBySwitch}) {
    const Bytes bytes = Written(c.type, c.width, c.height, value);
    RecordCount records;
    const CheckReport r = Check(bytes);
    EXPECT_EQ(records.count, 0) << "the check raises no report";
    ASSERT_TRUE(r.passed()) << c.name << ": " << r.steps.back().name << ": "
                            << r.steps.back().reason;
    ASSERT_TRUE(r.type.has_value());
    EXPECT_EQ(*r.type, c.type);
    ASSERT_NE(StepNamed(r, "decode"), nullptr);
    EXPECT_EQ(StepNamed(r, "decode")->offset, -1);
    const CheckStep* stored = StepNamed(r, c.type == BitmapType::BwMll ? "crc" : "checksum");
    EXPECT_EQ(stored != nullptr, IsCompressed(c.type));
    if (stored != nullptr && value != CheckValue::kBySwitch) {
      EXPECT_EQ(stored->reason.rfind(value == CheckValue::kStore ? "stored " : "none stored", 0),
                0u)
          << stored->reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ValidStreams, testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damage --------------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  BitmapType type;
  // Changes a stream of a 1088 x 512 page written without a check value; the header's sizes are
  // kept consistent, so verify passes it.
  void (*damage)(Bytes& bytes);
};

void ZerosInTheMiddle(Bytes& b) { std::memset(b.data() + b.size() / 2, 0, 256); }

// One more padding word (four tokens 0x20) behind the code, the stream size grown to match.
void RlPaddingWordAdded(Bytes& b) {
  const Bytes word = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};  // two: the count stays even
  b.insert(b.end(), word.begin(), word.end());
  kiv::ctlrsvc::bmm::StoreBe32(b.data() + 4, static_cast<std::uint32_t>(b.size()));
}

// The last two words (padding) dropped.
void RlPaddingCut(Bytes& b) {
  b.erase(b.end() - 8, b.end());
  kiv::ctlrsvc::bmm::StoreBe32(b.data() + 4, static_cast<std::uint32_t>(b.size()));
}

// A word of zeros behind the code, before the trailer; the data end moved to match.
void MllWordBehindTheCode(Bytes& b) {
  b.insert(b.end() - 4, 4, 0);
  kiv::ctlrsvc::bmm::StoreLe32(b.data() + 4, static_cast<std::uint32_t>(b.size() - 4));
}

const DamageCase kDamage[] = {
    {"MllZeros", BitmapType::BwMll, ZerosInTheMiddle},
    {"Rl32Zeros", BitmapType::BwRl32, ZerosInTheMiddle},
    {"Rl64Zeros", BitmapType::BwRl64, ZerosInTheMiddle},
    {"Rl32PaddingAdded", BitmapType::BwRl32, RlPaddingWordAdded},
    {"Rl32PaddingCut", BitmapType::BwRl32, RlPaddingCut},
    {"MllWordBehind", BitmapType::BwMll, MllWordBehindTheCode},
};

class DamagedStreams : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreams, FailTheDecodeWithThePlaceOfTheDamage) {
  const DamageCase& c = GetParam();
  Bytes bytes = Written(c.type, 1088, 512, CheckValue::kOmit);
  c.damage(bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // What the other readers make of it: verify passes, readData may deliver a page.
  ASSERT_TRUE(IBitmapFormat::GetFormat(c.type)->verify(MakeStream(bytes), BitmapInfo()));
  const CheckReport r = Check(bytes);
  EXPECT_FALSE(r.passed());
  const CheckStep* decode = StepNamed(r, "decode");
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(decode->outcome, CheckOutcome::kFail);
  EXPECT_EQ(decode->reason.rfind("data does not decode: ", 0), 0u) << decode->reason;
  EXPECT_GE(decode->offset, 16);
  EXPECT_LE(decode->offset, size);
  EXPECT_GE(decode->firstLine, 0);
  EXPECT_LT(decode->firstLine, 512);
  EXPECT_EQ(decode->intactLines, decode->firstLine);
  // The quick check looks at the header alone.
  CheckOptions quick;
  quick.decode = false;
  EXPECT_TRUE(Check(bytes, quick).passed());
}

INSTANTIATE_TEST_SUITE_P(Compressed, DamagedStreams, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckValues, AFlippedBitFailsWhateverTheSwitchSays) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32, BitmapType::BwRl64}) {
    Bytes bytes = Written(type, 1088, 64, CheckValue::kStore);
    bytes[bytes.size() / 2] ^= 0x10;
    const CheckReport r = Check(bytes);
    const CheckStep* step = StepNamed(r, type == BitmapType::BwMll ? "crc" : "checksum");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->outcome, CheckOutcome::kFail);
    EXPECT_THAT(step->reason, testing::MatchesRegex("stored (crc|checksum) 0x[0-9a-f]{8} differs "
                                                    "from the data's 0x[0-9a-f]{8}"));
    // The header check is the format's rules without the check value: it passes.
    EXPECT_EQ(StepNamed(r, "header")->outcome, CheckOutcome::kPass);
  }
}

// ---- refused and limited -------------------------------------------------------------------

TEST(CheckStream, RefusedStreamsSayWhy) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // clang-format off
  const Case cases[] = {
      {"short", {'G', 'R'}, "not a bitmap stream: too short to carry a type (2 bytes)"},
      {"unknown", {'J', 'U', 'N', 'K', 0, 0, 0, 0},
       "not a bitmap stream: unknown identification 0x4a554e4b \"JUNK\""},
      {"rl cut", {'M', 'K', 'R', 'O', 0, 0, 0, 24},
       "truncated: the run-length header is 24 bytes, file holds 8"},
      {"rl align", {'M', 'K', 'R', 'O', 0, 0, 0, 24,  0, 0, 0, 0,  0, 0, 0, 0,
                    0, 0, 0, 48,  0, 0, 0, 0},
       "not a bitmap stream: run-length header with align 48 (32 or 64 expected)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const CheckReport r = Check(c.bytes);
    EXPECT_FALSE(r.type.has_value()) << c.what;
    ASSERT_EQ(r.steps.size(), 1u) << c.what;
    EXPECT_EQ(r.steps[0].reason, c.reason) << c.what;
    EXPECT_EQ(DescribeStream(*MakeStream(c.bytes)).problem, c.reason) << c.what;
  }
}

TEST(CheckStream, PagesBeyondThePixelLimitAreNotDecoded) {
  const Bytes bytes = Written(BitmapType::BwRl32, 1088, 64, CheckValue::kOmit);
  CheckOptions options;
  options.maxPixels = 1088 * 63;
  const CheckReport r = Check(bytes, options);
  const CheckStep* decode = StepNamed(r, "decode");
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(decode->outcome, CheckOutcome::kFail);
  EXPECT_EQ(decode->reason,
            "not read: a 1088 x 64 page is beyond the pixel limit of 68544 pixels (raise the "
            "limit, or switch it off, to check it)");
  options.maxPixels = 0;  // no limit
  EXPECT_TRUE(Check(bytes, options).passed());
}

// ---- the type asked for ----------------------------------------------------------------------

// A type asked for is the stream's own or the check stops at the identification: another
// type's checks would take an MLL code for raw pixels, or one layout's tag for another's.
TEST(CheckStream, ATypeAskedForIsComparedWithTheLeadingBytes) {
  struct Case {
    const char* what;
    BitmapType stored, asked;
    const char* reason;  // nullptr: the asked type is the stream's
  };
  const Case cases[] = {
      {"mll as bw", BitmapType::BwMll, BitmapType::Bw,
       "type differs: read as bw, the stream's leading bytes name mll"},
      {"rl32 as rl64", BitmapType::BwRl32, BitmapType::BwRl64,
       "type differs: read as rl64, the stream's leading bytes name rl32"},
      {"gray as rgb", BitmapType::Gray, BitmapType::Rgb,
       "type differs: read as rgb, the stream's leading bytes name gray"},
      {"bw as cmyk", BitmapType::Bw, BitmapType::Cmyk,
       "type differs: read as cmyk, the stream's leading bytes name bw"},
      {"rl64 as rl64", BitmapType::BwRl64, BitmapType::BwRl64, nullptr},
  };
  for (const Case& c : cases) {
    const std::int32_t height = kiv::ctlrsvc::bmm::IsBilevel(c.stored) ? 64 : 8;
    const Bytes bytes = Written(c.stored, 128, height, CheckValue::kOmit);
    CheckOptions options;
    options.as = c.asked;
    RecordCount records;
    const CheckReport r = Check(bytes, options);
    EXPECT_EQ(records.count, 0) << c.what;
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.passed()) << c.what;
      continue;
    }
    ASSERT_EQ(r.steps.size(), 1u) << c.what;
    EXPECT_EQ(r.steps[0].name, "identify");
    EXPECT_EQ(r.steps[0].outcome, CheckOutcome::kFail) << c.what;
    EXPECT_EQ(r.steps[0].reason, c.reason) << c.what;
    // Described as asked, with the disagreement as its problem.
    const auto d = DescribeStream(*MakeStream(bytes), c.asked);
    EXPECT_EQ(d.type, c.asked) << c.what;
    EXPECT_EQ(d.problem, c.reason) << c.what;
  }
}

// Bytes that name no type are the format's to refuse, with its own reason.
TEST(CheckStream, ATypeAskedForOverBytesThatNameNoneIsTheFormatsToRefuse) {
  Bytes bytes = Written(BitmapType::Bw, 64, 16, CheckValue::kOmit);
  bytes[3] ^= 0x03;
  CheckOptions options;
  options.as = BitmapType::Bw;
  const CheckReport r = Check(bytes, options);
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[0].outcome, CheckOutcome::kPass);
  EXPECT_EQ(r.steps[1].reason, "Incorrect magic tag [tag=0x59a66a96]");
  EXPECT_EQ(DescribeStream(*MakeStream(bytes), BitmapType::Bw).problem, "");
}

// ---- check values as numbers ------------------------------------------------------------------

TEST(CheckValues, TheStepCarriesBothValuesAsNumbers) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32, BitmapType::BwRl64}) {
    Bytes bytes = Written(type, 1088, 64, CheckValue::kStore);
    const std::uint32_t stored = type == BitmapType::BwMll
                                     ? kiv::ctlrsvc::bmm::LoadLe32(bytes.data() + bytes.size() - 4)
                                     : kiv::ctlrsvc::bmm::LoadBe32(bytes.data() + 20);
    const std::string kind = type == BitmapType::BwMll ? "crc" : "checksum";
    const CheckStep* intact = StepNamed(Check(bytes), kind);
    ASSERT_NE(intact, nullptr);
    EXPECT_EQ(intact->stored, stored);
    EXPECT_EQ(intact->computed, stored);
    bytes[bytes.size() / 2] ^= 0x10;
    const CheckReport r = Check(bytes);
    const CheckStep* flipped = StepNamed(r, kind);
    ASSERT_NE(flipped, nullptr);
    ASSERT_TRUE(flipped->stored && flipped->computed);
    EXPECT_EQ(*flipped->stored, stored);
    EXPECT_NE(*flipped->computed, stored);
    // The reason's text shows the same numbers.
    char text[80];
    std::snprintf(text, sizeof text, "stored %s 0x%08x differs from the data's 0x%08x",
                  kind.c_str(), *flipped->stored, *flipped->computed);
    EXPECT_EQ(flipped->reason, text);
    for (const CheckStep& s : r.steps) {
      if (s.name == kind) continue;
      EXPECT_FALSE(s.stored || s.computed) << s.name;
    }
    // None stored: no numbers.
    const CheckStep* none = StepNamed(Check(Written(type, 1088, 64, CheckValue::kOmit)), kind);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->reason, "none stored");
    EXPECT_FALSE(none->stored || none->computed);
  }
}

// The process's switch as the environment set it; a check's own switch does not change it.
TEST(ProtectionSwitch, IsTheEnvironmentsAndNotTheChecks) {
  const char* value = std::getenv("BMM_CRC_ENABLED");
  const bool on = value != nullptr && std::strcmp(value, "0") != 0;
  EXPECT_EQ(kiv::ctlrsvc::bmm::IsProtectionSwitchOn(), on);
  Check(Written(BitmapType::BwMll, 64, 32, CheckValue::kStore));
  EXPECT_EQ(kiv::ctlrsvc::bmm::IsProtectionSwitchOn(), on);
}

TEST(ProtectionSwitchCrcOn, IsOnWhenTheEnvironmentSaysSo) {
  if (!kiv::ctlrsvc::bmm::IsProtectionSwitchOn()) GTEST_SKIP() << "runs with BMM_CRC_ENABLED=1";
  const kiv::ctlrsvc::bmm::ScopedCrcSwitch off(false);
  EXPECT_TRUE(kiv::ctlrsvc::bmm::IsProtectionSwitchOn());
}

// ---- describe ------------------------------------------------------------------------------

TEST(DescribeStream, FieldsOfAGrayHeader) {
  // clang-format off
  const Bytes bytes = {
      'G', 'R', 'Y', '8',   // tag
      0, 0, 0, 80,          // size: 16 + 64
      0, 0, 0, 8,           // width
      0, 0, 0, 8,           // height
  };
  // clang-format on
  const kiv::ctlrsvc::bmm::StreamDescription d = DescribeStream(*MakeStream(bytes));
  ASSERT_EQ(d.type, BitmapType::Gray);
  std::vector<std::string> shown;
  for (const auto& f : d.fields) shown.push_back(f.name + "=" + f.text + " " + f.meaning);
  EXPECT_THAT(shown, testing::ElementsAre("tag=0x47525938 \"GRY8\" layout tag",
                                          "size=80 bytes of the whole stream", "width=8 pixels",
                                          "height=8 pixels"));
  EXPECT_EQ(d.declaredBytes, 80);
  EXPECT_EQ(d.rawBytes, 64u);
  EXPECT_EQ(d.problem, "truncated: header says 80 bytes, file holds 16");
}

TEST(DescribeStream, AStoredCheckValueOfAStreamTheFormatRefuses) {
  Bytes bytes = Written(BitmapType::BwMll, 64, 64, CheckValue::kStore);
  bytes[8] = 33;  // a width that is not a multiple of 32: verify refuses the stream
  ASSERT_FALSE(IBitmapFormat::GetFormat(BitmapType::BwMll)->verify(MakeStream(bytes), {}));
  const auto d = DescribeStream(*MakeStream(bytes));
  EXPECT_EQ(d.protection, kiv::ctlrsvc::bmm::Protection::kCrc);
  EXPECT_EQ(d.stored, kiv::ctlrsvc::bmm::LoadLe32(bytes.data() + bytes.size() - 4));
  EXPECT_NE(d.stored, 0u);
  EXPECT_EQ(d.width, 33);
}

// ---- the run-length end rule ----------------------------------------------------------------

TEST(RlCodeEnd, ExactlyThePaddingAndNothingBehindIt) {
  using kiv::ctlrsvc::bmm::CheckRlCodeEnd;
  kiv::ctlrsvc::bmm::RlDecoder::State held;  // no token left in a control word
  const std::uint8_t pad[4] = {0x20, 0x20, 0x20, 0x20};
  Bytes four, five, six;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), pad, pad + 4);
  five = four;
  five.insert(five.end(), pad, pad + 4);
  six = five;
  six.insert(six.end(), pad, pad + 4);
  // 16 tokens in an even stream; 20 likewise; 16 in an odd one is short of the parity tokens.
  EXPECT_TRUE(CheckRlCodeEnd(held, four.data(), 4, 4, 10).ok);
  EXPECT_TRUE(CheckRlCodeEnd(held, five.data(), 5, 5, 10).ok);
  EXPECT_FALSE(CheckRlCodeEnd(held, four.data(), 4, 4, 11).ok);
  // 24 tokens: the sixth word is one too many.
  const auto more = CheckRlCodeEnd(held, six.data(), 6, 6, 10);
  EXPECT_FALSE(more.ok);
  EXPECT_EQ(more.word, 5);
  // Tokens left in the held control word count: two there, then 14 behind them (0 in the last
  // two positions of the last word).
  held.tokens = 2;
  held.control = 0x20200000;
  // clang-format off
  const Bytes rest = {0x20, 0x20, 0x20, 0x20,  0x20, 0x20, 0x20, 0x20,  0x20, 0x20, 0x20, 0x20,
                      0x00, 0x00, 0x20, 0x20};  // little-endian: tokens 20 20 00 00
  // clang-format on
  EXPECT_TRUE(CheckRlCodeEnd(held, rest.data(), 4, 4, 8).ok);
  held.control = 0x21200000;  // a copy token where the padding goes
  EXPECT_EQ(CheckRlCodeEnd(held, rest.data(), 4, 4, 8).word, -1);
}

}  // namespace
