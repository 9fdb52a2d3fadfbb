// The band index's verdicts and costs: what Build finds on intact, cut and changed streams of
// every type, the first scanline it names as the first that may be wrong, the band verdicts that
// follow from it, the stream that shrinks or throws under an index, the bytes a band read takes,
// and the saved index loaded again, intact and with its bytes changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_check.h"
#include "bmm/bitmap_index.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "bmm_rl_codec.h"
#include "dus/capture.h"
#include "failing_stream.h"
#include "hostile_support.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::Finding;
using kiv::ctlrsvc::bmm::FindingName;
using kiv::ctlrsvc::bmm::GetCrc;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::ctlrsvc::bmm::ScopedCrcSwitch;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::int32_t kBand = BandIndex::kBandLines;

// A page of `type` written with a check value stored (the compressed types), its record and its
// pixels as readData delivers them.
struct Page {
  Bytes stream;
  BitmapInfo info;
  Bytes pixels;
};

Page WritePage(BitmapType type, std::int32_t width, std::int32_t height, std::uint32_t seed = 3) {
  const ScopedCrcSwitch on(true);
  const WrittenBitmap w = WriteBitmap(type, width, height, seed);
  return {w.stream, w.info, w.pixels};
}

// Every band of the index, one after another, and their verdicts.
struct Bands {
  Bytes lines;
  std::vector<ReadVerdict> verdicts;
};

Bands ReadAll(const BandIndex& index) {
  Bands b;
  const auto lineBytes = static_cast<std::size_t>(index.getLineBytes());
  for (std::int32_t k = 0; k < index.getBandCount(); ++k) {
    Bytes band(static_cast<std::size_t>(index.getBandLines(k)) * lineBytes);
    ReadVerdict v;
    EXPECT_EQ(index.readBand(k, band.data(), &v), index.getBandLines(k));
    b.lines.insert(b.lines.end(), band.begin(), band.end());
    b.verdicts.push_back(v);
  }
  return b;
}

// The verdicts agree with the build's: a band fails when the build's finding reaches it, a band
// that passes is the intact page's, every line before the build's first line is the intact
// page's, and a page whose every band passes is the intact page.
// `single`: a band that passes may still be wrong on its own (a saved index changed and sealed
// again: a band's start is vouched for by the band before it).
void ExpectTrueVerdicts(const BandIndex& index, const Bands& bands, const Bytes& intact,
                        bool single = false) {
  const ReadVerdict built = index.verdict();
  const auto lineBytes = static_cast<std::size_t>(index.getLineBytes());
  for (std::size_t k = 0; k < bands.verdicts.size(); ++k) {
    SCOPED_TRACE("band " + std::to_string(k));
    const bool reached = !built.passed() && built.firstLine < std::int64_t(k + 1) * kBand;
    if (reached) {
      EXPECT_FALSE(bands.verdicts[k].passed());
    }
    if (bands.verdicts[k].passed() && !single) {
      const std::size_t from = k * kBand * lineBytes;
      const std::size_t n =
          static_cast<std::size_t>(index.getBandLines(std::int32_t(k))) * lineBytes;
      EXPECT_TRUE(std::equal(bands.lines.begin() + std::ptrdiff_t(from),
                             bands.lines.begin() + std::ptrdiff_t(from + n),
                             intact.begin() + std::ptrdiff_t(from)));
    }
  }
  const bool allPassed = std::all_of(bands.verdicts.begin(), bands.verdicts.end(),
                                     [](const ReadVerdict& v) { return v.passed(); });
  if (allPassed) {
    EXPECT_TRUE(bands.lines == intact);
  }
  if (!built.passed() && !single) {
    ASSERT_GE(built.firstLine, 0);
    const std::size_t trusted =
        std::min<std::size_t>(static_cast<std::size_t>(built.firstLine) * lineBytes, intact.size());
    EXPECT_TRUE(std::equal(bands.lines.begin(), bands.lines.begin() + std::ptrdiff_t(trusted),
                           intact.begin()));
  }
}

enum class Change { kIntact, kCut, kChanged };

