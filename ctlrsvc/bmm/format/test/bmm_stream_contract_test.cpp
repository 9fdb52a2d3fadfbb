// The caller's stream contract: a write that stores fewer bytes than asked and a read that
// delivers fewer than the stream holds are each a fatal report naming the operation and the
// counts, in every format; a stream that ends where its size says is no such failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bmm/bitmap_check.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "failing_stream.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::RawBytes;
using ::testing::ElementsAreArray;
using Faults = FailingStream::Faults;

struct Page {
  BitmapInfo info;
  Bytes pixels;  // getBufferSize bytes (MLL: one scanline more)
};

Page PageOf(BitmapType type, std::int32_t width, std::int32_t height) {
  auto format = IBitmapFormat::GetFormat(type);
  Page page{MakeInfo(width, height, type), {}};
  page.info.setSize(static_cast<std::int32_t>(RawBytes(type, width, height)));
  format->prepareInfo(page.info);
  page.pixels.resize(static_cast<std::size_t>(format->getBufferSize(page.info)));
  for (std::size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 11) % 251);
  return page;
}

// The stream writeData makes of the page through a stream that behaves.
Bytes Written(Page page) {
  auto stream = MakeStream();
  IBitmapFormat::GetFormat(page.info.getType())->writeData(stream, page.info, page.pixels.data());
  return stream->bytes();
}

// Each record's function without its namespace and class, and its text.
std::vector<std::string> Reports(const dus::Capture& capture) {
  std::vector<std::string> out;
  for (const dus::Record& r : capture.records()) {
    if (r.kind != dus::Kind::kFatal) continue;
    out.push_back(r.function.substr(r.function.rfind("::") + 2) + ": " + r.text);
  }
  return out;
}

struct TypeCase {
  const char* name;
  BitmapType type;
  std::int32_t width, height;
};

// clang-format off
const TypeCase kTypes[] = {
    {"Bw", BitmapType::Bw, 64, 8},        {"Mll", BitmapType::BwMll, 64, 32},
    {"Rl32", BitmapType::BwRl32, 64, 32}, {"Gray", BitmapType::Gray, 16, 8},
    {"Rgb", BitmapType::Rgb, 8, 8},       {"Cmyk", BitmapType::Cmyk, 8, 4},
    {"Rl64", BitmapType::BwRl64, 128, 64}, {"Ycc", BitmapType::Ycc, 16, 16},
};
// clang-format on

std::string CaseName(const testing::TestParamInfo<TypeCase>& info) { return info.param.name; }

// ---- writes -----------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  BitmapType type;
  std::int32_t width, height;
  std::int64_t keep;  // bytes the stream stores in all
  std::vector<std::string> reports;
};

const WriteCase kWrites[] = {
    {"BwHeader",
     BitmapType::Bw,
     64,
     8,
     10,
     {"writeData: Stream write short [offset=0, asked=32, written=10]"}},
    {"BwData",
     BitmapType::Bw,
     64,
     8,
     90,
     {"writeData: Stream write short [offset=32, asked=64, written=58]"}},
    {"GrayData",
     BitmapType::Gray,
     16,
     8,
     100,
     {"writeData: Stream write short [offset=16, asked=128, written=84]"}},
    // The header is writeHeader's, and its report too; the data behind it is refused as well.
    {"RgbHeader",
     BitmapType::Rgb,
     8,
     8,
     8,
     {"writeHeader: Stream write short [offset=0, asked=16, written=8]",
      "writeData: Stream write short [offset=16, asked=192, written=0]"}},
    {"YccData",
     BitmapType::Ycc,
     16,
     16,
     300,
     {"writeData: Stream write short [offset=16, asked=384, written=284]"}},
    {"CmykData",
     BitmapType::Cmyk,
     8,
     4,
     4200,
     {"writeData: Stream write short [offset=31784, asked=128, written=64]"}},
    {"CmykHeader",
     BitmapType::Cmyk,
     8,
     4,
     100,
     {"writeHeader: Stream write short [offset=0, asked=4136, written=100]",
      "writeData: Stream write short [offset=31784, asked=128, written=0]"}},
    // The code goes no further than the write that failed: no trailer behind it.
    {"MllHeader",
     BitmapType::BwMll,
     64,
     32,
     0,
     {"writeData: Stream write short [offset=0, asked=16, written=0]"}},
    {"MllCode",
     BitmapType::BwMll,
     64,
     32,
     20,
     {"writeData: Stream write short [offset=16, asked=MLL, written=4]"}},
    {"MllTrailer",
     BitmapType::BwMll,
     64,
     32,
     -2,
     {"writeData: Stream write short [offset=END4, asked=4, written=2]"}},
    // A chunk the stream does not store ends the page: no header is written after it.
    {"Rl32Code",
     BitmapType::BwRl32,
     64,
     32,
     30,
     {"writeData: Stream write short [offset=24, asked=RL, written=30]"}},
    {"Rl64Header",
     BitmapType::BwRl64,
     128,
     64,
     -2,
     {"writeData: Stream write short [offset=0, asked=24, written=22]"}},
};

class ShortWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(ShortWrites, AreOneFatalReportWithTheCounts) {
  const WriteCase& c = GetParam();
  Page page = PageOf(c.type, c.width, c.height);
  const Bytes good = Written(page);
  const auto size = static_cast<std::int64_t>(good.size());
  // A negative keep counts from the end of what a good write stores.
  auto stream =
      std::make_shared<FailingStream>(Faults{.keepBytes = c.keep < 0 ? size + c.keep : c.keep});
  const Bytes pixels = page.pixels;
  dus::Capture capture;
  IBitmapFormat::GetFormat(c.type)->writeData(stream, page.info, page.pixels.data());
  std::vector<std::string> expected;
  for (std::string text : c.reports) {
    // The counts a good write gives: the code's bytes, the trailer's offset.
    const auto put = [&text](const std::string& key, std::int64_t value) {
      const std::size_t at = text.find(key);
      if (at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
    };
    put("MLL", size - 20);
    put("END4", size - 4);
    put("RL", size - 24);
    expected.push_back(text);
  }
  EXPECT_THAT(Reports(capture), ElementsAreArray(expected));
  EXPECT_EQ(page.pixels, pixels) << "the caller's page is as it was";
  // What was stored is what a good write stores, as far as it got.
  const Bytes& kept = stream->bytes();
  for (std::size_t i = 0; i < kept.size() && i < good.size(); ++i) {
    if (kept[i] == good[i]) continue;
    // The run-length header is written last: its place holds zeros until then.
    EXPECT_TRUE(c.type == BitmapType::BwRl32 || c.type == BitmapType::BwRl64) << i;
    EXPECT_LT(i, 24u);
    EXPECT_EQ(kept[i], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ShortWrites, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortWrites, WriteHeaderOfEveryFormat) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    Page page = PageOf(c.type, c.width, c.height);
    auto stream = std::make_shared<FailingStream>(Faults{.keepBytes = 3});
    dus::Capture capture;
    IBitmapFormat::GetFormat(c.type)->writeHeader(stream, page.info);
    const std::vector<std::string> reports = Reports(capture);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0],
                testing::MatchesRegex("writeHeader: Stream write short \\[offset=0, asked=[0-9]+, "
                                      "written=3\\]"));
  }
}

TEST(ShortWrites, AThumbnailTheStreamDoesNotStoreIsNotEntered) {
  Page page = PageOf(BitmapType::Cmyk, 8, 4);
  const Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(BitmapType::Cmyk);
  auto stream = std::make_shared<FailingStream>(good, Faults{.keepBytes = 1000});
  IBitmapFormat::ThumbnailFileList list;
  dus::Capture capture;
  format->addThumbnail(stream, kiv::iface::bmmi::ThumbnailInfo(2, 2, 12), page.info, list);
  EXPECT_THAT(Reports(capture),
              ElementsAreArray({"addThumbnail: Stream write short [offset=0, asked=4136, "
                                "written=1000]"}));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(page.info.getThumbnails().empty());
}

// ---- reads ------------------------------------------------------------------------------------

// The CMYK operations that read the header block before they write: a block the stream does
// not deliver is reported, and nothing is written from its zeros (completeInfo reports it and
// takes the sizes from the stream's length, as for a stream without a header).
TEST(ShortReads, TheCmykHeaderBlockIsNotRebuiltFromZeros) {
  Page page = PageOf(BitmapType::Cmyk, 8, 4);
  const Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(BitmapType::Cmyk);
  auto stream = std::make_shared<FailingStream>(good, Faults{.readAtMost = 5});
  BitmapInfo info = page.info;
  info.setSize(7);
  IBitmapFormat::ThumbnailFileList list;
  dus::Capture capture;
  format->completeInfo(stream, info);
  format->writeHeader(stream, info);
  format->addThumbnail(stream, kiv::iface::bmmi::ThumbnailInfo(2, 2, 12), info, list);
  EXPECT_THAT(Reports(capture),
              ElementsAreArray({"completeInfo: Stream read short [offset=0, asked=4136, read=5]",
                                "writeHeader: Stream read short [offset=0, asked=4136, read=5]",
                                "addThumbnail: Stream read short [offset=0, asked=4136, read=5]"}));
  EXPECT_EQ(info.getSize(), static_cast<std::int32_t>(good.size()) - 31784);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(stream->bytes(), good);
  EXPECT_EQ(stream->writes(), 0);
}

