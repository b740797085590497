/*
 * Checks level routing and file following against real files in a temporary directory. Polls are
 * driven by moving a test clock forward one period at a time. Results are read from `observed`,
 * which the observer fills, and from the application log, where routedSince() picks the entries
 * added after a count taken earlier.
 */
#include "shell/log/core_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/files/files.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Needs at least one entry in the log, so route a line first.
AppLogEntry lastEntry() { return appLogLinesSnapshot().back(); }

struct RouteCase {
  const char* line;
  EngineLogLevel fallback;
  const char* level;
};

TEST(RouteCoreOutput, LevelsFromMarkers) {
  for (const auto& c : {RouteCase{"2025/01/01 [Warning] dns slow", EngineLogLevel::info, "warning"},
                        RouteCase{"Failed to start: bad config", EngineLogLevel::info, "error"},
                        RouteCase{"x Failed to start: later", EngineLogLevel::info, "info"},
                        RouteCase{"[Error] listen failed", EngineLogLevel::warning, "error"},
                        RouteCase{"[Debug] detail", EngineLogLevel::info, "debug"},
                        RouteCase{"plain stderr line", EngineLogLevel::warning, "warning"},
                        RouteCase{"[Info] stderr but info", EngineLogLevel::warning, "info"},
                        RouteCase{"[error] lowercase is no marker", EngineLogLevel::info, "info"}}) {
    routeCoreOutputLine(c.line, std::nullopt, c.fallback);
    EXPECT_EQ(lastEntry().level, c.level) << c.line;
    EXPECT_EQ(lastEntry().message, c.line);
  }
  // The level comes from the first argument and the stored message from the second.
  routeCoreOutputLine("[Warning] raw", "[xray] [Warning] raw");
  EXPECT_EQ(lastEntry().message, "[xray] [Warning] raw");
  EXPECT_EQ(toString(EngineLogLevel::warning), "EngineLogLevel.warning");
}

class TailerTest : public testing::Test {
 protected:
  async::TestClock clock;
  files::TempDir dir{"qv-tailer-test-"};
  // The folder name gives tailers of `file` their size cap.
  fs::path logs = files::ensureDirectory(dir.path() / "logs");
  fs::path file = logs / "config.log";
  std::vector<std::string> observed;

  std::unique_ptr<CoreLogTailer> make(const fs::path& p) {
    // Records the line before throwing, so a "boom" line is still seen in `observed`. The lambda
    // holds the fixture's address, so a tailer must not outlive it.
    return std::make_unique<CoreLogTailer>(p, [this](const std::string& l) {
      observed.push_back(l);
      if (l.find("boom") != std::string::npos) throw std::runtime_error("observer failed");
    });
  }
  // The stream closes on return, which flushes the data before the next poll looks at the file.
  void append(std::string_view data) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << data;
  }
  void pollTick() { clock.advance(kCoreLogPollPeriod); }
  std::vector<std::string> routedSince(std::uint64_t before) {
    const auto all = appLogLinesSnapshot();
    const auto n = appLogAppendedCount() - before;
    std::vector<std::string> out;
    // Takes the last n entries, limited to what the snapshot holds. With 500 held, `before` 1000
    // and a count now of 1003, it starts at index 497.
    for (auto i = all.size() - std::min<std::size_t>(n, all.size()); i < all.size(); ++i)
      out.push_back(all[i].level + " " + all[i].message);
    return out;
  }
};

TEST_F(TailerTest, FollowsGrowthRoutesLevelsAndJoinsSplitLines) {
  append("old content is not read\n");
  auto t = make(file);
  EXPECT_EQ(t->capBytes(), kCoreLogCap);
  t->startTailing();
  const auto before = appLogAppendedCount();
  // The noise line reaches the observer but not the log, the blank line reaches neither, and
  // "[Info] par" waits for the next append.
  append("[Warning] w1\n\x1b[31m[Error] red\x1b[0m\r\ntaking detour [api] noise\n  \nboom line\n[Info] par");
  pollTick();
  append("tial\n[Debug] tail without end");
  pollTick();
  // Without a drain, stop() still flushes the last line, which has no line break.
  auto stopping = t->stop();
  async::runUntil(stopping);
  EXPECT_EQ(observed, (std::vector<std::string>{"[Warning] w1", "[Error] red", "taking detour [api] noise", "boom line",
                                                "[Info] partial", "[Debug] tail without end"}));
  EXPECT_EQ(routedSince(before),
            (std::vector<std::string>{"warning [xray] [Warning] w1", "error [xray] [Error] red", "info [xray] boom line",
                                      "info [xray] [Info] partial", "debug [xray] [Debug] tail without end"}));
  EXPECT_FALSE(t->isActive());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TailerTest, ReadsAgainFromTheStartAfterTruncation) {
  append("a long first line of the core\n");
  auto t = make(file);
  t->startTailing();
  fs::resize_file(file, 0);
  // Truncation is noticed by length alone: these 6 bytes are fewer than the 30 already passed.
  append("fresh\n");
  pollTick();
  EXPECT_EQ(observed, (std::vector<std::string>{"fresh"}));
  async::runUntil(t->stop());
}