struct VerdictCase {
  std::string name;
  BitmapType type;
  std::int32_t width, height;
  Change change;
  Finding expected;  // the build's finding
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

std::vector<VerdictCase> VerdictCases() {
  struct Type {
    BitmapType type;
    std::int32_t width, height;
  };
  const Type types[] = {{BitmapType::Bw, 96, 600},       {BitmapType::BwMll, 96, 608},
                        {BitmapType::BwRl32, 2048, 608}, {BitmapType::BwRl64, 128, 608},
                        {BitmapType::Gray, 24, 600},     {BitmapType::Rgb, 24, 600},
                        {BitmapType::Ycc, 40, 600},      {BitmapType::Cmyk, 16, 520}};
  std::vector<VerdictCase> cases;
  for (const Type& t : types) {
    const bool compressed =
        t.type == BitmapType::BwMll || t.type == BitmapType::BwRl32 || t.type == BitmapType::BwRl64;
    const std::string label = TypeLabel(t.type);
    cases.push_back(
        {label + "_Intact", t.type, t.width, t.height, Change::kIntact, Finding::kNone});
    cases.push_back({label + "_Cut", t.type, t.width, t.height, Change::kCut, Finding::kTruncated});
    // Changed pixels of an unencoded page cannot be told; a changed code fails its check value.
    cases.push_back({label + "_Changed", t.type, t.width, t.height, Change::kChanged,
                     compressed ? Finding::kCheckValue : Finding::kNone});
  }
  return cases;
}

// The page's stream cut in half, or with bytes changed from a third of its data on.
Bytes ChangedStream(const VerdictCase& c, const Page& page) {
  Bytes bytes = page.stream;
  const auto header = static_cast<std::size_t>(IBitmapFormat::GetFormat(c.type)->getHeaderSize());
  if (c.change == Change::kCut) bytes.resize(header + (bytes.size() - header) / 2);
  if (c.change == Change::kChanged)
    for (std::size_t i = header + (bytes.size() - header) / 3; i + 8 < bytes.size(); i += 997)
      bytes[i] ^= 0x10;
  return bytes;
}

class IndexVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(IndexVerdict, TheBuildsFindingAndTheBandsVerdictsAreTrue) {
  const VerdictCase& c = GetParam();
  const Page page = WritePage(c.type, c.width, c.height);
  const Bytes bytes = ChangedStream(c, page);
  const dus::Capture quiet;
  const Bytes intact = ReadAll(*BandIndex::Build(MakeStream(page.stream), page.info)).lines;
  ReadVerdict refused;
  const auto index = BandIndex::Build(MakeStream(bytes), page.info, ReadCheck::kVerify, &refused);
  ASSERT_TRUE(index);
  EXPECT_EQ(FindingName(index->verdict().finding), FindingName(c.expected))
      << index->verdict().text;
  EXPECT_EQ(refused.finding, index->verdict().finding);
  if (c.expected == Finding::kCheckValue) {
    EXPECT_EQ(index->verdict().firstLine, 0);
    EXPECT_TRUE(index->verdict().stored && index->verdict().computed);
    EXPECT_NE(*index->verdict().stored, *index->verdict().computed);
  }
  // (A YCC page's chroma planes follow its luminance: a cut leaves no line whole.)
  if (c.expected == Finding::kTruncated && c.type != BitmapType::Ycc) {
    EXPECT_GT(index->verdict().firstLine, 0);
  }
  const Bands bands = ReadAll(*index);
  // (Changed pixels of an unencoded page are delivered as they are: nothing tells them.)
  if (c.expected != Finding::kNone || c.change != Change::kChanged)
    ExpectTrueVerdicts(*index, bands, intact);
  if (c.change == Change::kIntact) {
    for (const ReadVerdict& v : bands.verdicts) EXPECT_TRUE(v.passed()) << v.text;
    // (YCC bands carry a chroma row on a line pair's first line.)
    if (c.type != BitmapType::Ycc) {
      EXPECT_TRUE(bands.lines == Bytes(page.pixels.begin(),
                                       page.pixels.begin() + std::ptrdiff_t(bands.lines.size())));
    }
  }
  // Turned, the verdict of the band delivered.
  ReadVerdict turned;
  Bytes band(static_cast<std::size_t>(index->getBandLines(index->getBandCount() - 1)) *
             static_cast<std::size_t>(index->getLineBytes()));
  index->readBandTurned(0, band.data(), &turned);
  if (c.type == BitmapType::Ycc) {
    EXPECT_EQ(turned.finding, Finding::kUsage);
  } else {
    EXPECT_EQ(turned.finding, bands.verdicts.back().finding);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, IndexVerdict, ::testing::ValuesIn(VerdictCases()),
                         [](const auto& info) { return info.param.name; });

// With the check ignored, a changed code with a check value is read as it decodes.
TEST(IndexVerdictChoice, IgnoreLooksAtNeitherTheCheckValueNorTheCodesEnd) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32}) {
    SCOPED_TRACE(TypeLabel(type));
    const Page page = WritePage(type, 1024, 320);
    Bytes bytes = page.stream;
    bytes.push_back(0);  // a byte behind the code (MLL: behind the trailer)
    bytes.insert(bytes.end() - 5, 3, 0);
    const dus::Capture quiet;
    const auto verified = BandIndex::Build(MakeStream(bytes), page.info, ReadCheck::kVerify);
    const auto ignored = BandIndex::Build(MakeStream(bytes), page.info, ReadCheck::kIgnore);
    ASSERT_TRUE(verified && ignored);
    EXPECT_FALSE(verified->verdict().passed());
    EXPECT_TRUE(ignored->verdict().passed()) << ignored->verdict().text;
  }
}

