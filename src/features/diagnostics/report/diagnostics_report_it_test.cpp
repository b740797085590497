// The report over real parts: a container as the application builds it, the fake core as a
// running session answering its statistics, copies of the fake core given capabilities by
// setcap, the host's getcap and none, "ip" inside a network namespace, a stand-in resolvectl
// and none, and the real log stores writing into a throwaway logs folder.
#include "features/diagnostics/report/diagnostics_report.h"
#include "features/diagnostics/report/report_lines.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "connection/controller/connection_providers.h"
#include "connection/controller/fake_core_session_testing.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/core_runner_testing.h"
#include "core/runner/stats_source/core_stats_source.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "platform/async/test_clock.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/core_version/core_version.h"
#include "features/diagnostics/realtime/realtime_report.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "service/models/common/api_time.h"
#include "service/realtime/realtime_client.h"
#include "shell/log/app_log.h"
#include "shell/log/app_log_store.h"
#include "shell/log/log_files.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "support/grpc_stats_peer.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/gtk_test.h"
#include "support/netns.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixes the two facts that differ between machines and are compared word for word; the other host
// facts, such as where getcap is looked for, stay at their defaults.
ReportHostFacts fixedHost() {
  auto host = defaultReportHostFacts();
  host.osVersion = [] { return std::string("Linux 6.1.0-test #1 SMP"); };
  host.localeName = [] { return std::string("en_US.UTF-8"); };
  return host;
}

// Copies the pieces into strings, so the lines outlive the text they were split from. A final
// newline leaves one empty piece, which is dropped; empty lines elsewhere stay and count.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (auto line : text::split(text, '\n')) lines.emplace_back(line);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Returns the first match as a pointer into `lines`, or null. With a temporary vector, as in
// lineStarting(header(), ...), the pointer is good only until the end of that full expression, so
// the callers dereference or test it there.
const std::string* lineStarting(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& l : lines)
    if (l.starts_with(prefix)) return &l;
  return nullptr;
}

// Gives each test its own folder, preferences, fake-core rig and container, with the outside world
// replaced by overrides. The app log and the Linux network state are process-wide, not per
// fixture, and have to be reset separately.
class ReportLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log store outlives a single test, so lines written by an earlier one would otherwise
    // appear in this one's report.
    resetAppLogForTests();
    fs::create_directories(dir_.path() / "configs");
    fs::create_directories(dir_.path() / "proc");
    CompetingSoftwareScanner quiet;
    // The scanner sees no interfaces and an empty process folder, so programs on the test machine
    // cannot change the Conflicts line. A test that wants a conflict writes into dir_/proc.
    quiet.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
    quiet.procRoot = dir_.path() / "proc";
    // The "no-core" folder is not created, which is what makes the Cores line say that xray is
    // missing.
    container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_)),
        coreTweaksSettingsProvider.overrideWithValue(store_),
        isTvProvider.overrideWithValue(false),
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.4.2", "57", ""}),
        reportHostFactsProvider.overrideWithValue(fixedHost()),
        coreVersionExecutableProvider.overrideWithValue((dir_.path() / "no-core" / "xray").string()),
        conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(quiet)),
        coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, defaultCoreBuildHooks());
        }),
    });
  }
  // Sessions stop while the container still exists, and the pending preferences write is awaited
  // last, before the members are destroyed and the folder goes away.
  void TearDown() override {
    rig_.stopAll();
    container_.reset();
    async::runUntil(store_->whenPersisted());
  }

  // Writes only the header, through a new redactor each time. passThrough = true stands for the
  // user's choice to include site addresses.
  std::vector<std::string> header(bool passThrough = false) {
    auto writing = writeReportHeader(*container_, std::make_shared<HostRedactor>(passThrough));
    return linesOf(async::runUntil(writing, 30s));
  }
  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }

  // Declared first because store_ and rig_ are initialised from its path; members are destroyed in
  // reverse, so the folder also outlasts them.
  files::TempDir dir_{"qv-report-lines-"};
  PrefsStorePtr store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(ReportLinesTest, WithoutACoreRunnerEveryLineHasItsIdleText) {
  auto lines = header();
  // No category line: the profile names no exit.
  ASSERT_EQ(lines.size(), 20u) << ::testing::PrintToString(lines);
  // The only line that depends on the clock. Its shape is checked, then it is replaced with a
  // fixed text so that the whole header can be compared in one step. It is the next to last of the
  // 20 lines, hence index 18.
  const auto generated = lines[18];
  EXPECT_TRUE(generated.starts_with("Generated: ") && generated.ends_with("Z")) << generated;
  lines[18] = "Generated: <now>";
  const std::vector<std::string> expected{
      "=== Quorvane diagnostics ===",
      "App: v1.4.2+57",
      "Platform: linux Linux 6.1.0-test #1 SMP",
      "Locale: en_US.UTF-8",
      "Transport: tun",
      "Core: none",
      "VPN state: disconnected",
      "Egress: unknown",
      "Self-test: not run",
      "TUN: none (core not running)",
      "Linux net: resolv.conf=not checked (no DNS publish this run) dns-publish=ok-or-none ipv4=not checked "
      "ipv6=not checked (no TUN connect this run)",
      "Cores: xray=? | xray cap=xray missing",
      "Presets: not loaded this run",
      "Geo: not resolved this run",
      "Conflicts: none detected",
      "Recovery: egress/core-death=0/1 (fired 0 this run) network-change=0/2 (fired 0 this run) repin=0/3 in window "
      "(refused 0 this run) failover=0/1 (fired 0 this run) window=0/6 per 10m pending=none",
      "Realtime: not started",
      "Location: —",
      "Generated: <now>",
      "Sites: hidden — each <host#…> stands for one destination host, within this report only (the user can choose to "
      "include them)",
  };
  EXPECT_EQ(lines, expected);
  // Checked after the header was written: the report must ask whether the client exists instead of
  // reading its provider, which would create it.
  EXPECT_FALSE(container_->exists(realtimeClientProvider)) << "reading the report made no realtime client";
  EXPECT_EQ(header(true).back(), "Sites: shown — the user chose to include site addresses");
}

