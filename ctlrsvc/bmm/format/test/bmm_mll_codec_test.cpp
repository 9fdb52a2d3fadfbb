#include "bmm_mll_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "mll_reference_codec.h"
#include "mll_test_bitmaps.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::CodecChosenPath;
using kiv::ctlrsvc::bmm::CodecPath;
using kiv::ctlrsvc::bmm::CodecPathName;
using kiv::ctlrsvc::bmm::CodecPaths;
using kiv::ctlrsvc::bmm::LoadLe32;
using kiv::ctlrsvc::bmm::MllBandCompressor;
using kiv::ctlrsvc::bmm::MllBandDecompressor;
using kiv::ctlrsvc::bmm::MllCompress;
using kiv::ctlrsvc::bmm::MllCompressBound;
using kiv::ctlrsvc::bmm::MllCompressWith;
using kiv::ctlrsvc::bmm::MllDecompress;
using kiv::ctlrsvc::bmm::MllDecompressWith;
using kiv::ctlrsvc::bmm::MllStatus;
using kiv::ctlrsvc::bmm::StoreLe32;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCanary = 0xCD;
constexpr std::uint32_t kB31 = 0x80000000u;
constexpr std::uint32_t kB3130 = 0xC0000000u;

// Compresses the bitmap on every path into a buffer of exactly MllCompressBound bytes followed
// by canaries; checks that the bitmap is left as it was, that nothing past the returned count
// was written and that the paths agree.
Bytes Compress(const WordBitmap& b) {
  const Bytes pixels = b.bytes();
  const auto bound = static_cast<std::size_t>(MllCompressBound(b.width(), b.height));
  Bytes first;
  for (CodecPath path : CodecPaths()) {
    SCOPED_TRACE(CodecPathName(path));
    Bytes copy = pixels;
    Bytes out(bound + 16, kCanary);
    const std::int32_t n = MllCompressWith(path, copy.data(), b.width(), b.height, out.data());
    EXPECT_EQ(copy, pixels) << "bitmap changed";
    EXPECT_GE(n, 4);
    EXPECT_EQ(n % 4, 0);
    EXPECT_LE(static_cast<std::size_t>(n), bound);
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i)
      if (out[i] != kCanary) {
        ADD_FAILURE() << "byte " << i << " written past the output's end " << n;
        break;
      }
    out.resize(static_cast<std::size_t>(n));
    if (path == CodecPath::kPortable) {
      first = out;
    } else {
      EXPECT_EQ(out, first) << "the path's bytes differ from the portable path's";
    }
  }
  return first;
}

// Decompresses on every path into a buffer of exactly W x height words followed by canaries,
// from a stream buffer of exactly the given size; the paths must agree.
std::vector<std::uint32_t> Decompress(const Bytes& stream, int width, int height,
                                      MllStatus expected = MllStatus::kOk) {
  const std::size_t words = static_cast<std::size_t>(width / 32) * static_cast<std::size_t>(height);
  const Bytes exact(stream);  // exactly sized, so ASan sees any read past its end
  std::vector<std::uint32_t> first;
  for (CodecPath path : CodecPaths()) {
    SCOPED_TRACE(CodecPathName(path));
    Bytes pixels(4 * words + 16, kCanary);
    EXPECT_EQ(MllDecompressWith(path, pixels.data(), width, height, exact.data(),
                                static_cast<std::int32_t>(exact.size())),
              expected);
    for (std::size_t i = 4 * words; i < pixels.size(); ++i)
      if (pixels[i] != kCanary) {
        ADD_FAILURE() << "byte " << i << " written past the bitmap";
        break;
      }
    std::vector<std::uint32_t> result(words);
    for (std::size_t i = 0; i < words; ++i) result[i] = LoadLe32(pixels.data() + 4 * i);
    if (path == CodecPath::kPortable) {
      first = result;
    } else {
      EXPECT_EQ(result, first) << "the path's words differ from the portable path's";
    }
  }
  return first;
}

TEST(MllCodec, ChoosesTheWidestPathThisProcessorRuns) {
  const std::vector<CodecPath> paths = CodecPaths();
  EXPECT_EQ(CodecChosenPath(), paths.back());
  EXPECT_STREQ(CodecPathName(CodecChosenPath()), CodecPathName(paths.back()));
}

