// The report's log sections over real log files in a throwaway logs folder: the mirror and its
// ".1" written by a real store, the previous run's file, and core logs in the core's own form.
#include "features/diagnostics/report/log_sections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/log/app_log_store.h"
#include "support/utc_zone.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Append mode creates a missing file and grows an existing one, so a test can add lines to the
// mirror while the store has it attached. Binary mode keeps the byte counts in the tests exact.
void appendToFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Lines "<prefix> 000001 ........" of 64 bytes each, up to at least `bytes`.
std::string fixtureLines(std::string_view prefix, std::size_t bytes) {
  std::string text;
  // The loop ends at the first whole line that reaches `bytes`, so the text can run up to 63 bytes
  // over: 6,291,556 requested bytes give 98,306 lines, which is 6,291,584 bytes.
  for (int i = 0; text.size() < bytes; ++i) {
    auto line = fmt::format("{} {:06} ", prefix, i);
    // The prefix, the number and two spaces must stay within 63 characters, or this unsigned
    // subtraction wraps. "current" takes 15 characters and gets 48 dots; the line break makes 64.
    line.append(63 - line.size(), '.');
    text += line + "\n";
  }
  return text;
}

// An engine line in the core's own form, as the store writes it.
std::string engineLine(std::string_view clock, std::string_view coreText) {
  return fmt::format("2025-03-07T{}.000 [info] [xray] {}", clock, coreText);
}

// Gives each test a fresh logs folder and a store that starts without a mirror, so a test decides
// itself when to call `attach()`. The two path helpers name the files that the store and the
// readers share, and `runUntil` turns the asynchronous calls into plain ones.
class LogReadersTest : public testing::Test {
 protected:
  test::UtcZone zone;
  async::TestClock clock;
  files::TempDir logs{"qv-report-logs-"};
  AppLogStore store;

  fs::path mirror() const { return logs.path() / "app-core.log"; }
  fs::path rotated() const { return logs.path() / "app-core.log.1"; }
  void attach() { async::runUntil(store.attachMirror(mirror())); }
  std::optional<std::string> readMirror() { return async::runUntil(readCoreLogMirror(store)); }
  // The detach is waited for here because members are destroyed after this body: the store must
  // have let go of its file before the temporary folder goes.
  ~LogReadersTest() override { async::runUntil(store.detachMirror()); }
};

TEST_F(LogReadersTest, AFullMirrorIsReadAloneAndASmallerOneAfterTheRotatedTail) {
  attach();
  appendToFile(rotated(), fixtureLines("rotated", 7'000'000));
  // The current file at 6 MiB and more: nothing of ".1", and the cut lands on a whole line.
  appendToFile(mirror(), fixtureLines("current", kCoreLogMirrorBytes + 100));
  const auto full = readMirror();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->find("rotated"), std::string::npos);
  // An upper bound and not an exact size, because dropping a partial first line leaves fewer bytes
  // than the budget.
  EXPECT_LE(full->size(), kCoreLogMirrorBytes);
  EXPECT_TRUE(full->starts_with("current ")) << full->substr(0, 80);

  // The mirror now takes 64,000 of the 6,291,456 bytes, which leaves 6,227,456 for the end of
  // ".1". That file holds 7,000,000 bytes, so its beginning cannot fit.
  fs::resize_file(mirror(), 64 * 1000);  // 1000 whole lines
  const auto joined = readMirror();
  ASSERT_TRUE(joined);
  EXPECT_LE(joined->size(), kCoreLogMirrorBytes);
  // The two files together must fill the budget but for less than two 64-byte lines. This would
  // fail if ".1" were read with a smaller share than what the mirror leaves.
  EXPECT_GT(joined->size(), kCoreLogMirrorBytes - 128);
  // ".1" was read from its middle: the partial line went, the rest precedes the mirror whole.
  EXPECT_TRUE(joined->starts_with("rotated ")) << joined->substr(0, 80);
  EXPECT_EQ(joined->find("rotated 000000 "), std::string::npos);
  const auto boundary = joined->find("current 000000 ");
  ASSERT_NE(boundary, std::string::npos);
  // The byte before the mirror's first line is the line break that ends ".1", so the two files
  // join without gluing two lines together.
  EXPECT_EQ(joined->substr(boundary - 1, 1), "\n");
  EXPECT_TRUE(joined->ends_with("current 000999 " + std::string(48, '.') + "\n"));
}