class ShortReads : public testing::TestWithParam<TypeCase> {};

// Every read operation of every format, through a stream whose reads deliver at most 5 bytes
// each: the first short read is the one report, from the operation, and nothing behind it (no
// damage found in the bytes that never came).
TEST_P(ShortReads, AreOneFatalReportFromTheOperation) {
  const TypeCase& c = GetParam();
  Page page = PageOf(c.type, c.width, c.height);
  const Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(c.type);
  const std::int32_t header = format->getHeaderSize();
  const auto five = [&good] {
    return std::make_shared<FailingStream>(good, Faults{.readAtMost = 5});
  };
  {
    dus::Capture capture;
    BitmapInfo info = MakeInfo(0, 0, c.type);
    IBitmapFormat::ThumbnailFileList list;
    format->readInfo(five(), info, list);
    const std::int32_t asked = c.type == BitmapType::Cmyk ? 4136 : header;
    EXPECT_THAT(Reports(capture),
                ElementsAreArray({"readInfo: Stream read short [offset=0, asked=" +
                                  std::to_string(asked) + ", read=5]"}));
  }
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    dus::Capture capture;
    BitmapInfo info = page.info;
    info.setSizeCompressed(static_cast<std::int32_t>(good.size()) - header -
                           (c.type == BitmapType::BwMll ? 4 : 0));
    if (c.type == BitmapType::Cmyk) info.setSizeCompressed(page.info.getSize());
    Bytes buffer(static_cast<std::size_t>(compressed ? info.getSizeCompressed()
                                                     : format->getBufferSize(info)),
                 0);
    if (compressed) {
      format->readCompressedData(five(), info, buffer.data());
    } else {
      format->readData(five(), info, buffer.data());
    }
    const std::vector<std::string> reports = Reports(capture);
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
    const std::string operation = compressed ? "readCompressedData" : "readData";
    const std::int32_t at = c.type == BitmapType::Cmyk ? 31784 : header;
    EXPECT_THAT(reports[0], testing::StartsWith(operation + ": Stream read short [offset=" +
                                                std::to_string(at) + ", asked="));
    EXPECT_THAT(reports[0], testing::EndsWith(", read=5]"));
  }
  {
    // verify stops at its first read that falls short, with that report.
    dus::Capture capture;
    EXPECT_FALSE(format->verify(five(), BitmapInfo()));
    const std::vector<std::string> reports = Reports(capture);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::ContainsRegex(
                                "^verify(Specific)?: Stream read short \\[offset=0, asked="));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ShortReads, testing::ValuesIn(kTypes), CaseName);

// A stream that ends where its size says is not a failing stream: reading past its end is the
// formats' own case (a cut stream), with no report of the stream.
TEST(ShortReads, AStreamThatEndsWhereItsSizeSaysIsNoFailure) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    Page page = PageOf(c.type, c.width, c.height);
    Bytes cut = Written(page);
    cut.resize(cut.size() / 2);
    auto format = IBitmapFormat::GetFormat(c.type);
    Bytes buffer(static_cast<std::size_t>(format->getBufferSize(page.info)));
    dus::Capture capture;
    format->readData(std::make_shared<FailingStream>(cut), page.info, buffer.data());
    for (const std::string& r : Reports(capture))
      EXPECT_THAT(r, testing::Not(testing::HasSubstr("Stream read short")));
  }
}

// A stream that answers -1 where it moves less: past its end that is no failure, where it
// holds the bytes it is, with the count it gave.
TEST(ShortReads, ErrorCountsAreFailuresOnlyWhereTheStreamHoldsTheBytes) {
  Page page = PageOf(BitmapType::Bw, 64, 8);
  Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(BitmapType::Bw);
  Bytes buffer(64);
  {
    dus::Capture capture;
    const Bytes header(good.begin(), good.begin() + 32);
    format->readData(std::make_shared<FailingStream>(header, Faults{.errorCount = true}), page.info,
                     buffer.data());
    EXPECT_THAT(Reports(capture), testing::IsEmpty());
  }
  {
    dus::Capture capture;
    format->readData(
        std::make_shared<FailingStream>(good, Faults{.readAtMost = 5, .errorCount = true}),
        page.info, buffer.data());
    EXPECT_THAT(Reports(capture),
                ElementsAreArray({"readData: Stream read short [offset=32, asked=64, read=-1]"}));
  }
  {
    dus::Capture capture;
    auto stream = std::make_shared<FailingStream>(Faults{.keepBytes = 40, .errorCount = true});
    format->writeData(stream, page.info, page.pixels.data());
    EXPECT_THAT(Reports(capture),
                ElementsAreArray({"writeData: Stream write short [offset=32, asked=64, "
                                  "written=-1]"}));
  }
}