WordBitmap Column(std::vector<std::uint32_t> words) {
  WordBitmap b(1, static_cast<int>(words.size()));
  b.words = std::move(words);
  return b;
}

struct GoldenCase {
  std::string name;
  WordBitmap bitmap;
  Bytes expected;
};

WordBitmap EightLiteralsCopied() {
  const std::uint32_t k[8] = {0xA1B2C3D4u, 0x0F1E2D3Cu, 0x55AA33CCu, 0x12345678u,
                              0x87654321u, 0xDEADBEEFu, 0x0BADF00Du, 0xCAFEBABEu};
  WordBitmap b(1, 64);
  for (int l = 0; l < 64; ++l) b.at(l, 0) = k[l % 8];
  return b;
}

WordBitmap LiteralsAcrossSegments() {
  WordBitmap b(2, 32);
  b.at(31, 0) = 0x11223344u;
  b.at(0, 1) = 0x55667788u;
  return b;
}

WordBitmap Filled(int w, int h, std::uint32_t v) {
  WordBitmap b(w, h);
  for (auto& x : b.words) x = v;
  return b;
}

// clang-format off
std::vector<GoldenCase> GoldenCases() {
  return {
      {"ZerosLiteralRepeat", Column({0, 0, 0xF0, 0xF0}),
       {0x00, 0x08, 0x06, 0x31,   // codes 49 (two zeros), 6 (literal), 8 (one repeat), empty
        0xF0, 0x00, 0x00, 0x00}}, // literal 0xF0
      {"ShiftsCopySlot",
       Column({0xF0, 0x1E0, 0x3E0, 0x1F0, 0xF0, kB31, kB3130, kB3130, 0xF0, 0x1E0, 0xABC, 0xF0}),
       {0x03, 0x01, 0x00, 0x06,   // codes 6, 0, 1, 3
        0xF0, 0x00, 0x00, 0x00,   // literal 0xF0
        0x08, 0x04, 0x06, 0x05,   // codes 5, 6, 4, 8
        0x00, 0x00, 0x00, 0x80,   // literal bit 31
        0x00, 0x51, 0x06, 0x41,   // codes 65 (copy of two), 6, 81 (slot 1), empty
        0xBC, 0x0A, 0x00, 0x00}}, // literal 0xABC
      {"Zeros32x256", WordBitmap(1, 256),
       {0x2F, 0x2F, 0x2F, 0x3F,   // codes 63 (16 zeros), 47, 47, 47 (40 repeats each)
        0x00, 0x2F, 0x2F, 0x2F}}, // codes 47, 47, 47, empty
      {"Zeros32x512", WordBitmap(1, 512),
       {0x2F, 0x2F, 0x2F, 0x3F,   // first band: 63, 47, 47, 47
        0x3F, 0x2F, 0x2F, 0x2F,   // 47, 47, 47; second band: 63
        0x2F, 0x2F, 0x2F, 0x2F,   // 47, 47, 47, 47
        0x00, 0x00, 0x2F, 0x2F}}, // 47, 47, empty, empty
      {"Ones32x256", Filled(1, 256, 0xFFFFFFFFu),
       {0x2F, 0x2F, 0x2F, 0x06,   // codes 6, 47, 47, 47
        0xFF, 0xFF, 0xFF, 0xFF,   // literal
        0x16, 0x2F, 0x2F, 0x2F}}, // codes 47, 47, 47, 22 (15 repeats)
      {"Zeros64x32", WordBitmap(2, 32),
       {0x17, 0x3F, 0x17, 0x3F}}, // codes 63, 23 for each column
      {"EightLiteralsCopied", EightLiteralsCopied(),
       {0x07, 0x07, 0x07, 0x07,   // four literal pairs
        0xD4, 0xC3, 0xB2, 0xA1, 0x3C, 0x2D, 0x1E, 0x0F, 0xCC, 0x33, 0xAA, 0x55,
        0x78, 0x56, 0x34, 0x12, 0x21, 0x43, 0x65, 0x87, 0xEF, 0xBE, 0xAD, 0xDE,
        0x0D, 0xF0, 0xAD, 0x0B, 0xBE, 0xBA, 0xFE, 0xCA,
        0x47, 0x4F, 0x4F, 0x4F}}, // codes 79, 79, 79 (16 copies each), 71 (8 copies)
      {"LiteralsAcrossSegments", LiteralsAcrossSegments(),
       {0x06, 0x06, 0x16, 0x3F,   // column 0: 63, 22 (31 zeros), 6; column 1: 6 (no merge)
        0x44, 0x33, 0x22, 0x11,   // literal of column 0, line 31
        0x88, 0x77, 0x66, 0x55,   // literal of column 1, line 0
        0x00, 0x00, 0x16, 0x3F}}, // 63, 22: the 31 zeros below it
      {"BelowPShiftsOnly", Column({0x80000001u, 3}),
       {0x00, 0x00, 0x00, 0x07,   // code 7: 3 is not above P, so code 0 is not tried
        0x01, 0x00, 0x00, 0x80,
        0x03, 0x00, 0x00, 0x00}},
      {"AbovePShift", Column({0x40000001u, 0x80000003u}),
       {0x00, 0x00, 0x00, 0x06,   // codes 6, 0
        0x01, 0x00, 0x00, 0x40}},
      {"Width0", WordBitmap(0, 32), {0x00, 0x00, 0x00, 0x00}},
      {"Height0", WordBitmap(2, 0), {0x00, 0x00, 0x00, 0x00}},
  };
}
// clang-format on

class MllGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(MllGolden, CompressesToTheGoldenBytesAndBack) {
  const GoldenCase& c = GetParam();
  EXPECT_THAT(Compress(c.bitmap), ElementsAreArray(c.expected));
  EXPECT_THAT(
      MllReferenceCompressor::Compress(c.bitmap.words, c.bitmap.wordsPerLine, c.bitmap.height),
      ElementsAreArray(c.expected));
  EXPECT_EQ(Decompress(c.expected, c.bitmap.width(), c.bitmap.height), c.bitmap.words);
}

INSTANTIATE_TEST_SUITE_P(Examples, MllGolden, ::testing::ValuesIn(GoldenCases()),
                         [](const auto& info) { return info.param.name; });

TEST(MllCodec, RejectsAWidthThatIsNotAMultipleOf32) {
  Bytes pixels(4 * 2 * 3, 0);
  Bytes out(16, kCanary);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MllCompress(pixels.data(), 33, 2, out.data()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "scanline length must be multiple of word size\n");
  EXPECT_EQ(out, Bytes(16, kCanary));
}

TEST(MllCodec, NegativeDimensionsAreAnEmptyBitmap) {
  Bytes pixels(64, 0x11);
  Bytes out(8, kCanary);
  EXPECT_EQ(MllCompress(pixels.data(), -32, 4, out.data()), 4);
  EXPECT_EQ(MllCompress(pixels.data(), 32, -4, out.data()), 4);
  EXPECT_EQ(out, Bytes({0, 0, 0, 0, kCanary, kCanary, kCanary, kCanary}));
  EXPECT_EQ(MllDecompress(pixels.data(), -32, 4, out.data(), 4), MllStatus::kOk);
  EXPECT_EQ(MllDecompress(pixels.data(), 32, -4, out.data(), 4), MllStatus::kOk);
  EXPECT_EQ(pixels, Bytes(64, 0x11));
}

TEST(MllCodec, BoundIsTheWorstCaseOfEachColumnSegment) {
  EXPECT_EQ(MllCompressBound(0, 0), 4);
  EXPECT_EQ(MllCompressBound(32, 1), 8);             // 4 + 1, rounded to a word
  EXPECT_EQ(MllCompressBound(32, 32), 4 * 32 + 16);  // 1.125 x the bitmap's bytes
  EXPECT_EQ(MllCompressBound(64, 257), 2316);        // 2 x (1152 + 4 + 1), rounded to a word
  EXPECT_GT(MllCompressBound(0x7FFFFFE0, 0x7FFFFFFF), 0x7FFFFFFFLL);
}

TEST(MllCodec, DecompressDropsTheWidthsRemainder) {
  const WordBitmap b = MakeBitmap(Content::kLineArt, 1, 40);
  EXPECT_EQ(Decompress(Compress(b), 40, 40), b.words);
}

