// Vouching with real test cores: a scripted core program that answers the test run by the
// extra settings it finds, and Debian's v2ray behind a wrapper that maps the core's arguments.
#include "core/config/location_checks.h"
#include "core/config/plan/core_config_verdicts.h"
#include "core/config/plan/location_voucher.h"
#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include "support/prerequisites.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers by the XHTTP extra of each outbound: "hangMe" never answers, "crashMe" panics,
// "refuseMe" is refused by its tag, "oddMe" exits 5; otherwise "Configuration OK.".
constexpr const char* kFakeCore = R"(#!/usr/bin/python3
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
if sys.argv[1:] != ["run", "-test", "-c", "stdin:"]:
    print("bad arguments", sys.argv[1:]); sys.exit(64)
doc = json.load(sys.stdin)
outs = doc.get("outbounds", [])
with open(os.path.join(here, "calls.log"), "a") as f:
    f.write(",".join(o["tag"] for o in outs) + "\n")
for o in outs:
    extra = o.get("streamSettings", {}).get("xhttpSettings", {}).get("extra", {})
    if "hangMe" in extra:
        time.sleep(120)
    if "crashMe" in extra:
        print("panic: runtime error: invalid memory address", flush=True); sys.exit(2)
    if "oddMe" in extra:
        sys.exit(5)
    if "refuseMe" in extra:
        print('infra/conf: failed to build outbound config with tag ' + o["tag"] +
              ' > infra/conf: failed to build XHTTP config > invalid "extra" for host "secret.example"', flush=True)
        sys.exit(23)
print("Configuration OK.")
)";

// The name, host and extra are the only inputs, so two results with equal extras differ in nothing
// but name and host. The sharing test relies on that to get equal keys.
LocationEntry xhttp(std::string name, std::string host, nlohmann::ordered_json extra) {
  LocationEntry e = testing_samples::realityLocation(std::move(name), std::move(host));
  e.transport = "xhttp";
  e.flow.clear();
  e.path = "/x";
  e.xhttpExtra = std::move(extra);
  return e;
}


class VoucherTest : public testing::Test {
 protected:
  files::TempDir dir{"qv-vouch-"};
  fs::path core = dir.path() / "xray";

  // The log is cleared first because the tests search it for text, and a line left by an earlier
  // test would satisfy them.
  void SetUp() override {
    resetAppLogForTests();
    writeScript(core, kFakeCore);
  }
  // Passing null puts a fresh default voucher in place, so refusals recorded here can't affect
  // later tests. Pending loop work runs while the fixture's directory still exists.
  void TearDown() override {
    setProcessLocationVoucherForTests(nullptr);
    async::runPending();
  }
  // The stream is a temporary and closes at the end of its statement. That matters because Linux
  // refuses to execute a file still open for writing. The permissions then add the execute bit.
  static void writeScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }
  // Keeps every default hook except the core's path and the clock, so environment handling and the
  // pid list are the real ones. A null clock leaves the voucher on the current clock.
  std::shared_ptr<LocationVoucher> voucher(async::Clock* clock = nullptr) {
    LocationVoucherHooks hooks = defaultLocationVoucherHooks();
    hooks.coreBinaryPath = [p = core.string()] { return p; };
    hooks.clock = clock;
    auto v = std::make_shared<LocationVoucher>(hooks);
    setProcessLocationVoucherForTests(v);  // isConnectableLocation asks it
    return v;
  }
  // One entry per core start: the comma-joined outbound tags of its document. A document with no
  // outbounds gives an empty string, which still counts as a start. Without a log file the result
  // is empty, meaning that no core ran.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir.path() / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(VoucherTest, NoLocationWithExtraStartsNoCore) {
  auto v = voucher();
  auto plain = xhttp("Plain", "a.example", nlohmann::ordered_json::object());
  // The helper always sets the optional, so even an empty object counts as present. Resetting it
  // is what makes this a location without an extra.
  plain.xhttpExtra.reset();
  async::runUntil(vouchLocations(v, {plain}));
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(vouchKey(plain));
}