TEST_F(ReportLinesTest, CategoryLocationsShowTheirStateAndGlobalMode) {
  RoutingProfile profile;
  profile.selectedServer = "Amsterdam";
  profile.global = true;
  auto category = [](std::string id, RuleAction action, std::optional<std::string> exit) {
    RoutingCategory c;
    c.id = std::move(id);
    c.action = action;
    c.exit = std::move(exit);
    return c;
  };
  // The six entries cover the selection: Berlin is named twice and listed once, Oslo is direct and
  // left out, and the last one has no exit and adds nothing. Berlin, Tokyo and Lima remain, in the
  // order of first mention.
  profile.categories = {category("a", RuleAction::vpn, "Berlin"), category("b", RuleAction::direct, "Oslo"),
                        category("c", RuleAction::vpn, "Tokyo"), category("d", RuleAction::vpn, "Berlin"),
                        category("e", RuleAction::vpn, "Lima"), category("f", RuleAction::vpn, std::nullopt)};
  container_->read(routingProfileProvider.notifier())->commitRoutingProfile(profile);
  // Berlin is in both lists and reads as silent, Tokyo is in the first alone and reads as routed,
  // and Lima is in neither and reads as not routed. The global flag of the profile adds the
  // closing mark.
  container_->read(categoryLocationsProvider.notifier())->setState(CategoryLocations{{"Berlin", "Tokyo"}, {"Berlin"}});
  const auto lines = header();
  EXPECT_EQ(*lineStarting(lines, "Location: "), "Location: Amsterdam");
  ASSERT_NE(lineStarting(lines, "Category locations: "), nullptr);
  EXPECT_EQ(*lineStarting(lines, "Category locations: "),
            "Category locations: Berlin (silent → main), Tokyo (routed), Lima (not routed) [global mode: ignored]");
}

TEST_F(ReportLinesTest, ProxyModeWithoutAListenerNamesTheDefaultPort) {
  async::runUntil(container_->read(transportModeProvider.notifier())->setTransportMode(VpnTransportMode::proxy), 10s);
  // The runner is made but no session is started on it. That gives the state between "Core: none"
  // and a live session: the core has a name, but there is no listener, traffic snapshot or stats
  // session to report.
  auto runner = rig_.makeRunner(rig_.deps());
  container_->read(activeCoreRunnerProvider.notifier())->setState(runner);
  const auto lines = header();
  EXPECT_EQ(*lineStarting(lines, "Transport: "), "Transport: proxy");
  EXPECT_EQ(*lineStarting(lines, "Core: "), "Core: xray-tun");
  EXPECT_EQ(*lineStarting(lines, "TUN: "), "TUN: none (proxy mode — mixed inbound on 127.0.0.1:10808)");
  EXPECT_EQ(*lineStarting(lines, "Data-plane: "), "Data-plane: ? (core returned no snapshot)");
  EXPECT_EQ(*lineStarting(lines, "Stats: "), "Stats: no stats session");
  // Takes the runner out of the provider again before TearDown stops the rig and destroys the
  // container.
  container_->read(activeCoreRunnerProvider.notifier())->setState(nullptr);
}