// The run-length reader reads code ahead of what the decoder takes: a shortfall behind the last
// word the page needs is no failure, one inside the words it needs is.
TEST(ShortReads, RunLengthCodeReadAheadOfThePage) {
  Page page = PageOf(BitmapType::BwRl32, 64, 32);
  const Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(BitmapType::BwRl32);
  BitmapInfo info = page.info;
  info.setSizeCompressed(static_cast<std::int32_t>(good.size()) - 24);
  Bytes padded = good;
  padded.resize(good.size() + 64, 0x20);  // a record and stream that claim 64 bytes more
  info.setSizeCompressed(info.getSizeCompressed() + 64);
  Bytes buffer(static_cast<std::size_t>(format->getBufferSize(info)));
  {
    dus::Capture capture;
    format->readData(
        std::make_shared<FailingStream>(
            padded, Faults{.deliverBytes = 24 + static_cast<std::int64_t>(good.size())}),
        info, buffer.data());
    EXPECT_THAT(Reports(capture), testing::IsEmpty());
    EXPECT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + page.info.getSize(), page.pixels.begin()));
  }
  {
    dus::Capture capture;
    format->readData(
        std::make_shared<FailingStream>(
            padded, Faults{.deliverBytes = 24 + static_cast<std::int64_t>(good.size()) / 2}),
        info, buffer.data());
    const std::vector<std::string> reports = Reports(capture);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::StartsWith("readData: Stream read short [offset=24, asked="));
  }
}

// The checks raise no report: a stream that falls short is named in their result.
TEST(ShortReads, TheChecksNameTheStreamInTheirResult) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    const Bytes good = Written(PageOf(c.type, c.width, c.height));
    const auto five = [&good] {
      return std::make_shared<FailingStream>(good, Faults{.readAtMost = 5});
    };
    dus::Capture capture;
    const kiv::ctlrsvc::bmm::CheckReport r = kiv::ctlrsvc::bmm::CheckStream(five());
    EXPECT_FALSE(r.passed());
    ASSERT_FALSE(r.steps.empty());
    EXPECT_THAT(r.steps.back().reason, testing::HasSubstr("Stream read short [offset="));
    const auto d = kiv::ctlrsvc::bmm::DescribeStream(*five());
    EXPECT_THAT(d.problem, testing::StartsWith("stream: Stream read short [offset=0, asked="));
    BitmapInfo info;
    const kiv::ctlrsvc::bmm::ReadVerdict v = kiv::ctlrsvc::bmm::OpenBitmap(five(), info);
    EXPECT_EQ(v.finding, kiv::ctlrsvc::bmm::Finding::kStream);
    EXPECT_THAT(v.text, testing::StartsWith("Stream read short [offset=0, asked="));
    EXPECT_THAT(capture.records(), testing::IsEmpty());
    // The same stream, behaving, passes.
    EXPECT_TRUE(kiv::ctlrsvc::bmm::CheckStream(std::make_shared<FailingStream>(good)).passed());
  }
}

// ---- exceptions of the caller's stream ----------------------------------------------------------

// Calls `operation` on a stream over `bytes` that throws at its k-th call, for every call k
// that a stream which behaves sees: the stream's exception reaches the caller, the same object
// (its call number), and nothing is reported on its way out.
template <class Operation>
void ThrowsAtEveryCall(const Bytes& bytes, Operation operation, bool badAlloc = false) {
  auto counting = std::make_shared<FailingStream>(bytes);
  operation(counting);
  const std::int64_t calls = counting->calls();
  ASSERT_GT(calls, 0);
  for (std::int64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    auto stream =
        std::make_shared<FailingStream>(bytes, Faults{.throwOnCall = k, .throwBadAlloc = badAlloc});
    dus::Capture capture;
    if (badAlloc) {
      EXPECT_THROW(operation(stream), std::bad_alloc);
    } else {
      try {
        operation(stream);
        ADD_FAILURE() << "no exception";
      } catch (const StreamFault& e) {
        EXPECT_EQ(e.call, k);
      }
    }
    EXPECT_THAT(capture.records(), testing::IsEmpty());
  }
}