TEST_F(LogReadersTest, TheStoresOwnLinesAreFlushedBeforeTheRead) {
  EXPECT_EQ(readMirror(), std::nullopt) << "no mirror path yet";
  attach();
  EXPECT_EQ(readMirror(), std::nullopt) << "an empty mirror reads as none";
  // Nothing flushes between this append and the read below, so the line can only be found if the
  // reader flushes the store's sink first.
  store.append("info", "[vpn] connected");
  const auto text = readMirror();
  ASSERT_TRUE(text);
  // Only the end is compared, since the line begins with a time stamp taken from the test clock.
  EXPECT_TRUE(text->ends_with(" [info] [vpn] connected\n")) << *text;
}

// A file sink whose flushes wait until the test lets them go.
struct HeldFlushSink : LogSink {
  std::shared_ptr<LogSink> real;
  // A pointer to the test's own list, so the test can count the flushes and finish each one when
  // it chooses.
  std::vector<async::Completer<void>>* held;
  void writeLine(std::string_view t) override { real->writeLine(t); }
  async::Future<void> flush() override {
    // Each flush adds one completer and hands out its future, so `held->size()` is the number of
    // flushes asked for so far. The real sink's flush is never called.
    held->emplace_back();
    return held->back().future();
  }
  async::Future<void> close() override { return real->close(); }
  void setOnFailure(std::function<void(std::exception_ptr)> f) override { real->setOnFailure(std::move(f)); }
};

TEST_F(LogReadersTest, OneReaderFlushAtATimeAndAFailedFlushStillReads) {
  std::vector<async::Completer<void>> held;
  // The opener has to be replaced before `attach()`, because attaching is what opens the sink.
  store.setSinkOpener([&held](const fs::path& p, bool append) {
    auto sink = std::make_shared<HeldFlushSink>();
    sink->real = openFileLogSink(p, append);
    sink->held = &held;
    return sink;
  });
  attach();
  // Written straight to the file and not through the store, so the text is on disk whatever
  // happens to the held flush.
  appendToFile(mirror(), "2025-03-07T10:00:00.000 [info] [vpn] on disk\n");
  auto first = readCoreLogMirror(store);
  // The read has run up to its flush before handing back its future: one flush is pending though
  // the loop has not been turned for it.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(store.readerFlushRunning());
  // A second read while the first one's flush runs reads the file as found.
  const auto second = async::runUntil(readCoreLogMirror(store));
  EXPECT_EQ(held.size(), 1u) << "no second flush of the same sink";
  EXPECT_EQ(second, std::string("2025-03-07T10:00:00.000 [info] [vpn] on disk\n"));
  // Fails the flush the first reader is waiting on. That reader must then go on to the file and
  // return the same text as the second one.
  held[0].completeError(std::make_exception_ptr(std::runtime_error("disk gone")));
  EXPECT_EQ(async::runUntil(first), second) << "a failed flush is ignored";
  // The flag has to drop after a failed flush too, or later reads would take the path that skips
  // the flush.
  EXPECT_FALSE(store.readerFlushRunning());
}

TEST_F(LogReadersTest, FileTailsStartAtAWholeLine) {
  const auto file = logs.path() / "tail.log";
  appendToFile(file, "first line\nsecond line\nthird\n");
  struct Case {
    std::size_t bytes;
    std::string text;
  };
  // The file has 29 bytes. A tail of 15 begins at offset 14, three letters into "second line", so
  // "ond line" is dropped up to its line break and "third" is left.
  const std::vector<Case> cases{
      {1000, "first line\nsecond line\nthird\n"},  // read whole: the first line stays
      {15, "third\n"},                             // from the middle of "second line"
      {2, ""},                                     // "d\n": the partial line is all there is
  };
  for (const auto& c : cases) EXPECT_EQ(readFileTail(file, c.bytes), c.text) << c.bytes;
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes a replacement character of its own.
  // The space after `\xfe` also ends the escape, which would otherwise swallow the "e" of "end".
  appendToFile(logs.path() / "bad.log", std::string("ok \xff\xfe end\n"));
  EXPECT_EQ(readFileTail(logs.path() / "bad.log", 100), "ok \uFFFD\uFFFD end\n");
  EXPECT_THROW(readFileTail(logs.path() / "missing.log", 10), fs::filesystem_error);
}

