// Band writers and readers of every type against the whole-page operations: the streams they
// write are writeData's, the scanlines they read are readData's (damaged and truncated streams
// included), misuse is reported and never leaves a page that verifies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_band.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "dus/capture.h"
#include "failing_stream.h"
#include "hostile_support.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::ReadBitmap;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::ctlrsvc::bmm::ReadVerdict;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string TypeName(BitmapType type) {
  static const char* const kNames[] = {"Bw",  "BwMll", "BwRl32", "Gray",
                                       "Rgb", "Cmyk",  "BwRl64", "Ycc"};
  return kNames[static_cast<int>(type)];
}

bool IsBilevel(BitmapType type) {
  return type == BitmapType::Bw || type == BitmapType::BwMll || type == BitmapType::BwRl32 ||
         type == BitmapType::BwRl64;
}

std::int32_t ChromaSide(std::int32_t side) { return (side / 2 + 7) & ~7; }

// A prepared record of `type` (CMYK: 4 bytes per pixel, as the caller sets it).
BitmapInfo PreparedInfo(BitmapType type, std::int32_t width, std::int32_t height) {
  BitmapInfo info = MakeInfo(width, height, type);
  info.setBitmapId(7);
  if (type == BitmapType::Cmyk) info.setSize(4 * width * height);
  IBitmapFormat::GetFormat(type)->prepareInfo(info);
  return info;
}

std::int32_t LineBytes(BitmapType type, std::int32_t width) {
  switch (type) {
    case BitmapType::Gray:
      return width;
    case BitmapType::Rgb:
      return 3 * width;
    case BitmapType::Cmyk:
      return 4 * width;
    case BitmapType::Ycc:
      return width + 2 * ChromaSide(width);
    default:
      return width / 8;
  }
}

// The scanlines of a page as the band classes carry them. For every type but YCC the page's
// first height x line bytes; for YCC each line's luminance row, then the chroma rows it
// carries: row j on line 2j, and the rows of the planes' rounding (from (height + 1) / 2 on)
// on the second lines of the last pairs. Chroma bytes a line does not carry are `unused`.
Bytes PageToLines(BitmapType type, std::int32_t width, std::int32_t height, const Bytes& page,
                  std::uint8_t unused = 0) {
  const std::size_t lineBytes = static_cast<std::size_t>(LineBytes(type, width));
  if (type != BitmapType::Ycc) return Bytes(page.begin(), page.begin() + lineBytes * height);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t a = static_cast<std::size_t>(ChromaSide(width));
  const int b = ChromaSide(height);
  Bytes lines(lineBytes * height, unused);
  const auto chroma = [&](int row, int line) {
    for (int plane = 0; plane < 2; ++plane)
      std::copy_n(page.begin() + w * height + (plane * b + row) * a, a,
                  lines.begin() + line * lineBytes + w + plane * a);
  };
  for (int line = 0; line < height; ++line)
    std::copy_n(page.begin() + line * w, w, lines.begin() + line * lineBytes);
  const int pairs = (height + 1) / 2;
  for (int row = 0; row < std::min(b, pairs); ++row) chroma(row, 2 * row);
  const int spare = b - pairs;  // rows no pair covers
  for (int k = 0; k < spare; ++k) chroma(pairs + k, 2 * (height / 2 - spare + k) + 1);
  return lines;
}

enum class Content { kWhite, kBlack, kPageLike, kRandom };

const char* ContentName(Content c) {
  static const char* const kNames[] = {"White", "Black", "PageLike", "Random"};
  return kNames[static_cast<int>(c)];
}

// `size` bytes of a page of `type`: white and black as each type shows them, a page of text
// (bilevel) or of bands of flat, striped, halftone and noisy bytes, or noise.
Bytes MakePage(BitmapType type, std::int32_t width, std::int32_t height, Content content,
               std::size_t size) {
  const bool bilevel = IsBilevel(type);
  switch (content) {
    case Content::kWhite:
      return Bytes(size, bilevel ? 0x00 : 0xFF);
    case Content::kBlack:
      return Bytes(size, bilevel ? 0xFF : 0x00);
    case Content::kPageLike:
      if (bilevel && width % 32 == 0 && width > 0) {
        Bytes page = MakeBitmap(bmm_test::Content::kText, width / 32, height).bytes();
        page.resize(size, 0);
        return page;
      }
      return HostilePage(size, static_cast<std::uint32_t>(width + height));
    case Content::kRandom:
      break;
  }
  Random random(static_cast<std::uint64_t>(width) * 7919 + height);
  Bytes page(size);
  for (auto& byte : page) byte = static_cast<std::uint8_t>(random.next() >> 56);
  return page;
}

