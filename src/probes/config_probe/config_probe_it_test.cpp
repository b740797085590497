// The config pass through a real probe core (the fake core, carrying traffic) to loopback
// check pages over https and their plain http forms.
#include "probes/config_probe/config_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/loopback_server.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

namespace fs = std::filesystem;

// All locations share one host and uuid, so the name and the port tell them apart: location(3) is
// "Loc 3" on port 20003.
LocationEntry location(int i) {
  LocationEntry e;
  e.name = "Loc " + std::to_string(i);
  e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  e.host = "127.0.0.1";
  e.port = 20000 + i;
  e.security = "none";
  e.transport = "tcp";
  return e;
}

// Numbering starts at 1, so locations(10) already holds the same entries that location(3),
// location(7) and location(9) build when a test hands them over later.
std::vector<LocationEntry> locations(int n) {
  std::vector<LocationEntry> out;
  for (int i = 1; i <= n; ++i) out.push_back(location(i));
  return out;
}

// Results stand in the order the callback received them. Locations are probed side by side, so
// this can differ from the order of the hand-off, and names() keeps it; sort before comparing more
// than one.
struct Landed {
  std::vector<std::pair<std::string, ConfigProbeResult>> results;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, r] : results) out.push_back(n);
    return out;
  }
};

// As the public check pages answer: an empty body with its length, so the connection stays open.
test::Reply noContent() {
  auto reply = test::Reply::text(204, "");
  reply.headers.emplace_back("Content-Length", "0");
  return reply;
}

// Stands up two https check pages and a plain one, and builds services whose core is the fake core
// program. The hooks made by service() capture the fixture, so neither a service nor a pass may
// outlive the test. A test changes a page's answer by registering the same path again before the
// pass runs.
class ConfigProbePassTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    firstHttps.on("GET", "/generate_204", noContent());
    secondHttps.on("GET", "/generate_204", noContent());
    plain.on("GET", "/generate_204", noContent());
  }

  // The probe core's script reaches the fake core through its environment.
  std::shared_ptr<ConfigProbeService> service(nlohmann::json script, bool trustTestCa = true) {
    // The hooks for tweaks, vouching, the stale core sweep and address resolution stay empty
    // std::functions. Calling an empty one throws, so the pass under test has to do without them.
    ConfigProbeHooks hooks;
    hooks.coreBinaryPath = [] { return std::string(QV_FAKE_CORE); };
    // Exactly two variables are given; the sweep test counts them in the core's report to show
    // that nothing of the test's own environment leaks in.
    hooks.coreEnvironment = [script] {
      return process::Environment{{"QV_FAKE_CORE_SCRIPT", script.dump()}, {"PATH", "/usr/bin:/bin"}};
    };
    hooks.configsDirectory = [this] { return configs.path(); };
    hooks.rememberSpawnedCorePid = [this](std::int64_t pid) { corePid = pid; };
    hooks.forgetSpawnedCorePid = [this](std::int64_t) { ++forgotten; };
    hooks.targets = {{firstHttps.url("/generate_204"), plain.url("/generate_204")},
                     {"https://localhost:" + std::to_string(secondHttps.port()) + "/generate_204",
                      "http://localhost:" + std::to_string(plain.port()) + "/generate_204"}};
    // Without this file the request falls back to the system's trust, which does not know the test
    // servers, so their certificates are refused.
    if (trustTestCa) hooks.request.trustedCaFile = firstHttps.caFile();
    return std::make_shared<ConfigProbeService>(std::move(hooks));
  }

  // The report path is where the core leaves its arguments, working directory, environment and
  // received configuration for the test to read back.
  static nlohmann::json reportingScript(const fs::path& report) {
    return {{"traffic", nlohmann::json::object()}, {"report", report.string()}};
  }

  // Drives the event loop until the pass ends, for at most 60 s. The callback writes into landed
  // by reference, so landed has to outlive the pass.
  void runPass(std::shared_ptr<ConfigProbeService> s, std::shared_ptr<LocationHandoff> handoff, Landed& landed,
               std::function<bool()> stop = {}, std::optional<std::string> interfaceName = std::nullopt) {
    auto pass = configProbePass(s, handoff, stop,
                                [&](const LocationEntry& e, const ConfigProbeResult& r) {
                                  landed.results.emplace_back(e.name, r);
                                },
                                interfaceName);
    async::runUntil(pass, 60s);
  }

  bool configsEmpty() const { return fs::is_empty(configs.path()); }

  files::TempDir configs{"qv-probe-configs-"};
  test::LoopbackServer firstHttps{test::LoopbackServer::Options{.https = true}};
  test::LoopbackServer secondHttps{test::LoopbackServer::Options{.https = true}};
  test::LoopbackServer plain;
  // Stays 0 until the pass reports a spawned core, so 0 after a pass means that no core was
  // started.
  std::int64_t corePid = 0;
  int forgotten = 0;
};