TEST_F(LogReadersTest, TheRingAddsOnlyLinesNewerThanTheMirror) {
  attach();
  store.append("info", "[vpn] one");
  // Moving the clock gives the entries different time stamps, and the merge has nothing else to
  // tell new entries from those already on disk.
  clock.advance(1s);
  store.append("info", "[vpn] two");
  const auto onDisk = readMirror();
  ASSERT_TRUE(onDisk);
  // The newest ring entry has the same stamp as the mirror's last line. Only strictly newer
  // entries are appended, otherwise "two" would appear twice.
  EXPECT_EQ(mergeMirrorWithRing(onDisk, store.snapshot()), onDisk) << "the mirror already ends with the ring";

  // Two lines reached the ring but not the file.
  const auto stale = *onDisk;
  clock.advance(1s);
  store.append("warning", "[vpn] three");
  // One millisecond is enough to keep the entries apart in the written stamps.
  clock.advance(1ms);
  store.append("info", "[vpn] four");
  const auto merged = mergeMirrorWithRing(stale, store.snapshot());
  ASSERT_TRUE(merged);
  const auto ring = store.snapshot();
  // The mirror's final line break is trimmed before the marker line is added, so no blank line
  // appears, and the merged text ends without a break.
  EXPECT_EQ(*merged, std::string(text::trimRight(stale)) +
                         "\n[core-log] the on-disk mirror ends before the in-memory ring — appending 2 fresher line(s) "
                         "from the ring\n" +
                         appLogEntryText(ring[2]) + "\n" + appLogEntryText(ring[3]));
  // No mirror: the ring alone; nothing at all: none. A mirror without time stamps stays as it is.
  EXPECT_EQ(mergeMirrorWithRing(std::nullopt, ring),
            appLogEntryText(ring[0]) + "\n" + appLogEntryText(ring[1]) + "\n" + appLogEntryText(ring[2]) + "\n" +
                appLogEntryText(ring[3]));
  // An empty mirror counts like a missing one, so with an empty ring there is nothing to return.
  EXPECT_EQ(mergeMirrorWithRing(std::string(), {}), std::nullopt);
  // Without a stamp in the mirror there is no point in time to compare the ring against, so
  // nothing is appended.
  EXPECT_EQ(mergeMirrorWithRing(std::string("no stamps\n"), ring), std::string("no stamps\n"));
}

TEST_F(LogReadersTest, ThePreviousRunIsFoldedAbsentOrUnavailable) {
  const auto dir = logs.path();
  // The folder is passed as a function so that a failure to make it happens inside the read and
  // comes back as `error` instead of being thrown at the caller.
  auto read = [](std::function<fs::path()> where) { return async::runUntil(readPreviousRunCoreLog(std::move(where))); };
  const auto none = read([dir] { return dir; });
  EXPECT_EQ(none.error, std::nullopt);
  EXPECT_EQ(none.log, std::nullopt);

  appendToFile(dir / "app-core.prev.log", "");
  EXPECT_EQ(read([dir] { return dir; }).log, std::nullopt) << "an empty file counts as absent";

  std::string previous;
  // The ids 1000 to 1024 differ but fold to one pattern. Of its 25 lines, 20 are kept and 5 are
  // counted.
  for (int i = 0; i < 25; ++i) previous += engineLine("10:00:00", fmt::format("[{}] tcp:1.2.3.4:443 accepted", 1000 + i)) + "\n";
  appendToFile(dir / "app-core.prev.log", previous);
  const auto present = read([dir] { return dir; });
  ASSERT_TRUE(present.log);
  EXPECT_EQ(present.log->collapsedCount, 5);

  // The logs folder cannot be made: under a regular file.
  appendToFile(dir / "plain", "x");
  // "plain" is a regular file, so no folder can be made below it. The exception arrives as the
  // kind tag "fs", unlike a missing log file, which leaves `error` empty.
  const auto failing = read([dir] { return files::ensureDirectory(dir / "plain" / "logs"); });
  EXPECT_EQ(failing.error, "fs");
  EXPECT_EQ(failing.log, std::nullopt);
}

