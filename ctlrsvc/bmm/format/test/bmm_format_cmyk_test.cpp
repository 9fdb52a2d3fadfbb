/*
 * Checks the CMYK bitmap format against exact bytes, offsets and report texts. A stream here is a
 * 4136-byte block of ten little-endian fields and a 256-entry thumbnail directory, then reserved
 * room up to byte 31784, then the pixel data, with the second and later thumbnails behind it. The
 * tests build such streams either through the format's own calls or by hand with Block, and
 * compare what comes back with numbers worked out from that layout. Each group of parameterised
 * cases is a table whose rows pin one rule, and dus::Capture gathers the reports so that both
 * their presence and their absence can be checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::iface::bmmi::ThumbnailFileInfo;
using kiv::iface::bmmi::ThumbnailInfo;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using List = std::vector<ThumbnailFileInfo>;

// Ten 4-byte fields and 256 directory entries of 16 bytes: 40 + 4096 = 4136. The first thumbnail
// starts right here.
constexpr std::int32_t kBlockSize = 4136;
// Where the pixel data starts. The room between the block and this offset, 31784 - 4136 = 27648
// bytes, is what the first thumbnail may fill.
constexpr std::int32_t kHeaderSize = 31784;

std::shared_ptr<IBitmapFormat> Cmyk() { return IBitmapFormat::GetFormat(BitmapType::Cmyk); }

// Takes 64 bits so that a table row can hold both -1 and 0x956AA659, which does not fit a signed
// 32-bit integer. The cast keeps the low 32 bits, so -1 is stored as four 0xFF bytes.
void PutLe32(std::uint8_t* p, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Starts with the highest byte and shifts it up, so the result does not depend on the host's byte
// order. There is no bounds check: at + 4 must not exceed the size of the buffer.
std::int32_t GetLe32(const Bytes& bytes, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = u << 8 | bytes[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(u);
}

// Members stand in the order the stream stores them, offset first. ThumbnailFileInfo's constructor
// takes its offset last, so the two kinds of initialiser list are not interchangeable.
struct DirectoryEntry {
  std::int64_t offset, width, height, size;
};

// A header block as the fields give it, then `tail` zero bytes.
struct Block {
  // The defaults describe a 100 x 30 bitmap without data or thumbnails that verify accepts once
  // stream() has added the reserved room, so a case names only the field it is about. Designated
  // initialisers must follow the order of declaration.
  std::int64_t magic = 0x59A66A95;
  std::int64_t width = 100, height = 30, depth = 32, dataOffset = kHeaderSize, size = 0;
  std::int64_t ftype = 0, ctype = 0, csize = 0, count = 0;
  // At most 256 entries: entry 255 ends at 40 + 256 * 16 = 4136, and without a tail one more would
  // be written past the buffer. The count is a separate field and need not agree with the number
  // given here.
  std::vector<DirectoryEntry> entries = {};

  Bytes bytes(std::size_t tail = 0) const {
    Bytes out(kBlockSize + tail, 0);
    const std::int64_t fields[] = {magic, width, height, depth, dataOffset,
                                   size,  ftype, ctype,  csize, count};
    // The position in the array fixes the offset in the stream: size is element 5 and lands at
    // byte 20, count is element 9 and lands at byte 36. Reordering the array changes the layout
    // that the tests expect.
    for (std::size_t i = 0; i < std::size(fields); ++i) PutLe32(&out[4 * i], fields[i]);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint8_t* p = &out[40 + 16 * i];
      PutLe32(p, entries[i].offset);
      PutLe32(p + 4, entries[i].width);
      PutLe32(p + 8, entries[i].height);
      PutLe32(p + 12, entries[i].size);
    }
    return out;
  }
  // The bytes of a complete stream: block, reserved room and `size` bytes of pixel data.
  Bytes stream() const { return bytes(static_cast<std::size_t>(kHeaderSize - kBlockSize + size)); }
};

// 31 is odd, so 256 consecutive bytes take 256 different values, and data that is shifted or
// partly copied does not compare equal by accident. Different seeds tell apart the pixel data and
// the thumbnails of one stream.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// The range is not checked, so from + count must lie within the buffer. Tests that slice a stream
// at fixed offsets should assert its size first.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A stream whose read fills the whole buffer with garbage before delivering what it holds, as
// the stream interface allows past the end.
class GarbageStream : public MemoryBitmapStream {
 public:
  using MemoryBitmapStream::MemoryBitmapStream;
  // The base class then overwrites only the bytes it really holds, so the rest keep 0x25. A format
  // that ignored the returned count would take a count field of 0x25252525 from an empty stream.
  // The guard keeps a negative count from becoming a huge memset length.
  std::int32_t read(void* buffer, std::int32_t count) override {
    if (count > 0) std::memset(buffer, 0x25, static_cast<std::size_t>(count));
    return MemoryBitmapStream::read(buffer, count);
  }
};

// clang-format off
const Bytes kHeader100x30 = {
    0x95, 0x6A, 0xA6, 0x59,  // magic 0x59A66A95, little-endian
    0x64, 0x00, 0x00, 0x00,  // width 100
    0x1E, 0x00, 0x00, 0x00,  // height 30
    0x20, 0x00, 0x00, 0x00,  // depth 32
    0x28, 0x7C, 0x00, 0x00,  // data offset 31784
    0xE0, 0x2E, 0x00, 0x00,  // size 12000
    0x00, 0x00, 0x00, 0x00,  // ftype 0
    0x00, 0x00, 0x00, 0x00,  // ctype 0
    0x00, 0x00, 0x00, 0x00,  // csize 0
    0x00, 0x00, 0x00, 0x00,  // NrOfThumbnails 0
};
// clang-format on

TEST(BitmapFormatCmyk, WritesThe100x30GoldenStream) {
  dus::Capture capture;
  const auto cmyk = Cmyk();
  EXPECT_EQ(cmyk->getHeaderSize(), kHeaderSize);
  EXPECT_TRUE(cmyk->supportsThumbnails());
  BitmapInfo info = MakeInfo(100, 30, BitmapType::Cmyk);
  // 100 * 30 * 4 bytes. The caller sets the size, and prepareInfo copies it to the compressed size
  // because the data is stored as it is.
  info.setSize(12000);
  cmyk->prepareInfo(info);
  EXPECT_EQ(info.getSizeCompressed(), 12000);
  EXPECT_EQ(cmyk->getBufferSize(info), 12000);
  const Bytes pixels = Pattern(12000, 3);
  auto stream = MakeStream();
  cmyk->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  const Bytes& bytes = stream->bytes();
  // An assertion rather than an expectation, because the slices below would read outside a shorter
  // stream.
  ASSERT_THAT(bytes, SizeIs(kHeaderSize + 12000));
  EXPECT_THAT(Slice(bytes, 0, 40), ElementsAreArray(kHeader100x30));
  EXPECT_EQ(Slice(bytes, 40, kHeaderSize - 40), Bytes(kHeaderSize - 40, 0));  // directory, room
  EXPECT_EQ(Slice(bytes, kHeaderSize, 12000), pixels);
  EXPECT_TRUE(cmyk->verify(stream, info));
  // A record without dimensions switches off the comparison with the header's width and height, so
  // the stream is judged on its own.
  EXPECT_TRUE(cmyk->verify(stream, BitmapInfo()));
  // One byte more than the data. The last one must keep 0xEE, which shows that readData stops at
  // 12000 bytes.
  Bytes back(12001, 0xEE);
  cmyk->readData(stream, info, back.data());
  EXPECT_EQ(Slice(back, 0, 12000), pixels);
  EXPECT_EQ(back.back(), 0xEE);
  EXPECT_THAT(capture.records(), IsEmpty());
}

// A caller's whole life of a bitmap with thumbnails: the first placed before the pixel data,
// two more behind it, each thumbnail's bytes written at the offset handed out.
TEST(BitmapFormatCmyk, EndToEndWithThreeThumbnails) {
  dus::Capture capture;
  const auto cmyk = Cmyk();
  auto stream = MakeStream();
  BitmapInfo info = MakeInfo(64, 48, BitmapType::Cmyk);
  info.setSize(64 * 48 * 4);
  cmyk->prepareInfo(info);
  List list;
  // Width, height and size, at four bytes a pixel: 16 * 12 * 4 = 768, 8 * 6 * 4 = 192 and 4 * 3 *
  // 4 = 48.
  const ThumbnailInfo thumbs[] = {{16, 12, 768}, {8, 6, 192}, {4, 3, 48}};
  std::vector<Bytes> thumbBytes;
  // addThumbnail enters only the directory entry and the count; the thumbnail's bytes are the
  // caller's to write. The offset is asked for before the call, because afterwards the list has
  // grown and the same question would give the place of the thumbnail after this one.
  auto add = [&](const ThumbnailInfo& t) {
    const std::int32_t offset = cmyk->getNextThumbnailFileOffset(info, list);
    cmyk->addThumbnail(stream, t, info, list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().getOffset(), offset);
    thumbBytes.push_back(Pattern(static_cast<std::size_t>(t.getSize()),
                                 static_cast<std::uint8_t>(thumbBytes.size() + 7)));
    stream->seek(offset);
    stream->write(thumbBytes.back().data(), t.getSize());
  };
  // At this point the stream has a directory but no header fields. The writeData below must fill
  // those in without clearing the count, the entry or the thumbnail's 768 bytes in the reserved
  // room, which the final read back confirms.
  add(thumbs[0]);
  const Bytes pixels = Pattern(12288, 1);
  cmyk->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  // The later thumbnails need the compressed size in the record, since they are placed from the
  // end of the pixel data: 31784 + 12288 = 44072, and the next at 44072 + 192 = 44264.
  add(thumbs[1]);
  add(thumbs[2]);
  cmyk->completeInfo(stream, info);
  EXPECT_EQ(info.getSize(), 12288);
  EXPECT_EQ(info.getSizeCompressed(), 12288);
  // The first thumbnail adds nothing to the length, because it lies in the reserved room before
  // the pixel data.
  EXPECT_EQ(stream->getSize(), kHeaderSize + 12288 + 192 + 48);
  EXPECT_TRUE(cmyk->verify(stream, info));

  // With zero dimensions in the record, readInfo takes those of the header without reporting a
  // difference.
  BitmapInfo read = MakeInfo(0, 0, BitmapType::Cmyk);
  List readList(2);  // replaced
  cmyk->readInfo(stream, read, readList);
  EXPECT_EQ(read.getPixelWidth(), 64);
  EXPECT_EQ(read.getPixelHeight(), 48);
  EXPECT_EQ(read.getSize(), 12288);
  EXPECT_EQ(read.getSizeCompressed(), 12288);
  ASSERT_THAT(readList, SizeIs(3));
  const std::int32_t offsets[] = {4136, kHeaderSize + 12288, kHeaderSize + 12288 + 192};
  const auto recorded = read.getThumbnails();
  ASSERT_THAT(recorded, SizeIs(3));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(readList[i].getOffset(), offsets[i]);
    EXPECT_EQ(readList[i].getWidth(), thumbs[i].getWidth());
    EXPECT_EQ(readList[i].getHeight(), thumbs[i].getHeight());
    EXPECT_EQ(readList[i].getSize(), thumbs[i].getSize());
    EXPECT_EQ(recorded[i].getWidth(), thumbs[i].getWidth());
    EXPECT_EQ(recorded[i].getHeight(), thumbs[i].getHeight());
    EXPECT_EQ(recorded[i].getSize(), thumbs[i].getSize());
    Bytes back(static_cast<std::size_t>(readList[i].getSize()));
    stream->seek(readList[i].getOffset());
    stream->read(back.data(), readList[i].getSize());
    EXPECT_EQ(back, thumbBytes[i]);
  }
  EXPECT_EQ(read.getThumbnails().size(), info.getThumbnails().size());
  Bytes back(12288);
  cmyk->readData(stream, read, back.data());
  EXPECT_EQ(back, pixels);
  EXPECT_THAT(capture.records(), IsEmpty());
}

// The two calls share one block: writeHeader owns bytes 0 to 35, addThumbnail the count at byte 36
// and the directory behind it. Each must carry over the other's part, whichever comes last.
TEST(BitmapFormatCmyk, WriteHeaderAndAddThumbnailKeepEachOthersFields) {
  dus::Capture capture;
  const auto cmyk = Cmyk();
  auto stream = MakeStream();
  BitmapInfo info = MakeInfo(100, 30, BitmapType::Cmyk);
  info.setSize(12000);
  cmyk->prepareInfo(info);
  List list;
  cmyk->writeData(stream, info, Pattern(12000, 0).data());
  cmyk->addThumbnail(stream, ThumbnailInfo(10, 3, 120), info, list);
  cmyk->addThumbnail(stream, ThumbnailInfo(5, 2, 40), info, list);
  const Bytes before = stream->bytes();
  EXPECT_THAT(Slice(before, 0, 36), ElementsAreArray(Slice(kHeader100x30, 0, 36)));
  EXPECT_EQ(GetLe32(before, 36), 2);

  // 104 * 30 * 4 = 12480. Both values differ from the stored ones, so the checks below can tell a
  // rewritten header from an old one.
  info.setPixelWidth(104);
  info.setSizeCompressed(12480);
  cmyk->writeHeader(stream, info);
  const Bytes after = stream->bytes();
  EXPECT_EQ(GetLe32(after, 4), 104);
  EXPECT_EQ(GetLe32(after, 20), 12480);
  // From the count onwards nothing may change, neither the directory nor the pixel data.
  EXPECT_EQ(Slice(after, 36, after.size() - 36), Slice(before, 36, before.size() - 36));
  // clang-format off
  const Block expected{.size = 12000, .count = 2, .entries = {
      {4136, 10, 3, 120},           // first thumbnail: the reserved room
      {kHeaderSize + 12000, 5, 2, 40},  // second: right behind the pixel data
  }};
  // clang-format on
  EXPECT_EQ(Slice(before, 0, kBlockSize), expected.bytes());
  EXPECT_THAT(capture.records(), IsEmpty());
}

// The list holds the thumbnails already entered, and fatals the exact reports in order. A case can
// have both a report and a usable offset.
struct OffsetCase {
  const char* name;
  std::int32_t compressedSize;
  List list;
  std::int32_t offset;
  Texts fatals;
};

class CmykNextOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(CmykNextOffset, PlacesTheNextThumbnail) {
  const OffsetCase& c = GetParam();
  dus::Capture capture;
  BitmapInfo info = MakeInfo(8, 8, BitmapType::Cmyk);
  info.setSizeCompressed(c.compressedSize);
  EXPECT_EQ(Cmyk()->getNextThumbnailFileOffset(info, c.list), c.offset);
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatals));
  for (const auto& r : capture.records())
    EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatCmyk::getNextThumbnailFileOffset");
}

// Reported when a thumbnail is already in the list and the compressed size is zero or negative. It
// does not end the call: the offset is still computed and, if it fits, returned.
const char* const kNotClosed =
    "All thumbnails after the first require the bitmap to be closed at least once.";
// Width, height, size and offset: 10 * 10 * 4 = 400 bytes at the start of the reserved room.
const ThumbnailFileInfo kFirst(10, 10, 400, 4136);

// An empty list gives 4136 whatever the record says. One entry gives the end of the pixel data,
// 31784 + 1000 = 32784. From two entries on it is the end of the last one, 40000 + 500 = 40500,
// and the compressed size no longer counts towards the offset. The sum is made in 64 bits, so
// 31784 + 0x7FFFFFFF appears in the report as 2147515431 and -1 is returned.
const OffsetCase kOffsets[] = {
    {"FirstWhateverTheRecordHolds", -7, {}, 4136, {}},
    {"SecondBehindThePixels", 1000, {kFirst}, 32784, {}},
    {"ThirdBehindTheOneBefore", 1000, {kFirst, ThumbnailFileInfo(1, 1, 500, 40000)}, 40500, {}},
    {"SecondOfAnOpenBitmap", 0, {kFirst}, 31784, {kNotClosed}},
    {"ThirdOfAnOpenBitmap", 0, {kFirst, ThumbnailFileInfo(1, 1, 500, 40000)}, 40500, {kNotClosed}},
    // Offsets no stream can reach are refused, never handed out wrapped.
    {"SecondBeyond32Bits",
     0x7FFFFFFF,
     {kFirst},
     -1,
     {"Incorrect thumbnail offset [offset=2147515431]"}},
    {"ThirdBeyond32Bits",
     1000,
     {kFirst, ThumbnailFileInfo(1, 1, 1, 0x7FFFFFFF)},
     -1,
     {"Incorrect thumbnail offset [offset=2147483648]"}},
    {"SecondBeforeTheStart",
     -40000,
     {kFirst},
     -1,
     {kNotClosed, "Incorrect thumbnail offset [offset=-8216]"}},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(All, CmykNextOffset, ::testing::ValuesIn(kOffsets),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is the reserved room, 31784 - 4136 = 27648 bytes, which is also 96 * 72 * 4. One byte
// more is reported, yet the entry is made with the size as given, so the report alone does not
// tell a caller that nothing was entered.
TEST(BitmapFormatCmyk, FirstThumbnailSizeLimitIsReportedAndEnteredAllTheSame) {
  const auto cmyk = Cmyk();
  for (const std::int32_t size : {27648, 27649}) {
    SCOPED_TRACE(size);
    // Made anew in each round, so the reports of one size do not count for the next.
    dus::Capture capture;
    auto stream = MakeStream();
    BitmapInfo info = MakeInfo(8, 8, BitmapType::Cmyk);
    info.setSizeCompressed(256);
    List list;
    cmyk->addThumbnail(stream, ThumbnailInfo(96, 72, size), info, list);
    cmyk->addThumbnail(stream, ThumbnailInfo(960, 720, 0x7000000), info, list);  // no limit
    if (size > 27648) {
      EXPECT_THAT(capture.fatals(), ElementsAre("Thumbnail is too large!"));
      EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatCmyk::addThumbnail");
      EXPECT_THAT(capture.records()[0].file, EndsWith("bmm_format_cmyk.cpp"));
    } else {
      EXPECT_THAT(capture.records(), IsEmpty());
    }
    ASSERT_THAT(list, SizeIs(2));
    EXPECT_EQ(list[0].getOffset(), 4136);
    EXPECT_EQ(list[0].getSize(), size);
    EXPECT_EQ(list[1].getOffset(), kHeaderSize + 256);
    EXPECT_THAT(info.getThumbnails(), SizeIs(2));
    // No header was written: the block holds the count and the directory alone.
    const Block expected{
        .magic = 0,
        .width = 0,
        .height = 0,
        .depth = 0,
        .dataOffset = 0,
        .count = 2,
        .entries = {{4136, 96, 72, size}, {kHeaderSize + 256, 960, 720, 0x7000000}}};
    // On a new stream addThumbnail writes the whole 4136-byte block, with zeros in the fields that
    // belong to writeHeader.
    EXPECT_EQ(stream->bytes(), expected.bytes());
  }
}

// Two different refusals, a full directory and an offset beyond 32 bits, must each leave the
// stream, the list and the record as they were.
TEST(BitmapFormatCmyk, A257thThumbnailAndAnUnplaceableOneLeaveEverythingUnchanged) {
  const auto cmyk = Cmyk();
  auto stream = MakeStream();
  BitmapInfo info = MakeInfo(8, 8, BitmapType::Cmyk);
  info.setSize(256);
  cmyk->prepareInfo(info);
  cmyk->writeData(stream, info, Pattern(256, 0).data());
  List list;
  {
    dus::Capture capture;
    for (std::int32_t i = 0; i < 256; ++i) cmyk->addThumbnail(stream, {i, i, 4}, info, list);
    EXPECT_THAT(capture.records(), IsEmpty());
  }
  ASSERT_THAT(list, SizeIs(256));
  // Entry 0 lies in the reserved room. Entry 1 starts at 31784 + 256 = 32040 and each later one 4
  // bytes further, so entry 255 is at 32040 + 254 * 4 = 33056.
  EXPECT_EQ(list.back().getOffset(), kHeaderSize + 256 + 254 * 4);
  EXPECT_EQ(GetLe32(stream->bytes(), 36), 256);
  // The last entry starts at 40 + 255 * 16 = 4120, sixteen bytes before the end of the block, and
  // its first field is the offset.
  EXPECT_EQ(GetLe32(stream->bytes(), kBlockSize - 16), kHeaderSize + 256 + 254 * 4);  // entry 255

  const Bytes bytes = stream->bytes();
  const auto recorded = info.getThumbnails().size();
  dus::Capture capture;
  cmyk->addThumbnail(stream, {1, 1, 4}, info, list);
  EXPECT_THAT(capture.fatals(), ElementsAre("Too many thumbnails!"));
  EXPECT_EQ(stream->bytes(), bytes);
  EXPECT_THAT(list, SizeIs(256));
  EXPECT_EQ(info.getThumbnails().size(), recorded);

  // Drops the report of the full directory, so that the next check sees only what the second call
  // reports.
  capture.clear();
  // A list of two, so the directory has room and only the place is wrong: 0x7FFFFFFF + 1 does not
  // fit in 32 bits.
  List beyond = {kFirst, ThumbnailFileInfo(1, 1, 1, 0x7FFFFFFF)};
  cmyk->addThumbnail(stream, {1, 1, 4}, info, beyond);
  EXPECT_THAT(capture.fatals(), ElementsAre("Incorrect thumbnail offset [offset=2147483648]"));
  EXPECT_EQ(stream->bytes(), bytes);
  EXPECT_THAT(beyond, SizeIs(2));
  EXPECT_EQ(info.getThumbnails().size(), recorded);
}

// A size that is negative (a 32768 x 32768 RGB thumbnail whose size wrapped in 32 bits) or that
// ends the thumbnail beyond 32 bits is refused: nothing changes. One that ends exactly at the
// 32-bit limit is entered.
TEST(BitmapFormatCmyk, ThumbnailSizeThatDoesNotFitIsRefusedAndNothingEntered) {
  struct Case {
    List list;
    std::int32_t size;
    const char* fatal;  // nullptr: entered
  };
  // With 256 bytes of pixel data the second thumbnail starts at 32040. A size of 2147451608 would
  // end it at 2147483648, one beyond the largest 32-bit value, and is refused; one byte less ends
  // exactly at 2147483647 and is entered.
  const Case cases[] = {
      {{}, -1073741824, "Incorrect thumbnail size [size=-1073741824, offset=4136]"},
      {{}, -1, "Incorrect thumbnail size [size=-1, offset=4136]"},
      {{kFirst},
       0x7FFFFFFF - kHeaderSize - 255,
       "Incorrect thumbnail size [size=2147451608, offset=32040]"},
      {{kFirst}, 0x7FFFFFFF - kHeaderSize - 256, nullptr},
  };
  const auto cmyk = Cmyk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto stream = MakeStream();
    BitmapInfo info = MakeInfo(8, 8, BitmapType::Cmyk);
    info.setSize(256);
    cmyk->prepareInfo(info);
    cmyk->writeData(stream, info, Pattern(256, 0).data());
    const Bytes bytes = stream->bytes();
    // A copy, because a successful addThumbnail appends to the list and the case's own list is
    // still needed for the expected length.
    List list = c.list;
    dus::Capture capture;
    cmyk->addThumbnail(stream, {32768, 32768, c.size}, info, list);
    if (c.fatal == nullptr) {
      EXPECT_THAT(capture.records(), IsEmpty());
      EXPECT_THAT(list, SizeIs(c.list.size() + 1));
      continue;
    }
    // Asserted, so that the next line does not index an empty list of records.
    ASSERT_THAT(capture.fatals(), ElementsAre(c.fatal));
    EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatCmyk::addThumbnail");
    EXPECT_EQ(stream->bytes(), bytes);
    EXPECT_THAT(list, SizeIs(c.list.size()));
    EXPECT_THAT(info.getThumbnails(), IsEmpty());
  }
}

// Bytes a new or short stream does not hold count as zero, whatever its read delivers.
TEST(BitmapFormatCmyk, BytesPastTheEndOfAStreamCountAsZero) {
  dus::Capture capture;
  const auto cmyk = Cmyk();
  {
    auto stream = std::make_shared<GarbageStream>();
    BitmapInfo info = MakeInfo(8, 8, BitmapType::Cmyk);
    List list;
    // Adding a thumbnail keeps what the block already holds, so it has to read the block first.
    // Here that read delivers nothing and leaves 0x25 everywhere; if those bytes were kept, they
    // would end up in the header fields and the unused entries.
    cmyk->addThumbnail(stream, ThumbnailInfo(4, 4, 64), info, list);
    Block expected{.magic = 0,
                   .width = 0,
                   .height = 0,
                   .depth = 0,
                   .dataOffset = 0,
                   .count = 1,
                   .entries = {{4136, 4, 4, 64}}};
    EXPECT_EQ(stream->bytes(), expected.bytes());
  }
  {
    auto stream = std::make_shared<GarbageStream>();
    BitmapInfo info = MakeInfo(100, 30, BitmapType::Cmyk);
    info.setSizeCompressed(12000);
    cmyk->writeHeader(stream, info);
    EXPECT_EQ(stream->bytes(), Block{.size = 12000}.bytes());
    // The header fields alone, without the count: the directory must read as empty.
    stream->bytes().resize(36);
    BitmapInfo read;
    // Starts with three entries so that an empty result shows the list was cleared and not just
    // left alone.
    List list(3);
    cmyk->readInfo(stream, read, list);
    EXPECT_THAT(list, IsEmpty());
    EXPECT_EQ(read.getSize(), 12000);
  }
  {
    // A header cut short before its size: completeInfo falls back to the stream's length.
    auto stream = std::make_shared<GarbageStream>(Slice(Block{.size = 500}.bytes(), 0, 20));
    BitmapInfo info;
    cmyk->completeInfo(stream, info);
    // The size field is at byte 20, right where the stream ends, so it counts as zero although the
    // magic is intact. The length less the header is then stored even though it is negative: 20 -
    // 31784 = -31764.
    EXPECT_EQ(info.getSize(), 20 - kHeaderSize);
    EXPECT_EQ(info.getSizeCompressed(), 20 - kHeaderSize);
  }
  EXPECT_THAT(capture.records(), IsEmpty());
}

struct CompleteCase {
  const char* name;
  Bytes stream;
  std::int32_t size;
};

class CmykCompleteInfo : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CmykCompleteInfo, TakesTheSizeFromTheHeaderOrTheLength) {
  const CompleteCase& c = GetParam();
  BitmapInfo info;
  // Two different starting values, neither of them expected by a case, so both fields must have
  // been overwritten.
  info.setSize(1);
  info.setSizeCompressed(2);
  Cmyk()->completeInfo(MakeStream(c.stream), info);
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), c.size);
}

// The header's size is taken only if the magic matches and the size is not zero. Otherwise the
// length less 31784 is used: a stream of 32484 bytes gives 700, and one with the magic's bytes
// reversed gives 90 although its header says 500.
const CompleteCase kCompletes[] = {
    {"SizeInTheHeader", Block{.size = 500}.bytes(), 500},
    {"HeaderSizeZero", Block{.size = 0}.bytes(kHeaderSize - kBlockSize + 700), 700},
    {"NoMagic", Block{.magic = 0x956AA659, .size = 500}.bytes(kHeaderSize - kBlockSize + 90), 90},
};

INSTANTIATE_TEST_SUITE_P(All, CmykCompleteInfo, ::testing::ValuesIn(kCompletes),
                         [](const auto& info) { return std::string(info.param.name); });

// readInfo: the stored count taken as min(count, 256), a negative one as none.
struct ReadInfoCase {
  const char* name;
  std::int64_t count;
  std::int32_t recordWidth;
  std::int32_t recordHeight;
  Texts fatals;
  std::size_t thumbnails;
};

class CmykReadInfo : public ::testing::TestWithParam<ReadInfoCase> {};

TEST_P(CmykReadInfo, FillsTheRecordAndTheList) {
  const ReadInfoCase& c = GetParam();
  Block block{.size = 12000, .count = c.count};
  // The directory is filled completely whatever the count says, so the number of entries read
  // depends on the count alone. Entry 255 has offset 52550, width 255 and height 256, which shows
  // where reading stopped. The offsets lie outside this short stream, and readInfo does not
  // object.
  for (std::int64_t i = 0; i < 256; ++i) block.entries.push_back({50000 + 10 * i, i, i + 1, 10});
  dus::Capture capture;
  BitmapInfo info = MakeInfo(c.recordWidth, c.recordHeight, BitmapType::Rgb);
  // An old thumbnail here and five old entries in the list below must be replaced, not added to.
  info.setThumbnails({ThumbnailInfo(1, 1, 1)});
  List list(5);
  Cmyk()->readInfo(MakeStream(block.bytes()), info, list);
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatals));
  EXPECT_EQ(info.getType(), BitmapType::Rgb);  // never set
  EXPECT_EQ(info.getPixelWidth(), 100);
  EXPECT_EQ(info.getPixelHeight(), 30);
  EXPECT_EQ(info.getSize(), 12000);
  EXPECT_EQ(info.getSizeCompressed(), 12000);
  ASSERT_THAT(list, SizeIs(c.thumbnails));
  ASSERT_THAT(info.getThumbnails(), SizeIs(c.thumbnails));
  if (c.thumbnails > 0) {
    const auto last = static_cast<std::int32_t>(c.thumbnails - 1);
    EXPECT_EQ(list.back().getOffset(), 50000 + 10 * last);
    EXPECT_EQ(list.back().getWidth(), last);
    EXPECT_EQ(list.back().getHeight(), last + 1);
    EXPECT_EQ(info.getThumbnails().back().getHeight(), last + 1);
  }
}

// Existing dimensions that differ from the header are reported but do not stop the call: the
// header's 100 x 30 replaces 8 x 16. Zero dimensions count as unknown and cause no report.
const ReadInfoCase kReadInfos[] = {
    {"NoThumbnails", 0, 0, 0, {}, 0},
    {"Three", 3, 100, 30, {}, 3},
    {"All256", 256, 0, 0, {}, 256},
    {"CountAbove256", 1000, 0, 0, {}, 256},
    {"LargestCount", 0x7FFFFFFF, 0, 0, {}, 256},
    {"NegativeCount", -5, 0, 0, {}, 0},
    {"DifferingDimensions",
     1,
     8,
     16,
     {"Bitmap width differs [existing=8, new=100]", "Bitmap height differs [existing=16, new=30]"},
     1},
};

INSTANTIATE_TEST_SUITE_P(All, CmykReadInfo, ::testing::ValuesIn(kReadInfos),
                         [](const auto& info) { return std::string(info.param.name); });

struct VerifyCase {
  const char* name;
  Bytes stream;
  std::int32_t recordWidth;
  std::int32_t recordHeight;
  const char* trace;  // nullptr: the stream verifies
};

class CmykVerify : public ::testing::TestWithParam<VerifyCase> {};

// A refusal gives false and exactly one trace record of level 2, never a fatal one: verify stops
// at the first check that fails, so a stream with several faults names the earliest.
TEST_P(CmykVerify, ChecksInOrder) {
  const VerifyCase& c = GetParam();
  dus::Capture capture;
  const bool ok = Cmyk()->verify(MakeStream(c.stream), MakeInfo(c.recordWidth, c.recordHeight));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  if (c.trace == nullptr) {
    EXPECT_TRUE(ok);
    EXPECT_THAT(capture.records(), IsEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_THAT(capture.traces(), ElementsAre(c.trace));
    ASSERT_THAT(capture.records(), SizeIs(1));
    EXPECT_EQ(capture.records()[0].level, 2);
    EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatCmyk::verify");
  }
}

// The big-endian Sun raster header of a bilevel bitmap, padded to a CMYK stream's length.
Bytes SunRaster() {
  // The same four magic bytes in the opposite order: read as little-endian they give 0x956AA659.
  // The size matches the other fields, 64 / 8 * 16 = 128, so the stream is plausible in its own
  // format.
  Bytes bytes = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 64, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 128};
  bytes.resize(kHeaderSize, 0);
  return bytes;
}

const DirectoryEntry kEntry0{4136, 10, 10, 400};

// The expected length depends on the count. With fewer than two thumbnails it is 31784 plus the
// size, since the first lies in the reserved room; from two on it is the end of the last entry,
// here 31784 + 9 = 31793. A count of 257 is refused here, whereas readInfo cuts it to 256. The -2
// in one expected text is 2 * 0x7FFFFFFF = 4294967294 shown in 32 bits.
const VerifyCase kVerifies[] = {
    {"Width100Height30", Block{.size = 12000}.stream(), 100, 30, nullptr},
    {"OneThumbnailEndsWithThePixels", Block{.count = 1, .entries = {kEntry0}}.stream(), 0, 0,
     nullptr},
    {"TwoThumbnailsEndWithTheLast",
     Block{.count = 2, .entries = {kEntry0, {kHeaderSize, 1, 1, 9}}}.bytes(kHeaderSize -
                                                                           kBlockSize + 9),
     0, 0, nullptr},
    {"NegativeCountEndsWithThePixels", Block{.count = -3}.stream(), 0, 0, nullptr},
    {"TooSmall", Bytes(kBlockSize - 1, 0), 0, 0, "Stream too small [size=4135]"},
    {"SunRasterByteOrder", SunRaster(), 0, 0, "Incorrect magic tag [tag=0x956aa659]"},
    {"NegativeWidth", Block{.width = -1}.stream(), 0, 0, "Incorrect width [width=-1]"},
    {"NegativeHeight", Block{.height = -30}.stream(), 0, 0, "Incorrect height [height=-30]"},
    {"InconsistentWidth", Block{}.stream(), 8, 30, "Inconsistent width [expected=8, actual=100]"},
    {"InconsistentHeight", Block{}.stream(), 100, 8, "Inconsistent height [expected=8, actual=30]"},
    {"NegativeSize", Block{.size = -1}.stream(), 0, 0, "Incorrect size in header [size=-1]"},
    {"Count257", Block{.count = 257}.stream(), 0, 0,
     "Incorrect number of thumbnails [NrOfThumbnails=257]"},
    {"ShorterThanThePixels", Block{.size = 100}.bytes(), 0, 0,
     "Incorrect stream size [size=4136, expected=31884]"},
    {"LongerThanTheLastThumbnail",
     Block{.count = 2, .entries = {kEntry0, {kHeaderSize, 1, 1, 9}}}.bytes(kHeaderSize -
                                                                           kBlockSize + 10),
     0, 0, "Incorrect stream size [size=31794, expected=31793]"},
    // The last thumbnail ends where the stream ends, but the pixel data would reach far beyond.
    {"PixelsBeyondTheLastThumbnail",
     Block{.size = 0x7FFFFFE0, .count = 2, .entries = {kEntry0, {kHeaderSize, 1, 1, 9}}}.bytes(
         kHeaderSize - kBlockSize + 9),
     0, 0, "Pixel data beyond the end of the stream [size=2147483616, stream size=31793]"},
    // Offset and size of the last entry summed in 64 bits: no overflow, never the length.
    {"HostileDirectoryEnd",
     Block{.count = 256,
           .entries = std::vector<DirectoryEntry>(256, {0x7FFFFFFF, 1, 1, 0x7FFFFFFF})}
         .bytes(),
     0, 0, "Incorrect stream size [size=4136, expected=-2]"},
    // A directory entry of negative size, the last or an earlier one, whatever the length.
    {"NegativeThumbnailSize",
     Block{.count = 1, .entries = {{4136, 32768, 32768, -1073741824}}}.stream(), 0, 0,
     "Incorrect thumbnail size [thumbnail=0, size=-1073741824]"},
    {"NegativeSizeOfAnEarlierThumbnail",
     Block{.count = 2, .entries = {{4136, 1, 1, -4}, {kHeaderSize, 1, 1, 9}}}.bytes(kHeaderSize -
                                                                                    kBlockSize + 9),
     0, 0, "Incorrect thumbnail size [thumbnail=0, size=-4]"},
    {"Depth24", Block{.depth = 24}.stream(), 0, 0,
     "Incorrect header [depth=24, ftype=0, ctype=0, csize=0]"},
    {"ColourMap", Block{.ftype = 1, .ctype = 2, .csize = 3}.stream(), 0, 0,
     "Incorrect header [depth=32, ftype=1, ctype=2, csize=3]"},
};

INSTANTIATE_TEST_SUITE_P(All, CmykVerify, ::testing::ValuesIn(kVerifies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapFormatCmyk, ReadDataFillsNoMoreThanTheBufferSize) {
  const Bytes pixels = Pattern(400, 9);
  // The block and the empty reserved room, 31784 bytes together, so that the pixel data can be
  // appended at its proper place.
  auto stream = MakeStream(Block{.size = 400}.bytes(kHeaderSize - kBlockSize));
  stream->seek(kHeaderSize);
  stream->write(pixels.data(), 400);
  BitmapInfo info = MakeInfo(10, 10, BitmapType::Cmyk);
  // The size and the compressed size disagree on purpose. readData is bound by getBufferSize, here
  // the smaller 10, while readCompressedData follows the compressed size and delivers all 400
  // bytes.
  info.setSize(10);
  info.setSizeCompressed(400);
  ASSERT_EQ(Cmyk()->getBufferSize(info), 10);
  Bytes buffer(11, 0xEE);
  Cmyk()->readData(stream, info, buffer.data());
  EXPECT_EQ(Slice(buffer, 0, 10), Slice(pixels, 0, 10));
  EXPECT_EQ(buffer[10], 0xEE);
  EXPECT_EQ(info.getSizeCompressed(), 400);  // the record is left as it was
  Bytes stored(401, 0xEE);
  Cmyk()->readCompressedData(stream, info, stored.data());
  EXPECT_EQ(Slice(stored, 0, 400), pixels);
  EXPECT_EQ(stored[400], 0xEE);
}

// The size is the caller's, 101 * 3 * 4 = 1212, and is copied to the compressed size unchanged. A
// width of 101, no multiple of 8, passes without a report.
TEST(BitmapFormatCmyk, PrepareInfoTestsNothingAndStoresTheSize) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(101, 3, BitmapType::Cmyk);
  info.setSize(1212);
  Cmyk()->prepareInfo(info);
  EXPECT_EQ(info.getSize(), 1212);
  EXPECT_EQ(info.getSizeCompressed(), 1212);
  EXPECT_THAT(capture.records(), IsEmpty());
}

}  // namespace
}  // namespace bmm_test