TEST_F(ConfigProbePassTest, SweepHandsThreeOfTenAndAllThreeAnswerThroughOneCore) {
  // The report sits beside the configs folder and not in it, since the test ends by checking that
  // this folder is empty. No temporary folder cleans it up, hence the removal by hand at the end.
  const fs::path report = configs.path().parent_path() / (configs.path().filename().string() + "-report.json");
  // A page with a body keeps its connection open for the second request.
  firstHttps.on("GET", "/generate_204", test::Reply::text(200, "ok"));
  auto s = service(reportingScript(report));
  auto handoff = LocationHandoff::open(locations(10));
  Landed landed;
  // The last argument is the sweep size. It differs from the three locations handed over, and it
  // is the 10 that the log line must show.
  auto pass = configPassInSweep(s, handoff, {}, [&](const LocationEntry& e, const ConfigProbeResult& r) {
    landed.results.emplace_back(e.name, r);
  }, 10);
  for (int i : {3, 7, 9}) handoff->add(location(i));
  // The hand-off stays open until all three results are in, so they are counted as landing during
  // the sweep. Closing it then lets the pass end, because take() yields nothing only once the
  // queue is both closed and drained.
  async::waitFor([&] { return landed.results.size() == 3; }, 30s);
  handoff->close();
  async::runUntil(pass, 30s);

  auto names = landed.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Loc 3", "Loc 7", "Loc 9"}));
  for (const auto& [name, r] : landed.results) {
    EXPECT_TRUE(r.ms.has_value()) << name << ": " << r.error.value_or("");
    // A reuse time exists only if a second GET succeeded on the same TLS connection, so this also
    // shows that the connection was kept open.
    EXPECT_TRUE(r.reuseMs.has_value()) << name;
    EXPECT_FALSE(r.certificateProblem);
    EXPECT_TRUE(isConfigVerified(r));
  }
  // The log's at-rest redaction reads "pass: 3" as a secret and masks the handed count, so
  // the count is read off the hand-off and the line for the rest.
  EXPECT_EQ(handoff->handedCount(), 3);
  EXPECT_TRUE(test::appLogHas("[ping] config pass"));
  EXPECT_TRUE(test::appLogHas(
      " of 10 server(s) handed to it as their transport answers landed, 3 answered through their actual configs"))
      << ::testing::PrintToString(test::appLogLines());
  // Every connectable location has its inbound from the start; the config came on stdin.
  const auto seen = nlohmann::json::parse(files::readFile(report));
  const auto config = nlohmann::json::parse(seen["config"].get<std::string>());
  EXPECT_EQ(config["inbounds"].size(), 10u);
  EXPECT_EQ(seen["argv"][1], "run");
  EXPECT_EQ(seen["argv"][3], "stdin:");
  EXPECT_EQ(seen["argv"][4], "-confdir");
  EXPECT_EQ(seen["cwd"], configs.path().string());
  EXPECT_EQ(seen["env"].size(), 2u);
  // The core was stopped and forgotten, and its "-confdir" folder is gone with it.
  EXPECT_EQ(forgotten, 1);
  EXPECT_TRUE(configsEmpty());
  fs::remove(report);
}

TEST_F(ConfigProbePassTest, HungFirstTargetIsHedgedAfterOneAndAHalfSeconds) {
  firstHttps.on("GET", "/generate_204", test::Reply::never());
  auto s = service({{"traffic", nlohmann::json::object()}});
  Landed landed;
  const auto started = std::chrono::steady_clock::now();
  runPass(s, LocationHandoff::closedWith({location(1)}), landed);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(landed.results.size(), 1u);
  const auto& r = landed.results[0].second;
  ASSERT_TRUE(r.ms.has_value()) << r.error.value_or("");
  // The second target was launched 1.5 s in; its own stopwatch started there.
  EXPECT_GE(took, 1500ms);
  // A time counted from the launch of the first target would be 1500 or more here, so a smaller
  // one shows that the wait is left out.
  EXPECT_LT(*r.ms, 1500);
  // The first target did not fail, it hung: no warning about it.
  EXPECT_FALSE(test::appLogHas("failed through this exit"));
}

TEST_F(ConfigProbePassTest, FailingFirstTargetIsNamedWhenTheSecondAnswers) {
  // Status 500 lies outside the 200 to 399 that count as an answer, so the first target yields an
  // error text and no time. The log line quotes that text in its brackets.
  firstHttps.on("GET", "/generate_204", test::Reply::text(500, "down"));
  auto s = service({{"traffic", nlohmann::json::object()}});
  Landed landed;
  runPass(s, LocationHandoff::closedWith({location(1)}), landed);
  ASSERT_EQ(landed.results.size(), 1u);
  EXPECT_TRUE(landed.results[0].second.ms.has_value());
  EXPECT_TRUE(test::appLogHas("\"Loc 1\": probe target 127.0.0.1 failed through this exit (no tunnel through config "
                              "(http 500)), localhost answered in "));
}