// Pages whose bands start with a code that takes the previous word: a black page (every column
// a run of the word before it), a page black in its last column only, and bands that start
// with a shift of the previous band's last word. The walk does not follow that word through a
// band; each band still decodes as readData has it.
TEST(IndexMllWalk, BandsThatStartFromThePreviousWordDecodeAsTheWholePage) {
  struct Case {
    const char* name;
    std::uint32_t (*word)(std::int32_t line, std::int32_t column, std::int32_t columns);
  };
  const Case cases[] = {
      {"black", [](std::int32_t, std::int32_t, std::int32_t) { return 0xFFFFFFFFu; }},
      {"last column black",
       [](std::int32_t l, std::int32_t c, std::int32_t w) {
         return c == w - 1 ? 0xFFFFFFFFu : (l % 13 == 0 ? 0x00F0F000u : 0u);
       }},
      {"shifted rows", [](std::int32_t l, std::int32_t c,
                          std::int32_t) { return 0x80000000u >> ((l + c) % 31) | 1u; }},
      {"halves", [](std::int32_t l, std::int32_t c,
                    std::int32_t) { return (l / 128 + c) % 2 ? 0xFFFF0000u : 0x0000FFFFu; }},
  };
  constexpr std::int32_t kWidth = 256, kHeight = 1000;
  const auto format = IBitmapFormat::GetFormat(BitmapType::BwMll);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapInfo info = MakeInfo(kWidth, kHeight, BitmapType::BwMll);
    format->prepareInfo(info);
    Bytes pixels(static_cast<std::size_t>(format->getBufferSize(info)));
    for (std::int32_t l = 0; l < kHeight; ++l)
      for (std::int32_t col = 0; col < kWidth / 32; ++col) {
        const std::uint32_t w = c.word(l, col, kWidth / 32);
        for (int b = 0; b < 4; ++b)
          pixels[static_cast<std::size_t>(l * kWidth / 8 + col * 4 + b)] =
              static_cast<std::uint8_t>(w >> (8 * b));
      }
    const auto stream = MakeStream();
    format->writeData(stream, info, pixels.data());
    pixels.resize(static_cast<std::size_t>(info.getSize()));
    const auto index = BandIndex::Build(stream, info);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->verdict().passed()) << index->verdict().text;
    const Bands bands = ReadAll(*index);
    EXPECT_TRUE(bands.lines == pixels);
    for (const ReadVerdict& v : bands.verdicts) EXPECT_TRUE(v.passed()) << v.text;
  }
}

