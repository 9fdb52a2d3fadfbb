/*
 * Checks the diagnostics library in two ways: in this process, through Capture or the level
 * override, and in a child process whose standard error is read through a pipe. The hook and the
 * override belong to the whole process, so a test that sets them must put them back, which Capture
 * does in its destructor.
 */
#include "dus/dus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dus/capture.h"

namespace {

using ::testing::SizeIs;

TEST(Dus, CaptureRecordsFatalReportsAndTracesInFull) {
  dus::Capture capture(3);
  dus_sds_log("a/file.cpp", 12, "kiv::f", "BMM", dus_sds_fatal(1, 11504, "%s [x=%d]", "text", 5));
  // This query also sets the level stored in the next trace of this thread, which the check for
  // level 3 below relies on.
  ASSERT_NE(trace_enabled(3), 0);
  dus_trc_log("b.cpp", 34, "kiv::g", "BMM", dus_trc_msg("trace %ld", -1L));
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].kind, dus::Kind::kFatal);
  EXPECT_EQ(records[0].first, 1);
  EXPECT_EQ(records[0].code, 11504);
  EXPECT_EQ(records[0].file, "a/file.cpp");
  EXPECT_EQ(records[0].line, 12);
  EXPECT_EQ(records[0].function, "kiv::f");
  EXPECT_EQ(records[0].tag, "BMM");
  EXPECT_EQ(records[0].text, "text [x=5]");
  EXPECT_EQ(records[1].kind, dus::Kind::kTrace);
  EXPECT_EQ(records[1].level, 3);
  EXPECT_EQ(records[1].text, "trace -1");
}

TEST(Dus, TraceLevelsUpToTheSetLevelAreOn) {
  dus::SetTraceLevel(2);
  EXPECT_NE(trace_enabled(1), 0);
  EXPECT_NE(trace_enabled(2), 0);
  EXPECT_EQ(trace_enabled(3), 0);
  dus::SetTraceLevel(0);
  EXPECT_EQ(trace_enabled(2), 0);
  // Without this the override of 0 would outlive the test and hide the environment's setting from
  // later ones.
  dus::SetTraceLevel(-1);
}

TEST(Dus, ManyThreadsReportAtOnce) {
  dus::Capture capture(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        dus_sds_log("f.cpp", i, "kiv::f", "BMM", dus_sds_fatal(1, 11504, "%d/%d", t, i));
        if (trace_enabled(2)) dus_trc_log("f.cpp", i, "kiv::f", "BMM", dus_trc_msg("%d", i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads each log 200 reports and 200 traces, 3200 records in all; a lost one shows in the
  // count. Joining first ensures that no thread is still adding records.
  EXPECT_THAT(capture.records(), SizeIs(8 * 200 * 2));
}

// Without a hook the records go to standard error, one line each; tracing follows
// DUS_TRACE_LEVEL (off when unset). Checked in a child process with its own environment.
TEST(Dus, DefaultOutputIsOneLinePerRecordOnStandardError) {
  const char* dir = std::getenv("BMM_TEST_BINARY_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string probe =
      BMM_TEST_EMULATOR + std::string(dir) + "/platform/dus/test/dus_output_probe";
  auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // If popen fails, the result stays empty and the comparison with the expected text fails.
    if (pipe != nullptr) pclose(pipe);
    return out;
  };
  // The order of the redirections matters: standard error goes to the pipe first, then standard
  // output alone is discarded.
  EXPECT_EQ(run("env -u DUS_TRACE_LEVEL " + probe + " 2>&1 >/dev/null"),
            "BMM FATAL 11504 bmm_format_bw.cpp:42 kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo: "
            "Incorrect width [width=12]\n");
  // Level 2 lets the probe's second message through but not its level 3 one, so exactly two lines
  // are expected.
  EXPECT_EQ(run("env DUS_TRACE_LEVEL=2 " + probe + " 2>&1 >/dev/null"),
            "BMM FATAL 11504 bmm_format_bw.cpp:42 kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo: "
            "Incorrect width [width=12]\n"
            "BMM TRACE2 bmm_format_bw.cpp:97 kiv::ctlrsvc::bmm::BitmapFormatBw::verify: "
            "Stream too small [size=3]\n");
}

}  // namespace