// Writes `lines` (height scanlines) band by band; the record as finish leaves it.
Bytes WriteBands(const BitmapInfo& prepared, const Bytes& lines, const BandPattern& pattern,
                 BitmapInfo* finished, Bytes start = {}) {
  auto stream = MakeStream(std::move(start));
  auto writer = IBandWriter::Create(stream, prepared);
  if (!writer) {
    ADD_FAILURE() << "no writer";
    return {};
  }
  *finished = prepared;
  WriteInBands(*writer, lines, prepared.getPixelHeight(), pattern, *finished);
  return stream->bytes();
}

// Reads the page band by band, each band into an exactly sized buffer.
// Checked as readData checks, so the reports are readData's.
Bytes ReadBands(const Bytes& streamBytes, const BitmapInfo& info, const BandPattern& pattern) {
  auto reader = IBandReader::Create(MakeStream(streamBytes), info, ReadCheck::kBySwitch);
  if (!reader) {
    ADD_FAILURE() << "no reader";
    return {};
  }
  const Bytes lines = ReadInBands(*reader, info.getPixelHeight(), pattern);
  EXPECT_EQ(reader->readLines(nullptr, 0), 0);
  return lines;
}

struct Whole {
  Bytes lines;  // what readData delivered into a zeroed buffer, as scanlines
  Texts fatals;
};

// readInfo and readData on `bytes`, the way a caller reads a stored page.
Whole ReadWhole(BitmapType type, const Bytes& bytes, BitmapInfo* info) {
  const auto format = IBitmapFormat::GetFormat(type);
  dus::Capture capture;
  *info = MakeInfo(0, 0, type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->readInfo(MakeStream(bytes), *info, thumbnails);
  capture.clear();
  Bytes buffer(static_cast<std::size_t>(std::max(format->getBufferSize(*info), 0)), 0);
  BitmapInfo record = *info;
  format->readData(MakeStream(bytes), record, buffer.data());
  const std::int32_t width = info->getPixelWidth();
  const std::int32_t height = info->getPixelHeight();
  buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(LineBytes(type, width)) * height));
  return Whole{PageToLines(type, width, height, buffer), capture.fatals()};
}

struct PageCase {
  BitmapType type;
  std::int32_t width;
  std::int32_t height;
  Content content;
};

std::string Name(const PageCase& c) {
  return TypeName(c.type) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
         ContentName(c.content);
}
std::string CaseName(const ::testing::TestParamInfo<PageCase>& info) { return Name(info.param); }
void PrintTo(const PageCase& c, std::ostream* os) { *os << Name(c); }

std::vector<PageCase> AllCases() {
  struct Size {
    std::int32_t width, height;
  };
  // Bilevel heights cross the MLL code's 256-line bands (320, 576) and, at 2048 pixels, the
  // run-length code's 65536-word chunks (2112 lines: two chunks and a bit).
  const std::vector<Size> bilevel = {{64, 0}, {64, 64}, {128, 320}, {192, 576}, {2048, 2112}};
  const std::vector<Size> eightBit = {{64, 0}, {64, 64}, {72, 320}, {8, 576}};
  // YCC heights with and without rows of chroma rounding (8: four, 72: four, 64: none).
  const std::vector<Size> ycc = {{0, 0}, {8, 8}, {24, 16}, {40, 72}, {64, 320}};
  const std::vector<Size> cmyk = {{7, 5}, {64, 64}, {16, 320}};
  std::vector<PageCase> cases;
  for (BitmapType type : kAllTypes) {
    const std::vector<Size>& sizes = IsBilevel(type)            ? bilevel
                                     : type == BitmapType::Ycc  ? ycc
                                     : type == BitmapType::Cmyk ? cmyk
                                                                : eightBit;
    for (const Size& s : sizes)
      for (Content c : {Content::kWhite, Content::kBlack, Content::kPageLike, Content::kRandom})
        cases.push_back({type, s.width, s.height, c});
  }
  return cases;
}

// The damage a stored stream may carry: cut short inside its data, or bytes of its data changed.
enum class Damage { kTruncated, kFlipped };

Bytes Damaged(const Bytes& bytes, std::int32_t dataOffset, Damage damage) {
  Bytes out = bytes;
  const std::size_t data = out.size() - static_cast<std::size_t>(dataOffset);
  if (damage == Damage::kTruncated) {
    out.resize(static_cast<std::size_t>(dataOffset) + data / 2);
  } else {
    for (std::size_t i = static_cast<std::size_t>(dataOffset) + data / 3; i < out.size(); i += 211)
      out[i] ^= 0x5A;
  }
  return out;
}

