// Hostile streams and records against every format: header fields at their extreme values,
// products and sums that do not fit 32 bits, truncated streams, streams whose reads come up
// short, and one type's stream handed to another type's format. Every caller buffer is exactly
// as large as the operation's contract says, so AddressSanitizer sees the first byte past it;
// a stream that reads come up short on is what valgrind checks for bytes used uninitialised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm_mll_codec.h"
#include "bmm_rl_codec.h"
#include "hostile_support.h"

// The compressed formats obtain their work buffers (compressed data, compressor output) with the
// nothrow array new, so that a failure is reported instead of thrown. Replacing that operator in
// this program is the seam through which the tests below make the allocations fail and see how
// large they are. ThreadSanitizer's runtime defines the operator itself, so there the tests skip.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BMM_HOSTILE_NO_NEW_SEAM 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BMM_HOSTILE_NO_NEW_SEAM 1
#endif

namespace {
std::atomic<bool> g_failNothrowNew{false};
std::atomic<std::size_t> g_largestNothrowNew{0};
std::atomic<std::size_t> g_newLimit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_largestNew{0};
}  // namespace

#ifndef BMM_HOSTILE_NO_NEW_SEAM
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  std::size_t largest = g_largestNothrowNew.load();
  while (size > largest && !g_largestNothrowNew.compare_exchange_weak(largest, size)) {
  }
  // The limit is tested here too: under AddressSanitizer the ordinary operator new[] is the
  // sanitizer's, which does not call the replaced operator new below.
  if (g_failNothrowNew.load() || size > g_newLimit.load()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The band writers and readers hold their memory in std::vector, which obtains it with the
// ordinary operator new: replaced too, it records the largest request and throws std::bad_alloc,
// as a failed allocation does, for a request above the limit a test sets.
void* operator new(std::size_t size) {
  std::size_t largest = g_largestNew.load();
  while (size > largest && !g_largestNew.compare_exchange_weak(largest, size)) {
  }
  if (size > g_newLimit.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a delete-expression, g++ would take std::free of a pointer from
// a new-expression for a mismatch.
namespace {
[[gnu::noinline]] void ReleaseBlock(void* p) noexcept { std::free(p); }
}  // namespace
void operator delete(void* p) noexcept { ReleaseBlock(p); }
void operator delete(void* p, std::size_t) noexcept { ReleaseBlock(p); }
#endif

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::FitsInt32;
using kiv::ctlrsvc::bmm::MllCompress;
using kiv::ctlrsvc::bmm::MllCompressBound;
using kiv::ctlrsvc::bmm::MllDecompress;
using kiv::ctlrsvc::bmm::MllStatus;
using kiv::ctlrsvc::bmm::RlCompress;
using kiv::ctlrsvc::bmm::RlDecompress;
using kiv::ctlrsvc::bmm::RlStatus;
using kiv::ctlrsvc::bmm::StoreBe32;
using kiv::ctlrsvc::bmm::StoreLe32;
using kiv::ctlrsvc::bmm::Wide;
using kiv::ctlrsvc::bmm::Wrap32;

// Buffers a test hands over; a record asking for more is not read.
constexpr std::int64_t kMaxBuffer = std::int64_t{1} << 24;

std::string TypeName(BitmapType type) {
  static const char* const kNames[] = {"Bw",  "BwMll", "BwRl32", "Gray",
                                       "Rgb", "Cmyk",  "BwRl64", "Ycc"};
  return kNames[static_cast<int>(type)];
}

// Runs every reading operation on `stream` with the record `info`, into buffers of exactly
// the sizes their contracts name: getBufferSize for readData, the compressed size for
// readCompressedData.
void ReadEverything(IBitmapFormat& format, std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream,
                    BitmapInfo info) {
  const std::int64_t bufferSize = format.getBufferSize(info);
  if (bufferSize >= 0 && bufferSize <= kMaxBuffer) {
    Bytes buffer(static_cast<std::size_t>(bufferSize));
    BitmapInfo record = info;
    format.readData(stream, record, buffer.data());
  }
  const std::int64_t compressedSize = info.getSizeCompressed();
  if (compressedSize >= 0 && compressedSize <= kMaxBuffer) {
    Bytes buffer(static_cast<std::size_t>(compressedSize));
    BitmapInfo record = info;
    format.readCompressedData(stream, record, buffer.data());
  }
  BitmapInfo completed = info;
  format.completeInfo(stream, completed);
}

// verify with an empty record, then readInfo and every read with the record readInfo made.
bool VerifyAndRead(IBitmapFormat& format, std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream,
                   BitmapType type) {
  const bool valid = format.verify(stream, MakeInfo(0, 0, type));
  BitmapInfo info = MakeInfo(0, 0, type);
  IBitmapFormat::ThumbnailFileList list;
  format.readInfo(stream, info, list);
  ReadEverything(format, stream, info);
  return valid;
}

// Header fields of each layout that verify tests: offset and byte order.
struct Field {
  std::int32_t offset;
  bool bigEndian;
};

std::vector<Field> CheckedFields(BitmapType type) {
  switch (type) {
    case BitmapType::Bw:  // width, height, depth, size, ftype, ctype, csize
      return {{4, true}, {8, true}, {12, true}, {16, true}, {20, true}, {24, true}, {28, true}};
    case BitmapType::BwMll:  // data end, width, height
      return {{4, false}, {8, false}, {12, false}};
    case BitmapType::BwRl32:
    case BitmapType::BwRl64:  // stream size, width, height, align
      return {{4, true}, {8, true}, {12, true}, {16, true}};
    case BitmapType::Cmyk:  // width, height, depth, size, ftype, ctype, csize
      return {{4, false},  {8, false},  {12, false}, {20, false},
              {24, false}, {28, false}, {32, false}};
    default:  // gray, RGB, YCC: size, width, height
      return {{4, true}, {8, true}, {12, true}};
  }
}

struct FieldCase {
  BitmapType type;
  Field field;
  std::uint32_t value;
  bool refused;  // no consistent stream of these dimensions holds the value
};

std::vector<FieldCase> FieldCases() {
  std::vector<FieldCase> cases;
  for (BitmapType type : kAllTypes)
    for (const Field& field : CheckedFields(type))
      for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        // A CMYK width or height need only be non-negative: 0x7FFFFFFF is a valid one.
        const bool cmykDimension =
            type == BitmapType::Cmyk && field.offset <= 8 && value == 0x7FFFFFFFu;
        cases.push_back({type, field, value, value >= 0x7FFFFFFFu && !cmykDimension});
      }
  return cases;
}

class HostileHeaderField : public ::testing::TestWithParam<FieldCase> {};

// Every checked field at 0, 1 and the three extreme values: nothing is read or written outside
// a buffer, and an extreme value that no consistent stream of these dimensions holds fails
// verify.
TEST_P(HostileHeaderField, IsRefusedOrReadSafely) {
  const FieldCase& c = GetParam();
  const auto format = IBitmapFormat::GetFormat(c.type);
  ASSERT_NE(format, nullptr);
  dus::Capture capture;
  WrittenBitmap w = WriteBitmap(c.type, 64, 64);
  if (c.field.bigEndian)
    StoreBe32(w.stream.data() + c.field.offset, c.value);
  else
    StoreLe32(w.stream.data() + c.field.offset, c.value);
  const bool valid = VerifyAndRead(*format, MakeStream(w.stream), c.type);
  // The answer does not depend on tracing, which only decides whether the reason is built.
  dus::SetTraceLevel(0);
  EXPECT_EQ(format->verify(MakeStream(w.stream), MakeInfo(0, 0, c.type)), valid);
  dus::SetTraceLevel(3);
  if (c.refused) {
    EXPECT_FALSE(valid);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, HostileHeaderField, ::testing::ValuesIn(FieldCases()),
                         [](const auto& info) {
                           char value[16];
                           std::snprintf(value, sizeof value, "%08X", info.param.value);
                           return TypeName(info.param.type) + "_At" +
                                  std::to_string(info.param.field.offset) + "_" + value;
                         });

// Offsets of the width and height fields, and whether they are big-endian.
struct Dimensions {
  std::int32_t width, height;
  bool bigEndian;
};

Dimensions DimensionFields(BitmapType type) {
  switch (type) {
    case BitmapType::Bw:
      return {4, 8, true};
    case BitmapType::BwMll:
      return {8, 12, false};
    case BitmapType::Cmyk:
      return {4, 8, false};
    default:
      return {8, 12, true};  // run-length, gray, RGB, YCC
  }
}

// Data size of a width x height bitmap of `type` in 64 bits, as readInfo derives it.
std::int64_t TrueSize(BitmapType type, std::int64_t w, std::int64_t h) {
  switch (type) {
    case BitmapType::Gray:
      return w * h;
    case BitmapType::Rgb:
      return 3 * w * h;
    case BitmapType::Ycc:
      return w * h + 2 * ((w / 2 + 7) & ~7) * ((h / 2 + 7) & ~7);
    default:
      return w / 8 * h;  // the bilevel formats
  }
}

class HostileProduct : public ::testing::TestWithParam<BitmapType> {};

// Dimensions that are each valid (multiples of 64) but whose data size does not fit 32 bits,
// and whose 32-bit wrap is a small positive size: readInfo must not hand that wrapped size to
// the caller as the bitmap's size, and verify must refuse the stream where it checks the size.
TEST_P(HostileProduct, DataSizeBeyond32BitsIsNeverWrapped) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  if (type == BitmapType::Bw || type == BitmapType::Cmyk)
    GTEST_SKIP() << "the size is stored in the header, not derived";
  constexpr std::int32_t kWidth = 1 << 20;
  constexpr std::int32_t kHeight = (1 << 15) + 64;
  const std::int64_t size = TrueSize(type, kWidth, kHeight);
  ASSERT_FALSE(FitsInt32(size));
  ASSERT_GT(Wrap32(size), 0);
  dus::Capture capture;
  WrittenBitmap w = WriteBitmap(type, 64, 64);
  const Dimensions d = DimensionFields(type);
  auto store = d.bigEndian ? StoreBe32 : StoreLe32;
  store(w.stream.data() + d.width, kWidth);
  store(w.stream.data() + d.height, kHeight);
  auto stream = MakeStream(w.stream);
  // The compressed formats do not relate their data's length to the dimensions in verify; the
  // others compare the data size with the stream.
  const bool compressed =
      type == BitmapType::BwMll || type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
  if (!compressed) {
    EXPECT_FALSE(format->verify(stream, MakeInfo(0, 0, type)));
  }
  BitmapInfo info = MakeInfo(0, 0, type);
  IBitmapFormat::ThumbnailFileList list;
  format->readInfo(stream, info, list);
  EXPECT_NE(info.getSize(), Wrap32(size));
  ReadEverything(*format, stream, info);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, HostileProduct, ::testing::ValuesIn(kAllTypes),
                         [](const auto& info) { return TypeName(info.param); });

// Sums whose 32-bit wrap equals the stream's length: a check made in 32 bits would pass them.
struct WrapCase {
  const char* name;
  BitmapType type;
  std::int32_t width, height;  // stored over the dimensions of a 64 x 64 stream
};

class HostileWrappedSize : public ::testing::TestWithParam<WrapCase> {};

TEST_P(HostileWrappedSize, FailsVerify) {
  const WrapCase& c = GetParam();
  const auto format = IBitmapFormat::GetFormat(c.type);
  ASSERT_NE(format, nullptr);
  WrittenBitmap w = WriteBitmap(c.type, 64, 64);
  // The data size of the stored dimensions wraps to the data size of 64 x 64.
  ASSERT_EQ(Wrap32(TrueSize(c.type, c.width, c.height)), TrueSize(c.type, 64, 64));
  const Dimensions d = DimensionFields(c.type);
  StoreBe32(w.stream.data() + d.width, static_cast<std::uint32_t>(c.width));
  StoreBe32(w.stream.data() + d.height, static_cast<std::uint32_t>(c.height));
  dus::Capture capture;
  EXPECT_FALSE(format->verify(MakeStream(w.stream), MakeInfo(0, 0, c.type)));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileWrappedSize,
                         ::testing::Values(
                             // 8 x (2^29 + 512) = 2^32 + 4096
                             WrapCase{"Gray", BitmapType::Gray, 8, (1 << 29) + 512},
                             // 3 x 8 x (2^29 + 512) = 3 x 2^32 + 12288
                             WrapCase{"Rgb", BitmapType::Rgb, 8, (1 << 29) + 512},
                             // (512 / 8) x (2^26 + 8) = 2^32 + 512
                             WrapCase{"Bw", BitmapType::Bw, 512, (1 << 26) + 8}),
                         [](const auto& info) { return std::string(info.param.name); });

class HostileTypes : public ::testing::TestWithParam<BitmapType> {};

// Every prefix of a valid stream: only the whole stream verifies, and no prefix makes a read
// leave its buffers.
TEST_P(HostileTypes, EveryPrefixOfAValidStream) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  dus::Capture capture;
  const WrittenBitmap w = WriteBitmap(type, 64, 64);
  // The CMYK stream is 31784 bytes and more: its prefixes are taken in steps.
  const std::size_t step = type == BitmapType::Cmyk ? 97 : 1;
  for (std::size_t n = 0; n < w.stream.size(); n += step) {
    SCOPED_TRACE(n);
    const Bytes prefix(w.stream.begin(), w.stream.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(VerifyAndRead(*format, MakeStream(prefix), type));
  }
  EXPECT_TRUE(VerifyAndRead(*format, MakeStream(w.stream), type));
}

// The stream delivers at most `limit` bytes per read. A format must never act on bytes a read
// did not deliver: under valgrind this shows every header or work-buffer byte used
// uninitialised.
TEST_P(HostileTypes, ShortReadsNeverLeaveBytesUndefined) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  dus::Capture capture;
  const WrittenBitmap w = WriteBitmap(type, 64, 64);
  for (std::int32_t limit : {0, 1, 3, 7, 15}) {
    SCOPED_TRACE(limit);
    auto stream = std::make_shared<HostileShortReadStream>(w.stream, limit);
    VerifyAndRead(*format, stream, type);
    // The record that wrote the stream, read through the same stream.
    ReadEverything(*format, stream, w.info);
  }
}

// A valid stream of every other type is refused and read safely.
TEST_P(HostileTypes, OtherTypesStreamsAreRefused) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  dus::Capture capture;
  for (BitmapType other : kAllTypes) {
    if (other == type || !IBitmapFormat::GetFormat(other)) continue;
    SCOPED_TRACE(TypeName(other));
    const WrittenBitmap w = WriteBitmap(other, 64, 64);
    EXPECT_FALSE(VerifyAndRead(*format, MakeStream(w.stream), type));
    // The other type's record with this format.
    ReadEverything(*format, MakeStream(w.stream), w.info);
  }
}

