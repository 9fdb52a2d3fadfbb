#include "bmm_rl_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm_rl_codec_internal.h"
#include "rl_reference_codec.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::LoadLe32;
using kiv::ctlrsvc::bmm::RlCompress;
using kiv::ctlrsvc::bmm::RlDecompress;
using kiv::ctlrsvc::bmm::RlStatus;
using kiv::ctlrsvc::bmm::StoreLe32;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

constexpr std::int32_t kCapacity = 65536;

Words ToWords(const Bytes& bytes) {
  Words words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = LoadLe32(bytes.data() + 4 * i);
  return words;
}

Bytes ToBytes(const Words& words) {
  Bytes bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) StoreLe32(bytes.data() + 4 * i, words[i]);
  return bytes;
}

struct Compressed {
  Bytes bytes;                  // all chunks one after another
  std::vector<Bytes> chunks;    // each chunk as written
  std::int32_t totalWords = 0;  // as the last call left it
};

// Compresses as the formats do: call, write the chunk out, call again while the result is 1.
// The bitmap is copied into an exactly sized buffer so ASan sees any read past its end.
Compressed Compress(const Bytes& bitmap, std::int32_t w, std::int32_t h,
                    std::int32_t capacity = kCapacity) {
  const std::vector<std::uint8_t> source(bitmap);
  std::vector<std::uint8_t> buffer(4 * static_cast<std::size_t>(capacity));
  Compressed result;
  std::int32_t position = 0;
  std::int32_t chunkWords = -1;
  std::int32_t totalWords = 12345;
  int more = 1;
  while (more == 1) {
    more =
        RlCompress(source.data(), w, h, position, buffer.data(), capacity, chunkWords, totalWords);
    EXPECT_GE(chunkWords, 0);
    EXPECT_LE(chunkWords, capacity);
    result.chunks.emplace_back(buffer.begin(), buffer.begin() + 4 * chunkWords);
    result.bytes.insert(result.bytes.end(), buffer.begin(), buffer.begin() + 4 * chunkWords);
  }
  result.totalWords = totalWords;
  return result;
}

// Decompresses `stream` (copied into an exactly sized buffer) into N words followed by guard
// words that must stay untouched.
struct Decoded {
  RlStatus status;
  Bytes bitmap;
};
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

Decoded Decompress(const Bytes& stream, std::int32_t pixelWidth, std::int32_t rows,
                   std::int32_t words = -1) {
  if (words < 0) words = static_cast<std::int32_t>(stream.size() / 4);
  const Bytes input(stream.begin(), stream.begin() + 4 * words);
  const std::size_t size =
      pixelWidth < 32 || rows <= 0 ? 0 : 4 * static_cast<std::size_t>(pixelWidth / 32) * rows;
  Bytes out(size + kGuardBytes, kGuard);
  const RlStatus status = RlDecompress(out.data(), pixelWidth, rows, input.data(), words);
  for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "guard " << i;
  out.resize(size);
  return {status, out};
}

