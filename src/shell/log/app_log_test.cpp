/*
 * Checks the log store from its ring to its mirror file: the line limit, redaction, the broadcast,
 * rotation, recovery from a dead sink and the bounded flush at exit. The fixture drives the store
 * with a virtual clock and a temporary directory, so time stamps and timers are exact while the
 * file writes are real. For failures it swaps the sink opener for one that wraps the real sink;
 * this must happen before the mirror is attached.
 */
#include "shell/log/app_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log_store.h"
#include "shell/log/record_log.h"
#include "support/utc_zone.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local time is the one every line shows; pinned so the expected texts are fixed.
using test::UtcZone;

// Returns only lines that end in a newline: "a\nb" gives just "a", so a half-written last line
// shows up as missing.
std::vector<std::string> fileLines(const fs::path& path) {
  std::vector<std::string> out;
  const auto text = files::readFileIfExists(path).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// A real file sink whose writes can be made to fail, or whose flushes can be made to hang.
struct ControlledSink : LogSink {
  std::shared_ptr<LogSink> real;
  // Points at the fixture's flag, so a test can break and repair the writes of a sink that is
  // already open.
  bool* failWrites;
  std::vector<async::Completer<void>>* hung;
  void writeLine(std::string_view t) override {
    if (*failWrites) throw std::runtime_error("disk gone");
    real->writeLine(t);
  }
  async::Future<void> flush() override {
    // Each hanging flush leaves a completer in the list, and its future stays open until the test
    // completes it. A null list means real flushes.
    if (hung) {
      hung->emplace_back();
      return hung->back().future();
    }
    return real->flush();
  }
  async::Future<void> close() override { return real->close(); }
  void setOnFailure(std::function<void(std::exception_ptr)> f) override { real->setOnFailure(std::move(f)); }
};

class AppLogTest : public testing::Test {
 protected:
  UtcZone zone;
  async::TestClock clock;
  files::TempDir dir{"qv-applog-test-"};
  AppLogStore store;
  bool failWrites = false;
  std::vector<async::Completer<void>> hung;
  bool hangFlushes = false;

  fs::path mirror() const { return dir.path() / "app-core.log"; }
  void useControlledSink() {
    store.setSinkOpener([this](const fs::path& p, bool append) {
      auto s = std::make_shared<ControlledSink>();
      s->real = openFileLogSink(p, append);
      s->failWrites = &failWrites;
      // Read when the sink is opened, so hangFlushes has to be set before attachMirror.
      s->hung = hangFlushes ? &hung : nullptr;
      return s;
    });
  }
  // One flush period of virtual time, then the worker's write lands on the main loop.
  void tick() {
    clock.advance(kLogFlushPeriod);
    // The flush does not end with the clock's step, so the loop has to run until the store is idle
    // again.
    async::waitFor([this] { return !store.isFlushing(); });
  }
  void flushNow() {
    // flushForExit returns quietly when there is no sink, so without this check a dead mirror
    // would pass for a flushed one.
    auto sink = store.hasSink();
    ASSERT_TRUE(sink);
    auto f = store.flushForExit();
    async::runUntil(f);
  }
  // Closes the mirror while the members are still there: the sink points at failWrites and hung,
  // which are destroyed before the store.
  ~AppLogTest() override { async::runUntil(store.detachMirror()); }
};

TEST_F(AppLogTest, BurstKeepsNewest5000AndCountsAll) {
  for (int i = 0; i < 6000; ++i) store.append("info", "line " + std::to_string(i));
  const auto lines = store.snapshot();
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front().message, "line 1000");
  EXPECT_EQ(lines.back().message, "line 5999");
  EXPECT_EQ(store.appendedCount(), 6000u);
}

TEST_F(AppLogTest, StoredLinesAreRedactedAndOneLine) {
  // The literal is split after \x1b because the "e" that follows would otherwise be read as part
  // of the hex escape.
  store.append("info", "[vpn] a\tb\nc\rd\x1b" "e\x7f token=abc mail x@y.org");
  EXPECT_EQ(store.snapshot().back().message, "[vpn] a\\tb\\nc\\rd\\x1be\\x7f token=[REDACTED] mail [REDACTED-EMAIL]");
}