// Records that do not match the stream, handed to the reads directly: sizes far beyond the
// stream, negative sizes, dimensions that disagree with the sizes.
TEST_P(HostileTypes, RecordsThatDoNotMatchTheStream) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  dus::Capture capture;
  const WrittenBitmap w = WriteBitmap(type, 64, 64);
  struct Record {
    std::int32_t width, height, size, compressed;
  };
  const Record records[] = {
      {64, 64, 0x7FFFFFFF, 0x7FFFFFFF},
      {64, 64, -1, -1},
      {64, 64, 0, 0},
      {64, 64, 1, 0x7FFFFFF0},
      {4096, 4096, 16, 16},
      {64, 64, 3, 5},
      {-64, 64, 512, 512},
      {64, -64, 512, 512},
      {0x7FFFFFE0, 32, 64, 64},
      {64, 64, 4096, 1 << 24},
      {64, 64, 4096, 16},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " size " << r.size
                                      << " compressed " << r.compressed);
    BitmapInfo info = MakeInfo(r.width, r.height, type);
    info.setSize(r.size);
    info.setSizeCompressed(r.compressed);
    ReadEverything(*format, MakeStream(w.stream), info);
    EXPECT_EQ(format->verify(MakeStream(w.stream), info), r.width == 64 && r.height == 64);
  }
}

