/*
 * Checks the fallback order and the merge of installed entries without reading any real folder or
 * process. The fallback tests hand in scans that count their runs and throw on chosen threads,
 * then drive the returned future on the main loop. The merge test feeds hand-made entries and
 * compares the sorted rows as text.
 */
#include "features/routing/scan/app_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "features/routing/scan/scan_files.h"
#include "platform/async/main_loop.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

ScannedApp row(std::string process, std::string title, bool system = false) {
  ScannedApp app;
  app.processName = std::move(process);
  app.displayName = std::move(title);
  app.system = system;
  return app;
}

TEST(AppScanRuns, AFailingWorkerIsFollowedByTheInlineRunAndThenTheEmptyResult) {
  resetAppLogForTests();
  const auto mainThread = std::this_thread::get_id();
  const AppScanResult inlineResult{{row("firefox", "Firefox")}, {}};
  // Atomic because the worker thread and this thread both increment it.
  std::atomic<int> runs{0};
  const auto onlyInline = [&]() -> AppScanResult {
    ++runs;
    // The thread id tells the attempts apart: the worker's run throws, while the inline run
    // happens on this thread, where runUntil drives the loop.
    if (std::this_thread::get_id() != mainThread) throw ScanCheckError("Exists failed", "/x", EIO);
    return inlineResult;
  };
  EXPECT_EQ(async::runUntil(runScanWithFallback(onlyInline), 10s), inlineResult);
  EXPECT_EQ(runs.load(), 2);

  runs = 0;
  const auto never = [&]() -> AppScanResult {
    ++runs;
    // An exception type other than the scan's own shows that any failure leads on to the next
    // attempt.
    throw std::runtime_error("no scan here");
  };
  EXPECT_EQ(async::runUntil(runScanWithFallback(never), 10s), AppScanResult{});
  EXPECT_EQ(runs.load(), 2);
  // Neither failure reaches the log or the caller.
  EXPECT_TRUE(test::appLogLines().empty()) << ::testing::PrintToString(test::appLogLines());
}

TEST(InstalledMerge, OneRowPerProcessNameNonSystemWinsInPlace) {
  const auto entry = [](std::string id, std::string process, std::string title, bool system,
                        std::optional<std::string> interpreter = std::nullopt) {
    return DesktopEntryApp{std::move(id), std::move(process), std::move(title), std::nullopt, system,
                           std::move(interpreter), false};
  };
  const std::vector<DesktopEntryApp> entries{
      entry("a.desktop", "Firefox", "Firefox nightly", true),
      entry("b.desktop", "firefox", "Firefox", false),    // takes the system row's place
      entry("c.desktop", "FIREFOX", "Firefox again", false),  // two non-system: the first stays
      entry("d.desktop", "", "", false, "python3"),
      entry("e.desktop", "", "", false, "python3"),       // no name: its own row by desktop id
      entry("f.desktop", "", "Tool", false, "java"),
      entry("g.desktop", "", "tool", false, "sh"),        // same title, lower-cased: merged
      entry("h.desktop", "", "Nothing", false),           // neither process nor interpreter
      entry("i.desktop", "zed", "", false),
  };
  // Entry a opens the "firefox" row, b overwrites it and c changes nothing. The untitled d and e
  // are keyed by id and shown without their suffix. Tool keeps java because g comes later under
  // the same key, h is skipped, and i takes its process name as title.
  const auto rows = mergeInstalledApps(entries);
  std::vector<std::string> titles;
  for (const auto& r : rows) titles.push_back(r.displayName + "|" + r.processName + "|" + r.interpreter.value_or("-"));
  EXPECT_EQ(titles, (std::vector<std::string>{"d||python3", "e||python3", "Firefox|firefox|-", "Tool||java", "zed|zed|-"}));
}

}  // namespace
}  // namespace qv
