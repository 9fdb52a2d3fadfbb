// Checked reads: the band reader's verdict and ReadBitmap's over damaged streams of the
// compressed types. Each read either delivers the exact page with a pass, or fails with a first
// scanline that may be wrong such that every scanline before it is the page's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_band.h"
#include "bmm/bitmap_check.h"
#include "bmm/bitmap_read.h"
#include "dus/capture.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::CheckValue;
using kiv::ctlrsvc::bmm::Finding;
using kiv::ctlrsvc::bmm::FindingName;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::ReadBitmap;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::ctlrsvc::bmm::ReadVerdict;

constexpr int kWordsPerLine = 16;  // 512 pixels
constexpr int kHeight = 704;       // three MLL bands, the last of 192 lines
constexpr std::int32_t kLineBytes = 4 * kWordsPerLine;

struct Written {
  BitmapInfo info;
  Bytes stream;
  Bytes lines;  // the page's scanlines
  std::int32_t headerSize;
};

Written Write(BitmapType type, CheckValue checkValue) {
  const WordBitmap b = MakeBitmap(Content::kMixed, kWordsPerLine, kHeight, 11);
  const dus::Capture quiet;  // a height that is not aligned is reported, the page written
  Written w;
  w.lines = b.bytes();
  w.lines.resize(static_cast<std::size_t>(kLineBytes) * kHeight);
  w.info = MakeInfo(b.width(), kHeight, type);
  const auto format = IBitmapFormat::GetFormat(type);
  format->prepareInfo(w.info);
  w.headerSize = format->getHeaderSize();
  const auto stream = MakeStream();
  auto writer = IBandWriter::Create(stream, w.info, checkValue);
  writer->writeLines(w.lines.data(), kHeight);
  writer->finish(w.info);
  w.stream = stream->bytes();
  return w;
}

// One change to the code behind the header, at a fraction of the code's length.
struct Damage {
  std::string name;
  enum Kind { kFlip, kZeros, kCut, kInsert, kCopy } kind;
  double at;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = [] {
    std::vector<Damage> d;
    const double places[] = {0.0, 0.03, 0.2, 0.5, 0.77, 0.95, 0.999};
    const char* const names[] = {"Flip", "Zeros", "Cut", "Insert", "Copy"};
    for (int kind = 0; kind < 5; ++kind)
      for (const double at : places)
        d.push_back({std::string(names[kind]) + std::to_string(static_cast<int>(at * 1000)),
                     static_cast<Damage::Kind>(kind), at});
    return d;
  }();
  return damages;
}

Bytes Damaged(const Written& w, const Damage& d) {
  Bytes s = w.stream;
  const auto code = static_cast<std::size_t>(w.info.getSizeCompressed());
  const std::size_t at = static_cast<std::size_t>(w.headerSize) +
                         std::min(code - 1, static_cast<std::size_t>(d.at * code));
  const auto it = s.begin() + static_cast<std::ptrdiff_t>(at);
  // Every change stays inside the code: a zeroed MLL trailer is a stream that stores no CRC.
  const std::size_t codeEnd = static_cast<std::size_t>(w.headerSize) + code;
  switch (d.kind) {
    case Damage::kFlip:
      s[at] ^= 0x10;
      break;
    case Damage::kZeros:
      std::fill(it, it + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, codeEnd - at)), 0);
      break;
    case Damage::kCut:
      s.resize(at);
      break;
    case Damage::kInsert: {
      // 32 bytes of the code from its start, inserted.
      const Bytes block(s.begin() + w.headerSize, s.begin() + w.headerSize + 32);
      s.insert(it, block.begin(), block.end());
      break;
    }
    case Damage::kCopy: {
      // 32 bytes of the code from elsewhere over those at the place.
      const std::size_t from =
          at >= static_cast<std::size_t>(w.headerSize) + 100 ? at - 96 : at + 96;
      for (std::size_t i = 0; i < 32 && at + i < codeEnd && from + i < codeEnd; ++i)
        s[at + i] = s[from + i];
      break;
    }
  }
  return s;
}