// Round trips: the library's compressor gives the reference's bytes, the decompressor the
// bitmap, over widths of one to many words (around the decompressor's groups of 16 columns),
// heights around the band boundaries and every kind of content.
struct RoundTripCase {
  Content content;
  int wordsPerLine;
  int height;
};

class MllRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MllRoundTrip, MatchesTheReferenceAndDecodesExactly) {
  const RoundTripCase& c = GetParam();
  const WordBitmap b = MakeBitmap(c.content, c.wordsPerLine, c.height, 7 + c.height);
  const Bytes compressed = Compress(b);
  EXPECT_EQ(compressed, MllReferenceCompressor::Compress(b.words, b.wordsPerLine, b.height));
  EXPECT_EQ(Decompress(compressed, b.width(), b.height), b.words);
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (Content content :
       {Content::kZeros, Content::kOnes, Content::kStripes, Content::kNoise, Content::kText,
        Content::kHalftone, Content::kLineArt, Content::kLiterals, Content::kMixed})
    for (int w : {1, 3, 15, 16, 17, 33, 40})
      for (int h : {1, 8, 9, 255, 256, 257, 300, 512}) cases.push_back({content, w, h});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MllRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                           return ContentName(info.param.content) + "_" +
                                  std::to_string(info.param.wordsPerLine) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(MllCodec, PageLikeBitmapsRoundTrip) {
  // A 1728 x 2200 page: text, line art and a halftone block pasted together.
  const int w = 54, h = 2200;
  WordBitmap page = MakeBitmap(Content::kText, w, h, 3);
  const WordBitmap art = MakeBitmap(Content::kLineArt, w, h, 4);
  const WordBitmap tone = MakeBitmap(Content::kHalftone, w, h, 5);
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < w; ++c) {
      if (y > 900 && y < 1500) page.at(y, c) = art.at(y, c);
      if (y > 1600 && y < 2000 && c > 10 && c < 40) page.at(y, c) = tone.at(y, c);
    }
  const Bytes compressed = Compress(page);
  EXPECT_LT(compressed.size(), 4 * page.words.size() / 2);
  EXPECT_EQ(compressed, MllReferenceCompressor::Compress(page.words, w, h));
  EXPECT_EQ(Decompress(compressed, page.width(), h), page.words);
}

TEST(MllCodec, ReusesDictionarySlotsAfter175Literals) {
  // 400 distinct literals, then the last 175 of them again: each is found in the slot that
  // reused an older one's (codes 80 + slot, no literal words).
  WordBitmap b(1, 575);
  Random r(11);
  for (int l = 0; l < 400; ++l) b.at(l, 0) = (r.word() | 0x00010001u) & 0x7FFFFFFFu;
  for (int l = 400; l < 575; ++l) b.at(l, 0) = b.at(l - 175, 0);
  const Bytes compressed = Compress(b);
  EXPECT_EQ(compressed, MllReferenceCompressor::Compress(b.words, 1, b.height));
  EXPECT_EQ(Decompress(compressed, 32, b.height), b.words);
}

// The bitmap coded band by band on `path` into a buffer of exactly BufferBound bytes, the
// complete code words taken after each band. Each band is handed over as a copy with a stop
// scanline of 0x77 behind it, which the compressor must not take for the next band's; with
// `whiteUnread`, a band of zero words goes to compressWhiteBand instead.
Bytes CompressByBands(CodecPath path, const WordBitmap& b, bool whiteUnread) {
  const Bytes pixels = b.bytes();
  const std::size_t stride = 4 * static_cast<std::size_t>(b.wordsPerLine);
  Bytes out(static_cast<std::size_t>(MllBandCompressor::BufferBound(b.width())));
  MllBandCompressor coder(path, b.width(), out.data());
  Bytes stream;
  for (int first = 0; first < b.height; first += 256) {
    const int lines = std::min(256, b.height - first);
    Bytes band(pixels.begin() + static_cast<std::ptrdiff_t>(first * stride),
               pixels.begin() + static_cast<std::ptrdiff_t>((first + lines) * stride));
    const bool white = std::all_of(band.begin(), band.end(), [](std::uint8_t x) { return x == 0; });
    band.resize(band.size() + stride, 0x77);  // the stop scanline
    if (whiteUnread && white)
      coder.compressWhiteBand(lines);
    else
      coder.compressBand(band.data(), lines);
    stream.insert(stream.end(), out.begin(),
                  out.begin() + static_cast<std::ptrdiff_t>(coder.completeBytes()));
    coder.takeComplete();
  }
  stream.insert(stream.end(), out.begin(),
                out.begin() + static_cast<std::ptrdiff_t>(coder.finish()));
  return stream;
}