TEST_F(TailerTest, BackgroundBacklogIsSkippedToItsLastMegabyte) {
  append("");
  auto t = make(file);
  t->startTailing();
  t->pauseTailing();
  EXPECT_TRUE(t->isPaused());
  const std::string line(999, 'x');  // 1000 bytes a line
  std::string backlog;
  // Makes 3145 lines, and the next append adds 16 bytes, 3145016 in all. The last 1 MiB starts at
  // 2096440 and the next newline is at 2096999, so 2097000 bytes are skipped and 1048 full lines
  // plus the two short ones remain.
  for (int i = 0; i < 3 * 1024 * 1024 / 1000; ++i) backlog += line + "\n";
  append(backlog);
  append("0123456789\nlast\n");
  pollTick();
  EXPECT_TRUE(observed.empty());  // paused: no polls
  const auto before = appLogAppendedCount();
  t->resumeTailing();
  // The poll yields after every 32 lines, so the end of the backlog arrives later than the call.
  async::waitFor([&] { return !observed.empty() && observed.back() == "last"; });
  const auto size = fs::file_size(file);
  const auto chunkStart = size - kCoreLogPollChunk;
  const auto nl = files::readFile(file).find('\n', chunkStart);
  EXPECT_EQ(routedSince(before).front(),
            "info [xray] skipped " + std::to_string(nl + 1) + " bytes of background log");
  for (std::size_t i = 0; i + 2 < observed.size(); ++i) ASSERT_TRUE(observed[i] == line) << i;
  EXPECT_EQ(observed.size(), (size - nl - 1 - 16) / 1000 + 2);
  async::runUntil(t->stop());
}

TEST_F(TailerTest, EmptiesAPastCapFileAndGivesUpOnAWriterThatDoesNotAppend) {
  auto t = make(file);
  t->startTailing();
  // Each line is 32769 characters and a newline; 1024 of them make 33556480 bytes, 2048 over the
  // cap.
  const std::string big((kCoreLogCap / 1024) + 1, 'y');
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 1024; ++i) out << big << "\n";
  }
  const auto before = appLogAppendedCount();
  pollTick();
  EXPECT_EQ(fs::file_size(file), 0u);
  const auto routed = routedSince(before);
  EXPECT_NE(std::find(routed.begin(), routed.end(),
                      "info [xray] core log file passed 32 MiB — emptied in place (every line of it is already in this "
                      "log)"),
            routed.end());
  // A writer at its own position makes the file long again at once.
  {
    // Opening for both reading and writing does not truncate, and the seek past the end makes the
    // file 15 bytes longer than the cap. The next poll comes 1500 ms after the emptying, inside
    // the 3000 ms limit.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kCoreLogCap) + 10);
    out << "late\n";
  }
  pollTick();
  EXPECT_GT(fs::file_size(file), kCoreLogCap);
  const auto notes = routedSince(before);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "warning [xray] core log file was past its cap again right after being emptied — its writer does "
                      "not append; leaving the file alone from here"),
            notes.end());
  async::runUntil(t->stop());
}

TEST_F(TailerTest, OutputLogOutsideLogsIsNeverCapped) {
  // The file sits directly in the temporary directory, not in "logs".
  auto t = make(dir.path() / "config.stdout.log");
  EXPECT_EQ(t->capBytes(), 0u);
}

TEST_F(TailerTest, DrainReadsWhatTheCoreWroteLast) {
  auto t = make(file);
  t->startTailing();
  append("final words\n");
  // The clock has not moved, so only the drain's own poll can have read this line.
  async::runUntil(t->stop(true));
  EXPECT_EQ(observed, (std::vector<std::string>{"final words"}));
  append("after the stop\n");
  // The timer was cancelled by the stop, so moving the clock reads nothing more.
  pollTick();
  EXPECT_EQ(observed.size(), 1u);
}

}  // namespace
}  // namespace qv