// Whether the scanlines before the verdict's first line are the page's, and a pass means the
// exact page (where a check value was stored: without one, a change that keeps the code's shape,
// a literal word's bits, cannot be told from the page).
::testing::AssertionResult Vouches(const ReadVerdict& v, const Bytes& lines, const Bytes& page,
                                   bool stored) {
  if (v.passed()) {
    if (lines == page || !stored) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "passed with wrong lines: " << SameBytes(lines, page).message();
  }
  if (v.firstLine < 0 || v.firstLine > kHeight)
    return ::testing::AssertionFailure() << FindingName(v.finding) << " at line " << v.firstLine;
  const auto intact = static_cast<std::ptrdiff_t>(v.firstLine * kLineBytes);
  if (!std::equal(lines.begin(), lines.begin() + intact, page.begin()))
    return ::testing::AssertionFailure()
           << FindingName(v.finding) << " (" << v.text << ") places the damage at line "
           << v.firstLine << " but an earlier line differs: "
           << SameBytes(Bytes(lines.begin(), lines.begin() + intact),
                        Bytes(page.begin(), page.begin() + intact))
                  .message();
  return ::testing::AssertionSuccess();
}

struct TableCase {
  std::string name;
  BitmapType type;
  CheckValue checkValue;
};

class DamageTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(DamageTable, EveryReadIsThePageOrAFailureWithATrueFirstLine) {
  const TableCase& c = GetParam();
  const Written w = Write(c.type, c.checkValue);
  const bool stored = c.checkValue == CheckValue::kStore;
  int failed = 0;
  int unseen = 0;  // passed with pixels that are not the page's
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    const Bytes bad = Damaged(w, d);
    const dus::Capture quiet;
    // Through the band reader, a band at a time.
    auto reader = IBandReader::Create(MakeStream(bad), w.info);
    ASSERT_NE(reader, nullptr);
    const Bytes banded = ReadInBands(*reader, kHeight, BandPatterns()[2]);
    const ReadVerdict bandVerdict = reader->verdict();
    EXPECT_TRUE(Vouches(bandVerdict, banded, w.lines, stored));
    // The whole page at once.
    const auto format = IBitmapFormat::GetFormat(c.type);
    Bytes page(static_cast<std::size_t>(format->getBufferSize(w.info)), 0xEE);
    const ReadVerdict whole = ReadBitmap(MakeStream(bad), w.info, page.data());
    page.resize(w.lines.size());
    EXPECT_TRUE(Vouches(whole, page, w.lines, stored));
    EXPECT_EQ(whole.finding, bandVerdict.finding) << whole.text << " / " << bandVerdict.text;
    // Every finding is a fatal report.
    if (!whole.passed()) {
      EXPECT_THAT(quiet.fatals(), ::testing::Not(::testing::IsEmpty()));
    }
    // A stored check value finds every change.
    if (stored) {
      EXPECT_FALSE(whole.passed()) << "undetected";
    }
    failed += whole.passed() ? 0 : 1;
    unseen += whole.passed() && page != w.lines ? 1 : 0;
  }
  std::printf("%s: %d of %zu damaged streams failed, %d passed with other pixels\n", c.name.c_str(),
              failed, Damages().size(), unseen);
  // Without a check value, the decoder and the code's end still find most of them.
  EXPECT_GT(failed, static_cast<int>(Damages().size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    CompressedTypes, DamageTable,
    ::testing::Values(TableCase{"MllStored", BitmapType::BwMll, CheckValue::kStore},
                      TableCase{"MllOmitted", BitmapType::BwMll, CheckValue::kOmit},
                      TableCase{"Rl32Stored", BitmapType::BwRl32, CheckValue::kStore},
                      TableCase{"Rl32Omitted", BitmapType::BwRl32, CheckValue::kOmit},
                      TableCase{"Rl64Stored", BitmapType::BwRl64, CheckValue::kStore},
                      TableCase{"Rl64Omitted", BitmapType::BwRl64, CheckValue::kOmit}),
    [](const auto& info) { return info.param.name; });

// Every type's page read whole: readData's bytes with a pass, in one pass over the stream (each
// byte of the stream read once, the check value's code included), and a cut stream is a
// failure whose first line is true.
struct TypeCase {
  std::string name;
  BitmapType type;
  std::int32_t width, height;
};

class WholePage : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WholePage, IsReadDataWithAPassInOnePass) {
  const TypeCase& c = GetParam();
  const auto format = IBitmapFormat::GetFormat(c.type);
  BitmapInfo info = MakeInfo(c.width, c.height, c.type);
  if (c.type == BitmapType::Cmyk) info.setSize(4 * c.width * c.height);
  {
    const dus::Capture quiet;
    format->prepareInfo(info);
  }
  Bytes page(static_cast<std::size_t>(format->getBufferSize(info)));
  const WordBitmap pixels = MakeBitmap(Content::kMixed, std::max(1, c.width / 32), c.height, 3);
  const Bytes source = pixels.bytes();
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = source[i % source.size()];
  auto written = MakeStream();
  auto writer = IBandWriter::Create(written, info, CheckValue::kStore);
  ASSERT_NE(writer, nullptr);
  if (c.type == BitmapType::Ycc) {
    format->writeData(written, info, page.data());
  } else {
    writer->writeLines(page.data(), c.height);
    writer->finish(info);
  }
  const Bytes stream = written->bytes();