// A white band coded without its words gives the codes compressBand gives for it, on every
// path: between bands of literals (so the pending control word, P and the dictionary carry
// across it), as a page's first band and as a short last band.
TEST(MllCodec, WhiteBandsCodedUnreadGiveTheWholePageStream) {
  for (int words : {3, 20})
    for (int h : {768, 700}) {
      // 768: the middle band white; 700: the first band and the short last one.
      WordBitmap b = MakeBitmap(Content::kLiterals, words, h, 7 + h);
      for (int y = 0; y < h; ++y) {
        const bool white = h == 768 ? y >= 256 && y < 512 : y < 256 || y >= 512;
        if (white)
          for (int c = 0; c < words; ++c) b.at(y, c) = 0;
      }
      // P is 0 behind a white band; were it still the band before's last word, the word after
      // would be its left shift (code 0) instead of a literal.
      if (h == 768) {
        b.at(255, words - 1) = 0x00F0F0F1u;
        b.at(512, 0) = 0x01E1E1E3u;
      }
      const Bytes expected = Compress(b);
      for (CodecPath path : CodecPaths()) {
        SCOPED_TRACE(std::string(CodecPathName(path)) + " " + std::to_string(words) + " x " +
                     std::to_string(h));
        EXPECT_EQ(CompressByBands(path, b, true), expected);
      }
    }
}

// Band by band: one band and its stop scanline held at a time, the complete code words taken
// after each band from a buffer of exactly BufferBound bytes, give MllCompress's stream; a
// window of InputBound bytes per band decodes it.
TEST(MllCodec, BandByBandGivesTheWholePageStream) {
  for (Content content : {Content::kNoise, Content::kLiterals, Content::kMixed, Content::kOnes})
    for (int h : {1, 255, 256, 257, 700}) {
      SCOPED_TRACE(ContentName(content) + " " + std::to_string(h));
      const WordBitmap b = MakeBitmap(content, 3, h, 40 + h);
      const Bytes expected = Compress(b);
      const Bytes stream = CompressByBands(CodecChosenPath(), b, false);
      ASSERT_EQ(stream, expected);
      const std::size_t stride = 4 * static_cast<std::size_t>(b.wordsPerLine);

      MllBandDecompressor decoder(b.width());
      const auto window = static_cast<std::size_t>(MllBandDecompressor::InputBound(b.width()));
      std::vector<std::uint32_t> words;
      std::size_t read = 0;
      for (int first = 0; first < h; first += 256) {
        const int lines = std::min(256, h - first);
        const Bytes in(
            stream.begin() + static_cast<std::ptrdiff_t>(read),
            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), read + window)));
        Bytes band(static_cast<std::size_t>(lines) * stride);
        std::size_t used = 0;
        ASSERT_EQ(decoder.decompressBand(band.data(), lines, in.data(), in.size(), used),
                  MllStatus::kOk);
        read += used;
        for (std::size_t i = 0; i < band.size(); i += 4) words.push_back(LoadLe32(&band[i]));
      }
      EXPECT_EQ(words, b.words);
    }
}

// Damaged streams: the decompressor stops before the damaged code writes, keeps what it decoded
// and leaves 0 in every other word.
struct DamageCase {
  std::string name;
  int wordsPerLine;
  int height;
  Bytes stream;
  MllStatus status;
  std::vector<std::uint32_t> expected;  // the bitmap after the call
};