TEST_F(VoucherTest, LocationsDifferingOnlyInHostShareOneTestAndVerdict) {
  auto v = voucher();
  auto a = xhttp("A", "a.example", {{"xPaddingBytes", "100-1000"}});
  auto b = xhttp("B", "b.example", {{"xPaddingBytes", "100-1000"}});
  ASSERT_EQ(vouchKey(a), vouchKey(b));
  async::runUntil(vouchLocations(v, {a, b}), 20s);
  // Two entries went in, but the document held a single outbound, because entries are merged by
  // key before tags are given out.
  EXPECT_EQ(calls(), std::vector<std::string>{"vouch-1"});
  EXPECT_EQ(v->verdicts()->verdicts().at(*vouchKey(a)), true);
  // Judged keys are not asked about again.
  async::runUntil(vouchLocations(v, {b}), 20s);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(runningTestCorePids().empty());
}

TEST_F(VoucherTest, TestCoreGetsTheSessionCoresEnvironment) {
  // The core's own variables would change how the test core reads the document; the rest of
  // the client's environment reaches it as it reaches the session's core.
  ::setenv("XRAY_LOCATION_CONFDIR", "/nonexistent", 1);
  ::setenv("QV_VOUCH_MARKER", "kept", 1);
  // The script drains its input before answering, so the voucher can finish writing the document.
  // It logs the two variables in place of tags.
  writeScript(core,
              "#!/bin/sh\ncat >/dev/null\n"
              "echo \"${XRAY_LOCATION_CONFDIR:-unset} ${QV_VOUCH_MARKER:-unset}\" >> \"$(dirname \"$0\")/calls.log\"\n"
              "echo 'Configuration OK.'\n");
  auto v = voucher();
  async::runUntil(vouchLocations(v, {xhttp("A", "a.example", {{"xPaddingBytes", "1-2"}})}), 20s);
  ::unsetenv("XRAY_LOCATION_CONFDIR");
  ::unsetenv("QV_VOUCH_MARKER");
  // The first word shows the core's own variable was removed, the second that an unrelated one
  // passed through.
  EXPECT_EQ(calls(), std::vector<std::string>{"unset kept"});
}

TEST_F(VoucherTest, RefusedLocationIsReportedAndTheRestTestedAgain) {
  auto v = voucher();
  std::vector<LocationEntry> five;
  for (int i = 1; i <= 5; ++i) {
    // The number makes each extra, and so each key, distinct. With equal extras the five would
    // collapse into a single tested outbound.
    nlohmann::ordered_json extra = {{"n", i}};
    if (i == 3) extra["refuseMe"] = true;
    five.push_back(xhttp(fmt::format("L{}", i), "h.example", extra));
  }
  int notified = 0;
  auto remove = v->verdicts()->onRefusal([&](int n) { notified = n; });
  async::runUntil(vouchLocations(v, five), 20s);
  remove();
  // The refusal names vouch-3, so only that one is taken out and the other four go into a second
  // run. They keep their first tags, with no renumbering.
  EXPECT_EQ(calls(), (std::vector<std::string>{"vouch-1,vouch-2,vouch-3,vouch-4,vouch-5", "vouch-1,vouch-2,vouch-4,vouch-5"}));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(isConnectableLocation(five[2]));
  EXPECT_TRUE(isConnectableLocation(five[0]));
  // The log names the extra's keys without their values, and the quoted host from the core's
  // message is masked. The scripted core prints a made-up host so that a leak would show up here.
  EXPECT_TRUE(test::appLogHas("location \"L3\" is left out of every config: the core refuses its XHTTP extra {n,refuseMe} — "
                     "failed to build XHTTP config > invalid \"extra\" for host \"…\". Every other location"));
  EXPECT_TRUE(test::appLogHas("asked the core about 5 location(s) whose settings only it can judge: 1 refused"));
}

// A panic names no outbound, unlike a refusal, so the culprit has to be found by testing each
// location alone. The last run, on an empty document, checks that the core itself works before the
// crash is blamed on a location.
TEST_F(VoucherTest, CrashingLocationIsolatedWithAtMostThreeCoresAtOnce) {
  auto v = voucher();
  std::vector<LocationEntry> six;
  for (int i = 1; i <= 6; ++i) {
    nlohmann::ordered_json extra = {{"n", i}};
    if (i == 2) extra["crashMe"] = true;
    six.push_back(xhttp(fmt::format("L{}", i), "h.example", extra));
  }
  async::runUntil(vouchLocations(v, six), 30s);
  // One batch, six single tests, then the empty document.
  const auto c = calls();
  // 1 batch + 6 single runs + 1 empty document = 8.
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c.back(), "");
  // An upper bound rather than an exact value, since how many single runs overlap depends on how
  // fast the processes finish.
  EXPECT_LE(v->peakRunningCores(), 3);
  EXPECT_EQ(v->verdicts()->refusals(), 1);
  EXPECT_TRUE(v->verdicts()->isRefusedKey(*vouchKey(six[1])));
  // Five keys are recorded as loaded and one as refused, so the batch crash left no location
  // without a verdict.
  EXPECT_EQ(v->verdicts()->verdicts().size(), 6u);
  EXPECT_TRUE(test::appLogHas("the core refuses its XHTTP extra {crashMe,n} — the core crashes while loading it"));
}