void CheckAgainstWholePage(const PageCase& c) {
  const auto format = IBitmapFormat::GetFormat(c.type);
  const BitmapInfo prepared = PreparedInfo(c.type, c.width, c.height);
  // writeData's page: getBufferSize bytes (MLL needs a scanline more, which it uses a moment).
  const Bytes page = MakePage(c.type, c.width, c.height, c.content,
                              static_cast<std::size_t>(format->getBufferSize(prepared)));
  BitmapInfo wholeInfo = prepared;
  auto wholeStream = MakeStream();
  dus::Capture capture;
  Bytes scratch = page;
  format->writeData(wholeStream, wholeInfo, scratch.data());
  const Bytes expected = wholeStream->bytes();
  ASSERT_THAT(capture.fatals(), IsEmpty());

  // The chroma bytes a YCC line does not carry hold 0xEE: the writer must ignore them.
  const Bytes lines = PageToLines(c.type, c.width, c.height, page, 0xEE);
  for (const BandPattern& pattern : BandPatterns()) {
    SCOPED_TRACE(std::string("bands of ") + pattern.name);
    BitmapInfo finished;
    EXPECT_TRUE(SameBytes(WriteBands(prepared, lines, pattern, &finished), expected));
    EXPECT_EQ(finished.getSizeCompressed(), wholeInfo.getSizeCompressed());
    EXPECT_EQ(finished.getSize(), wholeInfo.getSize());
  }
  EXPECT_THAT(capture.fatals(), IsEmpty());

  BitmapInfo info;
  const Whole whole = ReadWhole(c.type, expected, &info);
  EXPECT_THAT(whole.fatals, IsEmpty());
  for (const BandPattern& pattern : BandPatterns()) {
    SCOPED_TRACE(std::string("bands of ") + pattern.name);
    EXPECT_TRUE(SameBytes(ReadBands(expected, info, pattern), whole.lines));
  }
  EXPECT_THAT(capture.fatals(), IsEmpty());

  if (c.height == 0) return;
  const bool raw = !IsBilevel(c.type) || c.type == BitmapType::Bw;
  for (Damage damage : {Damage::kTruncated, Damage::kFlipped}) {
    SCOPED_TRACE(damage == Damage::kTruncated ? "truncated" : "flipped");
    const Bytes bad = Damaged(expected, format->getHeaderSize(), damage);
    BitmapInfo badInfo;
    const Whole wholeBad = ReadWhole(c.type, bad, &badInfo);
    Texts bandFatals = wholeBad.fatals;
    // readData of the unencoded types takes a short stream without a word; their band readers
    // report it.
    if (raw && damage == Damage::kTruncated)
      bandFatals.push_back("Stream too short [size=" + std::to_string(bad.size()) +
                           ", expected=" + std::to_string(expected.size()) + "]");
    for (const BandPattern& pattern : BandPatterns()) {
      SCOPED_TRACE(std::string("bands of ") + pattern.name);
      dus::Capture band;
      EXPECT_TRUE(SameBytes(ReadBands(bad, badInfo, pattern), wholeBad.lines));
      ExpectReadDataReports(band.fatals(), bandFatals);
    }
  }
}

class BandTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(BandTable, MatchesTheWholePageOperations) { CheckAgainstWholePage(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AllTypes, BandTable, ::testing::ValuesIn(AllCases()), CaseName);

// The same with protection on (run by ctest in a process of its own with BMM_CRC_ENABLED=1).
class BandTableCrcOn : public ::testing::TestWithParam<PageCase> {
 protected:
  void SetUp() override {
    if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  }
};

TEST_P(BandTableCrcOn, MatchesTheWholePageOperations) { CheckAgainstWholePage(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AllTypes, BandTableCrcOn, ::testing::ValuesIn(AllCases()), CaseName);

// ---------------------------------------------------------------------------------------------
// Misuse of a writer: reported, carried on with what fits, and a page with scanlines missing
// never verifies, even over a stream that held the same page complete.

struct Misuse {
  const char* name;
  // Works `writer` on the 64 scanlines of `lines`; `info` goes to finish.
  void (*run)(IBandWriter& writer, const Bytes& lines, BitmapInfo& info);
  Texts fatals;
  bool complete;  // the page ends up as writeData writes it
};

const std::uint8_t* Line(const Bytes& lines, const IBandWriter& writer, std::int32_t line) {
  return lines.data() + line * const_cast<IBandWriter&>(writer).getLineBytes();
}

const Misuse kMisuses[] = {
    {"MoreScanlinesThanTheHeight",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo& info) {
       Bytes more = lines;
       more.resize(lines.size() + static_cast<std::size_t>(w.getLineBytes()), 0x77);
       w.writeLines(more.data(), 65);
       w.finish(info);
     },
     {"Too many scanlines [count=65, remaining=64, height=64]"},
     true},
    {"OneMoreAfterTheLast",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo& info) {
       w.writeLines(lines.data(), 64);
       w.writeLines(lines.data(), 1);
       w.finish(info);
     },
     {"Too many scanlines [count=1, remaining=0, height=64]"},
     true},
    {"CallsAfterFinish",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo& info) {
       w.writeLines(lines.data(), 64);
       w.finish(info);
       w.writeLines(lines.data(), 1);
       w.finish(info);
     },
     {"Page already finished", "Page already finished"},
     true},
    {"NegativeCount",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo& info) {
       w.writeLines(lines.data(), -1);
       w.writeLines(lines.data(), 64);
       w.finish(info);
     },
     {"Incorrect scanline count [count=-1]"},
     true},
    {"ScanlinesMissing",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo& info) {
       w.writeLines(lines.data(), 63);
       w.finish(info);
       w.writeLines(Line(lines, w, 63), 1);
     },
     {"Scanlines missing [written=63, height=64]", "Page already finished"},
     false},
    {"NeverFinished",
     [](IBandWriter& w, const Bytes& lines, BitmapInfo&) { w.writeLines(lines.data(), 64); },
     {},
     false},
};