TEST_F(ReportLinesTest, ALiveSessionReportsItsTrafficStatisticsAndTunnel) {
  auto plan = rig_.plan();
  // The first tunnel address is what the TUN line is expected to show as its gateway.
  plan.tunAddresses = std::vector<std::string>{"10.7.0.1/30"};
  async::runUntil(rig_.startSession(controller(), rig_.deps(), plan), 30s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  auto runner = controller().coreRunner();
  ASSERT_TRUE(runner);
  container_->read(activeCoreRunnerProvider.notifier())->setState(runner);
  // Being connected does not yet mean that statistics have arrived. Without this wait the header
  // could be written before the first reading, and the Data-plane and Stats lines would not have
  // their live text.
  ASSERT_TRUE(test::pumpUntil([&] { return runner->readSessionTraffic().has_value(); }, 20s));
  const auto lines = header();
  EXPECT_EQ(*lineStarting(lines, "VPN state: "), "VPN state: connected");
  // Only the start of the line is compared, since what follows "dns=" is left open here.
  EXPECT_TRUE(lineStarting(lines, "TUN: iface=quorvane-tun mtu=4064 gateway=10.7.0.1/30 "
                                  "routes=0.0.0.0/1,128.0.0.0/1,::/1,8000::/1 autoOutboundsInterface=auto egressBound=(n/a) "
                                  "dns="))
      << ::testing::PrintToString(lines);
  ASSERT_NE(lineStarting(lines, "Data-plane: "), nullptr);
  // The byte counts depend on timing, so the test checks the start and the end of the line and not
  // the numbers.
  EXPECT_TRUE(lineStarting(lines, "Data-plane: tunnel up="));
  EXPECT_TRUE(lineStarting(lines, "Data-plane: ")->ends_with(" bytes")) << *lineStarting(lines, "Data-plane: ");
  EXPECT_EQ(*lineStarting(lines, "Stats: "), "Stats: grpc (in-process) lastFailure=none");
}

// Each recorded fact of the TUN set-up has its own text in the Linux net line.
TEST_F(ReportLinesTest, TheLinuxNetLineWritesEveryRecordedFact) {
  // Each case starts from a reset state and sets only the facts it is about. Facts left alone must
  // show their "not checked" or "ok-or-none" text, so the cases also test the defaults.
  struct Case {
    std::function<void(LinuxNetworkState&)> record;
    std::string line;
  };
  const std::vector<Case> cases{
      {[](LinuxNetworkState& s) {
         s.resolvConfMode = ResolvConfMode::stub;
         // A known verdict without a bypass device reads as captured. The later cases add a
         // device, which turns the same verdict into BYPASSED.
         s.ipv4VerdictKnown = true;
         s.ipv6Capture = LinuxIpv6Capture::captured;
       },
       "Linux net: resolv.conf=stub (programs ask resolved) dns-publish=ok-or-none ipv4=captured ipv6=captured"},
      {[](LinuxNetworkState& s) {
         s.resolvConfMode = ResolvConfMode::foreign;
         s.lastDnsFailure = LinuxDnsFailure::refused;
         s.ipv4VerdictKnown = true;
         s.ipv4BypassDevice = "wlp2s0";
         s.ipv6Capture = LinuxIpv6Capture::bypassed;
         s.ipv6Device = "wlp2s0";
       },
       "Linux net: resolv.conf=FOREIGN (programs bypass resolved — DNS goes to the resolv.conf servers: cleartext if "
       "on the LAN, tunnelled if public) dns-publish=FAILED (polkit refused) ipv4=BYPASSED via wlp2s0 "
       "ipv6=BYPASSED via wlp2s0"},
      {[](LinuxNetworkState& s) {
         s.resolvConfMode = ResolvConfMode::unknown;
         s.lastDnsFailure = LinuxDnsFailure::unavailable;
         s.ipv4VerdictKnown = true;
         // The question mark is an ordinary device name to the line and is printed as it is.
         // ipv6Device is left unset in this case, and the expected text shows a question mark for
         // the uplink too.
         s.ipv4BypassDevice = "?";
         s.ipv6Capture = LinuxIpv6Capture::notInTunnel;
       },
       "Linux net: resolv.conf=unreadable dns-publish=FAILED (no systemd-resolved) ipv4=BYPASSED via ? "
       "ipv6=NOT IN TUNNEL (no v6 half; uplink ? routes v6)"},
      {[](LinuxNetworkState& s) {
         // ipv4VerdictKnown stays false here, so the IPv4 part must say "not checked" even though
         // the IPv6 part has a result.
         s.lastDnsFailure = LinuxDnsFailure::timedOut;
         s.ipv6Capture = LinuxIpv6Capture::noRoute;
       },
       "Linux net: resolv.conf=not checked (no DNS publish this run) dns-publish=FAILED (timed out) ipv4=not checked "
       "ipv6=no v6 route"},
      {[](LinuxNetworkState& s) { s.lastDnsFailure = LinuxDnsFailure::other; },
       "Linux net: resolv.conf=not checked (no DNS publish this run) dns-publish=FAILED (resolvectl error) "
       "ipv4=not checked ipv6=not checked (no TUN connect this run)"},
  };
  for (const auto& c : cases) {
    // The network state is process-wide, so facts from the case before would remain without this
    // reset.
    resetLinuxNetworkStateForTests();
    c.record(linuxNetworkState());
    EXPECT_EQ(*lineStarting(header(), "Linux net: "), c.line);
  }
  // Leaves no recorded facts behind for tests that expect the idle text.
  resetLinuxNetworkStateForTests();
}

// Competing programs found in the process list: a product named by its program is not repeated.
TEST_F(ReportLinesTest, TheConflictsLineNamesEachProductAndItsSource) {
  const auto proc = dir_.path() / "proc";
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  // The scanning process and the two found below all have uid 0 in this made-up process folder,
  // whatever user runs the test.
  write(proc / "self" / "status", "Name:\tscan\nUid:\t0\t0\t0\t0\n");
  write(proc / "uptime", "1.0 1.0\n");
  auto process = [&](int pid, const std::string& exe) {
    const auto at = proc / std::to_string(pid);
    write(at / "status", "Name:\tx\nUid:\t0\t0\t0\t0\n");
    // A symlink may point to a file that does not exist, so the programs need not be installed;
    // the link's target path is all that is provided.
    fs::create_symlink(exe, at / "exe");
  };
  process(20, "/opt/zapret/tpws");
  process(21, "/opt/nekoray/NekoRay");
  // "tpws" differs from the product name Zapret and is therefore added, while the program NekoRay
  // has the product's own name and leaves just its source, [process].
  EXPECT_EQ(*lineStarting(header(), "Conflicts: "), "Conflicts: Zapret [process: tpws], NekoRay [process]");
}

// A reconnect in progress spends its budget and fills the window; the marks follow.
TEST_F(ReportLinesTest, TheRecoveryLineShowsSpentBudgetsTheWindowAndItsMarks) {
  auto& limiter = controller().limiter();
  // Taking the ticket changes three parts of the line at once: the egress/core-death budget goes
  // from 0/1 to 1/1 and reads SPENT, the shared window goes from 0/6 to 1/6, and the reason shows
  // as pending while the ticket is held.
  const auto ticket = limiter.tryStartRecovery(RecoveryReason::coreDeath);
  ASSERT_TRUE(ticket);
  limiter.markEgressUnhealthy();
  const auto line = *lineStarting(header(), "Recovery: ");
  // A pattern is needed for the time of the last recovery. It accepts three or six digits after
  // the seconds; all other text must match exactly, which also shows that the other budgets stayed
  // untouched.
  const std::regex expected(
      R"(Recovery: egress/core-death=1/1 SPENT \(fired 1 this run, last \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z\) )"
      R"(network-change=0/2 \(fired 0 this run\) repin=0/3 in window \(refused 0 this run\) )"
      R"(failover=0/1 \(fired 0 this run\) window=1/6 per 10m pending=coreDeath egress=unhealthy)");
  EXPECT_TRUE(std::regex_match(line, expected)) << line;
  // Giving the ticket back ends the pending state but refunds nothing: the window stays at 1/6,
  // and the egress mark stays as well.
  limiter.releaseRecoveryTicket(*ticket);
  EXPECT_TRUE(lineStarting(header(), "Recovery: ")->find(" window=1/6 per 10m pending=none egress=unhealthy") !=
              std::string::npos);
}

// Against the fake service: the report names the realtime channel once the run has made it,
// and never makes it itself.
TEST(ReportRealtimeLine, NotStartedUntilTheRunMakesTheChannel) {
  test::FakeService service;
  test::AppContainer c{"qv-report-realtime-", {.service = &service}};
  files::TempDir proc{"qv-report-proc-"};
  CompetingSoftwareScanner quiet;
  // As in the fixture, no interfaces and an empty process folder keep the host's own programs out
  // of the report.
  quiet.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
  quiet.procRoot = proc.path();
  // Points the data folder at the test's own folder before the application starts, so that nothing
  // is read from or written to the user's real one.
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
  c.start({
      coreTweaksSettingsProvider.overrideWithValue(c.prefs()),
      isTvProvider.overrideWithValue(false),
      coreConfigBuilderProvider.overrideWith([dir = c.folder()](state::Ref&) {
        return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, defaultCoreBuildHooks());
      }),
      reportHostFactsProvider.overrideWithValue(fixedHost()),
      conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(quiet)),
      coreVersionExecutableProvider.overrideWithValue((proc.path() / "xray").string()),
  });
  // Writes a complete header on each call, so every expectation below sees the current state. The
  // redactor may be null here, unlike in buildDiagnosticsReport, which puts one in place first.
  auto realtime = [&] {
    const auto lines = linesOf(async::runUntil(writeReportHeader(*c, nullptr), 30s));
    return *lineStarting(lines, "Realtime: ");
  };
  EXPECT_EQ(realtime(), "Realtime: not started");
  // Asked between the first report and the explicit read below; a report that created the client
  // would fail here.
  EXPECT_FALSE(c->exists(realtimeClientProvider));
  // This read is what creates the channel. From here on, the same header call must describe it
  // instead of saying "not started".
  auto client = async::runUntil(c->read(realtimeClientProvider.future()), 20s);
  EXPECT_EQ(realtime(), "Realtime: mode=idle socket=down attempt=0 lastClose=none");
  // The header must use the shared status text unchanged, so the two places cannot drift apart.
  EXPECT_EQ(realtime(), realtimeStatusLine(*client));
  // Drops the test's own reference to the client before the application is stopped.
  client.reset();
  c.stop();
}