TEST_F(VoucherTest, CrashOnEmptyConfigTooHoldsNothingAndThreeFailuresGiveUp) {
  // This core panics on everything.
  writeScript(core, "#!/bin/sh\ncat >/dev/null\necho x >> \"$(dirname \"$0\")/calls.log\"\necho 'panic: boom'\nexit 2\n");
  auto v = voucher();
  auto a = xhttp("A", "a.example", {{"k", 1}});
  async::runUntil(vouchLocations(v, {a}), 20s);
  // The core also crashes with no location in the document, so the crash proves nothing about this
  // one and no verdict is recorded.
  EXPECT_EQ(v->verdicts()->refusals(), 0);
  EXPECT_TRUE(test::appLogHas("no answer for the rest (the core crashes on an empty config too) — they stay available, and are "
                     "asked about again next time"));
  async::runUntil(vouchLocations(v, {a}), 20s);
  // Two failed runs in a row aren't enough to give up; the third one is.
  EXPECT_FALSE(v->gaveUp());
  async::runUntil(vouchLocations(v, {a}), 20s);
  EXPECT_TRUE(v->gaveUp());
  EXPECT_TRUE(test::appLogHas("this run of the app stops asking"));
  const auto before = calls().size();
  async::runUntil(vouchLocations(v, {a}), 20s);
  // After giving up, a further call still completes but starts no core, so the log doesn't grow.
  EXPECT_EQ(calls().size(), before);
}