TEST_F(AppLogTest, ListenerSeesOnlyLaterEntriesAndTheClearMarker) {
  store.append("info", "before");
  std::vector<AppLogEntry> seen;
  auto sub = store.entries().listen([&](const AppLogEntry& e) { seen.push_back(e); });
  store.append("warning", "after");
  async::runUntil(store.clear());
  async::runPending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "after");
  EXPECT_EQ(seen[1], (AppLogEntry{"", "", std::chrono::system_clock::time_point{}}));
  EXPECT_TRUE(store.snapshot().empty());
  // Both appended lines still count after the clear; the marker was only broadcast and adds
  // nothing.
  EXPECT_EQ(store.appendedCount(), 2u);
}

TEST(AppLogWrite, TagsAndLevels) {
  struct Row {
    AppLogLevel level;
    const char* stored;  // nullptr: dropped
  };
  for (const auto& row : {Row{AppLogLevel::error, "error"}, Row{AppLogLevel::critical, "error"},
                          Row{AppLogLevel::warning, "warning"}, Row{AppLogLevel::info, "info"},
                          Row{AppLogLevel::debug, nullptr}, Row{AppLogLevel::verbose, nullptr}}) {
    // These functions use the one store of the process, which other tests may have written to, so
    // the count is compared with its value before the call.
    const auto before = appLogAppendedCount();
    appLogWrite("vpn", "state changed", row.level);
    if (!row.stored) {
      EXPECT_EQ(appLogAppendedCount(), before);
      continue;
    }
    const auto last = appLogLinesSnapshot().back();
    EXPECT_EQ(last.level, row.stored);
    EXPECT_EQ(last.message, "[vpn] state changed");
  }
  appLogAppend("debug", "[xray] core detail");
  EXPECT_EQ(appLogLinesSnapshot().back().level, "debug");
  appLogAppendWarning("no prefix");
  // The expected entry borrows the stored time, so in effect only level and message are compared.
  EXPECT_EQ(appLogLinesSnapshot().back(), (AppLogEntry{"warning", "no prefix", appLogLinesSnapshot().back().time}));
}

TEST(LogTime, MillisecondsAndOptionalMicroseconds) {
  UtcZone zone;
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1741356309));  // 2025-03-07 14:05:09
  EXPECT_EQ(logTimeText(base + 42ms), "2025-03-07T14:05:09.042");
  EXPECT_EQ(logTimeText(base + 42517us), "2025-03-07T14:05:09.042517");
  EXPECT_EQ(appLogEntryText(AppLogEntry{"warning", "[vpn] x", base + 42517us}),
            "2025-03-07T14:05:09.042517 [warning] [vpn] x");
}

TEST_F(AppLogTest, EarlyLinesReachTheFileWhenAttached) {
  store.append("info", "[startup] first");
  fs::path path = mirror();
  async::runUntil(store.attachMirror(path));
  store.append("warning", "[vpn] second");
  flushNow();
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The test clock stands still here, so the line made before the attach and the one made after it
  // carry the same time.
  EXPECT_EQ(lines[0], "2026-01-01T00:00:00.000 [info] [startup] first");
  EXPECT_EQ(lines[1], "2026-01-01T00:00:00.000 [warning] [vpn] second");
}

TEST_F(AppLogTest, RotatesPastItsCap) {
  fs::path path = mirror();
  files::writeFileAtomically(path.string() + ".1", "old copy\n");
  async::runUntil(store.attachMirror(path));
  EXPECT_FALSE(fs::exists(path.string() + ".1"));
  const std::string chunk(4096, 'x');
  // 8 MiB is 2048 chunks of 4096 bytes; the loop's <= adds one more, so the messages alone exceed
  // the cap.
  for (std::uint64_t written = 0; written <= kAppLogMirrorCap; written += chunk.size()) store.append("info", chunk);
  tick();  // rotates
  store.append("info", "[vpn] after rotation");
  flushNow();
  EXPECT_GT(fs::file_size(path.string() + ".1"), kAppLogMirrorCap);
  const auto lines = fileLines(path);
  // The big lines were all mirrored before the rotation, so none is replayed into the new file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[info] [vpn] after rotation"));
}