// getcap over copies of the fake core: one given cap_net_admin, one another capability, one
// none; the host's getcap, and a search path without it.
TEST(CoreCapability, GetcapVerdicts) {
  // Setting file capabilities needs root. On a developer's machine the test is skipped, but under
  // CI it fails, so that a runner without the privilege cannot pass unnoticed. FAIL() returns from
  // the test, so the skip below it is not reached.
  const bool root = ::geteuid() == 0;
  const bool ci = std::getenv("CI") != nullptr;
  if (!root || !fs::exists("/usr/sbin/setcap")) {
    if (ci) FAIL() << "CI must run this as root with setcap installed";
    GTEST_SKIP() << "needs root and setcap";
  }
  files::TempDir dir{"qv-getcap-"};
  // Makes one executable per capability, since capabilities belong to the file. It uses EXPECT
  // because the fatal ASSERT macros need a function that returns void, and this one returns the
  // path.
  auto copy = [&](const std::string& name, std::optional<std::string> cap) {
    const auto path = dir.path() / name;
    fs::copy_file(QV_FAKE_CORE, path);
    if (cap) {
      const auto set = test::runCommand({"/usr/sbin/setcap", *cap, path.string()});
      EXPECT_EQ(set.exitCode, 0) << set.output;
    }
    return path.string();
  };
  const auto admin = copy("xray-admin", "cap_net_admin+ep");
  const auto raw = copy("xray-raw", "cap_net_raw+ep");
  const auto plain = copy("xray-plain", std::nullopt);
  const auto host = defaultReportHostFacts();
  // The four outcomes in turn: the needed capability is there, a different one is there and
  // getcap's own output is shown, none is set, and the file does not exist.
  EXPECT_EQ(async::runUntil(coreCapabilityVerdict(admin, host)), "cap_net_admin ok");
  EXPECT_EQ(async::runUntil(coreCapabilityVerdict(raw, host)), raw + " cap_net_raw=ep");
  EXPECT_EQ(async::runUntil(coreCapabilityVerdict(plain, host)), "NONE (needs setcap cap_net_admin+ep)");
  EXPECT_EQ(async::runUntil(coreCapabilityVerdict((dir.path() / "absent").string(), host)), "xray missing");

  // No getcap where it usually is and none on the search path.
  auto bare = host;
  // Removing the usual location alone is not enough, because the search path is tried as well;
  // both have to lead nowhere for the "unavailable" verdict.
  bare.getcapPaths = {(dir.path() / "nowhere" / "getcap").string()};
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // PATH belongs to the whole process, so it is changed for just this one call and put back before
  // the result is checked. If it was unset before, it comes back as an empty value.
  setenv("PATH", dir.path().string().c_str(), 1);
  const auto unavailable = async::runUntil(coreCapabilityVerdict(plain, bare));
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(unavailable, "? (getcap unavailable)");

  // A getcap that never answers is cut at its limit.
  const auto slow = dir.path() / "slow-getcap";
  {
    // The inner block closes the stream, which flushes the script and lets it run: Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream script(slow);
    // exec replaces the shell with sleep, so ending the started process ends the sleep itself and
    // leaves no child behind.
    script << "#!/bin/sh\nexec sleep 30\n";
  }
  fs::permissions(slow, fs::perms::owner_all);
  auto hanging = host;
  hanging.getcapPaths = {slow.string()};
  // The 10 s here are the test's own bound. They are shorter than the script's 30 s, so the
  // verdict can only come from the limit on getcap.
  EXPECT_EQ(async::runUntil(coreCapabilityVerdict(plain, hanging), 10s), "? (getcap timed out)");
}