TEST(LogTimestamps, LinesWindowsAndNotes) {
  // Clock texts are local time, so the zone is pinned to UTC for 1741341605 to read as 10:00:05.
  test::UtcZone zone;
  EXPECT_EQ(lineTimestamp("  2025-03-07T10:00:05.250 [info] x"), LogTime(std::chrono::seconds(1741341605)) + 250ms);
  EXPECT_EQ(lineTimestamp("not a time"), std::nullopt);
  EXPECT_EQ(lineTimestamp(""), std::nullopt);
  // Beyond the 8,192-unit windows the whole text is searched.
  const std::string text = "2025-03-07T10:00:00.000 [info] a\n" + std::string(20'000, 'x') + "\n2025-03-07T10:01:05.000 [info] b";
  // Both stamps lie within 8,192 units of an end, so the window at the head finds the first one
  // and the window at the tail the last.
  EXPECT_EQ(clockText(*firstTimestampIn(text)), "10:00:00");
  EXPECT_EQ(clockText(*lastTimestampIn(text)), "10:01:05");
  // The only stamp has 20,000 units on either side. Both windows miss it, and each search has to
  // go on to the whole text.
  const std::string inner = std::string(20'000, 'x') + "\n2025-03-07T10:00:07.000 [info] a\n" + std::string(20'000, 'y');
  EXPECT_EQ(clockText(*firstTimestampIn(inner)), "10:00:07");
  EXPECT_EQ(clockText(*lastTimestampIn(inner)), "10:00:07");

  // Offset 0 is 10:00:00 UTC, so `at(65)` is 10:01:05.
  const auto at = [](int seconds) { return LogTime(std::chrono::seconds(1741341600 + seconds)); };
  struct Case {
    std::optional<LogTime> first, last;
    bool cut;
    std::string line;
  };
  const std::string shortNote =
      " — SHORT WINDOW: the mirror restarts at every app launch, so this covers only the first {} of this run. Anything "
      "the user did not reproduce inside it is absent here because it was never captured, not because it failed.";
  // The short window note applies below 120 seconds: 65 gets it and exactly 120 does not. A size
  // cut replaces that note even at 59 seconds. A last time before the first, or a missing end,
  // makes the window unknown.
  const std::vector<Case> cases{
      {at(0), at(65), false, "[core-log] 7 line(s), 10:00:00 → 10:01:05 (1m 5s)" + fmt::format(fmt::runtime(shortNote), "1m 5s")},
      {at(0), at(59), false, "[core-log] 7 line(s), 10:00:00 → 10:00:59 (59s)" + fmt::format(fmt::runtime(shortNote), "59s")},
      {at(0), at(120), false, "[core-log] 7 line(s), 10:00:00 → 10:02:00 (2m 0s)"},
      {at(0), at(59), true,
       "[core-log] 7 line(s), 10:00:00 → 10:00:59 (59s) — CUT BY SIZE: the run started earlier; everything before "
       "10:00:00 was dropped to fit the upload limit."},
      {at(10), at(0), false, "[core-log] 7 line(s) — window unknown (no parseable timestamps)"},
      {std::nullopt, at(0), false, "[core-log] 7 line(s) — window unknown (no parseable timestamps)"},
  };
  for (const auto& c : cases) EXPECT_EQ(coreLogWindowLine(7, c.first, c.last, c.cut), c.line);

  EXPECT_EQ(inMemoryCoreLogNote(true),
            "(read from memory: the on-disk mirror is missing or could not be read — only the newest lines of this run, "
            "nothing from before a restart or a crash)");
  EXPECT_EQ(inMemoryCoreLogNote(false),
            "(read from memory: no on-disk mirror was attached this run — only the newest lines of this run, nothing "
            "from before a restart or a crash)");
}

TEST(EngineFolding, PatternKeysFoldTimesIdsAndPorts) {
  struct Case {
    std::string line;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{
      {engineLine("10:00:00", "2025/03/07 10:00:00.123456 [Info] [1234567] proxy/vless: tunneling to tcp:example.org:443"),
       "[Info] [#] proxy/vless: tunneling to tcp:example.org:#"},
      {engineLine("10:00:09", "2025/03/07 10:00:09 [Info] [98765] proxy/vless: tunneling to tcp:example.org:8443"),
       "[Info] [#] proxy/vless: tunneling to tcp:example.org:#"},
      {engineLine("10:00:00", "[123] kept as it is"), "[123] kept as it is"},
      {engineLine("10:00:00", "version 1.8.24 at 10.0.0.1:53.5 stays"), "version 1.8.24 at 10.0.0.1:53.5 stays"},
      {"2025-03-07T10:00:00.000 [info] [vpn] not the core", std::nullopt},
      {"[xray] no time stamp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(enginePatternKey(c.line), c.key) << c.line;
}

TEST(EngineFolding, TheTwentyFirstLineMarksAndTheRestAreCounted) {
  test::UtcZone zone;
  std::string text = "app line before\n";
  for (int i = 0; i < 22; ++i) {
    text += engineLine(fmt::format("10:00:{:02}", i), fmt::format("[{}] accepted tcp:1.1.1.1:{}", 4000 + i, 1000 + i)) + "\n";
  }
  text += "app line after\n";
  const auto folded = collapseRepetitiveLines(text, 20);
  EXPECT_EQ(folded.collapsedCount, 2);
  ASSERT_EQ(folded.patternSummaries.size(), 1u);
  // The clocks span the whole pattern, kept lines included: 10:00:00 belongs to the first line
  // shown, not to the first one counted.
  EXPECT_EQ(folded.patternSummaries[0], "  2 more of (10:00:00 → 10:00:21): [#] accepted tcp:1.1.1.1:#");
  const auto lines = text::split(folded.text, '\n');
  ASSERT_EQ(lines.size(), 23u);  // 1 + 20 kept + the marker + 1
  // Index 0 holds the app line, so index 20 is the twentieth engine line, the last one kept.
  EXPECT_EQ(lines[20], engineLine("10:00:19", "[4019] accepted tcp:1.1.1.1:1019"));
  EXPECT_EQ(lines[21],
            "[collapsed] from here on, lines like the one above are counted, not shown — see the summary at the top of "
            "this section");
  EXPECT_EQ(lines[22], "app line after");
  EXPECT_EQ(collapseRepetitiveLines(text, 22).collapsedCount, 0) << "22 lines are all kept with K 22";
}

TEST(EngineFolding, SixteenPatternsGiveFifteenSummariesAndAnOverflowLine) {
  std::string text;
  for (int p = 0; p < 16; ++p) {
    // Pattern p has 4 + p lines. With 3 kept, 1 + p are counted, from 1 for pattern 0 to 16 for
    // pattern 15. The number in the text is neither bracketed nor a port, so the patterns stay
    // apart.
    for (int i = 0; i < 4 + p; ++i) text += engineLine("10:00:00", fmt::format("pattern {} says hi", p)) + "\n";
  }
  // A long pattern is cut to 200 characters in its summary.
  const std::string longText(300, 'z');
  for (int i = 0; i < 30; ++i) text += fmt::format("2025-03-07T10:00:00.000 [info] [xray] {}\n", longText);
  const auto folded = collapseRepetitiveLines(text, 3);
  // With the long line there are 17 patterns over the limit: 15 get a summary and one more line
  // stands for the other two. The largest counts come first, so patterns 0 and 1 are the ones left
  // out.
  ASSERT_EQ(folded.patternSummaries.size(), 16u);
  EXPECT_EQ(folded.patternSummaries[0], "  27 more of (10:00:00): " + std::string(200, 'z') + "…");
  EXPECT_EQ(folded.patternSummaries[1], "  16 more of (10:00:00): pattern 15 says hi");
  EXPECT_EQ(folded.patternSummaries[15], "  … and 2 more pattern(s)");
  // With K 0 the first line of a pattern is already counted. "stamp" is no time, yet the line
  // still counts as the core's and its summary says so. Equal first and last clocks are written
  // once.
  EXPECT_EQ(collapseRepetitiveLines(engineLine("10:00:00", "x") + "\n" + "stamp [info] [xray] y\n", 0, 15)
                .patternSummaries,
            (std::vector<std::string>{"  1 more of (10:00:00): x", "  1 more of (time unknown): y"}));
}

TEST(EngineFolding, LargeCoreLogsFoldInAWorker) {
  std::string text;
  while (text::utf16Length(text) < kCollapseWorkerUnits) text += engineLine("10:00:00", "same again") + "\n";
  // Each line has 49 characters, so 5,350 of them make 262,150 units, just past the worker's
  // threshold.
  auto folding = collapseCoreLog(text);
  EXPECT_FALSE(folding.isReady()) << "the worker's result comes later";
  const auto folded = async::runUntil(folding);
  // The worker must give exactly what a direct call with K 20 gives, summaries and count included.
  EXPECT_EQ(folded, collapseRepetitiveLines(text, 20));
  // Below the threshold the folding is done within the call, so the future is ready at once.
  EXPECT_TRUE(collapseCoreLog("short").isReady());
}

TEST(TailBytes, ExactlyNBytesStayAndOneMoreCuts) {
  const std::string text = "aaaa\nbbbb\nccé\n";  // 15 bytes: "é" takes two
  EXPECT_EQ(keepTailBytes(text, 15, "core log"), text);
  // The 14 bytes begin inside "aaaa", so that line goes. The budget covers the log text alone: the
  // marker line comes on top of it.
  EXPECT_EQ(keepTailBytes(text, 14, "core log"), "[... earlier core log truncated — showing last 0 KB ...]\nbbbb\nccé\n");
  // The last 2 bytes are the second half of "é" and the line break. The half character is skipped,
  // the partial line ends there, and only the marker remains.
  EXPECT_EQ(keepTailBytes(text, 2, "app log"), "[... earlier app log truncated — showing last 0 KB ...]\n");
  // A cut inside "é" starts at the next character; a tail without a line break keeps what fits.
  EXPECT_EQ(keepTailBytes("xé", 2, "previous run"), "[... earlier previous run truncated — showing last 0 KB ...]\né");
  const std::string big = fixtureLines("line", 4096);
  const auto cut = keepTailBytes(big, 2048, "previous run");
  EXPECT_TRUE(cut.starts_with("[... earlier previous run truncated — showing last 2 KB ...]\nline ")) << cut.substr(0, 90);
  // Measures what follows the marker line, since only that part has to fit the 2,048 bytes.
  EXPECT_LE(cut.size() - cut.find('\n') - 1, 2048u);
}

TEST(LogSectionWriters, EmptyLogsSayWhy) {
  std::string out;
  // Text of nothing but spaces and line breaks counts as empty and gets the explanation.
  writeAppLogSection(out, " \r\n\n");
  EXPECT_EQ(out,
            "\n--- app-log (full, redacted) ---\n(empty by design — app-side logging is off in release builds; "
            "everything tunnel-related is in the core log below)\n");
  out.clear();
  // "\r\n" and a lone "\r" both become one line break, and the password's value is replaced before
  // the text reaches the report.
  writeAppLogSection(out, "one\r\ntwo\rthree password=hunter2\n");
  EXPECT_EQ(out, "\n--- app-log (full, redacted) ---\none\ntwo\nthree password=<redacted>\n");
  out.clear();
  // The presence of a note changes the heading from the on-disk session to the in-memory ring, and
  // the note stands even above an empty log.
  writeCoreLogSection(out, "\n \n", CollapsedLog{}, false, inMemoryCoreLogNote(false));
  EXPECT_EQ(out, "\n--- core-log (in-memory ring, redacted) ---\n" + inMemoryCoreLogNote(false) +
                     "\n(no core log — engine never started this session)\n");
  out.clear();
  writeAppLogTail(out, {});
  EXPECT_TRUE(out.ends_with("(empty by design — app-side logging is off in release builds; everything tunnel-related is "
                            "in the core log below)\n"));
  out.clear();
  writeCoreLogTail(out, {});
  EXPECT_EQ(out, "\n--- last 120 core-log lines (redacted) ---\n(no core log — engine never started this session)\n");
}

TEST(LogSectionWriters, SectionsCarryTheirWindowAndSummary) {
  test::UtcZone zone;
  std::string text;
  for (int i = 0; i < 25; ++i) text += engineLine(fmt::format("10:00:{:02}", i), "dial tcp:9.9.9.9:53 ok") + "\n";
  text += "2025-03-07T10:00:30.000 [warning] [vpn] home /home/qvuser/x\n";
  // Leaves 22 lines: 20 kept, the marker and the app's own line. That last line carries 10:00:30,
  // which makes the window 30 seconds although the pattern ends at 10:00:24.
  const auto folded = collapseRepetitiveLines(text, kReportKeepPerPattern);
  std::string out;
  writeCoreLogSection(out, folded.text, folded, false, std::nullopt);
  const auto lines = text::split(out, '\n');
  // The section opens with a line break, so index 0 is empty and the heading is at index 1.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "--- core-log (on-disk session, redacted) ---");
  EXPECT_TRUE(lines[2].starts_with("[core-log] 22 line(s), 10:00:00 → 10:00:30 (30s) — SHORT WINDOW")) << lines[2];
  EXPECT_EQ(lines[3],
            "[collapsed] 5 repetitive engine line(s) counted instead of shown — first 20 of each pattern are kept in "
            "place:");
  EXPECT_EQ(lines[4], "  5 more of (10:00:00 → 10:00:24): dial tcp:9.9.9.9:# ok");

  // 200 bytes are far less than the folded text, so the tail is cut and the window line must
  // report that instead of a short window.
  const auto previous = renderPreviousRunSection(folded, 200);
  EXPECT_TRUE(previous.starts_with("\n--- core-log of the PREVIOUS app run (before the last launch, redacted) ---\n"
                                   "[core-log] "));
  EXPECT_NE(previous.find("CUT BY SIZE"), std::string::npos) << previous;
  EXPECT_NE(previous.find("[... earlier previous run truncated — showing last 0 KB ...]"), std::string::npos);

  // The inline tail keeps the last records and folds with K 3.
  std::vector<LogRecord> records;
  // 45 records against a limit of 40: r0 to r4 fall out. The checks below include the bracket and
  // the line break so that "r4" does not match "r40" to "r44".
  for (int i = 0; i < 45; ++i) records.push_back(LogRecord{LogTime(std::chrono::seconds(1741341600 + i)), "r" + std::to_string(i), AppLogLevel::warning, {}, {}});
  std::string tail;
  writeAppLogTail(tail, records);
  EXPECT_EQ(tail.find("] r4\n"), std::string::npos);
  EXPECT_NE(tail.find("] r5\n"), std::string::npos);
  EXPECT_TRUE(tail.ends_with("] r44\n"));
  std::vector<AppLogEntry> ring;
  // Ten equal lines with K 3: three are kept and seven are counted.
  for (int i = 0; i < 10; ++i) ring.push_back(AppLogEntry{"info", "[xray] same", std::chrono::system_clock::time_point(std::chrono::seconds(1741341600 + i))});
  std::string core;
  writeCoreLogTail(core, ring);
  EXPECT_NE(core.find("[collapsed] 7 repetitive engine line(s) counted instead of shown — first 3 of each pattern"),
            std::string::npos)
      << core;
  // The window comes from the ring before folding. The last line still shown is stamped 10:00:02,
  // so the folded text alone would give 2 seconds instead of 9.
  EXPECT_NE(core.find("10:00:00 → 10:00:09 (9s)"), std::string::npos) << core;
}

}  // namespace
}  // namespace qv