TEST(IndexType, ARecordOfAnotherTypeThanTheStreamsIsRefused) {
  const Page mll = WritePage(BitmapType::BwMll, 64, 64);
  BitmapInfo asRl = mll.info;
  asRl.setType(BitmapType::BwRl32);
  const dus::Capture capture;
  ReadVerdict refused;
  EXPECT_FALSE(BandIndex::Build(MakeStream(mll.stream), asRl, ReadCheck::kVerify, &refused));
  EXPECT_EQ(refused.finding, Finding::kType);
  EXPECT_THAT(capture.fatals(), Contains(HasSubstr("Bitmap type differs from stream")));
  EXPECT_FALSE(BandIndex::Build(MakeStream(Bytes(64, 0)), mll.info, ReadCheck::kVerify, &refused));
  EXPECT_EQ(refused.finding, Finding::kType);
}

// A record whose size is not its page's (a CMYK stream whose size field claims more than the
// page, the stream padded to match): the index's verdict and every band's fail, as the band
// reader's and the whole-page read's do, where the index used to report and then pass.
TEST(IndexRecord, ASizeBeyondThePageFailsTheIndexAndEveryBand) {
  const Page page = WritePage(BitmapType::Cmyk, 64, 300);
  Bytes padded = page.stream;
  const std::uint32_t claimed = static_cast<std::uint32_t>(page.info.getSize()) + 4096;
  for (int i = 0; i < 4; ++i) padded[20 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
  padded.resize(padded.size() + 4096, 0);
  BitmapInfo info;
  ASSERT_TRUE(kiv::ctlrsvc::bmm::OpenBitmap(MakeStream(padded), info).passed());
  ASSERT_EQ(info.getSize(), static_cast<std::int32_t>(claimed));
  const dus::Capture capture;
  const auto index = BandIndex::Build(MakeStream(padded), info);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->verdict().finding, Finding::kRecord);
  EXPECT_EQ(index->verdict().firstLine, 0);
  const Bands bands = ReadAll(*index);
  for (const ReadVerdict& v : bands.verdicts) EXPECT_EQ(v.finding, Finding::kRecord);
  Bytes whole(page.pixels.size() + 4096);
  const ReadVerdict read = kiv::ctlrsvc::bmm::ReadBitmap(MakeStream(padded), info, whole.data());
  EXPECT_EQ(read.finding, Finding::kRecord);
  EXPECT_EQ(read.firstLine, 0);
}

const BitmapType kStreamTypes[] = {BitmapType::BwMll, BitmapType::BwRl32, BitmapType::Gray,
                                   BitmapType::Bw, BitmapType::Cmyk};

// A stream cut after the index was built: the band that reaches past its new end is damage,
// with a report and a failed verdict, for the unencoded types as for the compressed ones.
TEST(IndexStream, AStreamThatShrinksUnderTheIndexFailsTheBandsItNoLongerHolds) {
  for (const BitmapType type : kStreamTypes) {
    SCOPED_TRACE(TypeLabel(type));
    const Page page = WritePage(type, type == BitmapType::Cmyk ? 16 : 256, 608);
    const auto stream = MakeStream(page.stream);
    const auto index = BandIndex::Build(stream, page.info);
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->verdict().passed());
    stream->bytes().resize(stream->bytes().size() * 3 / 4);
    const dus::Capture capture;
    const Bands bands = ReadAll(*index);
    EXPECT_TRUE(bands.verdicts.front().passed());
    EXPECT_EQ(bands.verdicts.back().finding, Finding::kStream) << bands.verdicts.back().text;
    EXPECT_THAT(capture.fatals(), Contains(HasSubstr("Stream too short for band")));
  }
}

// A stream whose reads throw while armed.
class ThrowingStream final : public kiv::ctlrsvc::bmm::IBitmapStream {
 public:
  explicit ThrowingStream(Bytes bytes) : stream_(std::move(bytes)) {}
  std::int32_t getSize() override { return stream_.getSize(); }
  bool seek(std::int32_t offset) override { return stream_.seek(offset); }
  std::int32_t read(void* buffer, std::int32_t count) override {
    if (armed) throw std::runtime_error("device gone");
    return stream_.read(buffer, count);
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    return stream_.write(buffer, count);
  }
  bool armed = false;