// The snapshot runs "ip" inside a namespace of the test's own and a resolvectl of its choice.
MachineSnapshot::Runner snapshotRunner(const test::NetNamespace& ns, std::string resolvectl) {
  // Captures the namespace's name and not the object, so the NetNamespace must stay alive while
  // the runner is in use. The time limit is passed on unchanged, and resolvectl runs outside the
  // namespace.
  return [name = ns.name(), resolvectl](std::string program, std::vector<std::string> args, async::Duration limit) {
    if (program == "ip") {
      // "ip -brief addr" becomes "ip netns exec NAME ip -brief addr". The snapshot's headings
      // still show the short form, because take() writes them from its own command list.
      std::vector<std::string> inside{"netns", "exec", name, "ip"};
      inside.insert(inside.end(), args.begin(), args.end());
      return runProcess("ip", inside, limit);
    }
    return runProcess(resolvectl, args, limit);
  };
}

TEST(MachineSnapshotHost, CommandsAreFilteredMaskedAndNamedWhenMissing) {
  // Follows the same rule as the getcap test: a missing prerequisite skips the test locally and
  // fails it under CI.
  if (auto missing = test::netnsPrerequisiteMissing()) {
    if (std::getenv("CI")) FAIL() << "CI lacks " << *missing;
    GTEST_SKIP() << "needs " << *missing;
  }
  test::NetNamespace ns;
  // A veth pair gives the namespace a device with known addresses, without touching the host's
  // network. Both ends are set up, since a veth end has a carrier only when its peer is up too.
  ns.ip({"link", "add", "qvd0", "type", "veth", "peer", "name", "qvd1"});
  ns.ip({"link", "set", "qvd0", "up"});
  ns.ip({"link", "set", "qvd1", "up"});
  ns.ip({"addr", "add", "10.231.5.1/24", "dev", "qvd0"});
  // "nodad" skips duplicate address detection, so the address is usable at once and is not listed
  // as tentative. It is a global address because the masking of the host half is what is tested.
  ns.ip({"-6", "addr", "add", "2a01:4f8:c17:1a2b:1234:5678:9abc:def0/64", "dev", "qvd0", "nodad"});
  // Eight routes that differ in one number are meant to be enough for the filter to fold them into
  // a "more similar line(s)" note.
  for (int n = 1; n <= 8; ++n) ns.ip({"route", "add", "10.99." + std::to_string(n) + ".0/24", "dev", "qvd0"});
  files::TempDir dir{"qv-snapshot-"};
  const auto fake = dir.path() / "resolvectl";
  {
    // The block closes the script before it is executed. Its output has an empty line in the
    // middle and a newline at the end, which the check of the last section relies on.
    std::ofstream script(fake);
    script << "#!/bin/sh\nprintf 'Global\\n  DNS Servers: 9.9.9.9\\n\\nLink 2 (qvd0)\\n  Current Scopes: DNS\\n'\n";
  }
  fs::permissions(fake, fs::perms::owner_all);

  // take() uses the runner inside the temporary MachineSnapshot. That is fine here because the
  // temporary lives to the end of the full expression, and runUntil finishes the future within it.
  const auto text = async::runUntil(MachineSnapshot(snapshotRunner(ns, fake.string())).take(), 30s);
  EXPECT_TRUE(text.starts_with("### ip -brief addr\n")) << text;
  EXPECT_NE(text.find("\n### ip route\n"), std::string::npos);
  EXPECT_NE(text.find("\n### ip -6 route\n"), std::string::npos);
  EXPECT_NE(text.find("\n### ip rule\n"), std::string::npos);
  EXPECT_NE(text.find("10.231.5.1/24"), std::string::npos) << text;
  EXPECT_EQ(text.find("9abc:def0"), std::string::npos) << "the host half of a global address is masked: " << text;
  EXPECT_NE(text.find("2a01:4f8:c17:1a2b"), std::string::npos) << text;
  EXPECT_NE(text.find("more similar line(s)"), std::string::npos) << "eight routes alike collapse: " << text;
  // The last section is compared to its end: the inner empty line is kept, and the script's final
  // newline is trimmed.
  EXPECT_TRUE(text.ends_with("### resolvectl status\nGlobal\n  DNS Servers: 9.9.9.9\n\nLink 2 (qvd0)\n  Current Scopes: DNS"))
      << text;

  // The same namespace with a resolvectl path that does not exist, so starting the program fails.
  // The earlier sections must be unaffected.
  const auto without = async::runUntil(MachineSnapshot(snapshotRunner(ns, (dir.path() / "none").string())).take(), 30s);
  const auto at = without.find("### resolvectl status\n(unavailable: ");
  EXPECT_NE(at, std::string::npos) << without;
  // The heading "### resolvectl status" and its newline are 22 characters, so the search starts at
  // the note itself. Finding no further newline shows that the note is a single line and ends the
  // snapshot.
  EXPECT_EQ(without.find('\n', at + 22), std::string::npos) << "the last part, trimmed";
}

