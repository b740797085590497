/*
 * Feeds written core output to the observer and log files on disk to the tail reader, then checks
 * what comes out: getters, published verdicts and entries in the app log. The app log is shared by
 * the whole process, so fixtures that read it clear it first. Time is passed in as values counted
 * from the test clock, so no test waits. The last fixture joins both halves, with real files and
 * an observer behind one failure analysis.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/runner/observer/core_failure_context.h"
#include "core/runner/observer/core_output_observer.h"
#include "core/runner/observer/log_tail.h"
#include "platform/async/test_clock.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The log lines written under `tag` since the fixture began.
std::vector<AppLogEntry> logged(std::string_view tag) {
  std::vector<AppLogEntry> out;
  // The closing bracket and space belong to the prefix, so a longer tag that begins with the same
  // letters does not match.
  const std::string prefix = "[" + std::string(tag) + "] ";
  for (auto& e : appLogLinesSnapshot()) {
    if (e.message.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

// A new fixture, and with it a new observer, is built for each test; the app log outlives them,
// hence the reset in SetUp.
class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAppLogForTests(); }
  void feed(const std::vector<std::string>& lines) {
    for (const auto& l : lines) observer.onCoreLogLine(l);
  }
  async::TestClock clock;
  std::vector<LegVerdict> published;
  // Declared last because members are built in order: the observer takes the clock by reference
  // and its callback writes to `published`, so both must exist before it and go after it.
  CoreOutputObserver observer{[this](const LegVerdict& v) { published.push_back(v); }, clock};
};

TEST_F(ObserverTest, EgressInterfaceIsLoggedOncePerChange) {
  // The lines differ only in their time, so the second is no change. Name and index together form
  // the key, "bound:eth0#2".
  feed({"2026/01/01 12:00:00 [Info] [tun] update interface eth0 2", "2026/01/01 12:00:01 [Info] [tun] update interface eth0 2"});
  auto lines = logged("egress-iface");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "info");
  EXPECT_EQ(lines[0].message, "[egress-iface] xray auto-picked \"eth0\" for egress (no pin was resolved) [ifIndex 2]");
  EXPECT_EQ(observer.egressKey(), "bound:eth0#2");
  EXPECT_EQ(observer.egressInterface(), "eth0");
  EXPECT_EQ(observer.egressIfIndex(), 2);

  // Two failure lines in a row make one more entry: the first moves the key from "bound:eth0#2" to
  // "none", and the second finds it there already.
  feed({"[Warning] [tun] failed to update interface: no default route", "[Warning] [tun] failled to set interface"});
  lines = logged("egress-iface");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, "error");
  EXPECT_TRUE(lines[1].message.starts_with("[egress-iface] xray bound NO egress adapter (its own 'auto' detection found "
                                           "none) — its dials now follow the routing table"));
  EXPECT_EQ(observer.egressKey(), "none");
  EXPECT_FALSE(observer.egressInterface().has_value());

  // The case matters: a lower-case [TUN] line from another source is not the core's verdict.
  feed({"[TUN] update interface wlan0 3"});
  EXPECT_EQ(logged("egress-iface").size(), 2u);
}

// Traces the count against kDialFaultThreshold (8): seven refusals are silent, the eighth is
// reported, the ninth only counts. An opened connection then removes the count and the fault, so a
// further eight refusals earn a second entry.
TEST_F(ObserverTest, EighthRefusedDialIsReportedAndAnOpenedConnectionStartsOver) {
  const std::string refused =
      "2026/01/01 [Warning] [1234] proxy/freedom: failed to open connection to tcp:203.0.113.5:443 > dial tcp "
      "203.0.113.5:443: connect: network is unreachable";
  for (int i = 0; i < 7; ++i) observer.onCoreLogLine(refused);
  EXPECT_TRUE(logged("egress-dial").empty());
  observer.onCoreLogLine(refused);
  auto lines = logged("egress-dial");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "error");
  EXPECT_TRUE(lines[0].message.starts_with(
      "[egress-dial] egress dials REFUSED BY THIS MACHINE — 8 TCP dials in a row came back \"unreachable network\" "
      "(last: 203.0.113.5:443) and not one TCP connection has opened since. The core never reached the network"))
      << lines[0].message;
  EXPECT_EQ(observer.sessionDialFault(), EgressDialFault::networkUnreachable);
  // Past eight nothing new is said.
  observer.onCoreLogLine(refused);
  EXPECT_EQ(logged("egress-dial").size(), 1u);
  EXPECT_EQ(observer.dialMemo().failedDials.at("TCP"), 9);

  observer.onCoreLogLine("[Info] [1235] proxy/freedom: connection opened to tcp:198.51.100.7:443, local endpoint 10.0.0.2:5000");
  // The entry is erased, not set to zero, which is why the test asks for the key and not for a
  // value.
  EXPECT_FALSE(observer.dialMemo().failedDials.contains("TCP"));
  EXPECT_FALSE(observer.sessionDialFault().has_value());
  for (int i = 0; i < 8; ++i) observer.onCoreLogLine(refused);
  EXPECT_EQ(logged("egress-dial").size(), 2u);
}

// Each line is fed eight times, just enough to have its fault reported. The word comes from the
// "dial tcp" or "dial udp" in the line; a machine fault on a send or connect call that names no
// protocol is filed under "outbound" and has no target. The Windows texts are matched in English
// and in Russian, since the system words them in its own language.
TEST_F(ObserverTest, DialFaultsByKindWordAndTarget) {
  struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> word;  // none: the line is no refused dial
    std::optional<EgressDialFault> fault;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"udp cannot assign", "dial udp [2001:db8::1]:53: bind: cannot assign requested address", "UDP",
       EgressDialFault::addressNotAvailable, "[2001:db8::1]:53"},
      {"windows 10049 text", "failed to find an available destination > connectex: The requested address is not valid in its context.",
       "outbound", EgressDialFault::addressNotAvailable, std::nullopt},
      {"windows 10051 russian", "wsasend: Была сделана попытка выполнить операцию на сокете при отключенной сети.",
       "outbound", EgressDialFault::networkUnreachable, std::nullopt},
      {"refused is not a machine fault", "dial tcp 1.2.3.4:443: connect: connection refused", std::nullopt,
       std::nullopt, std::nullopt},
      {"unreachable without a dial", "route: network is unreachable", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset the counts would add up across cases, and the UDP target of the first case
    // could stand in for the target the next two expect to be missing.
    observer.resetOutputObserver({});
    for (int i = 0; i < 8; ++i) observer.onCoreLogLine(c.line);
    // Must come before the checks below, which dereference `word` and `fault`; the cases without a
    // word leave both empty.
    if (!c.word) {
      EXPECT_TRUE(observer.dialMemo().failedDials.empty());
      continue;
    }
    EXPECT_EQ(observer.dialMemo().failedDials.at(*c.word), 8);
    EXPECT_EQ(observer.dialMemo().reportedFaults.at(*c.word), *c.fault);
    EXPECT_EQ(observer.dialMemo().lastTarget, c.target);
  }
}

// The count belongs to one kind of fault at a time. After eight "unreachable" lines, one "cannot
// assign" line sets TCP back to 1 and withdraws the session's fault; seven more make 1 + 7 = 8 and
// bring the second report.
TEST_F(ObserverTest, ADifferentFaultKindStartsTheCountAgain) {
  const std::string unreachable = "dial tcp 1.2.3.4:443: connect: network is unreachable";
  const std::string cannotAssign = "dial tcp 1.2.3.4:443: connect: cannot assign requested address";
  for (int i = 0; i < 8; ++i) observer.onCoreLogLine(unreachable);
  observer.onCoreLogLine(cannotAssign);
  EXPECT_EQ(observer.dialMemo().failedDials.at("TCP"), 1);
  EXPECT_FALSE(observer.sessionDialFault().has_value());
  for (int i = 0; i < 7; ++i) observer.onCoreLogLine(cannotAssign);
  EXPECT_EQ(observer.sessionDialFault(), EgressDialFault::addressNotAvailable);
  const auto lines = logged("egress-dial");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].message.find("\"the requested address is not valid in its context / cannot assign requested "
                                  "address\" (last: 1.2.3.4:443)"),
            std::string::npos);
}

// One refused dial is enough to be remembered, an opened connection does not clear it, and the
// TCP entry wins over UDP and the unnamed one; only a new start forgets it.
TEST_F(ObserverTest, TheLastDialErrorStaysUntilTheNextStart) {
  EXPECT_EQ(observer.dialErrorText(), std::nullopt);
  observer.onCoreLogLine("failed to find an available destination > wsasend: network is unreachable");
  EXPECT_EQ(observer.dialErrorText(), "failed to find an available destination > wsasend: network is unreachable");
  // Only the leading date and time are cut; the level stays in the kept text. The UDP entry now
  // hides the unnamed one stored before it.
  observer.onCoreLogLine("2025/01/31 09:41:07.512345 [Warning] dial udp 8.8.8.8:53: connect: network is unreachable");
  EXPECT_EQ(observer.dialErrorText(), "[Warning] dial udp 8.8.8.8:53: connect: network is unreachable");
  observer.onCoreLogLine("dial tcp 1.2.3.4:443: connect: connection refused");
  EXPECT_EQ(observer.dialErrorText(), "[Warning] dial udp 8.8.8.8:53: connect: network is unreachable")
      << "a refusal by the far end is not the machine's";
  // TCP takes over from UDP, and the opened connection that follows clears counts but not this
  // text. One refusal is far from eight, so there is an error text while there is no session
  // fault.
  observer.onCoreLogLine("dial tcp 1.2.3.4:443: bind: cannot assign requested address");
  observer.onCoreLogLine("[Info] proxy/freedom: connection opened to tcp:1.2.3.4:443");
  EXPECT_EQ(observer.dialErrorText(), "dial tcp 1.2.3.4:443: bind: cannot assign requested address");
  EXPECT_FALSE(observer.sessionDialFault().has_value()) << "below the threshold";
  // A newer line replaces the older one for the same word. This one is over 300 characters long
  // and is kept to its first 160.
  observer.onCoreLogLine("dial tcp 1.2.3.4:443: connect: network is unreachable " + std::string(300, 'x'));
  EXPECT_EQ(observer.dialErrorText()->size(), 160u);
  observer.resetOutputObserver({});
  EXPECT_EQ(observer.dialErrorText(), std::nullopt);
}

// UDP and TCP are counted apart. The hundred UDP drops give entries at 1 and 100, and the single
// TCP drop is the first of its own count, so it is reported at once: three entries. The wording
// follows the protocol too, as only the UDP text speaks of hysteria2 locations.
TEST_F(ObserverTest, LoopGuardDropsAreReportedAtTheFirstAndHundredth) {
  const std::string udp = "[Info] [99] app/dispatcher: taking detour [loop-guard] for [udp:192.0.2.1:443]";
  for (int i = 0; i < 100; ++i) observer.onCoreLogLine(udp);
  observer.onCoreLogLine("taking detour [loop-guard] for [tcp:192.0.2.1:443]");
  const auto lines = logged("egress-pin");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].message.starts_with("[egress-pin] egress pin NOT HONOURED for UDP: a UDP socket the core pinned"));
  EXPECT_NE(lines[0].message.find("cannot leave it: hysteria2 locations are dead (unless this session left their "
                                  "addresses out of the TUN routes) and UDP routed `direct` is dropped."),
            std::string::npos);
  EXPECT_TRUE(lines[1].message.starts_with(
      "[egress-pin] egress pin still not honoured for UDP — 100 leaked sockets dropped so far: a UDP socket"));
  EXPECT_NE(lines[2].message.find("cannot leave it: TCP routed `direct` is dropped."), std::string::npos);
  EXPECT_EQ(observer.pinMemo().at("UDP"), 100);
}

// Either the versioned "started" line or the TUN's own "up" line raises the flag. A bare "started"
// or a "starting" does not, so words alone are not enough.
TEST_F(ObserverTest, CoreReportedUpFromEitherLogUntilReset) {
  struct Case {
    std::string line;
    bool up;
  };
  const std::vector<Case> cases = {
      {"[Warning] core: Xray 1.8.24 started", true},
      {"xray-TUN up on quorvane-tun", true},
      {"core: xray is starting", false},
      {"started", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The flag stays up once raised, so without this the two negative cases would inherit the true
    // of those before them.
    observer.resetOutputObserver({});
    observer.onCoreStdoutLine(c.line);
    EXPECT_EQ(observer.coreReportedUp(), c.up);
  }
  observer.resetOutputObserver({});
  observer.onCoreLogLine("[Warning] core: Xray 1.8.24 started");
  // A later line that says nothing about the start must not lower the flag.
  observer.onCoreLogLine("unrelated");
  EXPECT_TRUE(observer.coreReportedUp());
  observer.resetOutputObserver({});
  EXPECT_FALSE(observer.coreReportedUp());
}

TEST_F(ObserverTest, RecentLinesKeepTheLastSixtyAndSurviveAReset) {
  for (int i = 0; i < 70; ++i) observer.appendRecentLine("line " + std::to_string(i));
  observer.resetOutputObserver({});
  ASSERT_EQ(observer.recentLines().size(), 60u);
  EXPECT_EQ(observer.recentLines().front(), "line 10");
  EXPECT_EQ(observer.recentLines().back(), "line 69");
}

// Lets a test write a reading as a braced list. In each TagTraffic the first number is bytes
// received and the second bytes sent, so {0, 20000} is a leg that sends and hears nothing.
std::map<std::string, TagTraffic> reading(std::initializer_list<std::pair<const std::string, TagTraffic>> tags) {
  return tags;
}

// A silent leg is called dead only when three things hold: enough was tried, kLegWait (15 s) has
// passed since its first sent bytes, and another leg received something meanwhile. Here two flows
// are below kLegFlows (4), but 20000 B is above kLegBytes (16384), and that suffices.
TEST_F(ObserverTest, ALegThatSendsButNeverHearsBackIsDeadOnceAnotherLegAnswers) {
  observer.resetOutputObserver({{"srv-001", "Frankfurt"}, {"srv-002", "Tokyo"}});
  const auto t0 = clock.monotonicNow();
  observer.onCoreLogLine("[Info] [1] app/dispatcher: taking detour [srv-002] for [tcp:a.example:443]");
  observer.onCoreLogLine("[Info] [2] app/dispatcher: taking detour [srv-002] for [tcp:b.example:443]");
  // Starts the wait at t0, with the other legs' downlink noted as 0.
  observer.publishLegVerdicts(reading({{"srv-002", {0, 20000}}}), t0);
  // The other leg has its 10 bytes by now, yet 14 s is short of the wait. srv-003 is not among the
  // legs given at the reset; any "srv-" tag in the reading counts as another leg.
  observer.publishLegVerdicts(reading({{"srv-002", {0, 20000}}, {"srv-003", {10, 0}}}), t0 + 14s);
  EXPECT_TRUE(published.empty());
  // At 15.4 s all conditions are met. The text gives whole seconds, hence "over 15s".
  observer.publishLegVerdicts(reading({{"srv-002", {0, 20000}}, {"srv-003", {10, 0}}}), t0 + 15s + 400ms);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], (LegVerdict{false, "2 flow(s) and 20000 B sent over 15s, 0 B back", "Tokyo", "srv-002"}));
  // Judged once.
  observer.publishLegVerdicts(reading({{"srv-002", {0, 90000}}, {"srv-003", {20, 0}}}), t0 + 40s);
  EXPECT_EQ(published.size(), 1u);
}

// If no other leg heard anything either, the silence may be the whole connection's, so the leg is
// not blamed. Its tally is cleared and the bytes sent so far become the baseline for a new
// attempt.
TEST_F(ObserverTest, WithoutAnyOtherLegAnsweringTheLegStartsOver) {
  observer.resetOutputObserver({{"srv-002", "Tokyo"}});
  const auto t0 = clock.monotonicNow();
  observer.onCoreLogLine("taking detour [srv-002] for [tcp:a.example:443]");
  observer.evaluateLegs(reading({{"srv-002", {0, 20000}}}), t0);
  EXPECT_TRUE(observer.evaluateLegs(reading({{"srv-002", {0, 20000}}}), t0 + 16s).empty());
  const auto& tally = observer.detours().tallies.at("srv-002");
  EXPECT_EQ(tally.flows, 0);
  EXPECT_FALSE(tally.firstSentAt.has_value());
  EXPECT_EQ(tally.upBaseline, 20000);
  // Bytes sent after the new baseline are counted afresh.
  observer.evaluateLegs(reading({{"srv-002", {0, 20100}}}), t0 + 17s);
  EXPECT_EQ(observer.detours().tallies.at("srv-002").firstSentAt, t0 + 17s);
}

// An answer needs no flows, no wait and no other leg: a single received byte in the very first
// reading settles it. srv-002 has no entry in the reading and gets no verdict.
TEST_F(ObserverTest, OneByteBackIsAnAnswerWhateverTheFlows) {
  observer.resetOutputObserver({{"srv-001", "Frankfurt"}, {"srv-002", "Tokyo"}});
  const auto verdicts = observer.evaluateLegs(reading({{"srv-001", {1, 0}}}), clock.monotonicNow());
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], (LegVerdict{true, "1 B back after 0 flow(s)", "Frankfurt", "srv-001"}));
}

TEST_F(ObserverTest, ResumedReadingsAndCoreRestartsAreNotJudged) {
  observer.resetOutputObserver({{"srv-001", "Frankfurt"}});
  observer.markResumed();
  EXPECT_TRUE(observer.evaluateLegs(reading({{"srv-001", {5, 0}}}), clock.monotonicNow()).empty());
  // The skipped reading is not kept as the previous one either. The skip covers one reading only,
  // so the same numbers are judged on the next call.
  EXPECT_FALSE(observer.detours().previousPerTag.has_value());
  EXPECT_EQ(observer.evaluateLegs(reading({{"srv-001", {5, 0}}}), clock.monotonicNow()).size(), 1u);

  // A new core start forgets every tally, done ones too.
  observer.onCoreLogLine("[Warning] core: Xray 1.8.24 started");
  EXPECT_TRUE(observer.detours().tallies.empty());
  // srv-001 had its verdict above and would stay done; a second one shows that the mark went with
  // its tally.
  EXPECT_EQ(observer.evaluateLegs(reading({{"srv-001", {6, 0}}}), clock.monotonicNow()).size(), 1u);

  // Without legs nothing is judged, and resuming does not arm a skip.
  observer.resetOutputObserver({});
  observer.markResumed();
  EXPECT_FALSE(observer.detours().skipNext);
  EXPECT_TRUE(observer.evaluateLegs(reading({{"srv-001", {6, 0}}}), clock.monotonicNow()).empty());
  EXPECT_TRUE(observer.evaluateLegs(std::nullopt, clock.monotonicNow()).empty());
}

// Repeats are recognised by the line's text, so the same list given twice makes one entry. "noise"
// is left out of the report.
TEST_F(ObserverTest, BringUpLinesAreReportedOncePerStart) {
  const std::vector<std::string> lines = {"Failed to start proxy: device or resource busy", "noise"};
  observer.logTunBringUpReport(lines);
  observer.logTunBringUpReport(lines);
  auto reports = logged("core-xray");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, "warning");
  // The separator is a backslash and an "n" as two characters, not a line break, so the report
  // stays one line in the app log.
  EXPECT_EQ(reports[0].message,
            "[core-xray] TUN bring-up, as the core reported it:\\n  Failed to start proxy: device or resource busy");
  // The reset forgets which lines were reported, so a new start with the same trouble is logged
  // again.
  observer.resetOutputObserver({});
  observer.logTunBringUpReport(lines);
  EXPECT_EQ(logged("core-xray").size(), 2u);
}

// Works on real files in a directory of its own, removed after each test.
class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp puts the final name in place of the X's.
    char pattern[] = "/tmp/qv-logtail-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "core.log";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps CR and invalid bytes as given. Each call replaces the file, and the
  // temporary stream closes at the end of the statement, so the bytes are on hand for the next
  // read.
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(LogTailTest, ReadsTheLastLinesOfTheLastSixtyFourKibibytes) {
  EXPECT_TRUE(readLogTail(dir_ / "missing.log").empty());
  // A directory can be opened for reading, so it is the regular-file check that turns it away.
  EXPECT_TRUE(readLogTail(dir_).empty());

  // Covers CR LF, a lone CR, an empty line and a last line without a break. The stray 0xFF is no
  // valid UTF-8 and comes back as the three bytes of U+FFFD.
  write("a\r\nb\rc\n\nd\xff");
  EXPECT_EQ(readLogTail(path_), (std::vector<std::string>{"a", "b", "c", "", "d\xEF\xBF\xBD"}));

  std::string big;
  for (int i = 0; i < 100; ++i) big += "line " + std::to_string(i) + "\n";
  write(big);
  const auto tail = readLogTail(path_);
  ASSERT_EQ(tail.size(), 60u);
  EXPECT_EQ(tail.front(), "line 40");
  EXPECT_EQ(tail.back(), "line 99");

  // Longer than 64 KiB: the partial first line is dropped.
  std::string huge(70000, 'x');
  huge += "\nlast\n";
  write(huge);
  EXPECT_EQ(readLogTail(path_), (std::vector<std::string>{"last"}));
}

TEST_F(LogTailTest, StartsAfterAMarkWhileItsBytesAreInPlace) {
  write("old 1\nold 2\nnew 1\nnew 2\n");
  // "old 1\n" and "old 2\n" are 6 bytes each, so the earlier output ends at 12 and bytes 6 to 11
  // must still read "old 2\n".
  const LogTailMark mark{12, "old 2\n"};
  EXPECT_EQ(readLogTail(path_, mark), (std::vector<std::string>{"new 1", "new 2"}));
  // The file was replaced: the mark's bytes are gone, so the whole tail is read.
  write("other\nlines\nhere and more\n");
  EXPECT_EQ(readLogTail(path_, mark).size(), 3u);
  // A mark beyond the end is ignored.
  EXPECT_EQ(readLogTail(path_, LogTailMark{4096, "x"}).size(), 3u);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Lays out the two log files a failed start leaves behind. The base SetUp has to run first, as it
// creates `dir_`, and the "logs" folder must exist because ofstream does not create directories.
class FailureContextTest : public LogTailTest {
 protected:
  void SetUp() override {
    LogTailTest::SetUp();
    resetAppLogForTests();
    sources.coreLog = dir_ / "logs" / "a.xray-tun.log";
    sources.stdoutLog = dir_ / "a.xray-tun.stdout.log";
    std::filesystem::create_directories(dir_ / "logs");
  }
  CoreFailureSources sources;
  async::TestClock clock;
  CoreOutputObserver observer{{}, clock};
};

TEST_F(FailureContextTest, LinesComeFromBothLogsThenTheRecentOutput) {
  std::ofstream(sources.coreLog) << "earlier run\ncore 1\ncore 2\n";
  std::ofstream(sources.stdoutLog) << "out 1\n";
  observer.appendRecentLine("recent 1");
  // "earlier run\n" is 12 bytes long, so reading starts at "core 1" and the previous attempt stays
  // out of the context.
  sources.coreLogMark = LogTailMark{12, "earlier run\n"};
  EXPECT_EQ(coreFailureContext(sources, observer), (std::vector<std::string>{"core 1", "core 2", "out 1", "recent 1"}));
  // A missing file adds nothing.
  std::filesystem::remove(sources.stdoutLog);
  EXPECT_EQ(coreFailureContext(sources, observer).size(), 3u);
}

// Both lines mean that the TUN could not be brought up and share one error code. They part in the
// explanation and in the warning about a taken interface name, which only the busy interface gets.
TEST_F(FailureContextTest, ABusyInterfaceIsReportedWithTheNameTakenWarning) {
  struct Case {
    std::string line;
    VpnErrorCode code;
    LinuxTunFault fault;
    bool nameTakenWarning;
  };
  const std::vector<Case> cases = {
      {"[Error] Failed to start proxy: configure tun interface quorvane-tun: device or resource busy",
       VpnErrorCode::tunBringUp, LinuxTunFault::interfaceBusy, true},
      {"[Error] failed to start proxy: open /dev/net/tun: no such device", VpnErrorCode::tunBringUp,
       LinuxTunFault::deviceUnavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Both resets are needed: `logged` would otherwise still find the first case's warning, and
    // the observer would remember the lines it had reported.
    resetAppLogForTests();
    observer.resetOutputObserver({});
    // Opening the stream empties the file, so the analysis sees this case's fault alone. The
    // stdout log is not created here and adds no lines.
    std::ofstream(sources.coreLog) << "[Info] loading\n" << c.line << "\n";
    const auto analysis = analyseCoreOutput(sources, observer);
    EXPECT_EQ(coreFailureCode(analysis.lines, analysis.verdict, true, CoreStartupStage::loading), c.code);
    EXPECT_EQ(analysis.verdict.explanation, std::string(tunFaultExplanation(c.fault)));
    const auto lines = logged("core-xray");
    // The emptiness test guards the index. The bring-up report has to be the first entry, while
    // the warning may stand anywhere.
    const bool reported = !lines.empty() && lines[0].message.starts_with("[core-xray] TUN bring-up, as the core reported it:");
    EXPECT_TRUE(reported);
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const AppLogEntry& e) {
      return e.message.find("an interface name only we create is already taken") != std::string::npos;
    });
    EXPECT_EQ(warned, c.nameTakenWarning);
  }
}

}  // namespace
}  // namespace qv