TEST_F(ConfigProbePassTest, RefusedCertificateFallsBackToPlainHttpAndStaysMarked) {
  struct Case {
    std::string label;
    std::optional<std::chrono::system_clock::time_point> deviceTime;
    std::string reason;
  };
  // Both cases refuse the same unknown issuer and differ only in the device's clock, which decides
  // the reason. The offset of 200 years lies far beyond the certificate's end, yet before 2262,
  // where a 64-bit nanosecond clock runs out; a much larger offset would overflow.
  const std::vector<Case> cases = {
      {"unknown issuer", std::nullopt, "config probe certificate rejected"},
      {"device clock far ahead", std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 200),
       "config probe certificate not valid at this device's time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts with an empty log, so a warning found below belongs to that case.
    resetAppLogForTests();
    auto s = service({{"traffic", nlohmann::json::object()}}, /*trustTestCa=*/false);
    // hooks() hands out a const reference, so the clock is set on a copy and a second service is
    // built from it.
    auto hooks = s->hooks();
    if (c.deviceTime) hooks.request.wallNow = [t = *c.deviceTime] { return t; };
    s = std::make_shared<ConfigProbeService>(hooks);
    Landed landed;
    runPass(s, LocationHandoff::closedWith({location(1), location(2)}), landed);
    ASSERT_EQ(landed.results.size(), 2u);
    // The time comes from the plain http form, and the mark from the refused https attempt.
    // Together they mean that the location was reached but is not verified.
    for (const auto& [name, r] : landed.results) {
      EXPECT_TRUE(r.ms.has_value()) << name << ": " << r.error.value_or("");
      EXPECT_TRUE(r.certificateProblem);
      EXPECT_FALSE(isConfigVerified(r));
    }
    // The two are probed side by side, so either may be listed first.
    EXPECT_TRUE(test::appLogHas("certificate check failed through 2 location(s) (" + c.reason +
                                "): \"Loc 1\", \"Loc 2\" — verified over plain HTTP instead.") ||
                test::appLogHas("certificate check failed through 2 location(s) (" + c.reason +
                                "): \"Loc 2\", \"Loc 1\" — verified over plain HTTP instead."))
        << ::testing::PrintToString(test::appLogLines());
  }
}

TEST_F(ConfigProbePassTest, CoreLostAfterOneLocationLeavesTheRestUnverified) {
  auto s = service({{"traffic", {{"exitAfter", 1}, {"exitCode", 3}}}});
  // This hand-off is never closed. The pass has to end because its core is gone, not because the
  // queue ran dry; otherwise the wait below would use up its 60 s.
  auto handoff = LocationHandoff::open(locations(4));
  Landed landed;
  handoff->add(location(1));
  auto pass = configProbePass(s, handoff, {}, [&](const LocationEntry& e, const ConfigProbeResult& r) {
    landed.results.emplace_back(e.name, r);
    // The next ones arrive once the first has been measured.
    if (landed.results.size() == 1) {
      // Adding from inside the callback guarantees that the first location was measured by a
      // living core and that two more are waiting when the loss is noticed.
      handoff->add(location(2));
      handoff->add(location(3));
    }
  });
  async::runUntil(pass, 60s);
  ASSERT_EQ(landed.results.size(), 1u);
  EXPECT_TRUE(test::appLogHas("config probe core was lost mid-pass (exit code 3) — "));
  EXPECT_TRUE(test::appLogHas("location(s) left unverified, and so will every one still to come"));
  EXPECT_TRUE(configsEmpty());
}

TEST_F(ConfigProbePassTest, CoreThatNeverListensSkipsTheSweepWithItsLastStandardErrorLines) {
  nlohmann::json stderrLines = nlohmann::json::array();
  for (int i = 1; i <= 25; ++i) stderrLines.push_back("line " + std::to_string(i));
  // The core keeps running but opens no port, so the pass has to give up through its own 3 s limit
  // (kProbeCoreReadyLimit) and not through the core's exit.
  auto s = service({{"traffic", {{"listen", false}}}, {"stay", true}, {"stderr", stderrLines}});
  Landed landed;
  runPass(s, LocationHandoff::closedWith(locations(2)), landed);
  EXPECT_TRUE(landed.results.empty());
  const auto lines = test::appLogLinesWith("config probe core did not come up within 3s — sweep skipped");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(line 6 | line 7 | "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("line 25)"), std::string::npos);
  EXPECT_EQ(lines[0].find("line 5 |"), std::string::npos);
  // The core was terminated and forgotten, and left no folder behind.
  EXPECT_EQ(forgotten, 1);
  EXPECT_TRUE(configsEmpty());
}

TEST_F(ConfigProbePassTest, NoCoreProgramSkipsThePass) {
  // The script does not matter here, as the program path set below does not exist and no core can
  // read it.
  auto s = service({});
  auto hooks = s->hooks();
  hooks.coreBinaryPath = [this] { return (configs.path() / "missing-core").string(); };
  s = std::make_shared<ConfigProbeService>(hooks);
  Landed landed;
  runPass(s, LocationHandoff::closedWith(locations(1)), landed);
  EXPECT_TRUE(test::appLogHas("config probe skipped: no bundled core at " + (configs.path() / "missing-core").string()));
  EXPECT_EQ(corePid, 0);
}

}  // namespace
}  // namespace qv