TEST_F(ReportLinesTest, AWholeReportReadsTheStoresFilesAndThePreviousRun) {
  const auto logs = dir_.path() / "logs";
  fs::create_directories(logs);
  {
    // Thirty lines that are alike except for the bracketed number. They are what the expected
    // collapsedCount of 10 further down is counted from.
    std::ofstream previous(logs / "app-core.prev.log");
    for (int i = 0; i < 30; ++i) previous << "2025-03-07T09:00:00.000 [info] [xray] [" << 5000 + i << "] from the last run\n";
  }
  // Both mirrors are attached before anything is logged, so the lines below are written to files
  // and the report takes the file path instead of the memory one.
  async::runUntil(attachAppLogMirror(logs / "app-core.log"));
  async::runUntil(attachRecordLogMirror(logs / "app.log"));
  appLogWrite("vpn", "connected to tcp:news.example.org:443");
  recordLog().log(AppLogLevel::warning, "a warning for the app log");
  auto exporter = std::make_shared<const DiagnosticsExporter>(
      MachineSnapshot([](std::string, std::vector<std::string>, async::Duration) -> async::Future<RawProcessResult> {
        return async::makeReady(RawProcessResult{0, "1: lo    UNKNOWN    127.0.0.1/8", ""});
      }),
      [logs] { return logs; });
  auto building = buildDiagnosticsReport(*exporter, *container_, nullptr);
  const auto report = async::runUntil(building, 30s);
  EXPECT_TRUE(report.headerText.starts_with("=== Quorvane diagnostics ===\n"));
  // The first newline ends the header's last line and the second is written in front of the
  // heading, so an empty line separates the two parts.
  EXPECT_NE(report.headerText.find("\n\n--- machine snapshot (taken at export, redacted) ---\n### ip -brief addr\n1: lo"),
            std::string::npos)
      << report.headerText;
  EXPECT_NE(report.appLogText.find("[warning] a warning for the app log"), std::string::npos) << report.appLogText;
  // The host is still readable here: the gathered report keeps log text as it was, and hosts are
  // replaced only when it is rendered. The file check below is the other half of this rule.
  EXPECT_NE(report.coreLog.text.find("[vpn] connected to tcp:news.example.org:443"), std::string::npos);
  EXPECT_EQ(report.inMemoryNote, std::nullopt);
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(report.previousRunLog);
  EXPECT_EQ(report.previousRunLog->collapsedCount, 10);
  EXPECT_FALSE(report.coreLogCutBySize);
  // Renders with the full limit, so neither log needs to be shortened and the section for the
  // previous run must be present.
  const auto file = async::runUntil(renderDiagnosticsReport(report, kReportFileLimit), 30s);
  EXPECT_EQ(file.find("news.example.org"), std::string::npos) << "hosts hidden without a redactor of the caller's";
  EXPECT_NE(file.find("--- core-log of the PREVIOUS app run (before the last launch, redacted) ---"), std::string::npos);

  // The inline text gets a redactor that passes hosts through, so the same log line that is hidden
  // in the file must be readable here.
  const auto inlineText = async::runUntil(buildInlineDiagnostics(*exporter, *container_, std::make_shared<HostRedactor>(true)), 30s);
  EXPECT_NE(inlineText.find("\n--- last 40 app-log lines (redacted) ---\n"), std::string::npos);
  EXPECT_NE(inlineText.find("\n--- last 120 core-log lines (redacted) ---\n"), std::string::npos);
  EXPECT_NE(inlineText.find("news.example.org"), std::string::npos) << "passed through";
  // The inline path must not contain the snapshot, although the exporter passed to it could supply
  // one.
  EXPECT_EQ(inlineText.find("machine snapshot"), std::string::npos);
  // The logs are process-wide and would go on writing into this test's folder after it is removed,
  // so both mirrors are detached first.
  async::runUntil(appLog().detachMirror());
  async::runUntil(recordLog().detachMirror());
}