 private:
  MemoryBitmapStream stream_;
};

TEST(IndexStream, AnExceptionOfTheStreamReachesTheCallerAndTheNextBandStillReads) {
  for (const BitmapType type : kStreamTypes) {
    SCOPED_TRACE(TypeLabel(type));
    const Page page = WritePage(type, type == BitmapType::Cmyk ? 16 : 256, 608);
    const auto stream = std::make_shared<ThrowingStream>(page.stream);
    const auto index = BandIndex::Build(stream, page.info);
    ASSERT_TRUE(index);
    Bytes band(static_cast<std::size_t>(kBand) * static_cast<std::size_t>(index->getLineBytes()));
    stream->armed = true;
    EXPECT_THROW(index->readBand(1, band.data()), std::runtime_error);
    stream->armed = false;
    ReadVerdict v;
    EXPECT_EQ(index->readBand(1, band.data(), &v), kBand);
    EXPECT_TRUE(v.passed()) << v.text;
    EXPECT_TRUE(
        std::equal(band.begin(), band.end(), page.pixels.begin() + std::ptrdiff_t(band.size())));
  }
}

// What a band read of a compressed page costs: MLL reads the band's own code and nothing else
// (the bands' reads add up to the code); run-length its code and the decoder's lookahead.
TEST(IndexCost, ACompressedBandReadsItsOwnCode) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32}) {
    SCOPED_TRACE(TypeLabel(type));
    const Page page = WritePage(type, 2048, 1312);
    const auto counting = std::make_shared<CountingStream>(page.stream);
    const auto index = BandIndex::Build(counting, page.info, ReadCheck::kIgnore);
    ASSERT_TRUE(index);
    const std::int64_t code = page.info.getSizeCompressed();
    std::int64_t sum = 0;
    const std::int32_t bands = index->getBandCount();
    Bytes band(static_cast<std::size_t>(kBand) * static_cast<std::size_t>(index->getLineBytes()));
    for (std::int32_t k = bands - 1; k >= 0; --k) {
      counting->reset();
      index->readBand(k, band.data());
      EXPECT_GT(counting->bytesRead(), 0);
      EXPECT_LT(counting->bytesRead(), code / 2) << "band " << k;
      sum += counting->bytesRead();
    }
    if (type == BitmapType::BwMll) {
      EXPECT_EQ(sum, code);
    } else {
      EXPECT_LE(sum, code + std::int64_t{bands} * 4 * kiv::ctlrsvc::bmm::kRlDecodeLookahead);
    }
  }
}

// The saved index, loaded beside its stream: the same bands and verdicts without a walk; bytes
// changed anywhere are refused (the bytes' own CRC); bytes changed and their CRC made again
// load or are refused, and every band they give either is the page's or fails its verdict.
class SavedIndex : public ::testing::TestWithParam<VerdictCase> {};