// Time for the voucher moves only through advance(), while the core is a real process. The test
// must first see the core running and only then move the clock.
TEST_F(VoucherTest, HangingCoreIsKilledAtFourSecondsOnTheVirtualClock) {
  async::TestClock clock;
  auto v = voucher(&clock);
  auto a = xhttp("A", "a.example", {{"hangMe", true}});
  auto done = vouchLocations(v, {a});
  // The core writes its log line without any event reaching this loop: poll for it.
  for (int i = 0; i < 2000 && calls().size() != 1; ++i) {
    // Each round lets the loop handle its events, then sleeps 10 ms of real time. With 2000 rounds
    // the core has about 20 seconds to start.
    async::runPending();
    usleep(10'000);
  }
  ASSERT_EQ(calls().size(), 1u);
  ASSERT_EQ(v->runningCores(), 1);
  ASSERT_EQ(runningTestCorePids().size(), 1u);
  // 3999 ms is one short of the 4 second limit, so the core must still be running. The next
  // millisecond reaches the limit exactly.
  clock.advance(3999ms);
  EXPECT_EQ(v->runningCores(), 1);
  clock.advance(1ms);
  // The clock has passed the limit, but the killed process still has to be reaped in real time, so
  // the future is awaited before the counters are checked.
  async::runUntil(done, 20s);
  EXPECT_EQ(v->runningCores(), 0);
  EXPECT_TRUE(runningTestCorePids().empty());
  EXPECT_TRUE(test::appLogHas("no answer for the rest (no answer within 4s)"));
  // A timeout isn't a refusal: without a verdict the location stays usable.
  EXPECT_TRUE(isConnectableLocation(a));
}

TEST_F(VoucherTest, MissingCoreIsLoggedOnceAndChecksNothing) {
  auto v = voucher();
  // Only the file goes away; the hook still returns its path. The voucher therefore has to notice
  // for itself that no core is there.
  fs::remove(core);
  auto a = xhttp("A", "a.example", {{"k", 1}});
  async::runUntil(vouchLocations(v, {a}));
  async::runUntil(vouchLocations(v, {a}));
  int lines = 0;
  for (const auto& e : appLogLinesSnapshot()) lines += e.message.find("no bundled core to check locations against") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(isConnectableLocation(a));
}

TEST_F(VoucherTest, RealCoreLoadsAnEmptyDocumentAndPanicsOnBrokenJson) {
  QV_REQUIRE_OR_SKIP(fs::exists("/usr/bin/v2ray"), "v2ray (installed by scripts/deps)");
  // The wrapper accepts exactly the argument list the voucher sends and translates it for v2ray.
  // Any other arguments exit with 64, which would fail the first expectation below.
  writeScript(core, "#!/bin/sh\n[ \"$*\" = 'run -test -c stdin:' ] || exit 64\nexec /usr/bin/v2ray -test -config stdin:\n");
  auto v = voucher();
  auto loaded = async::runUntil(runCoreConfigTest(v, core.string(), vouchConfigJson({})), 20s);
  EXPECT_EQ(loaded.kind, VouchRunKind::loaded) << loaded.toString();
  // The document is cut off inside the outbounds array. The real core panics on it, which confirms
  // that the crash detection fits real output and not just the script's.
  auto broken = async::runUntil(runCoreConfigTest(v, core.string(), "{\"outbounds\": ["), 20s);
  EXPECT_EQ(broken.kind, VouchRunKind::crashed) << broken.toString();
}

// The exit code alone never decides between the clear outcomes: 0 also needs the OK line, 23 a
// named outbound, and 2 a panic. Whatever lacks its second sign is inconclusive and so can't count
// against a location.
TEST(ConfigTestVerdicts, ExitCodesAndOutput) {
  struct Case {
    int exit;
    std::string output;
    VouchTestResult want;
  } cases[] = {
      {0, "xray 1.8\nConfiguration OK.\n", {VouchRunKind::loaded, "", ""}},
      {0, "started\n", {VouchRunKind::inconclusive, "", "exit 0 without the core's OK"}},
      {23, "failed to build outbound config with tag vouch-2 > x: bad", {VouchRunKind::refused, "vouch-2", "bad"}},
      {23, "something else", {VouchRunKind::inconclusive, "", "the core refused the test config without naming an outbound"}},
      {2, "panic: nil map", {VouchRunKind::crashed, "", ""}},
      {2, "usage", {VouchRunKind::inconclusive, "", "exit code 2"}},
      {1, "", {VouchRunKind::inconclusive, "", "exit code 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readConfigTestResult(c.exit, c.output), c.want) << c.output;
}

TEST(ConfigTestVerdicts, RefusalSummaries) {
  // Package prefixes and the detail after the quoted setting are dropped, along with the host and
  // id in it. The field path is cut after its setting, from XhttpConfig.mode.x to
  // XhttpConfig.mode.
  EXPECT_EQ(summarizeCoreRefusal(R"( > infra/conf: failed to parse "extra": bad host "evil.example" for id "abc")"
                                 R"( > Go struct field XhttpConfig.mode.x of type string)"),
            R"(failed to parse "extra" > Go struct field XhttpConfig.mode of type string)");
  // A quoted setting name such as headers stays readable, while other quoted text is replaced by
  // an ellipsis.
  EXPECT_EQ(summarizeCoreRefusal(R"(json: "headers" and "secret" here)"), R"("headers" and "…" here)");
  const std::string longText(300, 'a');
  EXPECT_EQ(summarizeCoreRefusal(longText), std::string(240, 'a') + "…");
}

TEST(ConfigTestVerdicts, OutputCaptureStopsAtItsLimit) {
  std::string buffer;
  // The limit is checked before a chunk is added and the chunk isn't cut. At 65535 bytes "yy"
  // still goes in whole, giving 65537; after that "zz" is dropped.
  captureTestOutput(buffer, std::string(65535, 'x'));
  captureTestOutput(buffer, "yy");
  captureTestOutput(buffer, "zz");
  EXPECT_EQ(buffer.size(), 65537u);
}

// The first verdict stands. The repeated refusal doesn't raise the count to 2, and the later
// success doesn't lift the refusal.
TEST(ConfigTestVerdicts, SecondVerdictForAKeyChangesNothing) {
  VouchVerdicts v;
  recordVouchVerdict(v, "k", false);
  recordVouchVerdict(v, "k", false);
  recordVouchVerdict(v, "k", true);
  EXPECT_EQ(v.refusals(), 1);
  EXPECT_TRUE(v.isRefusedKey("k"));
}

}  // namespace
}  // namespace qv