TEST_F(ReportLinesTest, WithoutAMirrorTheCoreLogComesFromMemoryWithItsNote) {
  // No mirror is attached in this test, so this line exists only in the ring in memory.
  appLogWrite("vpn", "only in memory");
  auto exporter = std::make_shared<const DiagnosticsExporter>(
      MachineSnapshot([](std::string, std::vector<std::string>, async::Duration) -> async::Future<RawProcessResult> {
        // Thrown directly from the call and not delivered through a future. take() makes the call
        // inside its inner try, so both kinds of failure end in the same "unavailable" line.
        throw process::SpawnError("ip", ENOENT, "No such file or directory");
      }),
      [dir = dir_.path()] { return dir / "empty-logs"; });
  const auto report = async::runUntil(buildDiagnosticsReport(*exporter, *container_, nullptr), 30s);
  // The argument is false because no mirror path was set at all.
  EXPECT_EQ(report.inMemoryNote, inMemoryCoreLogNote(false));
  EXPECT_NE(report.coreLog.text.find("[vpn] only in memory"), std::string::npos);
  // The logs folder does not exist. That counts as having no previous run, so both the log and the
  // error stay empty.
  EXPECT_EQ(report.previousRunLog, std::nullopt);
  EXPECT_EQ(report.previousRunError, std::nullopt);
  EXPECT_NE(report.headerText.find("### ip -brief addr\n(unavailable: "), std::string::npos) << report.headerText;
}

