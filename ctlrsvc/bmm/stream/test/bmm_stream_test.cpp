/*
 * Runs one script of writes, seeks and reads against the memory stream and the file stream, so
 * both must agree on gaps, short reads and refused seeks. Each test then checks the stored bytes
 * in its own way, through bytes() or by reopening the file. The file tests also cover failures: a
 * write to a read-only stream and paths that cannot be opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bmm/file_bitmap_stream.h"
#include "bmm/memory_bitmap_stream.h"

namespace kiv::ctlrsvc::bmm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The same script of operations on both streams.
void Exercise(IBitmapStream& s) {
  // The script needs an empty stream and leaves the bytes 1 2 3 0 0 1 2 behind, which the callers
  // check.
  EXPECT_EQ(s.getSize(), 0);
  const std::uint8_t abc[] = {1, 2, 3};
  EXPECT_EQ(s.write(abc, 3), 3);
  EXPECT_TRUE(s.seek(5));
  EXPECT_EQ(s.write(abc, 2), 2);  // the gap is filled with zeros
  EXPECT_EQ(s.getSize(), 7);
  EXPECT_FALSE(s.seek(-1));
  EXPECT_TRUE(s.seek(1));
  std::uint8_t out[8];
  std::fill(std::begin(out), std::end(out), 0xEE);
  // Seven bytes are stored and the position is 1, so six are left.
  EXPECT_EQ(s.read(out, 8), 6);  // short read: the rest of the buffer is left alone
  EXPECT_THAT(out, ElementsAre(2, 3, 0, 0, 1, 2, 0xEE, 0xEE));
  EXPECT_EQ(s.read(out, 4), 0);
  // A seek past the end succeeds; only the read shows that nothing is there.
  EXPECT_TRUE(s.seek(100));
  EXPECT_EQ(s.read(out, 4), 0);
}

TEST(MemoryBitmapStream, ReadsWritesAndGrows) {
  MemoryBitmapStream stream;
  Exercise(stream);
  EXPECT_THAT(stream.bytes(), ElementsAre(1, 2, 3, 0, 0, 1, 2));
  MemoryBitmapStream copy(stream.bytes());
  EXPECT_EQ(copy.getSize(), 7);
}

class FileBitmapStreamTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time from sharing a file.
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("bmm_stream_test_" + std::to_string(getpid()) + ".bin"))
                          .string();
  void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(FileBitmapStreamTest, ReadsWritesAndReopens) {
  {
    auto stream = FileBitmapStream::Open(path_, FileBitmapStream::Mode::kWrite);
    ASSERT_NE(stream, nullptr);
    // The scope closes the writing stream before the file is opened again.
    Exercise(*stream);
    EXPECT_TRUE(stream->good());
  }
  auto stream = FileBitmapStream::Open(path_, FileBitmapStream::Mode::kRead);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->getSize(), 7);
  std::uint8_t out[7];
  EXPECT_EQ(stream->read(out, 7), 7);
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 0, 0, 1, 2));
  // Opening succeeded, so the missing write permission shows only now, in the result and in
  // good().
  EXPECT_EQ(stream->write(out, 1), 0);  // read-only
  EXPECT_FALSE(stream->good());
  EXPECT_THAT(stream->lastError(), HasSubstr(path_));
}

TEST_F(FileBitmapStreamTest, UnopenablePathsAreReportedWithTheirReason) {
  std::string error;
  EXPECT_EQ(FileBitmapStream::Open("/nonexistent/dir/x.bmm", FileBitmapStream::Mode::kRead, &error),
            nullptr);
  EXPECT_EQ(error, "cannot open '/nonexistent/dir/x.bmm': No such file or directory");
  // The system lets a directory be opened for reading, so this reaches the file type check in
  // Open.
  EXPECT_EQ(FileBitmapStream::Open("/", FileBitmapStream::Mode::kRead, &error), nullptr);
  EXPECT_EQ(error, "cannot open '/': Is a directory");
}

}  // namespace
}  // namespace kiv::ctlrsvc::bmm