struct MisuseCase {
  BitmapType type;
  const Misuse* misuse;
};

std::string MisuseName(const ::testing::TestParamInfo<MisuseCase>& info) {
  return TypeName(info.param.type) + "_" + info.param.misuse->name;
}

std::vector<MisuseCase> AllMisuses() {
  std::vector<MisuseCase> cases;
  for (BitmapType type : kAllTypes)
    for (const Misuse& m : kMisuses) cases.push_back({type, &m});
  return cases;
}

class BandWriterMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(BandWriterMisuse, IsReportedAndNeverLeavesAPageThatVerifiesWhenIncomplete) {
  const auto [type, misuse] = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  const BitmapInfo prepared = PreparedInfo(type, 64, 64);
  Bytes page = MakePage(type, 64, 64, Content::kRandom,
                        static_cast<std::size_t>(format->getBufferSize(prepared)));
  BitmapInfo wholeInfo = prepared;
  auto whole = MakeStream();
  Bytes scratch = page;
  format->writeData(whole, wholeInfo, scratch.data());

  // The stream held the complete page before.
  auto stream = MakeStream(whole->bytes());
  BitmapInfo info = prepared;
  dus::Capture capture;
  {
    auto writer = IBandWriter::Create(stream, prepared);
    ASSERT_TRUE(writer);
    misuse->run(*writer, PageToLines(type, 64, 64, page), info);
  }
  EXPECT_EQ(capture.fatals(), misuse->fatals);
  capture.clear();
  EXPECT_EQ(format->verify(stream, BitmapInfo()), misuse->complete);
  if (misuse->complete) {
    EXPECT_TRUE(SameBytes(stream->bytes(), whole->bytes()));
    EXPECT_EQ(info.getSizeCompressed(), wholeInfo.getSizeCompressed());
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, BandWriterMisuse, ::testing::ValuesIn(AllMisuses()), MisuseName);

// ---------------------------------------------------------------------------------------------
// Records the band classes cannot serve.

struct Refusal {
  const char* name;
  BitmapType type;
  std::int32_t width, height;
  std::int32_t size;  // -1: as prepareInfo leaves it
  std::string writerFatal;
  std::string readerFatal;  // empty: the reader serves the record
};

// clang-format off
const Refusal kRefusals[] = {
    {"NegativeWidth",   BitmapType::Bw,   -8, 8, -1, "Incorrect width [width=-8]", "Incorrect width [width=-8]"},
    {"NegativeHeight",  BitmapType::Gray, 8, -8, -1, "Incorrect height [height=-8]", "Incorrect height [height=-8]"},
    {"LineTooLong",     BitmapType::Rgb,  0x40000000, 0, 0, "Incorrect width [width=1073741824]", "Incorrect width [width=1073741824]"},
    {"YccTooFewPairs",  BitmapType::Ycc,  8, 4, -1, "Incorrect height [height=4]", "Incorrect height [height=4]"},
    {"SizeNotThePage",  BitmapType::Gray, 8, 8, 100, "Incorrect size [size=100, expected=64]", ""},
    {"DataBeyond32Bit", BitmapType::Bw,   8, 0x7FFFFFF0, 0x7FFFFFF0, "Bitmap too large [width=8, height=2147483632]", ""},
    {"UnservedType",    static_cast<BitmapType>(9), 8, 8, 8, "Unsupported bitmap type [type=9]", "Unsupported bitmap type [type=9]"},
};
// clang-format on

class BandRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BandRefusal, IsAFatalReportAndNoObject) {
  const Refusal& r = GetParam();
  BitmapInfo info = MakeInfo(r.width, r.height, r.type);
  if (static_cast<int>(r.type) < 8) IBitmapFormat::GetFormat(r.type)->prepareInfo(info);
  if (r.size >= 0) info.setSize(r.size);
  dus::Capture capture;
  const auto writer = IBandWriter::Create(MakeStream(), info);
  EXPECT_EQ(writer, nullptr);
  ASSERT_FALSE(capture.records().empty());
  EXPECT_EQ(capture.records().back().text, r.writerFatal);
  EXPECT_EQ(capture.records().back().function, "kiv::ctlrsvc::bmm::IBandWriter::Create");
  capture.clear();
  const auto reader = IBandReader::Create(MakeStream(), info);
  EXPECT_EQ(reader == nullptr, !r.readerFatal.empty());
  if (!r.readerFatal.empty()) {
    EXPECT_THAT(capture.fatals(), ElementsAre(r.readerFatal));
    EXPECT_EQ(capture.records().back().function, "kiv::ctlrsvc::bmm::IBandReader::Create");
  }
}