  Bytes expected(page.size(), 0);
  {
    BitmapInfo record = info;
    format->readData(MakeStream(stream), record, expected.data());
  }
  const dus::Capture capture;
  const auto counting = std::make_shared<CountingStream>(stream);
  Bytes read(page.size(), 0);
  const ReadVerdict v = ReadBitmap(counting, info, read.data());
  EXPECT_TRUE(v.passed()) << v.text;
  EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());
  EXPECT_TRUE(SameBytes(read, expected));
  // The leading bytes, and the few code words the end check reads again.
  EXPECT_LE(counting->bytesRead(), static_cast<std::int64_t>(stream.size()) + 64);
  EXPECT_EQ(v.stored.has_value(), c.type == BitmapType::BwMll || c.type == BitmapType::BwRl32 ||
                                      c.type == BitmapType::BwRl64);
  EXPECT_EQ(v.stored, v.computed);

  // Cut in the last quarter: the scanlines before the verdict's first line are the page's.
  const Bytes cut(stream.begin(),
                  stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 4));
  const dus::Capture quiet;
  Bytes partial(page.size(), 0);
  const ReadVerdict failed = ReadBitmap(MakeStream(cut), info, partial.data());
  EXPECT_FALSE(failed.passed());
  EXPECT_EQ(failed.finding, Finding::kTruncated) << failed.text;
  ASSERT_GE(failed.firstLine, 0);
  const std::size_t lineBytes =
      c.type == BitmapType::Ycc ? static_cast<std::size_t>(c.width) : expected.size() / c.height;
  const auto intact =
      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(failed.firstLine) * lineBytes);
  EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + intact, expected.begin()));
  EXPECT_THAT(quiet.fatals(), ::testing::Not(::testing::IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, WholePage,
                         ::testing::Values(TypeCase{"Bw", BitmapType::Bw, 256, 300},
                                           TypeCase{"BwMll", BitmapType::BwMll, 256, 300},
                                           TypeCase{"BwRl32", BitmapType::BwRl32, 256, 300},
                                           TypeCase{"BwRl64", BitmapType::BwRl64, 256, 300},
                                           TypeCase{"Gray", BitmapType::Gray, 40, 300},
                                           TypeCase{"Rgb", BitmapType::Rgb, 40, 300},
                                           TypeCase{"Ycc", BitmapType::Ycc, 40, 300},
                                           TypeCase{"Cmyk", BitmapType::Cmyk, 40, 300}),
                         [](const auto& info) { return info.param.name; });

// What each choice of ReadCheck looks at, on a stream whose stored check value is wrong and one
// whose code goes on behind the page's end.
struct CheckCase {
  std::string name;
  BitmapType type;
  bool codeEnd;  // the damage: words behind the code's end, else a wrong check value
  ReadCheck check;
  Finding expected;
};

class ReadChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReadChecks, LookAtWhatTheCallerChose) {
  const CheckCase& c = GetParam();
  Written w = Write(c.type, c.codeEnd ? CheckValue::kOmit : CheckValue::kStore);
  if (c.codeEnd) {
    // Eight more words of code, counted in the record: the page decodes whole, the code goes on.
    const auto end = w.stream.begin() + w.headerSize + w.info.getSizeCompressed();
    w.stream.insert(end, 32, 0x5A);
    w.info.setSizeCompressed(w.info.getSizeCompressed() + 32);
  } else {
    // The stored CRC (behind the code) or checksum (in the header's last field).
    w.stream[c.type == BitmapType::BwMll ? w.stream.size() - 1 : 23] ^= 0x01;
  }
  const dus::Capture capture;
  Bytes page(w.lines.size() + kLineBytes, 0);
  const ReadVerdict v = ReadBitmap(MakeStream(w.stream), w.info, page.data(), c.check);
  page.resize(w.lines.size());
  EXPECT_EQ(v.finding, c.expected) << v.text;
  EXPECT_TRUE(SameBytes(page, w.lines));  // the damage touches no pixel
  if (c.expected == Finding::kNone) {
    EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());
    return;
  }
  EXPECT_EQ(v.firstLine, 0);
  ASSERT_EQ(capture.fatals().size(), 1u);
  EXPECT_EQ(capture.fatals()[0], v.text);
  if (c.expected == Finding::kCheckValue) {
    ASSERT_TRUE(v.stored && v.computed);
    EXPECT_NE(*v.stored, *v.computed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ReadChecks,
    ::testing::Values(
        CheckCase{"MllCrcVerified", BitmapType::BwMll, false, ReadCheck::kVerify,
                  Finding::kCheckValue},
        CheckCase{"MllCrcIgnored", BitmapType::BwMll, false, ReadCheck::kIgnore, Finding::kNone},
        CheckCase{"MllEndVerified", BitmapType::BwMll, true, ReadCheck::kVerify, Finding::kCodeEnd},
        CheckCase{"MllEndIgnored", BitmapType::BwMll, true, ReadCheck::kIgnore, Finding::kNone},
        CheckCase{"Rl32ChecksumVerified", BitmapType::BwRl32, false, ReadCheck::kVerify,
                  Finding::kCheckValue},
        CheckCase{"Rl32ChecksumIgnored", BitmapType::BwRl32, false, ReadCheck::kIgnore,
                  Finding::kNone},
        CheckCase{"Rl64EndVerified", BitmapType::BwRl64, true, ReadCheck::kVerify,
                  Finding::kCodeEnd},
        CheckCase{"Rl64EndIgnored", BitmapType::BwRl64, true, ReadCheck::kIgnore, Finding::kNone}),
    [](const auto& info) { return info.param.name; });

// kBySwitch is kVerify while the protection switch is on, kIgnore while it is off.
TEST(ReadCheckBySwitch, FollowsTheProtectionSwitch) {
  Written w = Write(BitmapType::BwMll, CheckValue::kStore);
  w.stream.back() ^= 0x01;
  const dus::Capture quiet;
  Bytes page(w.lines.size() + kLineBytes, 0);
  const ReadVerdict v = ReadBitmap(MakeStream(w.stream), w.info, page.data(), ReadCheck::kBySwitch);
  EXPECT_EQ(v.finding, kiv::ctlrsvc::bmm::IsCrcEnabled() ? Finding::kCheckValue : Finding::kNone);
}

// The record's type against the stream's leading bytes: another type is refused, before a byte
// of the page is read or written.
TEST(ReadType, ARecordOfAnotherTypeThanTheStreamsIsRefused) {
  const Written w = Write(BitmapType::BwMll, CheckValue::kOmit);
  for (const BitmapType other : {BitmapType::Bw, BitmapType::BwRl32, BitmapType::Gray}) {
    SCOPED_TRACE(static_cast<int>(other));
    BitmapInfo info = w.info;
    info.setType(other);
    const dus::Capture capture;
    EXPECT_EQ(IBandReader::Create(MakeStream(w.stream), info), nullptr);
    ASSERT_EQ(capture.fatals().size(), 1u);
    EXPECT_EQ(capture.fatals()[0], "Bitmap type differs [existing=" +
                                       std::to_string(static_cast<int>(other)) + ", new=1]");
    Bytes page(16, 0xEE);
    const ReadVerdict v = ReadBitmap(MakeStream(w.stream), info, page.data());
    EXPECT_EQ(v.finding, Finding::kType);
    EXPECT_EQ(v.firstLine, 0);
    EXPECT_EQ(v.text, capture.fatals()[0]);
    EXPECT_EQ(page, Bytes(16, 0xEE));
  }
}

// Where a read places damage, through the band reader, ReadBitmap and the stream check alike:
// run-length code that derails in the middle is found only where the decoder stops, later, so
// the page cannot be trusted from its first line (the decoder's place counted wrong lines as
// intact); a stream cut inside the code and MLL code, whose bands stop the decoder where they
// go wrong, keep their places.
struct PlaceCase {
  std::string name;
  BitmapType type;
  bool cut;     // the stream cut at the middle of its code, else a byte flipped there
  bool placed;  // a first line beyond 0 expected
};

class DamagePlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(DamagePlace, IsTrueThroughEveryReadingPath) {
  const PlaceCase& c = GetParam();
  const Written w = Write(c.type, CheckValue::kOmit);
  Bytes bad = w.stream;
  const std::size_t middle =
      static_cast<std::size_t>(w.headerSize + w.info.getSizeCompressed() / 2);
  if (c.cut) {
    bad.resize(middle & ~std::size_t{3});
  } else {
    // A control byte's worth of change: flipped until the decoder stops on it.
    for (std::size_t at = middle; at < bad.size(); ++at) {
      Bytes trial = w.stream;
      trial[at] ^= 0xFF;
      const dus::Capture quiet;
      Bytes page(w.lines.size() + kLineBytes);
      if (ReadBitmap(MakeStream(trial), w.info, page.data(), ReadCheck::kIgnore).finding ==
          Finding::kDamage) {
        bad = trial;
        break;
      }
    }
    ASSERT_NE(bad, w.stream) << "no change stops the decoder";
  }
  const dus::Capture quiet;
  Bytes page(w.lines.size() + kLineBytes, 0);
  const ReadVerdict v = ReadBitmap(MakeStream(bad), w.info, page.data());
  page.resize(w.lines.size());
  ASSERT_FALSE(v.passed());
  EXPECT_EQ(v.finding, c.cut ? Finding::kTruncated : Finding::kDamage) << v.text;
  EXPECT_TRUE(Vouches(v, page, w.lines, true));
  if (c.placed)
    EXPECT_GT(v.firstLine, 0);
  else
    EXPECT_EQ(v.firstLine, 0);
  EXPECT_GT(v.offset, w.headerSize);

  auto reader = IBandReader::Create(MakeStream(bad), w.info);
  ReadInBands(*reader, kHeight, BandPatterns()[0]);  // a scanline a call
  EXPECT_EQ(reader->verdict().finding, v.finding);
  if (c.placed)
    EXPECT_GT(reader->verdict().firstLine, 0);
  else
    EXPECT_EQ(reader->verdict().firstLine, 0);

  const kiv::ctlrsvc::bmm::CheckReport report = kiv::ctlrsvc::bmm::CheckStream(MakeStream(bad));
  const auto decode = std::find_if(report.steps.begin(), report.steps.end(),
                                   [](const auto& step) { return step.name == "decode"; });
  ASSERT_NE(decode, report.steps.end());
  // A cut stream fails the header check first, and is not decoded there.
  if (c.cut) {
    EXPECT_EQ(decode->outcome, kiv::ctlrsvc::bmm::CheckOutcome::kSkip);
    return;
  }
  EXPECT_EQ(decode->firstLine, reader->verdict().firstLine);
  EXPECT_EQ(decode->intactLines, decode->firstLine);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DamagePlace,
    ::testing::Values(PlaceCase{"Rl32Derailed", BitmapType::BwRl32, false, false},
                      PlaceCase{"Rl64Derailed", BitmapType::BwRl64, false, false},
                      PlaceCase{"Rl32Cut", BitmapType::BwRl32, true, true},
                      PlaceCase{"MllDamaged", BitmapType::BwMll, false, true},
                      PlaceCase{"MllCut", BitmapType::BwMll, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bmm_test