class StreamExceptions : public testing::TestWithParam<TypeCase> {};

TEST_P(StreamExceptions, PassOutOfEveryFormatOperationUnchanged) {
  const TypeCase& c = GetParam();
  Page page = PageOf(c.type, c.width, c.height);
  const Bytes good = Written(page);
  auto format = IBitmapFormat::GetFormat(c.type);
  const Bytes pixels = page.pixels;
  ThrowsAtEveryCall({}, [&](const std::shared_ptr<FailingStream>& stream) {
    BitmapInfo info = page.info;
    format->writeData(stream, info, page.pixels.data());
  });
  EXPECT_EQ(page.pixels, pixels) << "writeData's page is as it was";
  ThrowsAtEveryCall(good, [&](const std::shared_ptr<FailingStream>& stream) {
    BitmapInfo info = MakeInfo(0, 0, c.type);
    IBitmapFormat::ThumbnailFileList list;
    format->readInfo(stream, info, list);
  });
  Bytes buffer(static_cast<std::size_t>(format->getBufferSize(page.info)));
  ThrowsAtEveryCall(good, [&](const std::shared_ptr<FailingStream>& stream) {
    BitmapInfo info = page.info;
    format->readData(stream, info, buffer.data());
  });
  ThrowsAtEveryCall(good, [&](const std::shared_ptr<FailingStream>& stream) {
    format->verify(stream, BitmapInfo());
  });
  // The library is as usable as before: the same calls on a stream that behaves.
  EXPECT_EQ(Written(page), good);
  dus::Capture capture;
  EXPECT_TRUE(format->verify(MakeStream(good), BitmapInfo()));
  EXPECT_THAT(capture.records(), testing::IsEmpty());
}

// The checks catch memory failures of their own; a std::bad_alloc the caller's stream throws
// is the caller's, and reaches it as thrown.
TEST_P(StreamExceptions, PassOutOfTheChecks) {
  const TypeCase& c = GetParam();
  Page page = PageOf(c.type, c.width, c.height);
  const Bytes good = Written(page);
  for (const bool badAlloc : {false, true}) {
    SCOPED_TRACE(badAlloc);
    ThrowsAtEveryCall(
        good,
        [](const std::shared_ptr<FailingStream>& stream) {
          kiv::ctlrsvc::bmm::CheckStream(stream);
        },
        badAlloc);
    ThrowsAtEveryCall(
        good,
        [](const std::shared_ptr<FailingStream>& stream) {
          BitmapInfo info;
          kiv::ctlrsvc::bmm::OpenBitmap(stream, info);
        },
        badAlloc);
    ThrowsAtEveryCall(
        good,
        [](const std::shared_ptr<FailingStream>& stream) {
          kiv::ctlrsvc::bmm::DescribeStream(*stream);
        },
        badAlloc);
  }
  // After every throw the thread's switch and report collection are its own again: a check
  // compares, a report reaches the diagnostics library.
  EXPECT_EQ(kiv::ctlrsvc::bmm::IsCrcEnabled(), kiv::ctlrsvc::bmm::IsProtectionSwitchOn());
  EXPECT_EQ(kiv::ctlrsvc::bmm::ReportCollector::Active(), nullptr);
  EXPECT_TRUE(kiv::ctlrsvc::bmm::CheckStream(MakeStream(good)).passed());
}

TEST_P(StreamExceptions, PassOutOfWriteBitmap) {
  const TypeCase& c = GetParam();
  Page page = PageOf(c.type, c.width, c.height);
  const Bytes pixels = page.pixels;
  auto counting = std::make_shared<FailingStream>();
  BitmapInfo counted = page.info;
  kiv::ctlrsvc::bmm::WriteBitmap(counting, counted, page.pixels.data(),
                                 kiv::ctlrsvc::bmm::CheckValue::kStore);
  for (std::int64_t k = 1; k <= counting->calls(); ++k) {
    SCOPED_TRACE(k);
    auto stream = std::make_shared<FailingStream>(Faults{.throwOnCall = k});
    BitmapInfo info = page.info;
    EXPECT_THROW(kiv::ctlrsvc::bmm::WriteBitmap(stream, info, page.pixels.data(),
                                                kiv::ctlrsvc::bmm::CheckValue::kStore),
                 StreamFault);
  }
  EXPECT_EQ(page.pixels, pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamExceptions, testing::ValuesIn(kTypes), CaseName);

}  // namespace
}  // namespace bmm_test