void ResealCrc(Bytes& saved) {
  const std::uint32_t crc = GetCrc(saved.data(), static_cast<std::int32_t>(saved.size() - 4));
  for (int i = 0; i < 4; ++i)
    saved[saved.size() - 4 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
}

TEST_P(SavedIndex, LoadsAsBuiltAndFindsBytesThatDoNotFit) {
  const VerdictCase& c = GetParam();
  const Page page = WritePage(c.type, c.width, c.height);
  Bytes bytes = page.stream;
  const auto header = static_cast<std::size_t>(IBitmapFormat::GetFormat(c.type)->getHeaderSize());
  if (c.change == Change::kCut) bytes.resize(header + (bytes.size() - header) / 2);
  const dus::Capture quiet;
  const Bytes intact = ReadAll(*BandIndex::Build(MakeStream(page.stream), page.info)).lines;
  const auto built = BandIndex::Build(MakeStream(bytes), page.info);
  ASSERT_TRUE(built);
  const Bytes saved = built->save();
  const Bands fromBuilt = ReadAll(*built);

  const auto loaded = BandIndex::Load(MakeStream(bytes), page.info, saved.data(), saved.size());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->verdict().finding, built->verdict().finding);
  EXPECT_EQ(loaded->verdict().firstLine, built->verdict().firstLine);
  const Bands fromLoaded = ReadAll(*loaded);
  EXPECT_TRUE(fromLoaded.lines == fromBuilt.lines);
  for (std::size_t k = 0; k < fromBuilt.verdicts.size(); ++k)
    EXPECT_EQ(fromLoaded.verdicts[k].finding, fromBuilt.verdicts[k].finding) << "band " << k;

  // Every byte changed, one at a time (a sample of them for long indexes).
  const std::size_t step = std::max<std::size_t>(1, saved.size() / 400);
  for (std::size_t i = 0; i < saved.size(); i += step) {
    Bytes changed = saved;
    changed[i] ^= 0x21;
    ReadVerdict refused;
    EXPECT_FALSE(BandIndex::Load(MakeStream(bytes), page.info, changed.data(), changed.size(),
                                 ReadCheck::kVerify, &refused))
        << "byte " << i;
    EXPECT_EQ(refused.finding, Finding::kRecord);
    ResealCrc(changed);
    const auto forged =
        BandIndex::Load(MakeStream(bytes), page.info, changed.data(), changed.size());
    if (!forged) continue;
    ExpectTrueVerdicts(*forged, ReadAll(*forged), intact, true);
  }
  // Cut short, and nothing at all.
  EXPECT_FALSE(BandIndex::Load(MakeStream(bytes), page.info, saved.data(), saved.size() - 5));
  EXPECT_FALSE(BandIndex::Load(MakeStream(bytes), page.info, nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SavedIndex, ::testing::ValuesIn([] {
                           std::vector<VerdictCase> cases;
                           for (const VerdictCase& c : VerdictCases())
                             if (c.change != Change::kChanged) cases.push_back(c);
                           return cases;
                         }()),
                         [](const auto& info) { return info.param.name; });

// A saved index is of its page's code: beside another page of the same size it is refused.
TEST(SavedIndexBinding, AnIndexBesideAnotherPagesStreamIsRefused) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32}) {
    SCOPED_TRACE(TypeLabel(type));
    const Page one = WritePage(type, 512, 608, 3);
    const Page other = WritePage(type, 512, 608, 4);
    const dus::Capture capture;
    const Bytes saved = BandIndex::Build(MakeStream(one.stream), one.info)->save();
    ReadVerdict refused;
    EXPECT_FALSE(BandIndex::Load(MakeStream(other.stream), other.info, saved.data(), saved.size(),
                                 ReadCheck::kVerify, &refused));
    EXPECT_EQ(refused.finding, Finding::kRecord);
    EXPECT_THAT(capture.fatals(), Contains(HasSubstr("Saved index does not fit")));
  }
}

// The band writer hands back the page's index as it writes it: loaded beside the stream it gives
// the page, every band passing, however the scanlines arrived.
class WriterIndex : public ::testing::TestWithParam<BandPattern> {};

TEST_P(WriterIndex, AnMllPageWrittenInBandsHandsBackAnIndexThatLoads) {
  constexpr std::int32_t kWidth = 1024, kHeight = 1056;
  const auto format = IBitmapFormat::GetFormat(BitmapType::BwMll);
  for (const std::uint32_t seed : {1u, 2u, 5u}) {
    SCOPED_TRACE(seed);
    BitmapInfo info = MakeInfo(kWidth, kHeight, BitmapType::BwMll);
    format->prepareInfo(info);
    const Bytes pixels = HostilePage(static_cast<std::size_t>(info.getSize()), seed);
    const auto stream = MakeStream();
    const auto writer =
        kiv::ctlrsvc::bmm::IBandWriter::Create(stream, info, kiv::ctlrsvc::bmm::CheckValue::kOmit);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->takeIndex().empty());  // not before the page is finished
    BitmapInfo finished = info;
    WriteInBands(*writer, pixels, kHeight, GetParam(), finished);
    const Bytes saved = writer->takeIndex();
    ASSERT_FALSE(saved.empty());
    ReadVerdict verdict;
    const auto loaded =
        BandIndex::Load(stream, finished, saved.data(), saved.size(), ReadCheck::kVerify, &verdict);
    ASSERT_TRUE(loaded) << verdict.text;
    EXPECT_TRUE(verdict.passed()) << verdict.text;
    const Bands bands = ReadAll(*loaded);
    for (const ReadVerdict& v : bands.verdicts) EXPECT_TRUE(v.passed()) << v.text;
    EXPECT_TRUE(bands.lines == pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WriterIndex, ::testing::ValuesIn(BandPatterns()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '+', '_');
                           return name;
                         });