TEST_F(AppLogTest, DeadSinkIsSurvivedAndRevivedWithItsNote) {
  useControlledSink();
  fs::path path = mirror();
  async::runUntil(store.attachMirror(path));
  store.append("info", "[vpn] one");
  failWrites = true;
  // Gives the second line a later time stamp than the first.
  clock.advance(1ms);
  store.append("info", "[vpn] two");  // the sink dies here
  EXPECT_FALSE(store.hasSink());
  const auto warning = store.snapshot().back();
  EXPECT_EQ(warning.level, "warning");
  EXPECT_EQ(warning.message,
            "[core-log] the on-disk mirror failed (Error) — this run is kept in memory only (the last 5000 lines) "
            "until it can be reopened");
  failWrites = false;
  // One period is enough, since the failure cleared the revive time and the 30 s interval does not
  // apply yet.
  tick();  // revives in append mode
  ASSERT_TRUE(store.hasSink());
  store.append("info", "[vpn] three");
  flushNow();
  const auto lines = fileLines(path);
  // No flush had succeeded before the sink died, so the revive replays the whole ring: "one",
  // "two" and the warning. The note and "three" make five.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].ends_with("[vpn] one"));
  EXPECT_TRUE(lines[1].ends_with("[vpn] two"));
  EXPECT_TRUE(lines[2].ends_with("[core-log] the on-disk mirror failed (Error) — this run is kept in memory only "
                                 "(the last 5000 lines) until it can be reopened"));
  EXPECT_TRUE(lines[3].ends_with(
      "[warning] [core-log] the on-disk mirror's sink died mid-session; reopened it and replayed 3 line(s) from the "
      "in-memory ring"));
  EXPECT_TRUE(lines[4].ends_with("[vpn] three"));
}

TEST_F(AppLogTest, ReviveNotesAnOutageThatOutlivedTheRing) {
  useControlledSink();
  async::runUntil(store.attachMirror(mirror()));
  store.append("info", "kept");
  // Puts "kept" on disk for certain, which gives the revive a time to compare the ring with.
  flushNow();
  failWrites = true;
  // With "kept" and the failure warning this makes 5003 entries, so the ring drops "kept", "lost
  // 0" and the warning. The 5000 left are all newer than the flushed line, which is what brings
  // out the note's last part.
  for (int i = 0; i < 5001; ++i) {
    clock.advance(1us);
    store.append("info", "lost " + std::to_string(i));
  }
  failWrites = false;
  tick();
  flushNow();
  const auto lines = fileLines(mirror());
  EXPECT_TRUE(lines.back().ends_with("replayed 5000 line(s) from the in-memory ring — the outage may have outlived "
                                     "the ring, earlier lines are lost"));
}

TEST_F(AppLogTest, ExitFlushReturnsWithinBudgetAgainstAHungFlush) {
  hangFlushes = true;
  useControlledSink();
  async::runUntil(store.attachMirror(mirror()));
  store.append("info", "x");
  auto exit = store.flushForExit();
  // One millisecond short of the budget the exit must still be waiting; the next step uses it up.
  clock.advance(kExitFlushBudget - 1ms);
  EXPECT_FALSE(exit.isReady());
  clock.advance(1ms);
  EXPECT_TRUE(exit.isReady());
  // A second exit flush while the first is still hung waits at most its own budget too.
  auto again = store.flushForExit();
  clock.advance(kExitFlushBudget);
  EXPECT_TRUE(again.isReady());
  // There is just one flush to complete: the second exit spent its budget waiting for the first
  // and never started its own.
  hung.front().complete();
}

}  // namespace
}  // namespace qv
