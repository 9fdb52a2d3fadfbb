// Threads racing the library's one-time set-up and sharing its format objects. Run under
// ThreadSanitizer (preset tsan) these show every data race; elsewhere they check the results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "hostile_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::FallbackText;
using kiv::ctlrsvc::bmm::GetCrc;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::MakeMessage;

constexpr int kThreads = 16;
constexpr const char* kChildVariable = "BMM_CONCURRENCY_FIRST_USE";

// Runs `body` on kThreads threads that start together.
template <class Body>
void RunTogether(Body body) {
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  for (auto& thread : threads) thread.join();
}

// The first uses race only in a process where nothing has used them yet: this test runs in a
// child process of its own (FirstUsesRaceSafely below starts it) and skips itself otherwise.
TEST(ConcurrencyChild, FirstUses) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs in a child process";
  const std::string digits = "123456789";
  const std::string tooLong(kiv::ctlrsvc::bmm::kMessageBufferSize, 'x');
  std::vector<std::shared_ptr<IBitmapFormat>> formats(kThreads * 8);
  std::vector<int> switches(kThreads);
  std::vector<std::uint32_t> crcs(kThreads);
  std::vector<std::string> fallbacks(kThreads);
  RunTogether([&](int t) {
    // Each thread takes the first uses in another order.
    for (int i = 0; i < 4; ++i) {
      switch ((t + i) % 4) {
        case 0:
          for (int type = 0; type < 8; ++type)
            formats[t * 8 + type] = IBitmapFormat::GetFormat(static_cast<BitmapType>(type));
          break;
        case 1:
          switches[t] = IsCrcEnabled();
          break;
        case 2:
          crcs[t] = GetCrc(digits.data(), 9);
          break;
        default:
          fallbacks[t] = MakeMessage(tooLong);
          break;
      }
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    for (int type = 0; type < 8; ++type) EXPECT_EQ(formats[t * 8 + type], formats[type]);
    EXPECT_EQ(switches[t], switches[0]);
    EXPECT_EQ(crcs[t], 0x0376E6E7u);
    EXPECT_EQ(fallbacks[t], FallbackText());
  }
}

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(Concurrency, FirstUsesRaceSafely) {
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "already the child";
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  // The child inherits the sanitizer options: under ThreadSanitizer a race ends it with an
  // error status.
  for (const char* crc : {"BMM_CRC_ENABLED=1", "BMM_CRC_ENABLED=0"}) {
    SCOPED_TRACE(crc);
    const std::string command = std::string(kChildVariable) + "=1 " + crc + " " +
                                BMM_TEST_EMULATOR + "'" + self +
                                "' --gtest_filter=ConcurrencyChild.FirstUses >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Many threads write and read distinct streams through the shared format objects at once; each
// stream must be exactly what a single thread writes, and read back exactly.
TEST(Concurrency, SharedFormatsServeDistinctStreams) {
  // What one thread writes for each type and seed: the reference every thread must match.
  std::vector<BitmapType> types;
  std::vector<std::vector<WrittenBitmap>> expected;
  for (BitmapType type : kAllTypes) {
    if (!IBitmapFormat::GetFormat(type)) continue;
    types.push_back(type);
    expected.emplace_back();
    for (int seed = 0; seed < kThreads; ++seed)
      expected.back().push_back(WriteBitmap(type, 128, 64, static_cast<std::uint32_t>(seed)));
  }

  std::atomic<int> mismatches{0};
  RunTogether([&](int t) {
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < types.size(); ++i) {
        const BitmapType type = types[i];
        const auto format = IBitmapFormat::GetFormat(type);
        const WrittenBitmap mine = WriteBitmap(type, 128, 64, static_cast<std::uint32_t>(t));
        if (mine.stream != expected[i][t].stream) ++mismatches;
        auto stream = MakeStream(mine.stream);
        if (!format->verify(stream, MakeInfo(0, 0, type))) ++mismatches;
        BitmapInfo info = MakeInfo(0, 0, type);
        IBitmapFormat::ThumbnailFileList list;
        format->readInfo(stream, info, list);
        Bytes back(static_cast<std::size_t>(format->getBufferSize(info)));
        format->readData(stream, info, back.data());
        back.resize(mine.pixels.size());
        if (back != expected[i][t].pixels) ++mismatches;
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace bmm_test