INSTANTIATE_TEST_SUITE_P(Records, BandRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

TEST(BandCreate, NoStreamIsReported) {
  dus::Capture capture;
  const BitmapInfo info = PreparedInfo(BitmapType::Gray, 8, 8);
  EXPECT_EQ(IBandWriter::Create(nullptr, info), nullptr);
  EXPECT_EQ(IBandReader::Create(nullptr, info), nullptr);
  EXPECT_THAT(capture.fatals(), ElementsAre("No stream [type=3]", "No stream [type=3]"));
}

TEST(BandReader, RecordSmallerThanThePageIsReportedAndReadAsFarAsItGoes) {
  // A CMYK record of 2 x 2 pixels whose sizes hold 10 of the page's 16 bytes: readData reads 10.
  BitmapInfo info = PreparedInfo(BitmapType::Cmyk, 2, 2);
  Bytes page(16);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i + 1);
  auto stream = MakeStream();
  IBitmapFormat::GetFormat(BitmapType::Cmyk)->writeData(stream, info, page.data());
  info.setSize(10);
  info.setSizeCompressed(12);
  dus::Capture capture;
  const auto reader = IBandReader::Create(stream, info);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->getLineBytes(), 8);
  Bytes lines(16, 0xEE);
  EXPECT_EQ(reader->readLines(lines.data(), 5), 2);
  EXPECT_THAT(lines, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(capture.fatals(), ElementsAre("Incorrect size [size=10, expected=16]"));
  EXPECT_EQ(reader->readLines(lines.data(), -3), 0);
  EXPECT_EQ(capture.fatals().back(), "Incorrect scanline count [count=-3]");
}