// clang-format off
std::vector<DamageCase> DamageCases() {
  return {
      {"EmptyStream", 1, 2, {}, MllStatus::kTruncated, {0, 0}},
      {"PartialControlWord", 1, 2, {0x00, 0x00, 0x31}, MllStatus::kTruncated, {0, 0}},
      {"LiteralMissing", 1, 3,
       {0x00, 0x00, 0x06, 0x30},  // codes 48 (one zero), 6, 0 ... but no literal word
       MllStatus::kTruncated, {0, 0, 0}},
      {"SecondLiteralMissing", 1, 3,
       {0x00, 0x00, 0x07, 0x06,   // codes 6, 7
        0x05, 0x00, 0x00, 0x00,   // literal 5 for code 6
        0x09, 0x00, 0x00, 0x00},  // one literal of the two code 7 calls for
       MllStatus::kTruncated, {5, 0, 0}},
      {"ZerosPastSegment", 1, 4, {0x00, 0x00, 0x00, 0x34}, MllStatus::kRunPastSegment,
       {0, 0, 0, 0}},
      {"RepeatsPastSegment", 1, 4,
       {0x00, 0x00, 0x0B, 0x06,   // codes 6, 11 (four repeats: one too many)
        0x02, 0x00, 0x00, 0x00},
       MllStatus::kRunPastSegment, {2, 0, 0, 0}},
      {"PairOnLastLine", 1, 2,
       {0x00, 0x00, 0x07, 0x30,   // codes 48, 7: only one line left for two literals
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
       MllStatus::kRunPastSegment, {0, 0}},
      {"CopyAboveBand", 1, 12,
       {0x00, 0x00, 0x40, 0x36},  // codes 54 (seven zeros), 64 (copy in line 7)
       MllStatus::kCopyAboveBand, std::vector<std::uint32_t>(12, 0)},
      {"LaterBandsZeroed", 1, 260,
       {0x2F, 0x2F, 0x2F, 0x06,   // 6, 47, 47, 47: literal 1 and 120 repeats
        0x01, 0x00, 0x00, 0x00},  // then the stream ends
       MllStatus::kTruncated,
       [] {
         std::vector<std::uint32_t> v(260, 0);
         for (int l = 0; l < 121; ++l) v[static_cast<std::size_t>(l)] = 1;
         return v;
       }()},
  };
}
// clang-format on

// Walks `stream` band by band with a decoder and a scanner side by side: at every band the scan
// finds what decoding finds (status, bytes taken) and leaves the same carry. Returns the
// status the page ends with.
MllStatus ScanMatchesDecoding(const Bytes& stream, int width, int height) {
  MllBandDecompressor decoder(width);
  MllBandDecompressor scanner(width);
  const auto window = static_cast<std::size_t>(MllBandDecompressor::InputBound(width));
  const std::size_t stride = 4 * static_cast<std::size_t>(width / 32);
  std::size_t read = 0;
  for (int first = 0; first < height; first += 256) {
    SCOPED_TRACE("band at line " + std::to_string(first));
    const int lines = std::min(256, height - first);
    // Exactly sized, so ASan sees a read past the band's window.
    const Bytes in(
        stream.begin() + static_cast<std::ptrdiff_t>(read),
        stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), read + window)));
    Bytes band(static_cast<std::size_t>(lines) * stride);
    std::size_t decoded = 0;
    std::size_t scanned = 0;
    const MllStatus status =
        decoder.decompressBand(band.data(), lines, in.data(), in.size(), decoded);
    EXPECT_EQ(scanner.scanBand(lines, in.data(), in.size(), scanned), status);
    EXPECT_EQ(scanned, decoded);
    if (status != MllStatus::kOk) return status;
    const auto& d = decoder.carry();
    const auto& c = scanner.carry();
    EXPECT_EQ(c.previous, d.previous);
    EXPECT_EQ(c.held, d.held);
    EXPECT_EQ(c.left, d.left);
    EXPECT_EQ(c.slot, d.slot);
    EXPECT_TRUE(
        std::equal(std::begin(c.dictionary), std::end(c.dictionary), std::begin(d.dictionary)));
    read += decoded;
  }
  return MllStatus::kOk;
}