// The token bytes of a word stream in order (extension bytes included), found by walking it as
// a reader does. `clean` tells whether the walk ended exactly at the end of the words with the
// last control word used up: where the next chunk's first control word must follow.
struct Walk {
  std::vector<int> tokens;
  bool clean = false;
};
Walk WalkTokens(const Bytes& stream) {
  const Words words = ToWords(stream);
  Walk walk;
  std::size_t at = 0;
  std::uint32_t control = 0;
  int left = 0;
  auto next = [&]() -> int {
    if (left == 0) {
      if (at >= words.size()) return -1;
      control = words[at++];
      left = 4;
    }
    --left;
    const int byte = static_cast<int>((control >> (8 * left)) & 0xFF);
    walk.tokens.push_back(byte);
    return byte;
  };
  auto skip = [&](std::size_t count) { at += count; };
  for (;;) {
    if (left == 0 && at == words.size()) {
      walk.clean = true;
      return walk;
    }
    const int t = next();
    if (t < 0 || at > words.size()) return walk;
    if (t <= 0x1F || t == 0x8E) {
      int byte;
      do byte = next();
      while (byte == 0xFF);
      if (byte < 0) return walk;
    } else if (t >= 0x8F && t <= 0xFE) {
      skip(static_cast<std::size_t>(t - 0x8E));
    } else if (t == 0xFF) {
      skip(112);
      int byte;
      while ((byte = next()) == 0xFF) skip(255);
      if (byte < 0) return walk;
      skip(static_cast<std::size_t>(byte) + 1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pages.

enum class Content { kWhite, kBlack, kStripes, kHalftone, kText, kNoise, kRowRepeat };

std::string ContentName(Content c) {
  switch (c) {
    case Content::kWhite:
      return "White";
    case Content::kBlack:
      return "Black";
    case Content::kStripes:
      return "Stripes";
    case Content::kHalftone:
      return "Halftone";
    case Content::kText:
      return "Text";
    case Content::kNoise:
      return "Noise";
    case Content::kRowRepeat:
      return "RowRepeat";
  }
  return "?";
}

Bytes MakePage(Content content, std::int32_t w, std::int32_t h, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Words words(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t& v = words[static_cast<std::size_t>(y) * w + x];
      switch (content) {
        case Content::kWhite:
          v = 0;
          break;
        case Content::kBlack:
          v = 0xFFFFFFFF;
          break;
        case Content::kStripes:
          v = (y / 3) % 2 ? 0xFFFFFFFF : 0;
          break;
        case Content::kHalftone:
          v = (y % 4 < 2) ? 0xCCCCCCCC : 0x33333333;
          break;
        case Content::kText:
          // Mostly white, with short dark runs of glyph-like words.
          v = (rng() % 8 == 0) ? rng() & rng() : 0;
          break;
        case Content::kNoise:
          v = rng() % 4 == 0 ? rng() % 3 : rng();
          break;
        case Content::kRowRepeat:
          v = (y % 5 == 0 || x % 7 == 0)
                  ? rng()
                  : words[static_cast<std::size_t>(y - 1 < 0 ? 0 : y - 1) * w + x];
          break;
      }
    }
  }
  return ToBytes(words);
}

// ---------------------------------------------------------------------------------------------
// The stream, exact to the byte.

// clang-format off
const Bytes kWhite1024x32 = {
    0xFF, 0xFF, 0x00, 0x8F,  // control: 8F literal of 1, 00 back copy d=1, FF FF extension
    0x00, 0x00, 0x00, 0x00,  // literal word 0
    0x20, 0x02, 0xFF, 0xFF,  // control: FF FF 02 (n = 4 x 255 + 2 = 1022), 20 padding
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding (16 tokens in all)
    0x00, 0x20, 0x20, 0x20,  // 3 tokens making the word count even, unused low byte 0
};

const Bytes kAlternating1024x4 = {
    0x8F, 0x1E, 0x00, 0x8F,  // control: 8F, 00 1E (back copy of 31), 8F
    0x00, 0x00, 0x00, 0x00,  // literal: row 0 word 0
    0xFF, 0xFF, 0xFF, 0xFF,  // literal: row 1 word 0
    0x00, 0x8F, 0x1E, 0x00,  // control: 00 1E, 8F, 00
    0x00, 0x00, 0x00, 0x00,  // literal: row 2 word 0
    0x1E, 0x00, 0x8F, 0x1E,  // control: 1E, 8F, 00 1E
    0xFF, 0xFF, 0xFF, 0xFF,  // literal: row 3 word 0
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding
    0x20, 0x20, 0x20, 0x20,  // padding (16)
    0x20, 0x20, 0x20, 0x20,  // 4 tokens making the word count even
};

const Bytes kEmpty = {
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
};
// clang-format on

TEST(RlCodec, WhitePage1024x32IsEightWords) {
  const Compressed c = Compress(MakePage(Content::kWhite, 32, 32), 32, 32);
  EXPECT_THAT(c.bytes, ElementsAreArray(kWhite1024x32));
  EXPECT_EQ(c.totalWords, 8);
  // The reader needs only the first three words.
  const Decoded d = Decompress(c.bytes, 1024, 32, 3);
  EXPECT_EQ(d.status, RlStatus::kOk);
  EXPECT_EQ(d.bitmap, MakePage(Content::kWhite, 32, 32));
}

TEST(RlCodec, BlackPage1024x32DiffersOnlyInTheLiteralWord) {
  Bytes expected = kWhite1024x32;
  std::memset(expected.data() + 4, 0xFF, 4);
  const Compressed c = Compress(MakePage(Content::kBlack, 32, 32), 32, 32);
  EXPECT_THAT(c.bytes, ElementsAreArray(expected));
  EXPECT_EQ(Decompress(c.bytes, 1024, 32, 3).bitmap, MakePage(Content::kBlack, 32, 32));
}

TEST(RlCodec, AlternatingRowsUseNoUpCopy) {
  Words words(32 * 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = (i / 32) % 2 ? 0xFFFFFFFF : 0;
  const Compressed c = Compress(ToBytes(words), 32, 4);
  EXPECT_THAT(c.bytes, ElementsAreArray(kAlternating1024x4));
}

TEST(RlCodec, EmptyBitmapIsThePaddingAlone) {
  for (auto [w, h] : {std::pair{0, 0}, {32, 0}, {0, 5}, {-1, 4}, {32, -1}}) {
    const Compressed c = Compress({}, w, h);
    EXPECT_THAT(c.bytes, ElementsAreArray(kEmpty)) << w << "x" << h;
    EXPECT_EQ(c.totalWords, 4);
    EXPECT_EQ(Decompress(c.bytes, w * 32, h).status, RlStatus::kOk);
  }
}

// Rows of fewer than 32 words are coded word by word: token 8F and the word.
TEST(RlCodec, NarrowRowsAreOneWordLiterals) {
  for (auto [h, total] : {std::pair{2, 44}, {32, 644}}) {
    const Bytes page = MakePage(Content::kWhite, 16, h);
    const Compressed c = Compress(page, 16, h);
    EXPECT_EQ(c.totalWords, total);
    const Words s = ToWords(c.bytes);
    ASSERT_EQ(static_cast<std::int32_t>(s.size()), total);
    const std::int32_t n = 16 * h;
    for (std::int32_t group = 0; group < n / 4; ++group) {
      EXPECT_EQ(s[5 * group], 0x8F8F8F8Fu) << group;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s[5 * group + 1 + k], 0u);
    }
    for (std::size_t i = 5 * (n / 4); i < s.size(); ++i) EXPECT_EQ(s[i], 0x20202020u);
    EXPECT_EQ(Decompress(c.bytes, 512, h).bitmap, page);
  }
}

// Distinct words with no two neighbours equal (word 31 differs from word 0 too).
Words DistinctRow(std::int32_t w, std::uint32_t base) {
  Words row(w);
  for (std::int32_t i = 0; i < w; ++i) row[i] = base + 2654435761u * (i + 1);
  return row;
}

TEST(RlCodec, LiteralStartedInTheFirstRowIsNotTestedAgainstTheRowAbove) {
  const Words row = DistinctRow(32, 7);
  Words words;
  for (int y = 0; y < 4; ++y) words.insert(words.end(), row.begin(), row.end());
  const Compressed c = Compress(ToBytes(words), 32, 4);
  const Walk walk = WalkTokens(c.bytes);
  ASSERT_GE(walk.tokens.size(), 3u);
  EXPECT_THAT(std::vector<int>(walk.tokens.begin(), walk.tokens.begin() + 3),
              ElementsAre(0x8F, 0xFF, 0x0E));
  EXPECT_EQ(c.totalWords, 1 + 128 + 5);  // control words: the first and four of padding
  EXPECT_EQ(Decompress(c.bytes, 1024, 4).bitmap, ToBytes(words));
}

TEST(RlCodec, PeriodThreeIsOneLongLiteral) {
  Words words(32 * 32);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x1000u + i % 3;
  const Compressed c = Compress(ToBytes(words), 32, 32);
  // 8F, then FF with 112 + 255 + 255 + 255 + 146 words: extension FF FF FF 91.
  const Walk walk = WalkTokens(c.bytes);
  EXPECT_THAT(std::vector<int>(walk.tokens.begin(), walk.tokens.begin() + 6),
              ElementsAre(0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0x91));
  EXPECT_EQ(c.totalWords, 1030);
  EXPECT_EQ(Decompress(c.bytes, 1024, 32).bitmap, ToBytes(words));
}

// Row 0: distinct words ending in two equal ones, so its literal stops one word early and a back
// copy of 2 carries cur into row 1; row 1 then repeats row 0 for `up` words.
Words UpCopyPage(std::int32_t up) {
  constexpr std::int32_t w = 512;
  Words words = DistinctRow(w, 3);
  words[w - 1] = words[w - 2];
  Words row1 = DistinctRow(w, 99);
  row1[0] = words[w - 1];
  for (std::int32_t i = 1; i <= up; ++i) row1[i] = words[i];
  words.insert(words.end(), row1.begin(), row1.end());
  return words;
}

struct TokenCase {
  std::string name;
  Words words;
  std::int32_t w;
  std::vector<int> leadingTokens;
};

std::vector<TokenCase> TokenCases() {
  std::vector<TokenCase> cases;
  // 8F: word 0; FF 112 words, FF 255 words, 8E: 143 words (510 in all); 00 01: back copy of 2.
  const std::vector<int> row0 = {0x8F, 0xFF, 0xFF, 0x8E, 0x00, 0x01};
  auto up = [&](std::string name, std::int32_t count, std::vector<int> tokens) {
    std::vector<int> all = row0;
    all.insert(all.end(), tokens.begin(), tokens.end());
    cases.push_back({name, UpCopyPage(count), 512, all});
  };
  up("UpCopy63", 63, {0x5E});
  up("UpCopy110", 110, {0x8D});
  up("UpCopy111", 111, {0x8E, 0x00});
  up("UpCopy366", 366, {0x8E, 0xFF, 0x00});
  // Back copy of one word: the distance token and extension 00.
  Words back = DistinctRow(32, 5);
  back[1] = back[0];
  cases.push_back({"BackCopyOfOne", back, 32, {0x8F, 0x00, 0x00}});
  // Literals of 112 and 113 words, each ended by a word equal to its neighbour.
  for (std::int32_t count : {112, 113}) {
    Words lit = DistinctRow(128, 11);
    lit[count + 1] = lit[count];
    std::vector<int> tokens = {0x8F};
    if (count == 112) {
      tokens.push_back(0xFE);
    } else {
      tokens.insert(tokens.end(), {0xFF, 0x00});
    }
    tokens.insert(tokens.end(), {0x00, 0x00});
    cases.push_back({"Literal" + std::to_string(count), lit, 128, tokens});
  }
  return cases;
}

class RlTokenForms : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RlTokenForms, EmitsTheTokens) {
  const TokenCase& t = GetParam();
  const std::int32_t h = static_cast<std::int32_t>(t.words.size()) / t.w;
  const Compressed c = Compress(ToBytes(t.words), t.w, h);
  const Walk walk = WalkTokens(c.bytes);
  ASSERT_GE(walk.tokens.size(), t.leadingTokens.size());
  EXPECT_THAT(std::vector<int>(walk.tokens.begin(), walk.tokens.begin() + t.leadingTokens.size()),
              ElementsAreArray(t.leadingTokens));
  EXPECT_EQ(Decompress(c.bytes, t.w * 32, h).bitmap, ToBytes(t.words));
}

INSTANTIATE_TEST_SUITE_P(Forms, RlTokenForms, ::testing::ValuesIn(TokenCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Chunks.

void ExpectChunked(const Compressed& c, std::int32_t capacity) {
  EXPECT_EQ(c.totalWords % 2, 0);
  EXPECT_EQ(static_cast<std::size_t>(c.totalWords) * 4, c.bytes.size());
  for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
    EXPECT_LE(c.chunks[i].size(), 4 * static_cast<std::size_t>(capacity));
    EXPECT_TRUE(WalkTokens(c.chunks[i]).clean) << "chunk " << i << " of " << c.chunks.size();
  }
}

TEST(RlCodec, LargePageDecodesFromConcatenatedChunks) {
  constexpr std::int32_t w = 8192 / 32;
  constexpr std::int32_t h = 8192;
  for (Content content : {Content::kText, Content::kNoise}) {
    const Bytes page = MakePage(content, w, h, 77);
    const Compressed c = Compress(page, w, h);
    EXPECT_GT(c.chunks.size(), 2u) << ContentName(content);
    ExpectChunked(c, kCapacity);
    const Decoded d = Decompress(c.bytes, 8192, h);
    EXPECT_EQ(d.status, RlStatus::kOk);
    EXPECT_TRUE(d.bitmap == page) << ContentName(content);
    EXPECT_TRUE(c.bytes == rl_reference::Compress(ToWords(page), w, h).bytes)
        << ContentName(content);
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips, and the fast compressor against the plain one, over shapes and contents.

struct Shape {
  std::int32_t w;
  std::int32_t h;
  std::int32_t capacity;
};

class RlRoundTrip : public ::testing::TestWithParam<std::tuple<Content, Shape>> {};

TEST_P(RlRoundTrip, MatchesTheReferenceAndDecodesBack) {
  const auto [content, shape] = GetParam();
  const Bytes page = MakePage(content, shape.w, shape.h, 5);
  const Compressed c = Compress(page, shape.w, shape.h, shape.capacity);
  const rl_reference::Result ref =
      rl_reference::Compress(ToWords(page), shape.w, shape.h, shape.capacity);
  EXPECT_THAT(c.bytes, ElementsAreArray(ref.bytes));
  ExpectChunked(c, shape.capacity);
  const Decoded d = Decompress(c.bytes, shape.w * 32, shape.h);
  EXPECT_EQ(d.status, RlStatus::kOk);
  EXPECT_THAT(d.bitmap, ElementsAreArray(page));
}

const Shape kShapes[] = {
    {1, 1, kCapacity},    {1, 300, kCapacity},  {16, 2, kCapacity},    {31, 257, kCapacity},
    {32, 0, kCapacity},   {32, 1, kCapacity},   {32, 255, kCapacity},  {32, 256, kCapacity},
    {33, 257, kCapacity}, {64, 100, kCapacity}, {100, 3, kCapacity},   {77, 256, 200},
    {40, 255, 1000},      {5, 300, 200},        {256, 300, kCapacity}, {512, 200, 4099},
};

INSTANTIATE_TEST_SUITE_P(Pages, RlRoundTrip,
                         ::testing::Combine(::testing::Values(Content::kWhite, Content::kBlack,
                                                              Content::kStripes, Content::kHalftone,
                                                              Content::kText, Content::kNoise,
                                                              Content::kRowRepeat),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                           const Shape& s = std::get<1>(info.param);
                           return ContentName(std::get<0>(info.param)) + "_" + std::to_string(s.w) +
                                  "x" + std::to_string(s.h) + "_c" + std::to_string(s.capacity);
                         });

// Random bitmaps built from a few word values, so runs of every kind and length occur.
TEST(RlCodec, RandomBitmapsMatchTheReference) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const std::int32_t w = 1 + static_cast<std::int32_t>(rng() % 80);
    const std::int32_t h = static_cast<std::int32_t>(rng() % 60);
    const std::uint32_t values = 1 + rng() % 6;
    const std::int32_t capacity =
        round % 3 == 0 ? 200 + static_cast<std::int32_t>(rng() % 500) : kCapacity;
    Words words(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t r = rng() % 16;
      if (r < 5 && i >= static_cast<std::size_t>(w)) {
        words[i] = words[i - w];
      } else if (r < 9 && i > 0) {
        words[i] = words[i - 1 - rng() % std::min<std::size_t>(i, 32)];
      } else {
        words[i] = rng() % values;
      }
    }
    const Compressed c = Compress(ToBytes(words), w, h, capacity);
    ASSERT_EQ(c.bytes, rl_reference::Compress(words, w, h, capacity).bytes)
        << "round " << round << " " << w << "x" << h << " capacity " << capacity;
    const Decoded d = Decompress(c.bytes, w * 32, h);
    ASSERT_EQ(d.status, RlStatus::kOk);
    ASSERT_EQ(d.bitmap, ToBytes(words)) << "round " << round;
  }
}

TEST(RlCodec, CapacityBelowTheMinimumWritesNothing) {
  Bytes page = MakePage(Content::kNoise, 32, 4);
  Bytes out(4 * 199, 0xEE);
  std::int32_t position = 0;
  std::int32_t chunkWords = 7;
  std::int32_t totalWords = 7;
  EXPECT_EQ(RlCompress(page.data(), 32, 4, position, out.data(), 199, chunkWords, totalWords), 0);
  EXPECT_EQ(chunkWords, 0);
  EXPECT_EQ(out, Bytes(4 * 199, 0xEE));
}

// ---------------------------------------------------------------------------------------------
// The decoder on damaged streams: never outside its buffers (guards above, ASan for the
// exactly sized input), and what it leaves is the runs before the damage and zeros after.

void ExpectPrefixThenZeros(const Bytes& out, const Bytes& original) {
  std::size_t m = 0;
  while (m < out.size() && out[m] == original[m]) ++m;
  m -= m % 4;
  for (std::size_t i = m; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
}

TEST(RlDecoder, TruncatedStreamsKeepTheDecodedPrefixAndZeroTheRest) {
  const Bytes page = MakePage(Content::kText, 64, 40, 9);
  const Compressed c = Compress(page, 64, 40);
  const std::int32_t words = c.totalWords;
  int truncated = 0;
  for (std::int32_t k = 0; k < words; ++k) {
    const Decoded d = Decompress(c.bytes, 2048, 40, k);
    if (d.status == RlStatus::kOk) {
      EXPECT_EQ(d.bitmap, page);
      continue;
    }
    ++truncated;
    EXPECT_EQ(d.status, RlStatus::kTruncated) << k;
    ExpectPrefixThenZeros(d.bitmap, page);
  }
  EXPECT_GT(truncated, words - 8);  // only the padding may be missing
}

struct Damage {
  std::string name;
  Words stream;
  std::int32_t pixelWidth;
  std::int32_t rows;
  RlStatus status;
  std::size_t goodWords;  // words decoded before the damaged token
};

const Damage kDamages[] = {
    {"BackCopyBeforeStart", {0x8F04'0000u, 7}, 1024, 1, RlStatus::kBeforeStart, 1},
    {"BackCopyOfFirstToken", {0x0000'0000u}, 1024, 1, RlStatus::kBeforeStart, 0},
    {"UpCopyInFirstRow", {0x8F20'0000u, 7}, 1024, 2, RlStatus::kBeforeStart, 1},
    {"LongUpCopyInFirstRow", {0x8F8E'0000u, 7}, 1024, 2, RlStatus::kBeforeStart, 1},
    {"BackCopyPastTheEnd", {0x8F00'1F00u, 7}, 1024, 1, RlStatus::kOverrun, 1},
    {"UpCopyPastTheEnd", {0x8F00'1E8Du, 7}, 1024, 2, RlStatus::kOverrun, 32},
    {"LiteralPastTheEnd", {0x9000'0000u, 1, 2}, 32, 1, RlStatus::kOverrun, 0},
    {"LiteralPastTheInput", {0x9100'0000u, 1, 2}, 1024, 1, RlStatus::kTruncated, 0},
    {"LongLiteralPastTheInput", {0xFF00'0000u, 1, 2}, 8192, 1, RlStatus::kTruncated, 0},
    {"ExtensionPastTheInput", {0x8F00'FFFFu, 7}, 1024, 8, RlStatus::kTruncated, 1},
    {"NoControlWord", {}, 1024, 1, RlStatus::kTruncated, 0},
};

class RlDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RlDamage, StopsBeforeTheToken) {
  const Damage& t = GetParam();
  const Decoded d = Decompress(ToBytes(t.stream), t.pixelWidth, t.rows);
  EXPECT_EQ(d.status, t.status);
  const Words out = ToWords(d.bitmap);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], i < t.goodWords ? 7u : 0u) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, RlDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

// Any bytes at all: the decoder stops inside its buffers (guards, ASan) with the output defined.
TEST(RlDecoder, RandomStreamsStayInsideTheBuffers) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 2000; ++round) {
    Bytes stream(4 * (rng() % 64));
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    const std::int32_t pixelWidth = 32 * static_cast<std::int32_t>(rng() % 70);
    const std::int32_t rows = static_cast<std::int32_t>(rng() % 9);
    Decompress(stream, pixelWidth, rows);
  }
}

// Extension bytes that add up far beyond the bitmap stop the run, whatever their sum.
TEST(RlDecoder, HugeExtensionCountIsAnOverrun) {
  Words stream(20000, 0xFFFFFFFFu);
  stream[0] = 0x8F00FFFFu;
  stream[1] = 0;
  stream.back() = 0x00000000u;  // ends the count
  const Decoded d = Decompress(ToBytes(stream), 1024, 4);
  EXPECT_EQ(d.status, RlStatus::kOverrun);
}

}  // namespace
}  // namespace bmm_test

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::RlDecoder;
using kiv::ctlrsvc::bmm::RlWindow;
using kiv::ctlrsvc::bmm::RlWindowEnd;
using kiv::ctlrsvc::bmm::RlWindowFirst;
using kiv::ctlrsvc::bmm::rl_internal::AvailablePaths;
using kiv::ctlrsvc::bmm::rl_internal::Path;
using kiv::ctlrsvc::bmm::rl_internal::RlKernels;
using kiv::ctlrsvc::bmm::rl_internal::StartState;

// Every processor path this machine runs, compared with the plain reference byte for byte.
class RlPaths : public ::testing::TestWithParam<Path> {
 protected:
  const RlKernels& kernels() const { return *GetParam().kernels; }

  // Compresses with each call seeing only the window it is entitled to, copied into an exactly
  // sized buffer, so any read outside it shows under ASan.
  Bytes CompressWindowed(const Bytes& page, std::int32_t w, std::int32_t h,
                         std::int32_t capacity) const {
    Bytes stream;
    std::vector<std::uint8_t> buffer(4 * static_cast<std::size_t>(capacity));
    std::int32_t position = 0, chunkWords = 0, totalWords = 0;
    int more = 1;
    while (more == 1) {
      const std::int32_t first = RlWindowFirst(w, position);
      const std::int32_t end = RlWindowEnd(w, h, position, capacity);
      const Bytes window(page.begin() + 4 * first, page.begin() + 4 * end);
      more = kernels().compress(RlWindow{window.data(), first, end}, w, h, position, buffer.data(),
                                capacity, chunkWords, totalWords);
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + 4 * chunkWords);
    }
    return stream;
  }

  // Decodes with code words handed in pieces of `inPiece` words and the page taken in pieces of
  // `outPiece` words, each into a buffer of its own behind the history the decoder asks for.
  Decoded DecodeInPieces(const Bytes& stream, std::int32_t pixelWidth, std::int32_t rows,
                         std::size_t inPiece, std::size_t outPiece) const {
    RlDecoder::State state = StartState(pixelWidth, rows);
    const std::size_t history = 4 * static_cast<std::size_t>(state.historyWords);
    Bytes page;
    Bytes window;  // code words handed in and not yet used
    std::size_t fed = 0;
    while (page.size() < 4 * static_cast<std::size_t>(state.total)) {
      const std::size_t more = std::min(4 * inPiece, stream.size() - fed);
      window.insert(window.end(), stream.begin() + fed, stream.begin() + fed + more);
      fed += more;
      const bool last = fed == stream.size();
      const std::size_t want = std::min(4 * outPiece, 4 * state.total - page.size());
      const std::size_t kept = std::min(page.size(), history);
      const Bytes before(page.end() - kept, page.end());
      Bytes out(want + kGuardBytes, kGuard);
      const std::int32_t used =
          kernels().decode(state, window.data(), static_cast<std::int32_t>(window.size() / 4), last,
                           out.data(), static_cast<std::int64_t>(want / 4), before.data());
      window.erase(window.begin(), window.begin() + 4 * used);
      const auto delivered = static_cast<std::size_t>(4 * state.produced) - page.size();
      for (std::size_t i = want; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << i;
      page.insert(page.end(), out.begin(), out.begin() + delivered);
      if (delivered == 0 && last && used == 0 && state.status == RlStatus::kOk &&
          window.size() < 4 * kiv::ctlrsvc::bmm::kRlDecodeLookahead) {
        ADD_FAILURE() << "no progress";
        break;
      }
    }
    return {state.status, page};
  }
};

TEST_P(RlPaths, MatchTheReferenceWholeAndWindowed) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const std::int32_t w = 1 + static_cast<std::int32_t>(rng() % 300);
    const std::int32_t h = static_cast<std::int32_t>(rng() % 40);
    const std::int32_t capacity =
        round % 2 == 0 ? 200 + static_cast<std::int32_t>(rng() % 900) : kCapacity;
    const Bytes page = MakePage(static_cast<Content>(round % 7), w, h, rng());
    const Bytes expected = rl_reference::Compress(ToWords(page), w, h, capacity).bytes;
    Bytes stream;
    std::vector<std::uint8_t> buffer(4 * static_cast<std::size_t>(capacity));
    std::int32_t position = 0, chunkWords = 0, totalWords = 0;
    int more = 1;
    while (more == 1) {
      more = kernels().compress(RlWindow{page.data(), 0, INT32_MAX}, w, h, position, buffer.data(),
                                capacity, chunkWords, totalWords);
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + 4 * chunkWords);
    }
    ASSERT_EQ(stream, expected) << "round " << round << " " << w << "x" << h;
    ASSERT_EQ(CompressWindowed(page, w, h, capacity), expected) << "round " << round;
    const Decoded d = DecodeInPieces(stream, w * 32, h, stream.size() / 4 + 1, page.size() / 4 + 1);
    ASSERT_EQ(d.status, RlStatus::kOk);
    ASSERT_EQ(d.bitmap, page);
  }
}

// Decoding in pieces of any size gives RlDecompress's words and status, on intact, damaged and
// truncated streams alike.
TEST_P(RlPaths, DecodeInPiecesAsAWhole) {
  std::mt19937 rng(7);
  const std::size_t pieces[] = {1, 2, 7, 33, 261, 4096};
  for (int round = 0; round < 120; ++round) {
    const std::int32_t w = 32 + static_cast<std::int32_t>(rng() % 200);
    const std::int32_t h = 1 + static_cast<std::int32_t>(rng() % 30);
    const Bytes page = MakePage(static_cast<Content>(round % 7), w, h, rng());
    Bytes stream = Compress(page, w, h).bytes;
    switch (round % 4) {
      case 1:  // a damaged byte
        stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        break;
      case 2:  // cut short
        stream.resize(4 * (rng() % (stream.size() / 4)));
        break;
      case 3:  // a taller page than the stream codes
        break;
      default:
        break;
    }
    const std::int32_t rows = round % 4 == 3 ? h + 3 : h;
    const Decoded whole = Decompress(stream, w * 32, rows);
    const std::size_t in = pieces[rng() % std::size(pieces)];
    const std::size_t out = pieces[rng() % std::size(pieces)];
    const Decoded stepped = DecodeInPieces(stream, w * 32, rows, in, out);
    ASSERT_EQ(stepped.status, whole.status) << "round " << round << " in " << in << " out " << out;
    ASSERT_TRUE(stepped.bitmap == whole.bitmap)
        << "round " << round << " in " << in << " out " << out;
  }
}

// The block fold gives the word-at-a-time checksum for every length (the blocks are 1024 words:
// none, one or several of them and any tail), from any start value, at any byte alignment.
TEST_P(RlPaths, FoldChecksumIsTheShiftRegister) {
  std::mt19937 rng(31);
  std::vector<std::int32_t> counts;
  for (std::int32_t n = 0; n <= 300; ++n) counts.push_back(n);
  for (std::int32_t blocks = 1; blocks <= 4; ++blocks)
    for (std::int32_t d = -3; d <= 3; ++d) counts.push_back(1024 * blocks + d);
  counts.push_back(16384 + 77);
  for (const std::int32_t n : counts) {
    Words words(static_cast<std::size_t>(n));
    for (std::uint32_t& v : words) v = static_cast<std::uint32_t>(rng());
    const Bytes bytes = ToBytes(words);
    const std::uint32_t start = n % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
    const std::uint32_t expected = rl_reference::FoldChecksum(start, words);
    const std::size_t offset = static_cast<std::size_t>(n) % 4;
    Bytes shifted(offset, 0);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(kernels().fold(start, shifted.data() + offset, n), expected) << n << " words";
  }
  // Worst cases of the register: all ones, and a single bit that runs through every tap.
  const Words ones(3000, 0xFFFFFFFFu);
  EXPECT_EQ(kernels().fold(0, ToBytes(ones).data(), 3000), rl_reference::FoldChecksum(0, ones));
  Words single(2100, 0);
  single[5] = 0x80000000u;
  EXPECT_EQ(kernels().fold(0, ToBytes(single).data(), 2100), rl_reference::FoldChecksum(0, single));
  EXPECT_EQ(kernels().fold(0x1234u, nullptr, 0), 0x1234u);
  EXPECT_EQ(kernels().fold(0x1234u, nullptr, -5), 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(All, RlPaths, ::testing::ValuesIn(AvailablePaths()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bmm_test