// A stream that reports `size` and holds nothing: reads deliver no bytes, writes take none.
class SizeOnlyStream : public kiv::ctlrsvc::bmm::IBitmapStream {
 public:
  explicit SizeOnlyStream(std::int32_t size) : size_(size) {}
  std::int32_t getSize() override { return size_; }
  bool seek(std::int32_t) override { return true; }
  std::int32_t read(void*, std::int32_t) override { return 0; }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  std::int32_t size_;
};

// completeInfo takes the stream's length less the header in 64 bits and stores its 32-bit form:
// a length near the lower 32-bit limit, as a hostile stream reports it, never overflows (the
// sanitizer build catches a subtraction made in 32 bits).
TEST_P(HostileTypes, CompleteInfoOnAnyStreamLength) {
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  ASSERT_NE(format, nullptr);
  const std::int32_t header = format->getHeaderSize();
  for (const std::int32_t length : {std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::min() + header - 1, -1, 0,
                                    header - 1, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(length);
    BitmapInfo info = MakeInfo(64, 64, type);
    format->completeInfo(std::make_shared<SizeOnlyStream>(length), info);
    EXPECT_EQ(info.getSizeCompressed(), Wrap32(std::int64_t{length} - header));
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, HostileTypes, ::testing::ValuesIn(kAllTypes),
                         [](const auto& info) { return TypeName(info.param); });

// Makes every nothrow array allocation fail while it lives, and starts the record of the
// largest one asked for afresh.
class NothrowNew {
 public:
  explicit NothrowNew(bool fail) {
    g_largestNothrowNew = 0;
    g_failNothrowNew = fail;
  }
  ~NothrowNew() { g_failNothrowNew = false; }
  std::size_t largest() const { return g_largestNothrowNew.load(); }
};

// True unless the replacement above is not in effect: under ThreadSanitizer, or under a tool
// such as valgrind that puts its own allocator in place of every operator new.
bool NoNewSeam() {
#ifdef BMM_HOSTILE_NO_NEW_SEAM
  return true;
#else
  // A direct call of the operator, which unlike a new-expression may not be optimised away.
  NothrowNew failing(true);
  void* probe = ::operator new[](1, std::nothrow);
  ::operator delete[](probe);
  return probe != nullptr;
#endif
}

enum class Operation { kWriteData, kReadData, kVerify };

struct AllocationCase {
  const char* name;
  BitmapType type;
  Operation operation;
  // The report, its %d showing the compression buffer's size (writeData: the record's size
  // times 1.13) or the compressed data's (the reads), for the 64 x 64 bitmap of WriteBitmap.
  const char* fatal;
};

class HostileAllocation : public ::testing::TestWithParam<AllocationCase> {
 protected:
  void Run() {
    const AllocationCase& c = GetParam();
    const auto format = IBitmapFormat::GetFormat(c.type);
    // With protection on, writeData has stored a check value, so verify reads the data.
    const WrittenBitmap w = WriteBitmap(c.type, 64, 64);
    auto stream = MakeStream(w.stream);
    const Bytes before = w.stream;
    Bytes buffer(static_cast<std::size_t>(format->getBufferSize(w.info)), 0xA5);
    Bytes pixels = buffer;
    BitmapInfo info = w.info;
    dus::Capture capture;
    {
      NothrowNew failing(true);
      switch (c.operation) {
        case Operation::kWriteData: {
          auto target = MakeStream();
          format->writeData(target, info, pixels.data());
          EXPECT_THAT(target->bytes(), ::testing::IsEmpty());
          EXPECT_EQ(info.getSizeCompressed(), w.info.getSizeCompressed());
          break;
        }
        case Operation::kReadData:
          format->readData(stream, info, buffer.data());
          // Nothing is read or decoded into the caller's buffer.
          EXPECT_THAT(buffer, ::testing::Each(0xA5));
          break;
        case Operation::kVerify:
          EXPECT_FALSE(format->verify(stream, MakeInfo(0, 0, c.type)));
          break;
      }
    }
    const std::int32_t size = c.operation == Operation::kWriteData
                                  ? static_cast<std::int32_t>(w.info.getSize() * 1.13)
                                  : w.info.getSizeCompressed();
    char expected[128];
    std::snprintf(expected, sizeof expected, c.fatal, size);
    EXPECT_THAT(capture.fatals(), ::testing::ElementsAre(expected));
    EXPECT_EQ(stream->bytes(), before);
  }
};

// The work-buffer allocations fail: each is reported in its operation's words, and the
// operation ends without touching the memory it did not get.
TEST_P(HostileAllocation, FailureIsReportedAndEndsTheOperation) {
  if (NoNewSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  if (GetParam().operation == Operation::kVerify) GTEST_SKIP() << "verify reads only with CrcOn";
  Run();
}

TEST_P(HostileAllocation, CrcOnFailureIsReportedAndEndsTheOperation) {
  if (NoNewSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  if (!kiv::ctlrsvc::bmm::IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  Run();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAllocation,
    ::testing::Values(AllocationCase{"MllWriteData", BitmapType::BwMll, Operation::kWriteData,
                                     "allocation of mll compression buffer failed [size=%d]"},
                      AllocationCase{"MllReadData", BitmapType::BwMll, Operation::kReadData,
                                     "allocation of compressed data buffer failed [size=%d]"},
                      AllocationCase{"MllVerify", BitmapType::BwMll, Operation::kVerify,
                                     "allocation of compressed data buffer failed [size=%d]"},
                      AllocationCase{"Rl32WriteData", BitmapType::BwRl32, Operation::kWriteData,
                                     "Failed to allocate compression buffer [size=262144]"},
                      AllocationCase{"Rl32ReadData", BitmapType::BwRl32, Operation::kReadData,
                                     "Failed to allocate compressed buffer [size=%d]"},
                      AllocationCase{"Rl64Verify", BitmapType::BwRl64, Operation::kVerify,
                                     "Failed to allocate compressed buffer [size=%d]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record or header declaring far more compressed data than the stream holds: the work buffer
// is no larger than what the stream can deliver.
TEST_P(HostileTypes, DeclaredSizeBeyondTheStreamIsNotAllocated) {
  if (NoNewSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const BitmapType type = GetParam();
  const auto format = IBitmapFormat::GetFormat(type);
  dus::Capture capture;
  const WrittenBitmap w = WriteBitmap(type, 64, 64);
  for (std::int32_t declared : {0x7FFFFFF0, 0x40000000, 1 << 24}) {
    SCOPED_TRACE(declared);
    BitmapInfo info = w.info;
    info.setSizeCompressed(declared);
    Bytes buffer(static_cast<std::size_t>(format->getBufferSize(info)));
    NothrowNew recording(false);
    format->readData(MakeStream(w.stream), info, buffer.data());
    EXPECT_LE(recording.largest(), w.stream.size() + 8);
  }
}

// A stream whose getSize claims far more than it holds: its reads deliver only what it holds.
class OverstatedStream : public MemoryBitmapStream {
 public:
  using MemoryBitmapStream::MemoryBitmapStream;
  std::int32_t getSize() override { return 0x7FFFFFFF; }
};

// Run-length readData of a stream that claims 2 GiB and holds a header and at most one page's
// code: memory follows what the stream delivers, never what it claims, and the page is what
// that data decodes to.
TEST(HostileRl, OverstatedStreamSizeIsNotAllocated) {
  if (NoNewSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const WrittenBitmap w = WriteBitmap(BitmapType::BwRl32, 1024, 32);
  const auto format = IBitmapFormat::GetFormat(BitmapType::BwRl32);
  for (const bool withData : {false, true}) {
    SCOPED_TRACE(withData);
    const Bytes held(w.stream.begin(), withData ? w.stream.end() : w.stream.begin() + 24);
    BitmapInfo info = w.info;
    info.setSizeCompressed(0x7FFFFFF0);
    Bytes buffer(static_cast<std::size_t>(info.getSize()), 0xA5);
    dus::Capture capture;
    NothrowNew recording(false);
    format->readData(std::make_shared<OverstatedStream>(held), info, buffer.data());
    EXPECT_LE(recording.largest(), std::size_t{1} << 20);
    if (withData) {
      EXPECT_EQ(buffer, w.pixels);
      EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());
    } else {
      EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
      EXPECT_THAT(capture.fatals(),
                  ::testing::ElementsAre("Damaged rl data [bitmap=42, damage=copy before start of "
                                         "bitmap]"));
    }
  }
}

// Code streams that break a bound of the bitmap. Each decoder must stop at the damaged code
// before it writes anything: the words decoded before it keep their values and every other
// word is 0 (the output is pre-filled with 0xA5 bytes, so a word left alone shows).
struct CodeCase {
  const char* name;
  bool mll;  // the MLL code, else the run-length code
  std::int32_t width, height;
  std::vector<std::uint32_t> code;  // words, stored little-endian
  int status;                       // MllStatus or RlStatus
  std::vector<std::uint32_t> bitmap;
};

class HostileCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(HostileCode, StopsBeforeTheDamagedCode) {
  const CodeCase& c = GetParam();
  Bytes code(4 * c.code.size());
  for (std::size_t i = 0; i < c.code.size(); ++i) StoreLe32(code.data() + 4 * i, c.code[i]);
  Bytes bitmap(4 * c.bitmap.size(), 0xA5);
  const auto words = static_cast<std::int32_t>(c.code.size());
  const int status =
      c.mll ? static_cast<int>(
                  MllDecompress(bitmap.data(), c.width, c.height, code.data(), 4 * words))
            : static_cast<int>(RlDecompress(bitmap.data(), c.width, c.height, code.data(), words));
  EXPECT_EQ(status, c.status);
  Bytes expected(4 * c.bitmap.size());
  for (std::size_t i = 0; i < c.bitmap.size(); ++i) StoreLe32(expected.data() + 4 * i, c.bitmap[i]);
  EXPECT_THAT(bitmap, ::testing::ElementsAreArray(expected));
}

constexpr std::uint32_t kLiteral = 0x12345678;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCode,
    ::testing::Values(
        // MLL control words: the first code in the most significant byte.
        CodeCase{"MllCopyAboveTheBand", true, 32, 16,
                 {0x06400000,  // codes 6 (literal), 64 (copy from eight lines above)
                  kLiteral},
                 static_cast<int>(MllStatus::kCopyAboveBand),
                 {kLiteral, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        CodeCase{"MllZeroRunPastTheSegment", true, 32, 8,
                 {0x063F0000,  // codes 6 (literal), 63 (16 zeros) in a segment of 8 lines
                  kLiteral},
                 static_cast<int>(MllStatus::kRunPastSegment),
                 {kLiteral, 0, 0, 0, 0, 0, 0, 0}},
        CodeCase{"MllLiteralPastTheStream", true, 32, 2,
                 {0x06060000,  // codes 6, 6: the second literal is missing
                  kLiteral},
                 static_cast<int>(MllStatus::kTruncated),
                 {kLiteral, 0}},
        // Run-length control words: the first token in the most significant byte.
        CodeCase{"RlBackCopyBeforeTheStart", false, 64, 2,
                 {0x8F010000,  // literal of 1, back copy at distance 2 (extension 0: 1 word)
                  kLiteral},
                 static_cast<int>(RlStatus::kBeforeStart),
                 {kLiteral, 0, 0, 0}},
        CodeCase{"RlUpCopyInTheFirstRow", false, 64, 2,
                 {0x8F200000,  // literal of 1, up copy of 1 at word 1 (first row)
                  kLiteral},
                 static_cast<int>(RlStatus::kBeforeStart),
                 {kLiteral, 0, 0, 0}},
        CodeCase{"RlBackCopyPastTheBitmap", false, 64, 1,
                 {0x8F000500,  // literal of 1, back copy at distance 1 of 6 words; N is 2
                  kLiteral},
                 static_cast<int>(RlStatus::kOverrun),
                 {kLiteral, 0}},
        CodeCase{"RlLiteralPastTheBitmap", false, 32, 1,
                 {0x90000000,  // literal of 2 words; N is 1
                  kLiteral, kLiteral},
                 static_cast<int>(RlStatus::kOverrun),
                 {0}},
        CodeCase{"RlStreamEndsInExtensionBytes", false, 64, 8,
                 {0x8F00FFFF,  // literal of 1, back copy whose extension bytes 0xFF run on
                  kLiteral},
                 static_cast<int>(RlStatus::kTruncated),
                 {kLiteral, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        CodeCase{"RlLiteralPastTheStream", false, 64, 1,
                 {0x90000000,  // literal of 2 words, one present
                  kLiteral},
                 static_cast<int>(RlStatus::kTruncated),
                 {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Every prefix of a valid code stream: the decoders read nothing past it, and any prefix they
// accept as complete gives the exact bitmap.
TEST(HostileCodePrefix, EveryPrefixOfBothCodes) {
  constexpr std::int32_t kWidth = 128, kHeight = 300;  // crosses a band boundary (MLL)
  const std::size_t words = kWidth / 32 * kHeight;
  Bytes page = HostilePage(4 * (words + kWidth / 32), 3);  // one more scanline for MLL
  const Bytes original(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(4 * words));

  Bytes mll(static_cast<std::size_t>(MllCompressBound(kWidth, kHeight)));
  mll.resize(static_cast<std::size_t>(MllCompress(page.data(), kWidth, kHeight, mll.data())));
  Bytes rl(4 * 65536);
  std::int32_t position = 0, chunkWords = 0, totalWords = 0;
  ASSERT_EQ(RlCompress(page.data(), kWidth / 32, kHeight, position, rl.data(), 65536, chunkWords,
                       totalWords),
            0);
  rl.resize(4 * static_cast<std::size_t>(totalWords));

  std::size_t mllComplete = 0, rlComplete = 0;
  for (std::size_t n = 0; n <= mll.size(); ++n) {
    const Bytes prefix(mll.begin(), mll.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes bitmap(4 * words);
    if (MllDecompress(bitmap.data(), kWidth, kHeight, prefix.data(),
                      static_cast<std::int32_t>(n)) == MllStatus::kOk) {
      ++mllComplete;
      EXPECT_EQ(bitmap, original) << n;
    }
  }
  for (std::size_t n = 0; n <= rl.size() / 4; ++n) {
    const Bytes prefix(rl.begin(), rl.begin() + static_cast<std::ptrdiff_t>(4 * n));
    Bytes bitmap(4 * words);
    if (RlDecompress(bitmap.data(), kWidth, kHeight, prefix.data(), static_cast<std::int32_t>(n)) ==
        RlStatus::kOk) {
      ++rlComplete;
      EXPECT_EQ(bitmap, original) << n;
    }
  }
  // The whole stream decodes, and so do prefixes that cut only unread bytes: the last control
  // word's unused codes (MLL) or the end padding (run-length).
  EXPECT_GE(mllComplete, 1u);
  EXPECT_LE(mllComplete, 4u);
  EXPECT_GE(rlComplete, 1u);
  EXPECT_LE(rlComplete, 6u);
}

// ---------------------------------------------------------------------------------------------
// Band writers and readers under hostile dimensions and failing allocations.

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;

// Requests of the ordinary operator new above `limit` fail while this lives; largest() is the
// largest request made meanwhile.
class LimitedNew {
 public:
  explicit LimitedNew(std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    g_largestNew = 0;
    g_newLimit = limit;
  }
  ~LimitedNew() { g_newLimit = std::numeric_limits<std::size_t>::max(); }
  std::size_t largest() const { return g_largestNew.load(); }
};

// True unless the replacement of operator new above is not in effect.
bool NoLimitSeam() {
#ifdef BMM_HOSTILE_NO_NEW_SEAM
  return true;
#else
  LimitedNew limited(0);
  try {
    ::operator delete(::operator new(1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
#endif
}

BitmapInfo PreparedRecord(BitmapType type, std::int32_t width, std::int32_t height) {
  BitmapInfo info = MakeInfo(width, height, type);
  if (type == BitmapType::Cmyk) info.setSize(4 * width * height);
  IBitmapFormat::GetFormat(type)->prepareInfo(info);
  return info;
}

// The record readInfo makes of `stream`.
BitmapInfo RecordOf(BitmapType type, const std::shared_ptr<MemoryBitmapStream>& stream) {
  BitmapInfo info = MakeInfo(0, 0, type);
  IBitmapFormat::ThumbnailFileList list;
  IBitmapFormat::GetFormat(type)->readInfo(stream, info, list);
  return info;
}

struct BandMemoryCase {
  const char* name;
  BitmapType type;
  std::int32_t width;
  std::int32_t height;
};

// Pages of few lines, however wide, are written and read holding memory of the order of their
// own bytes: no allocation beyond 1 MiB plus twice the page's bytes. (A writer of a page 2^27
// pixels wide and no line high once asked for 4.6 GB, one 2^31 - 64 wide for more than memory.)
const BandMemoryCase kBandMemoryCases[] = {
    {"MllNoLine2Pow27Wide", BitmapType::BwMll, 1 << 27, 0},
    {"MllNoLineWidest", BitmapType::BwMll, 0x7FFFFFC0, 0},
    {"Mll32Lines2Pow20Wide", BitmapType::BwMll, 1 << 20, 32},
    {"Rl32NoLineWidest", BitmapType::BwRl32, 0x7FFFFFC0, 0},
    {"Rl64SixtyFourLines2Pow16Wide", BitmapType::BwRl64, 1 << 16, 64},
    {"BwNoLineWidest", BitmapType::Bw, 0x7FFFFFC0, 0},
    {"YccNoLine2Pow27Wide", BitmapType::Ycc, 1 << 27, 0},
};

class HostileBandMemory : public ::testing::TestWithParam<BandMemoryCase> {};

TEST_P(HostileBandMemory, IsBoundedByWhatThePageHolds) {
  if (NoLimitSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const BandMemoryCase& c = GetParam();
  const BitmapInfo info = PreparedRecord(c.type, c.width, c.height);
  const std::size_t pageBytes = static_cast<std::size_t>(c.width / 8) * c.height;
  const std::size_t bound = (std::size_t{1} << 20) + 2 * pageBytes;
  const Bytes lines(pageBytes, 0x5A);
  auto stream = MakeStream();
  dus::Capture capture;
  {
    // A request beyond the bound fails, so that a writer that asks for more is seen to fail
    // here rather than to take the machine's memory.
    LimitedNew limited(bound);
    auto writer = IBandWriter::Create(stream, info);
    ASSERT_NE(writer, nullptr);
    writer->writeLines(lines.data(), c.height);
    BitmapInfo finished = info;
    writer->finish(finished);
    EXPECT_LE(limited.largest(), bound);
  }
  EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());
  const auto format = IBitmapFormat::GetFormat(c.type);
  EXPECT_TRUE(format->verify(stream, MakeInfo(0, 0, c.type)));
  const BitmapInfo read = RecordOf(c.type, stream);
  Bytes back(pageBytes, 0xA5);
  {
    LimitedNew limited(bound);
    auto reader = IBandReader::Create(stream, read);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->readLines(back.data(), c.height + 1), c.height);
    EXPECT_LE(limited.largest(), bound);
  }
  EXPECT_EQ(back, lines);
  EXPECT_THAT(capture.fatals(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pages, HostileBandMemory, ::testing::ValuesIn(kBandMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An allocation that fails is a fatal report and never an exception out of the library: Create
// gives no object and leaves the stream alone; writeLines gives the page up, which then never
// verifies; readLines delivers the rest of the page as zeros.
TEST(HostileBandAllocation, FailingCreateIsReportedAndLeavesTheStreamAlone) {
  if (NoLimitSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const BitmapInfo info = PreparedRecord(BitmapType::BwMll, 8192, 512);
  auto stream = MakeStream();
  dus::Capture capture;
  {
    LimitedNew limited(64 << 10);  // a band of this page is 256 KiB
    EXPECT_EQ(IBandWriter::Create(stream, info), nullptr);
  }
  EXPECT_THAT(capture.fatals(),
              ::testing::ElementsAre("Allocation failed [type=1, width=8192, height=512]"));
  EXPECT_EQ(capture.records().back().function, "kiv::ctlrsvc::bmm::IBandWriter::Create");
  EXPECT_THAT(stream->bytes(), ::testing::IsEmpty());
}

TEST(HostileBandAllocation, FailingWriteLinesGivesThePageUp) {
  if (NoLimitSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const BitmapInfo info = PreparedRecord(BitmapType::BwRl32, 8192, 512);
  const Bytes lines(1024 * 512, 0);
  auto stream = MakeStream();
  dus::Capture capture;
  auto writer = IBandWriter::Create(stream, info);
  ASSERT_NE(writer, nullptr);
  {
    // The run-length writer's window is above 256 KiB; one line is too few to be coded in place.
    LimitedNew limited(64 << 10);
    writer->writeLines(lines.data(), 1);
  }
  writer->writeLines(lines.data() + 1024, 511);
  BitmapInfo finished = info;
  writer->finish(finished);
  // The scanlines after the failure, and the finish.
  EXPECT_THAT(capture.fatals(),
              ::testing::ElementsAre("Allocation failed [type=2, width=8192, height=512]",
                                     "Page not written after a failure [type=2]",
                                     "Page not written after a failure [type=2]"));
  EXPECT_FALSE(IBitmapFormat::GetFormat(BitmapType::BwRl32)
                   ->verify(stream, MakeInfo(0, 0, BitmapType::BwRl32)));
}

// The chunk buffer (262144 bytes) fails where the window (260532) was had, and where the
// scanlines are coded in place without a window: the writer reports it once, takes the rest of
// the scanlines without coding them (it used to spin on its full window) and writes no header.
TEST(HostileBandAllocation, FailingChunkBufferEndsTheCode) {
  if (NoLimitSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const BitmapInfo info = PreparedRecord(BitmapType::BwRl32, 8192, 512);
  const Bytes lines(1024 * 512, 0);
  for (const std::int32_t first : {1, 256}) {
    SCOPED_TRACE(first);
    auto stream = MakeStream();
    dus::Capture capture;
    auto writer = IBandWriter::Create(stream, info);
    ASSERT_NE(writer, nullptr);
    {
      LimitedNew limited(261000);  // the window of this page: 260532 bytes
      writer->writeLines(lines.data(), first);
      writer->writeLines(lines.data() + 1024 * first, 512 - first);
    }
    BitmapInfo finished = info;
    writer->finish(finished);
    EXPECT_THAT(capture.fatals(),
                ::testing::ElementsAre("Failed to allocate compression buffer [size=262144]"));
    EXPECT_FALSE(IBitmapFormat::GetFormat(BitmapType::BwRl32)
                     ->verify(stream, MakeInfo(0, 0, BitmapType::BwRl32)));
  }
}

TEST(HostileBandAllocation, FailingReadLinesDeliversTheRestAsZeros) {
  if (NoLimitSeam()) GTEST_SKIP() << "the allocation seam is not in effect";
  const WrittenBitmap w = WriteBitmap(BitmapType::BwMll, 8192, 512);
  auto stream = MakeStream(w.stream);
  dus::Capture capture;
  auto reader = IBandReader::Create(stream, w.info);
  ASSERT_NE(reader, nullptr);
  Bytes lines(1024 * 512, 0xA5);
  {
    LimitedNew limited(64 << 10);  // one line at a time holds a whole band: 256 KiB
    EXPECT_EQ(reader->readLines(lines.data(), 1), 1);
  }
  EXPECT_EQ(reader->readLines(lines.data() + 1024, 600), 511);
  EXPECT_EQ(reader->readLines(lines.data(), 1), 0);
  EXPECT_THAT(lines, ::testing::Each(0));
  EXPECT_THAT(capture.fatals(),
              ::testing::ElementsAre("Allocation failed [type=1, width=8192, height=512]"));
}

// A 16-byte YCC stream that verifies: width 0, height 0x7FFFFFF8, no data. Its scanlines carry no
// byte; each call delivers or takes all of them at once.
TEST(HostileBandHeader, YccOfZeroByteScanlinesIsOneCallEachWay) {
  // clang-format off
  const Bytes stream = {
      'Y', 'C', 'C', '8',
      0x00, 0x00, 0x00, 0x10,  // size: the header alone
      0x00, 0x00, 0x00, 0x00,  // width 0
      0x7F, 0xFF, 0xFF, 0xF8,  // height 0x7FFFFFF8
  };
  // clang-format on
  auto in = MakeStream(stream);
  ASSERT_TRUE(
      IBitmapFormat::GetFormat(BitmapType::Ycc)->verify(in, MakeInfo(0, 0, BitmapType::Ycc)));
  BitmapInfo info = RecordOf(BitmapType::Ycc, in);
  dus::Capture capture;
  std::uint8_t none = 0;
  auto reader = IBandReader::Create(in, info);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->getLineBytes(), 0);
  EXPECT_EQ(reader->readLines(&none, 0x7FFFFFFF), 0x7FFFFFF8);
  EXPECT_EQ(reader->readLines(&none, 1), 0);
  auto out = MakeStream();
  auto writer = IBandWriter::Create(out, info);
  ASSERT_NE(writer, nullptr);
  writer->writeLines(&none, 0x7FFFFFF8);
  writer->finish(info);
  EXPECT_THAT(capture.records(), ::testing::IsEmpty());
  EXPECT_EQ(out->bytes(), stream);
}

// A YCC header of height 0x7FFFFFFF (refused by verify, taken by readInfo): the chroma row of
// its second scanline is found without arithmetic beyond 32 bits (UBSan checks it), and the
// scanlines of a stream that holds no data are zeros.
TEST(HostileBandHeader, YccOfHeightNear2Pow31ReadsItsFirstLines) {
  // clang-format off
  const Bytes stream = {
      'Y', 'C', 'C', '8',
      0x00, 0x00, 0x00, 0x10,  // size: the header alone
      0x00, 0x00, 0x00, 0x08,  // width 8
      0x7F, 0xFF, 0xFF, 0xFF,  // height 0x7FFFFFFF
  };
  // clang-format on
  auto in = MakeStream(stream);
  dus::Capture capture;
  auto reader = IBandReader::Create(in, RecordOf(BitmapType::Ycc, in));
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->getLineBytes(), 8 + 2 * 8);
  Bytes lines(4 * 24, 0xA5);
  EXPECT_EQ(reader->readLines(lines.data(), 4), 4);
  EXPECT_THAT(lines, ::testing::Each(0));
}

}  // namespace
}  // namespace bmm_test
