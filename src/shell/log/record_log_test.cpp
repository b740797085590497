/*
 * Tests the text of record lines and the life of the file mirror. The table test feeds fixed
 * records to recordLogLine and compares whole lines. The other two drive a RecordLog against a
 * real file in a temporary folder, from attaching through logging and flushing to clearing or
 * passing the size cap, and wait for the asynchronous writes before they read the file.
 */
#include "shell/log/record_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In UTC this is 14:05:09 on 2025-03-07; the added 42 ms must show as .042, which also checks the
// zero padding.
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1741356309)) + 42ms;

struct LineCase {
  const char* name;
  LogRecord record;
  std::string expected;
};

class RecordLineTable : public testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    // The expected texts hold UTC times, so the zone is fixed here; tzset makes the C library read
    // the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_P(RecordLineTable, Line) { EXPECT_EQ(recordLogLine(GetParam().record), GetParam().expected); }

const std::string kLongFrame(200, 'f');

INSTANTIATE_TEST_SUITE_P(
    Records, RecordLineTable,
    testing::Values(
        LineCase{"messageOnly", {kTime, "started", AppLogLevel::info, {}, {}}, "2025-03-07T14:05:09.042 [info] started"},
        LineCase{"noLevelNoError", {kTime, "hi", {}, {}, {}}, "2025-03-07T14:05:09.042 [info] hi"},
        LineCase{"errorWithoutMessageOrLevel", {kTime, {}, {}, "StateError: bad", {}},
                 "2025-03-07T14:05:09.042 [error] StateError: bad"},
        LineCase{"messageAndError", {kTime, "load failed", AppLogLevel::warning, "E", {}},
                 "2025-03-07T14:05:09.042 [warning] load failed | error: E"},
        LineCase{"firstNonBlankFrame", {kTime, {}, AppLogLevel::critical, "E", "\n   \n  #0 main (a.cpp:3)  \n#1 x"},
                 "2025-03-07T14:05:09.042 [critical] E | at: #0 main (a.cpp:3)"},
        LineCase{"longFrameCut", {kTime, {}, {}, "E", kLongFrame},
                 "2025-03-07T14:05:09.042 [error] E | at: " + std::string(160, 'f') + "…"},
        LineCase{"blankTrace", {kTime, {}, {}, "E", "  \n "}, "2025-03-07T14:05:09.042 [error] E | at: <no frames>"},
        LineCase{"multiLineMessageKept", {kTime, "a\nb", AppLogLevel::verbose, {}, {}},
                 "2025-03-07T14:05:09.042 [verbose] a\nb"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(RecordLog, KeepsNewest1000RedactedAndMirrorsToItsFile) {
  async::TestClock clock;
  files::TempDir dir("qv-records-test-");
  RecordLog log;
  const auto path = dir.path() / "app.log";
  files::writeFileAtomically(path, "previous run\n");
  async::runUntil(log.attachMirror(path));
  for (int i = 0; i < 1005; ++i) log.log(AppLogLevel::info, "r" + std::to_string(i));
  log.handleError("Crash: token=abc", "#0 f()", "uncaught");
  const auto history = log.history();
  ASSERT_EQ(history.size(), 1000u);
  // 1005 lines and one error make 1006 records, so the six oldest, r0 to r5, have left the
  // history. The file still has them, as the search for r0 below shows.
  EXPECT_EQ(history.front().message, "r6");
  EXPECT_EQ(history.back().error, "Crash: token=[REDACTED]");
  // Records written in the last moments before quitting reach the file through the exit flush.
  async::runUntil(log.flushForExit(10s));
  const auto text = files::readFile(path);
  EXPECT_FALSE(text.starts_with("previous run"));
  EXPECT_NE(text.find("] r0\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("[error] uncaught | error: Crash: token=[REDACTED] | at: #0 f()\n")) << text;
  async::runUntil(log.clear());
  EXPECT_TRUE(log.history().empty());
  // clear opens the same path again with append off, which truncates it.
  EXPECT_EQ(fs::file_size(path), 0u);
  async::runUntil(log.detachMirror());
}

TEST(RecordLog, MirrorStopsAtItsCap) {
  async::TestClock clock;
  files::TempDir dir("qv-records-cap-");
  RecordLog log;
  const auto path = dir.path() / "app.log";
  async::runUntil(log.attachMirror(path));
  const std::string big(64 * 1024, 'z');
  // A line is 65536 letters, 31 characters of time and level and a line feed, so 65568 bytes. 63
  // lines stay below the cap of 4194304 and the 64th passes it, so the loop ends before 70.
  for (int i = 0; i < 70 && log.mirrorActive(); ++i) log.log(AppLogLevel::info, big);
  EXPECT_FALSE(log.mirrorActive());
  // Past the cap the sink is closed in the background, so the last write has to be waited for.
  async::waitFor([&] { return fs::file_size(path) > kRecordMirrorCap; });
  const auto size = fs::file_size(path);
  log.log(AppLogLevel::info, "after the cap");
  async::runUntil(log.flushForExit(10s));
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_LT(size, kRecordMirrorCap + big.size() + 100);
}

}  // namespace
}  // namespace qv