// WriteBitmap hands the band writer's index on: an MLL page's loads and reads as the page; the
// other types give none.
TEST(WriterIndexTypes, WriteBitmapHandsBackThePagesIndex) {
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32, BitmapType::Gray}) {
    SCOPED_TRACE(TypeLabel(type));
    BitmapInfo info = MakeInfo(512, 544, type);
    IBitmapFormat::GetFormat(type)->prepareInfo(info);
    const Bytes pixels = HostilePage(static_cast<std::size_t>(info.getSize()), 4);
    const auto stream = MakeStream();
    Bytes index = {1, 2, 3};
    kiv::ctlrsvc::bmm::WriteBitmap(stream, info, pixels.data(),
                                   kiv::ctlrsvc::bmm::CheckValue::kStore, index);
    if (type != BitmapType::BwMll) {
      EXPECT_TRUE(index.empty());
      continue;
    }
    const auto loaded = BandIndex::Load(stream, info, index.data(), index.size());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->verdict().passed()) << loaded->verdict().text;
    EXPECT_TRUE(ReadAll(*loaded).lines == pixels);
  }
}

TEST(WriterIndexTypes, WritersThatKeepNoIndexHandBackNone) {
  for (const BitmapType type : {BitmapType::BwRl32, BitmapType::Gray}) {
    SCOPED_TRACE(TypeLabel(type));
    BitmapInfo info = MakeInfo(64, 64, type);
    IBitmapFormat::GetFormat(type)->prepareInfo(info);
    const auto writer = kiv::ctlrsvc::bmm::IBandWriter::Create(MakeStream(), info);
    ASSERT_TRUE(writer);
    const Bytes lines(static_cast<std::size_t>(64 * writer->getLineBytes()), 0);
    writer->writeLines(lines.data(), 64);
    writer->finish(info);
    EXPECT_TRUE(writer->takeIndex().empty());
  }
}

// An index made by Prepare, walked on one thread while three others read every band (started
// before the walk, so that they wait for the band starts): every band is the built index's band,
// and the walk's verdict (to every caller of walk()), the bands' verdicts after it and the saved
// index are the built index's.
class IndexWalk : public ::testing::TestWithParam<VerdictCase> {};

void ExpectSameVerdict(const ReadVerdict& a, const ReadVerdict& b) {
  EXPECT_EQ(FindingName(a.finding), FindingName(b.finding)) << a.text << " / " << b.text;
  EXPECT_EQ(a.firstLine, b.firstLine);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.text, b.text);
}