// The scan a band index is built with: over intact pages of every kind of code (copies, shifts,
// literals filling and reusing the dictionary), their prefixes and changed bytes, and arbitrary
// streams, it takes the same codes as decoding and leaves the same carry.
TEST(MllCodec, ScanningABandLeavesWhatDecodingLeaves) {
  for (Content content : {Content::kNoise, Content::kLiterals, Content::kMixed, Content::kText,
                          Content::kHalftone, Content::kStripes})
    for (int h : {1, 256, 257, 700}) {
      SCOPED_TRACE(ContentName(content) + " " + std::to_string(h));
      const WordBitmap b = MakeBitmap(content, 3, h, 17 + h);
      const Bytes stream = Compress(b);
      EXPECT_EQ(ScanMatchesDecoding(stream, b.width(), h), MllStatus::kOk);
      ScanMatchesDecoding(Bytes(stream.begin(), stream.begin() + stream.size() / 2), b.width(), h);
      Bytes changed = stream;
      for (std::size_t i = changed.size() / 3; i < changed.size(); i += 37) changed[i] ^= 0x5A;
      ScanMatchesDecoding(changed, b.width(), h);
    }
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanMatchesDecoding(c.stream, 32 * c.wordsPerLine, c.height), c.status);
  }
  Random r(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes stream(static_cast<std::size_t>(r.below(96)));
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(r.below(256));
    ScanMatchesDecoding(stream, 32 * (1 + r.below(3)), 1 + r.below(600));
  }
}

class MllDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(MllDamage, StopsAndZeroesTheRest) {
  const DamageCase& c = GetParam();
  EXPECT_EQ(Decompress(c.stream, 32 * c.wordsPerLine, c.height, c.status), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, MllDamage, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return info.param.name; });

TEST(MllCodec, CopyFromTheBandBeforeIsDamage) {
  // Band 1 ends in eight words 0x12345678, band 2 is eight zeros. The stream ends with the
  // control word 00 00 37 0E: code 14 (seven repeats), then 55 (band 2's eight zeros). A copy of
  // eight (71) in place of the 55 would take lines 248 to 255 of band 1: the compressor never
  // reaches above a band's first line, so this is damage, and band 2 stays 0.
  WordBitmap b(1, 264);
  for (int l = 248; l < 256; ++l) b.at(l, 0) = 0x12345678u;
  Bytes stream = Compress(b);
  ASSERT_EQ(Bytes(stream.end() - 4, stream.end()), Bytes({0x00, 0x00, 0x37, 0x0E}));
  stream[stream.size() - 2] = 0x47;
  EXPECT_EQ(Decompress(stream, 32, 264, MllStatus::kCopyAboveBand), b.words);
}

TEST(MllCodec, EveryPrefixOfAStreamIsTruncatedDamage) {
  const WordBitmap b = MakeBitmap(Content::kLiterals, 2, 20, 5);
  const Bytes stream = Compress(b);
  for (std::size_t n = 0; n < stream.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    const auto words = Decompress(prefix, b.width(), b.height, MllStatus::kTruncated);
    // A word is either the one decoded or 0.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] != 0) {
        ASSERT_EQ(words[i], b.words[i]) << "word " << i;
      }
    }
  }
}

TEST(MllCodec, ArbitraryStreamsStayInsideTheirBuffers) {
  Random r(99);
  for (int round = 0; round < 3000; ++round) {
    const int w = 1 + r.below(3);
    const int h = 1 + r.below(300);
    Bytes stream(static_cast<std::size_t>(r.below(64)));
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(r.below(256));
    // The canaries behind the bitmap stay; the exactly sized stream lets ASan catch
    // over-reads; every path decodes the same words and finds the same damage.
    const std::size_t words = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    Bytes first;
    MllStatus firstStatus = MllStatus::kOk;
    for (CodecPath path : CodecPaths()) {
      Bytes pixels(4 * words + 8, kCanary);
      const MllStatus status = MllDecompressWith(path, pixels.data(), 32 * w, h, stream.data(),
                                                 static_cast<std::int32_t>(stream.size()));
      for (std::size_t i = 4 * words; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], kCanary);
      if (path == CodecPath::kPortable) {
        first = pixels;
        firstStatus = status;
      } else {
        ASSERT_EQ(pixels, first) << CodecPathName(path) << " round " << round;
        ASSERT_EQ(status, firstStatus) << CodecPathName(path) << " round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace bmm_test