// A loopback port that takes connections and never answers them.
class SilentPort {
 public:
  SilentPort() {
    // Non-blocking, so that accept() in connections() returns at once when nobody is waiting.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    // The port stays 0 in the zeroed address, so the system picks a free one; getsockname then
    // reads back which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closes the connections that were taken as well as the listener; from then on, the port refuses
  // new ones.
  ~SilentPort() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Takes the connections that arrived; how many there have been.
  std::size_t connections() {
    // Takes everything that is waiting until accept() fails. The sockets are kept open, since
    // closing one would end the connection and the client would no longer meet silence. The count
    // covers the object's whole life, not just this call.
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) accepted_.push_back(c);
    return accepted_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

TEST_F(ReportLinesTest, TheStatsLineNamesAStalledQueryThenItsFailure) {
  // Virtual time drives the timeouts, so the test can stop between two attempts. The source keeps
  // a pointer to the clock, which is declared first and therefore outlives it.
  async::TestClock clock;
  test::GrpcStatsPeer peer;
  test::GrpcStatsReply stall;
  stall.kind = test::GrpcStatsReply::Kind::stall;
  peer.setDefaultReply(stall);
  CoreStatsSourceOptions options;
  options.clock = &clock;
  // Made without a core executable, unlike in the statsquery test, so the gRPC peer is the one way
  // to an answer.
  auto source = std::make_shared<CoreStatsSource>(CoreApiTcpAddress{"127.0.0.1", peer.port()}, std::nullopt, options);
  auto runner = rig_.makeRunner(rig_.deps());
  test::CoreRunnerTesting::setStatsSource(*runner, source);
  container_->read(activeCoreRunnerProvider.notifier())->setState(runner);
  // Read before sampling begins. The virtual clock stands still until it is advanced, so this is
  // exactly the start time that the stalled text must name.
  const auto startedAt = writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()));
  auto sampling = source->sample(std::nullopt);
  // Each attempt gets 2 s of virtual time once its call has reached the peer: the first runs
  // out, the second is still waiting at 3 s.
  ASSERT_TRUE(test::pumpUntil([&] { return peer.calls().size() >= 1; }));
  clock.advance(2s);
  ASSERT_TRUE(test::pumpUntil([&] { return peer.calls().size() >= 2; }));
  clock.advance(1s);
  ASSERT_FALSE(sampling.isReady());
  // 2 s for the first attempt and 1 s into the second make the 3 s. The wait is counted from the
  // start of the whole query and not from the current attempt.
  EXPECT_EQ(*lineStarting(header(), "Stats: "),
            "Stats: grpc (not answered yet) lastFailure=stalled (no answer for 3s since " + startedAt + ")");
  // At 4 s the second attempt's time is used up as well, and the query ends. The text then changes
  // from the running "stalled" form to the recorded failure with its time.
  clock.advance(1s);
  ASSERT_TRUE(test::pumpUntil([&] { return sampling.isReady(); }));
  ASSERT_TRUE(source->lastFailure());
  EXPECT_EQ(*lineStarting(header(), "Stats: "),
            "Stats: grpc (not answered yet) lastFailure=" + source->lastFailure()->failureClass + " at " +
                writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(source->lastFailure()->at)));
  container_->read(activeCoreRunnerProvider.notifier())->setState(nullptr);
}

TEST_F(ReportLinesTest, TheStatsLineNamesTheStatsqueryFallback) {
  // gRPC is refused (nothing listens on the port); the core's statsquery answers.
  const int closedPort = [] {
    // The probe gives up its port when the lambda returns. The number was free a moment ago and
    // now nobody listens on it, so connecting is refused at once instead of timing out.
    SilentPort probe;
    return probe.port();
  }();
  CoreStatsSourceOptions options;
  // Stands in for starting the core's statsquery: it succeeds at once with a single counter, so
  // QV_FAKE_CORE is not run for the readings.
  options.processRunner = [](std::string, std::vector<std::string>, process::RunOptions) {
    process::RunOutcome outcome;
    outcome.exitCode = 0;
    outcome.stdoutBytes = R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>downlink","value":"10"}]})";
    return async::makeReady(std::move(outcome));
  };
  auto source = std::make_shared<CoreStatsSource>(CoreApiTcpAddress{"127.0.0.1", closedPort},
                                                  std::filesystem::path(QV_FAKE_CORE), options);
  // Takes two readings one after the other, each awaited, before the assertion that the source has
  // switched to statsquery.
  for (int i = 0; i < 2; ++i) {
    auto sampling = source->sample(std::nullopt);
    ASSERT_TRUE(test::pumpUntil([&] { return sampling.isReady(); }, 20s));
  }
  ASSERT_TRUE(source->usingStatsquery());
  auto runner = rig_.makeRunner(rig_.deps());
  test::CoreRunnerTesting::setStatsSource(*runner, source);
  container_->read(activeCoreRunnerProvider.notifier())->setState(runner);
  const auto stats = *lineStarting(header(), "Stats: ");
  EXPECT_TRUE(stats.starts_with("Stats: statsquery fallback (gRPC failed; child process per tick) lastFailure=")) << stats;
  // The failure that caused the switch stays recorded while the fallback answers, so the line
  // shows both the working source and the reason for it.
  EXPECT_NE(stats.find(" at "), std::string::npos) << "the first reading's failure, with its time: " << stats;
  container_->read(activeCoreRunnerProvider.notifier())->setState(nullptr);
}

}  // namespace
}  // namespace qv