TEST_P(IndexWalk, BandsReadDuringTheWalkAreTheBuiltIndexsAndTheWalkGivesItsVerdict) {
  const VerdictCase& c = GetParam();
  // Tall enough for bands read while the walk goes on.
  const Page page = WritePage(c.type, c.width, 8 * c.height);
  const Bytes bytes = ChangedStream(c, page);
  const dus::Capture quiet;
  const auto built = BandIndex::Build(MakeStream(bytes), page.info, ReadCheck::kVerify);
  ASSERT_TRUE(built);
  const Bands expected = ReadAll(*built);
  ReadVerdict refused;
  const auto index = BandIndex::Prepare(MakeStream(bytes), page.info, ReadCheck::kVerify, &refused);
  ASSERT_TRUE(index);
  EXPECT_TRUE(refused.passed() || c.type != BitmapType::BwMll) << refused.text;
  const std::int32_t bands = index->getBandCount();
  const auto lineBytes = static_cast<std::size_t>(index->getLineBytes());

  constexpr int kReaders = 3;
  std::vector<Bytes> pages(kReaders, Bytes(expected.lines.size()));
  std::vector<std::vector<ReadVerdict>> verdicts(kReaders,
                                                 std::vector<ReadVerdict>(std::size_t(bands)));
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t)
    readers.emplace_back([&, t] {
      for (std::int32_t i = 0; i < bands; ++i) {
        const std::int32_t k = t == 1 ? bands - 1 - i : (i + t * bands / kReaders) % bands;
        index->readBand(k, pages[t].data() + std::size_t(k) * kBand * lineBytes,
                        &verdicts[t][std::size_t(k)]);
      }
    });
  // A second caller of walk() meanwhile waits for the first walk and gets its verdict.
  ReadVerdict walked, waited;
  std::thread walker([&] { walked = index->walk(); });
  std::thread waiter([&] { waited = index->walk(); });
  walker.join();
  waiter.join();
  for (std::thread& reader : readers) reader.join();

  ExpectSameVerdict(walked, built->verdict());
  ExpectSameVerdict(waited, built->verdict());
  ExpectSameVerdict(index->verdict(), built->verdict());
  ExpectSameVerdict(index->walk(), built->verdict());  // a second call walks nothing
  for (int t = 0; t < kReaders; ++t) {
    SCOPED_TRACE("reader " + std::to_string(t));
    EXPECT_TRUE(pages[t] == expected.lines);
    // A band's own decode fails no later than its verdict from the built index says; an intact
    // page's every band passes.
    for (std::int32_t k = 0; k < bands; ++k) {
      if (c.change == Change::kIntact) {
        EXPECT_TRUE(verdicts[t][std::size_t(k)].passed()) << k;
      }
      if (expected.verdicts[std::size_t(k)].passed()) {
        EXPECT_TRUE(verdicts[t][std::size_t(k)].passed()) << k;
      }
    }
  }
  const Bands after = ReadAll(*index);
  EXPECT_TRUE(after.lines == expected.lines);
  for (std::int32_t k = 0; k < bands; ++k)
    ExpectSameVerdict(after.verdicts[std::size_t(k)], expected.verdicts[std::size_t(k)]);
  EXPECT_EQ(index->save(), built->save());
}

INSTANTIATE_TEST_SUITE_P(AllTypes, IndexWalk, ::testing::ValuesIn(VerdictCases()),
                         [](const auto& info) { return info.param.name; });

// The caller's stream raising during the walk: the exception passes out of walk(), a band read
// waiting on another thread returns, and every band then fails.
TEST(IndexWalkStream, AStreamThatRaisesDuringTheWalkFailsEveryBand) {
  const Page page = WritePage(BitmapType::BwMll, 256, 1200);
  auto stream = std::make_shared<FailingStream>(page.stream);
  const dus::Capture quiet;
  const auto index = BandIndex::Prepare(stream, page.info);
  ASSERT_TRUE(index);
  const std::int32_t last = index->getBandCount() - 1;
  const auto lineBytes = static_cast<std::size_t>(index->getLineBytes());
  Bytes band(std::size_t(index->getBandLines(last)) * lineBytes, 0xAB);
  ReadVerdict waited;
  std::thread reader([&] { index->readBand(last, band.data(), &waited); });
  FailingStream::Faults faults;
  faults.throwOnCall = stream->calls() + 1;
  stream->setFaults(faults);
  EXPECT_THROW(index->walk(), StreamFault);
  reader.join();
  EXPECT_EQ(waited.finding, Finding::kStream);
  EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(index->verdict().finding, Finding::kStream);
  ReadVerdict first;
  Bytes lines(std::size_t(kBand) * lineBytes);
  index->readBand(0, lines.data(), &first);
  EXPECT_EQ(first.finding, Finding::kStream);
}

}  // namespace
}  // namespace bmm_test