TEST(BandWriter, CmykKeepsAThumbnailDirectoryTheStreamHolds) {
  // The first thumbnail may go in before the page: writeData keeps its directory entry, and so
  // does the band writer (before finish too, as far as the directory goes).
  const auto format = IBitmapFormat::GetFormat(BitmapType::Cmyk);
  BitmapInfo info = PreparedInfo(BitmapType::Cmyk, 8, 4);
  auto before = MakeStream();
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->addThumbnail(before, kiv::iface::bmmi::ThumbnailInfo(2, 2, 16), info, thumbnails);
  const Bytes page = MakePage(BitmapType::Cmyk, 8, 4, Content::kRandom, 128);
  auto whole = MakeStream(before->bytes());
  BitmapInfo wholeInfo = info;
  Bytes scratch = page;
  format->writeData(whole, wholeInfo, scratch.data());
  BitmapInfo finished;
  EXPECT_TRUE(SameBytes(WriteBands(info, page, BandPatterns()[1], &finished, before->bytes()),
                        whole->bytes()));
  BitmapInfo read;
  format->readInfo(whole, read, thumbnails);
  EXPECT_EQ(thumbnails.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// YCC scanlines: which chroma row each line carries, on a page whose planes' bytes are their
// offsets.

TEST(BandYcc, ScanlinesCarryTheChromaRowsOfTheirPairsAndTheRoundingAtTheEnd) {
  struct Case {
    std::int32_t height;
    std::vector<int> rows;  // chroma row carried by each line, -1 for none
  };
  // Height 8: chroma planes of 8 rows for 4 pairs, rows 4 to 7 on the second lines. Height 16:
  // 8 rows for 8 pairs. Height 24: 16 rows for 12 pairs, rows 12 to 15 on the last four pairs.
  const Case cases[] = {
      {8, {0, 4, 1, 5, 2, 6, 3, 7}},
      {16, {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1}},
      {24, {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, 12, 9, 13, 10, 14, 11, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    // Width 16: chroma planes 8 wide, so a line is 16 + 8 + 8 bytes.
    const BitmapInfo info = PreparedInfo(BitmapType::Ycc, 16, c.height);
    const std::int32_t cb = 16 * c.height;
    const std::int32_t cr = cb + 8 * ChromaSide(c.height);
    Bytes page(static_cast<std::size_t>(info.getSize()));
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i / 8);
    auto stream = MakeStream();
    BitmapInfo record = info;
    IBitmapFormat::GetFormat(BitmapType::Ycc)->writeData(stream, record, page.data());
    auto reader = IBandReader::Create(stream, info);
    ASSERT_EQ(reader->getLineBytes(), 32);
    Bytes lines(32 * static_cast<std::size_t>(c.height));
    ASSERT_EQ(reader->readLines(lines.data(), c.height), c.height);
    for (std::int32_t line = 0; line < c.height; ++line) {
      SCOPED_TRACE(line);
      const std::uint8_t* p = lines.data() + 32 * line;
      EXPECT_EQ(p[0], 2 * line);  // luminance row `line` starts at 16 x line
      const int row = c.rows[static_cast<std::size_t>(line)];
      EXPECT_EQ(p[16], row < 0 ? 0 : (cb + 8 * row) / 8);
      EXPECT_EQ(p[24], row < 0 ? 0 : (cr + 8 * row) / 8);
    }
    EXPECT_EQ(PageToLines(BitmapType::Ycc, 16, c.height, page), lines);
  }
}

// A stream that refuses one write (stores nothing, keeps its position): the page is lost, so the
// refusal is reported with its counts, nothing more is written and the page keeps its zero
// header (it never verifies); the rows before the refused one are in place.
TEST(BandYcc, AWriteTheStreamRefusesIsReportedAndThePageNeverVerifies) {
  class RefusingStream : public MemoryBitmapStream {
   public:
    explicit RefusingStream(std::int32_t refused) : refused_(refused) {}
    std::int32_t write(const void* buffer, std::int32_t count) override {
      if (position() == refused_) return 0;
      return MemoryBitmapStream::write(buffer, count);
    }

   private:
    std::int32_t refused_;
  };
  const BitmapInfo info = PreparedInfo(BitmapType::Ycc, 16, 16);
  Bytes page(static_cast<std::size_t>(info.getSize()));
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const Bytes lines = PageToLines(BitmapType::Ycc, 16, 16, page);
  constexpr std::int32_t kRefused = 16 + 16 * 5;  // luminance row 5, behind the 16-byte header
  auto stream = std::make_shared<RefusingStream>(kRefused);
  dus::Capture capture;
  auto writer = IBandWriter::Create(stream, info);
  writer->writeLines(lines.data(), 16);
  BitmapInfo finished = info;
  writer->finish(finished);
  EXPECT_THAT(capture.fatals(), ElementsAre("Stream write short [offset=96, asked=16, written=0]"));
  auto whole = MakeStream();
  BitmapInfo record = info;
  IBitmapFormat::GetFormat(BitmapType::Ycc)->writeData(whole, record, page.data());
  const Bytes& written = stream->bytes();
  ASSERT_GE(written.size(), static_cast<std::size_t>(kRefused));
  EXPECT_THAT(Bytes(written.begin(), written.begin() + 16), ::testing::Each(0));
  EXPECT_TRUE(
      std::equal(written.begin() + 16, written.begin() + kRefused, whole->bytes().begin() + 16));
  const dus::Capture quiet;
  EXPECT_FALSE(
      IBitmapFormat::GetFormat(BitmapType::Ycc)->verify(stream, MakeInfo(0, 0, BitmapType::Ycc)));
}

// ---------------------------------------------------------------------------------------------
// Writers and readers of every type at work in many threads at once (run under ThreadSanitizer
// by the tsan preset).

TEST(BandConcurrency, WritersAndReadersInThreadsAtOnce) {
  constexpr int kThreads = 16;
  struct Job {
    BitmapInfo info;
    Bytes lines;
    Bytes expected;
  };
  std::vector<Job> jobs;
  for (int t = 0; t < kThreads; ++t) {
    const BitmapType type = kAllTypes[t % 8];
    const auto format = IBitmapFormat::GetFormat(type);
    const BitmapInfo info = PreparedInfo(type, 128, 320);
    Bytes page = MakePage(type, 128, 320, Content::kPageLike,
                          static_cast<std::size_t>(format->getBufferSize(info)));
    Job job{info, PageToLines(type, 128, 320, page), {}};
    auto stream = MakeStream();
    BitmapInfo record = info;
    format->writeData(stream, record, page.data());
    job.expected = stream->bytes();
    jobs.push_back(std::move(job));
  }
  std::vector<int> ok(jobs.size(), 0);
  std::atomic<int> waiting{static_cast<int>(jobs.size())};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < jobs.size(); ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const Job& job = jobs[t];
      const BandPattern& pattern = BandPatterns()[t % BandPatterns().size()];
      for (int round = 0; round < 3; ++round) {
        BitmapInfo finished;
        const Bytes written = WriteBands(job.info, job.lines, pattern, &finished);
        BitmapInfo read = job.info;
        read.setSizeCompressed(finished.getSizeCompressed());
        const Bytes lines = ReadBands(written, read, pattern);
        ok[t] += written == job.expected && lines == job.lines;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(ok, ::testing::Each(3));
}

// An exception of the caller's stream passes out of the call that met it as it was thrown, at
// whatever call it comes: Create, a band, finish. The writer is then abandoned (later calls and
// finish report, the stream never verifies), the reader delivers nothing more and says so.
class BandStreamException : public ::testing::TestWithParam<BitmapType> {
 protected:
  // A page of 64 x 640 and its scanlines.
  void SetUp() override {
    type = GetParam();
    info = PreparedInfo(type, 64, 640);
    const Bytes page =
        MakePage(type, 64, 640, Content::kPageLike,
                 static_cast<std::size_t>(IBitmapFormat::GetFormat(type)->getBufferSize(info)));
    lines = PageToLines(type, 64, 640, page);
    lineBytes = static_cast<std::size_t>(LineBytes(type, 64));
  }

  BitmapType type{};
  BitmapInfo info;
  Bytes lines;
  std::size_t lineBytes = 0;
};

TEST_P(BandStreamException, PassesOutAndLeavesTheWriterAbandoned) {
  // How many stream calls writing the page takes, in two halves.
  int calls = 0;
  {
    auto counting = std::make_shared<ThrowingStream>(Bytes{}, -1);
    auto writer = IBandWriter::Create(counting, info);
    writer->writeLines(lines.data(), 320);
    writer->writeLines(lines.data() + 320 * lineBytes, 320);
    BitmapInfo finished = info;
    writer->finish(finished);
    calls = counting->calls();
  }
  ASSERT_GT(calls, 2);
  for (int failAt = 0; failAt < calls; ++failAt) {
    SCOPED_TRACE("call " + std::to_string(failAt));
    auto stream = std::make_shared<ThrowingStream>(Bytes{}, failAt);
    dus::Capture capture;
    std::unique_ptr<IBandWriter> writer;
    try {
      writer = IBandWriter::Create(stream, info);
      ASSERT_NE(writer, nullptr);
      writer->writeLines(lines.data(), 320);
      writer->writeLines(lines.data() + 320 * lineBytes, 320);
      BitmapInfo finished = info;
      writer->finish(finished);
      ADD_FAILURE() << "no exception";
    } catch (const StreamBroke& broke) {
      EXPECT_EQ(broke.call, failAt);
    }
    // Nothing of the library's own was reported on the way out.
    EXPECT_THAT(capture.fatals(), IsEmpty());
    if (writer) {
      writer->writeLines(lines.data(), 1);
      BitmapInfo finished = info;
      writer->finish(finished);
      const std::string abandoned =
          "Page not written after a failure [type=" + std::to_string(static_cast<int>(type)) + "]";
      EXPECT_THAT(capture.fatals(), ElementsAre(abandoned, abandoned));
    }
    const dus::Capture quiet;
    EXPECT_FALSE(
        IBitmapFormat::GetFormat(type)->verify(MakeStream(stream->bytes()), MakeInfo(0, 0, type)));
  }
}

TEST_P(BandStreamException, PassesOutAndTheReaderDeliversNothingMore) {
  auto written = MakeStream();
  {
    auto writer = IBandWriter::Create(written, info);
    writer->writeLines(lines.data(), 640);
    writer->finish(info);
  }
  int calls = 0;
  {
    auto counting = std::make_shared<ThrowingStream>(written->bytes(), -1);
    auto reader = IBandReader::Create(counting, info);
    Bytes out(lines.size());
    for (std::size_t at = 0; reader->readLines(out.data() + at, 100) > 0;) at += 100 * lineBytes;
    ASSERT_EQ(out, lines);
    calls = counting->calls();
  }
  for (int failAt = 0; failAt < calls; ++failAt) {
    SCOPED_TRACE("call " + std::to_string(failAt));
    auto stream = std::make_shared<ThrowingStream>(written->bytes(), failAt);
    dus::Capture capture;
    std::unique_ptr<IBandReader> reader;
    Bytes out(lines.size());
    std::int32_t delivered = 0;
    try {
      reader = IBandReader::Create(stream, info);
      ASSERT_NE(reader, nullptr);
      for (std::int32_t n; (n = reader->readLines(out.data() + delivered * lineBytes, 100)) > 0;)
        delivered += n;
      ADD_FAILURE() << "no exception";
    } catch (const StreamBroke& broke) {
      EXPECT_EQ(broke.call, failAt);
    }
    EXPECT_THAT(capture.fatals(), IsEmpty());
    if (reader) {
      EXPECT_EQ(reader->readLines(out.data(), 1), 0);
      EXPECT_EQ(reader->verdict().finding, kiv::ctlrsvc::bmm::Finding::kStream);
      EXPECT_LE(reader->verdict().firstLine, delivered);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + delivered * lineBytes, lines.begin()));
    }
  }
}

// A stream that stores fewer bytes than asked, or delivers fewer than it holds: the band writer
// reports the short write once and leaves a page that never verifies; the band reader reports
// the short read, says kStream in its verdict, and every scanline before its first line is the
// page's. ReadBitmap gives the same verdict.
TEST_P(BandStreamException, ShortWritesAndReadsAreReportedAndFound) {
  using Faults = FailingStream::Faults;
  auto good = MakeStream();
  {
    auto writer = IBandWriter::Create(good, info);
    writer->writeLines(lines.data(), 640);
    writer->finish(info);
  }
  const auto size = static_cast<std::int64_t>(good->bytes().size());
  {
    SCOPED_TRACE("short write");
    auto stream = std::make_shared<FailingStream>(Faults{.keepBytes = size / 2});
    dus::Capture capture;
    auto writer = IBandWriter::Create(stream, info);
    ASSERT_NE(writer, nullptr);
    writer->writeLines(lines.data(), 640);
    BitmapInfo finished = info;
    writer->finish(finished);
    ASSERT_EQ(capture.fatals().size(), 1u);
    EXPECT_THAT(capture.fatals()[0], ::testing::StartsWith("Stream write short ["));
    const dus::Capture quiet;
    EXPECT_FALSE(
        IBitmapFormat::GetFormat(type)->verify(MakeStream(stream->bytes()), MakeInfo(0, 0, type)));
  }
  for (const Faults faults : {Faults{.deliverBytes = size / 2}, Faults{.readAtMost = 7}}) {
    SCOPED_TRACE(faults.readAtMost < 0 ? "cut off" : "seven bytes a read");
    auto stream = std::make_shared<FailingStream>(good->bytes());
    stream->setFaults(faults);
    dus::Capture capture;
    auto reader = IBandReader::Create(stream, info);
    ASSERT_NE(reader, nullptr);
    Bytes out(lines.size(), 0xEE);
    std::int32_t delivered = 0;
    for (std::int32_t n; (n = reader->readLines(out.data() + delivered * lineBytes, 100)) > 0;)
      delivered += n;
    EXPECT_EQ(delivered, 640);
    const ReadVerdict v = reader->verdict();
    EXPECT_EQ(v.finding, kiv::ctlrsvc::bmm::Finding::kStream) << v.text;
    ASSERT_GE(v.firstLine, 0);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + v.firstLine * lineBytes, lines.begin()));
    ASSERT_FALSE(capture.fatals().empty());
    EXPECT_THAT(capture.fatals()[0], ::testing::StartsWith("Stream read short ["));
    EXPECT_EQ(capture.fatals()[0], v.text);

    auto again = std::make_shared<FailingStream>(good->bytes());
    again->setFaults(faults);
    Bytes page(static_cast<std::size_t>(IBitmapFormat::GetFormat(type)->getBufferSize(info)));
    EXPECT_EQ(ReadBitmap(again, info, page.data()).finding, kiv::ctlrsvc::bmm::Finding::kStream);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, BandStreamException,
                         ::testing::Values(BitmapType::Bw, BitmapType::BwMll, BitmapType::BwRl32,
                                           BitmapType::BwRl64, BitmapType::Gray, BitmapType::Rgb,
                                           BitmapType::Ycc, BitmapType::Cmyk),
                         [](const auto& info) { return TypeName(info.param); });

}  // namespace
}  // namespace bmm_test
