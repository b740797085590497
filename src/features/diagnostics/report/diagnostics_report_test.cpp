// Rendering a report to its limit: large logs fitted within four passes, the worker from 32,768
// units on, hosts tagged unless passed through, no home folder in any line; the machine
// snapshot's text for each way a command can end.
#include "features/diagnostics/report/diagnostics_report.h"
#include "features/diagnostics/report/report_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/text/text.h"
#include "shell/log/redaction.h"

namespace qv {
namespace {

// Engine lines of distinct connections to example hosts, up to `bytes`.
std::string coreLogOf(std::size_t bytes, std::string_view host = "cdn.example.org") {
  std::string text;
  // The size is checked before each append, so the text runs past `bytes` by less than one line.
  for (int i = 0; text.size() < bytes; ++i) {
    // The bare number stays in the key of enginePatternKey, which masks only bracketed ids of four
    // or more digits, so no two lines share a pattern. The clock returns to 10:00:00 after 3,600
    // lines, so later lines can carry earlier times.
    text += fmt::format("2025-03-07T10:{:02}:{:02}.000 [info] [xray] connection {} to tcp:{}:443 accepted\n",
                        (i / 60) % 60, i % 60, i, host);
  }
  return text;
}

DiagnosticsReport bigReport(bool passThrough) {
  DiagnosticsReport r;
  r.headerText = "=== Quorvane diagnostics ===\nApp: v1.4.2+57\n";
  r.appLogText = coreLogOf(196'608, "api.example.net");
  // Filled by hand with a zero count instead of through collapseRepetitiveLines, so the renderer
  // gets all 6 MiB and has to cut them itself.
  r.coreLog = CollapsedLog{0, {}, coreLogOf(6 * 1024 * 1024)};
  r.coreLogCutBySize = true;
  r.previousRunLog = CollapsedLog{0, {}, coreLogOf(3 * 1024 * 1024, "old.example.com")};
  r.hostRedactor = std::make_shared<HostRedactor>(passThrough);
  return r;
}

TEST(DiagnosticsRender, LargeLogsFitTheLimitWithTheirSectionsInOrder) {
  const auto report = bigReport(false);
  for (const std::size_t limit : {kReportFileLimit, std::size_t{512'000}}) {
    auto rendering = renderDiagnosticsReport(report, limit);
    // Asked before the loop is driven: after runUntil the future has its result in either case.
    EXPECT_FALSE(rendering.isReady()) << "a report this large renders in the worker";
    const auto text = async::runUntil(rendering, std::chrono::seconds(60));
    EXPECT_LE(text.size(), limit);
    EXPECT_GT(text.size(), limit / 2) << "the budget is used, not thrown away";
    const auto app = text.find("\n--- app-log (full, redacted) ---\n");
    const auto core = text.find("\n--- core-log (on-disk session, redacted) ---\n");
    const auto previous = text.find("\n--- core-log of the PREVIOUS app run (before the last launch, redacted) ---\n");
    // npos is the largest size_t, so a missing previous section would still satisfy core <
    // previous; each heading has to be found first.
    ASSERT_NE(app, std::string::npos);
    ASSERT_NE(core, std::string::npos);
    ASSERT_NE(previous, std::string::npos);
    EXPECT_TRUE(app < core && core < previous);
    // Either core section can supply this phrase, since both get their window line from
    // coreLogWindowLine.
    EXPECT_NE(text.find("CUT BY SIZE"), std::string::npos);
    // Hosts are hidden behind tags that stay the same within the report.
    EXPECT_EQ(text.find("example.org"), std::string::npos);
    EXPECT_EQ(text.find("old.example.com"), std::string::npos);
    EXPECT_NE(text.find("<host#"), std::string::npos);
  }
  // The same logs with a redactor that passes hosts through show that the names missing above were
  // hidden, not merely cut away.
  const auto shown = async::runUntil(renderDiagnosticsReport(bigReport(true), kReportFileLimit), std::chrono::seconds(60));
  EXPECT_NE(shown.find("tcp:cdn.example.org:443"), std::string::npos) << "passed through";
}

TEST(DiagnosticsRender, AReportThatCannotFitIsTheFourthPass) {
  DiagnosticsReport r;
  r.headerText = std::string(20'000, 'h') + "\n";  // the header alone is over the limit
  r.coreLog = CollapsedLog{0, {}, coreLogOf(50'000)};
  r.hostRedactor = std::make_shared<HostRedactor>(true);
  const std::size_t limit = 10'000;
  std::size_t budget = limit;
  std::string pass;
  for (int i = 0; i < kFitPasses; ++i) {
    pass = renderDiagnosticsPass(r, budget);
    // The header alone is 20,001 bytes, so the first pass is at least 10,001 over; that exceeds
    // the budget of 10,000, min takes all of it, and the later passes run with 0. The unsigned
    // subtraction relies on each pass being longer than the limit.
    budget -= std::min(budget, pass.size() - limit + kFitSlack);
  }
  const auto fitted = fitDiagnosticsReport(r, limit);
  // A report whose fixed parts are over the limit comes back too long, with no exception and no
  // further cut.
  EXPECT_GT(fitted.size(), limit);
  EXPECT_EQ(fitted, pass);
}

TEST(DiagnosticsRender, TheWorkerStartsAt32768Units) {
  auto reportOf = [](std::size_t units) {
    DiagnosticsReport r;
    r.headerText = "=== Quorvane diagnostics ===\n";
    r.appLogText = "2025-03-07T10:00:00.000 [warning] ok\n";
    // The core log fills the rest with "é" (one unit, two bytes) so units and bytes differ.
    const auto used = text::utf16Length(r.headerText) + text::utf16Length(r.appLogText);
    // Header and app log take 29 + 37 = 66 units, so the report just below the threshold gets
    // 32,701 of these, or 65,402 bytes; a threshold counted in bytes would send both reports to
    // the worker.
    std::string fill;
    for (std::size_t i = used; i < units; ++i) fill += "é";
    r.coreLog = CollapsedLog{0, {}, fill};
    r.hostRedactor = std::make_shared<HostRedactor>(false);
    return r;
  };
  const auto below = reportOf(kRenderWorkerUnits - 1);
  ASSERT_EQ(diagnosticsReportUnits(below), 32'767u);
  auto inline_ = renderDiagnosticsReport(below, kReportFileLimit);
  EXPECT_TRUE(inline_.isReady()) << "rendered on the calling thread";
  const auto at = reportOf(kRenderWorkerUnits);
  ASSERT_EQ(diagnosticsReportUnits(at), 32'768u);
  auto worker = renderDiagnosticsReport(at, kReportFileLimit);
  EXPECT_FALSE(worker.isReady()) << "rendered in the worker";
  // The choice of thread must not change the text, so the worker's result is held against a direct
  // call.
  EXPECT_EQ(async::runUntil(worker), fitDiagnosticsReport(at, kReportFileLimit));
}

TEST(DiagnosticsRender, NoLineHoldsTheHomeFolderAndNoNulSurvives) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  DiagnosticsReport r;
  r.headerText = "=== Quorvane diagnostics ===\n";
  r.appLogText = "2025-03-07T10:00:00.000 [warning] read " + home + "/.config/quorvane/x.json\n";
  // A NUL written inside the literal would end it on conversion from a char pointer, so it is
  // added as a one-character string.
  r.coreLog = CollapsedLog{0, {}, "2025-03-07T10:00:01.000 [info] [xray] open " + home + "/core.log" + std::string(1, '\0') + "\n"};
  r.previousRunError = "fs";
  r.hostRedactor = std::make_shared<HostRedactor>(false);
  const auto text = fitDiagnosticsReport(r, kReportFileLimit);
  // With HOME empty the needle would be a bare "/", which the expected "~/.config" path contains,
  // so the check needs a real folder name.
  if (home.size() > 1) {
    EXPECT_EQ(text.find(home + "/"), std::string::npos) << text;
  }
  EXPECT_NE(text.find("~/.config/quorvane/x.json"), std::string::npos) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // With an error tag and no log, the previous run is reduced to one notice line that closes the
  // report.
  EXPECT_TRUE(text.ends_with("\n--- core-log of the PREVIOUS app run: unavailable (fs) ---\n")) << text;
}

// What each command's end becomes in the snapshot: killed at the limit with what it printed,
// another exit status with its output dropped, a run that fails, and the cut at 65,536 units.
TEST(MachineSnapshotText, EachEndHasItsTextAndTheWholeIsCut) {
  auto snapshotOf = [](std::function<async::Future<RawProcessResult>(const std::string&)> answer) {
    MachineSnapshot snapshot([answer](std::string program, std::vector<std::string> args, async::Duration limit) {
      // Checked for each command, so a single one started with another limit fails the test.
      EXPECT_EQ(limit, kSnapshotCommandLimit);
      std::string words = program;
      for (const auto& a : args) words += " " + a;
      return answer(words);
    });
    // The snapshot is a local, so its run has to finish here, before it is destroyed.
    return async::runUntil(snapshot.take());
  };
  const auto text = snapshotOf([](const std::string& words) -> async::Future<RawProcessResult> {
    if (words == "ip -brief addr") return async::makeReady(RawProcessResult{std::nullopt, "lo UNKNOWN 127.0.0.1/8\n", ""});
    // Killed without output: the note follows the heading directly, with no blank line between.
    if (words == "ip route") return async::makeReady(RawProcessResult{std::nullopt, "", ""});
    if (words == "ip -6 route") return async::makeReady(RawProcessResult{2, "dropped output", "an error"});
    // Thrown by the runner call itself, before there is a future to fail; the commands after it
    // must still run.
    if (words == "ip rule") throw std::runtime_error("the runner broke");
    // Answers the one command left, resolvectl status, whose trailing line breaks must be gone
    // from the end of the text.
    return async::makeReady(RawProcessResult{0, "Global\n  DNS Servers: 9.9.9.9\n\n\n", ""});
  });
  EXPECT_EQ(text,
            "### ip -brief addr\nlo UNKNOWN 127.0.0.1/8\n(timed out after 4 s)\n"
            "### ip route\n(timed out after 4 s)\n"
            "### ip -6 route\n(exit 2)\n"
            "### ip rule\n(unavailable: the runner broke)\n"
            "### resolvectl status\nGlobal\n  DNS Servers: 9.9.9.9");

  // Five commands of 20,000 units each give over 100,000, well past the 65,536 that are kept.
  const auto big = snapshotOf([](const std::string&) {
    return async::makeReady(RawProcessResult{0, std::string(20'000, 'a') + "\n", ""});
  });
  EXPECT_TRUE(big.ends_with("\n[... snapshot truncated at 64 KB ...]")) << big.substr(big.size() - 80);
  // The marker comes on top of the limit; it is plain ASCII, so its byte size equals its units.
  EXPECT_EQ(text::utf16Length(big), kSnapshotUnits + std::string_view("\n[... snapshot truncated at 64 KB ...]").size());
}

// A figure the core does not report prints "?"; category legs that moved nothing are left out.
TEST(DataPlaneLine, FiguresAndTheCategoryPart) {
  auto traffic = [](std::optional<std::int64_t> upExit, std::optional<std::int64_t> downExit, std::int64_t legsUp,
                    std::int64_t legsDown) {
    SessionTraffic t;
    // The totals stay fixed, so the cases differ only in their exit figures and legs.
    t.up = 5000;
    t.down = 90000;
    t.upExit = upExit;
    t.downExit = downExit;
    t.legsUp = legsUp;
    t.legsDown = legsDown;
    return std::optional<SessionTraffic>(t);
  };
  // One leg above zero is enough for the category part, and the other is then printed as 0, as the
  // case with legs 0 and 1 shows.
  const std::vector<std::pair<std::optional<SessionTraffic>, std::string>> cases{
      {std::nullopt, "Data-plane: ? (core returned no snapshot)"},
      {traffic(4000, 80000, 0, 0), "Data-plane: tunnel up=4000 down=80000, all legs up=5000 down=90000 bytes"},
      {traffic(std::nullopt, 80000, 0, 0), "Data-plane: tunnel up=? down=80000, all legs up=5000 down=90000 bytes"},
      {traffic(std::nullopt, std::nullopt, 0, 1),
       "Data-plane: tunnel up=? down=?, all legs up=5000 down=90000 bytes, category locations up=0 down=1"},
      {traffic(4000, 80000, 700, 9000),
       "Data-plane: tunnel up=4000 down=80000, all legs up=5000 down=90000 bytes, category locations up=700 down=9000"},
  };
  for (const auto& [reading, line] : cases) EXPECT_EQ(dataPlaneText(reading), line);
}

}  // namespace
}  // namespace qv
