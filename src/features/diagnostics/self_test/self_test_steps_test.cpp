// The step bodies that need no outside peer: the clock and realtime judgements, the dials,
// the route texts and the foreign-device test over fixture interface directories, and the
// byte growth polled on the virtual clock.
#include "features/diagnostics/self_test/self_test_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = SelfTestStatus;

// The odd 512 ms make the milliseconds visible in the expected notes; with a whole second a
// formatter that drops them would be harder to tell apart.
const async::WallTime kReadAt = async::WallTime(std::chrono::seconds(1738316467)) + 512ms;  // 2025-01-31T09:41:07.512Z

// Pins what clockCheck derives from an offset. The warning starts at exactly 180 s: 179 s passes,
// 180 s is "skewed:3". The minutes are rounded from the size of the offset, without its sign and
// with halves upwards: -270 s is 4.5 minutes and gives 5, -5399 s gives 90. The note keeps the
// sign and cuts the fraction towards zero, so -5.9 s reads "-5".
TEST(SelfTestClock, ThreeMinutesApartIsSkewed) {
  struct Case {
    std::chrono::microseconds offset;
    SelfTestStepResult result;
  };
  const auto note = [](const char* seconds) {
    return std::string("device ") + seconds + "s vs server Date (read at 2025-01-31T09:41:07.512Z)";
  };
  const std::vector<Case> cases = {
      {180s, {"skewed:3", note("+180"), S::warn}},
      {179s, {std::nullopt, note("+179"), S::pass}},
      {-5s, {std::nullopt, note("-5"), S::pass}},
      {-5s - 900ms, {std::nullopt, note("-5"), S::pass}},
      {0s, {std::nullopt, note("+0"), S::pass}},
      {-(3600s + 1799s), {"skewed:90", note("-5399"), S::warn}},
      {-(270s), {"skewed:5", note("-270"), S::warn}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clockCheck(ServerClockReading{kReadAt, c.offset}), c.result) << c.offset.count();
  }
  // Without a reading there is nothing to compare, so the step is skipped instead of failed and
  // has no note.
  EXPECT_EQ(clockCheck(std::nullopt), (SelfTestStepResult{"no server answer yet", std::nullopt, S::skipped}));
}

// realtimeCheck gets the moment as an argument, so the rate limit can be tested without waiting.
// The limit goes before the open socket: with one second left, an open connection still warns. Its
// end is exclusive, so a limit that runs out exactly at now no longer counts. Among the stopped
// clients the last close makes the difference: 4003 gives "down" with a warning, 1000 or no close
// gives a skipped "stopped".
TEST(SelfTestRealtime, ModesAndTheRateLimit) {
  const auto now = kReadAt;
  struct Case {
    const char* what;
    RealtimeReport client;
    std::optional<std::string> detail;
    S status;
  };
  const std::vector<Case> cases = {
      {"open", {.mode = RealtimeMode::active, .open = true}, std::nullopt, S::pass},
      {"active without a socket", {.mode = RealtimeMode::active}, "down", S::warn},
      {"rate-limited first", {.mode = RealtimeMode::active, .open = true, .rateLimitedUntil = now + 1s}, "rate-limited", S::warn},
      {"a pause that has ended", {.mode = RealtimeMode::active, .open = true, .rateLimitedUntil = now}, std::nullopt, S::pass},
      {"idle", {}, "not started", S::skipped},
      {"yielded", {.mode = RealtimeMode::yielded}, "yielded", S::warn},
      {"stopped by the service", {.mode = RealtimeMode::stopped, .lastClose = RealtimeClose{now, 4003, "banned"}}, "down", S::warn},
      {"stopped by a stop", {.mode = RealtimeMode::stopped}, "stopped", S::skipped},
      {"stopped after another close", {.mode = RealtimeMode::stopped, .lastClose = RealtimeClose{now, 1000, "bye"}},
       "stopped", S::skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = realtimeCheck(c.client, now);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.status, c.status);
    // Comparing with realtimeStatusLine instead of a literal lets the wording change there without
    // touching this table.
    EXPECT_EQ(r.note, realtimeStatusLine(c.client));
  }
  // A missing report shares the detail and status of an idle client but carries no note.
  EXPECT_EQ(realtimeCheck(std::nullopt, now), (SelfTestStepResult{"not started", std::nullopt, S::skipped}));
}

// coreDialsCheck takes whether a core is active and the core's dial error. No core means skipped,
// a core without an error passes, and an error fails the step with its text kept whole behind
// "dials refused: ".
TEST(SelfTestSteps, TunnelAndDials) {
  EXPECT_EQ(tunnelCheck(true), (SelfTestStepResult{std::nullopt, std::nullopt, S::pass}));
  EXPECT_EQ(tunnelCheck(false), (SelfTestStepResult{"not connected", std::nullopt, S::fail}));
  EXPECT_EQ(coreDialsCheck(false, std::nullopt), (SelfTestStepResult{"no active core", std::nullopt, S::skipped}));
  EXPECT_EQ(coreDialsCheck(true, std::nullopt), (SelfTestStepResult{std::nullopt, std::nullopt, S::pass}));
  EXPECT_EQ(coreDialsCheck(true, "dial tcp 1.2.3.4:443: connect: network is unreachable"),
            (SelfTestStepResult{"dials refused: dial tcp 1.2.3.4:443: connect: network is unreachable", std::nullopt, S::fail}));
  EXPECT_EQ(proxyModeRouteCheck(),
            (SelfTestStepResult{"proxy mode — no TUN, nothing to route into", std::nullopt, S::skipped}));
}

TEST(SelfTestRoute, TheOwnerOfEachFamilyInWords) {
  EXPECT_EQ(describeRouteOwner("v4", RouteOwner{"quorvane-tun", DefaultRouteOwner::tunnel}), "v4 → quorvane-tun");
  EXPECT_EQ(describeRouteOwner("v4", RouteOwner{"eth0", DefaultRouteOwner::elsewhere}),
            "v4 → eth0 (expected quorvane-tun)");
  // An empty RouteOwner and a missing one must stay apart: the first reads as not measured, the
  // second as a family this session does not tunnel.
  EXPECT_EQ(describeRouteOwner("v6", RouteOwner{}), "v6 not measured");
  EXPECT_EQ(describeRouteOwner("v6", std::nullopt), "v6 not tunnelled by this session");
}

// Two kinds of evidence are tried: the device name and the files in its directory. quorvane-tun,
// wg0 and NordLynx have no directory here, so their names alone decide. corp0 has no telling name
// and is caught by its tun_flags file; singbox-tun has the same file and still is not foreign, so
// for it the name outweighs the file.
TEST(SelfTestRoute, AForeignVpnDeviceByNameOrByItsKernelKind) {
  files::TempDir dir("qv-selftest-sysfs-");
  const fs::path net = dir.path() / "net";
  const auto iface = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files, bool device) {
    fs::create_directories(net / name);
    for (const auto& [file, text] : files) std::ofstream(net / name / file) << text << "\n";
    // The link target is not created, so fs::exists on the link is false while fs::is_symlink is
    // true.
    if (device) fs::create_symlink("../../devices/pci0", net / name / "device");
  };
  iface("corp0", {{"tun_flags", "0x1001"}, {"flags", "0x1003"}}, false);
  iface("eth0", {{"type", "1"}}, true);
  // ppp0 and ppp1 get identical files, which leaves the route table to tell them apart.
  iface("ppp0", {{"type", "512"}}, false);
  iface("ppp1", {{"type", "512"}}, false);
  iface("singbox-tun", {{"tun_flags", "0x1001"}}, false);
  const fs::path routes = dir.path() / "route";
  // Laid out like /proc/net/route: a heading, then tab-separated fields with hexadecimal
  // addresses. ppp0 and eth0 both have a default route (zero destination and mask), so ppp0 lies
  // over another way out and counts as foreign.
  std::ofstream(routes) << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                        << "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                        << "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  const fs::path onlyPpp1 = dir.path() / "route-ppp1";
  // Here ppp1 holds the one default route, which makes it the machine's own uplink and not a VPN
  // on top of one.
  std::ofstream(onlyPpp1) << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                          << "ppp1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  struct Case {
    const char* device;
    fs::path routeFile;
    bool foreign;
  };
  // gone9 and "?" have neither a telling name nor a directory: a device that cannot be looked up
  // is not called foreign.
  for (const auto& c : {Case{"quorvane-tun", routes, false}, Case{"singbox-tun", routes, false}, Case{"wg0", routes, true},
                        Case{"NordLynx", routes, true}, Case{"corp0", routes, true}, Case{"eth0", routes, false},
                        Case{"ppp0", routes, true}, Case{"ppp1", onlyPpp1, false}, Case{"gone9", routes, false},
                        Case{"?", routes, false}}) {
    EXPECT_EQ(isForeignVpnDevice(c.device, net, c.routeFile), c.foreign) << c.device;
  }
}

TEST(SelfTestSteps, UrlHostAndTheLocationInUse) {
  EXPECT_EQ(urlHost("http://cp.cloudflare.com/generate_204"), "cp.cloudflare.com");
  EXPECT_EQ(urlHost("http://127.0.0.1:8080/generate_204"), "127.0.0.1");
  EXPECT_EQ(urlHost("http://[::1]:8080/x"), "::1");
  // The query follows the host with no slash between, so the host has to end at "?" too, and the
  // user part before "@" is dropped.
  EXPECT_EQ(urlHost("http://u:p@host.example?x"), "host.example");
  CoreLaunchPlan plan;
  // No plan and a plan without locations give the same fixed host, so the result is not empty in
  // either case.
  EXPECT_EQ(locationHostOf(nullptr), "1.1.1.1");
  EXPECT_EQ(locationHostOf(&plan), "1.1.1.1");
  LocationEntry a;
  a.name = "Amsterdam";
  a.host = "ams.example";
  LocationEntry b;
  b.name = "Oslo";
  b.host = "osl.example";
  plan.locations = {a, b};
  // With no location selected the first of the list is used; a selection is looked up by name, as
  // "Oslo" shows below.
  EXPECT_EQ(locationHostOf(&plan), "ams.example");
  plan.selectedLocation = "Oslo";
  EXPECT_EQ(locationHostOf(&plan), "osl.example");
}

// Feeds tunnelBytesCheck with made-up counters and moves its waiting along on a virtual clock, so
// the seconds it polls for cost no real time.
class TunnelBytesTest : public ::testing::Test {
 protected:
  static SessionTraffic traffic(std::int64_t up, std::int64_t down, std::optional<std::int64_t> exit) {
    SessionTraffic t;
    t.up = up;
    t.down = down;
    // The whole VPN-leg figure goes into upExit, so the sum of both directions equals exit.
    // Without exit both fields keep their defaults, which stands for a source that has no VPN-leg
    // counters.
    if (exit) {
      t.upExit = *exit;
      t.downExit = 0;
    }
    return t;
  }
  // Runs the step while the virtual clock moves on in 100 ms steps.
  SelfTestStepResult run(TrafficReading first, TrafficReadingSource read) {
    auto checking = tunnelBytesCheck(std::move(first), std::move(read));
    // At most 100 steps, 10 s of virtual time: well past the 4 s the step waits, yet a step that
    // never finishes cannot hang the loop.
    for (int i = 0; i < 100 && !checking.isReady(); ++i) clock.advance(100ms);
    return async::runUntil(checking, 1s);
  }
  async::TestClock clock;
};

TEST_F(TunnelBytesTest, GrowthOfTheVpnLegsAndWhatCountsAsUnreadable) {
  int reads = 0;
  // The counters move on the third reading after the first.
  const auto later = [&]() -> TrafficReading {
    ++reads;
    return {nullptr, traffic(100 + (reads >= 3 ? 900 : 0), 100, 50 + (reads >= 3 ? 700 : 0))};
  };
  // The VPN leg grows from 50 to 750 and all legs from 200 to 1100, so "+700B" shows that the VPN
  // leg is what gets reported. Exactly three reads show that polling stops at the first growth.
  EXPECT_EQ(run({nullptr, traffic(100, 100, 50)}, later), (SelfTestStepResult{"+700B via VPN", std::nullopt, S::pass}));
  EXPECT_EQ(reads, 3);

  reads = 0;
  // All legs grow from 200 to 700 while the VPN leg stays at 50: traffic moved, but past the VPN,
  // which is a warning and not a failure.
  const auto stillOnVpn = [&]() -> TrafficReading {
    ++reads;
    return {nullptr, traffic(400, 300, 50)};
  };
  const auto start = clock.monotonicNow();
  EXPECT_EQ(run({nullptr, traffic(100, 100, 50)}, stillOnVpn),
            (SelfTestStepResult{"0B via VPN (+500B on other legs)", std::nullopt, S::warn}));
  EXPECT_GE(clock.monotonicNow() - start, 4s);
  // 4 s at 400 ms makes 10 reads; the limit of 12 leaves room for one at either end.
  EXPECT_LE(reads, 12) << "read every 400 ms for about 4 s";

  // Without VPN-leg counters the all-legs figure stands in.
  EXPECT_EQ(run({nullptr, traffic(100, 100, std::nullopt)}, [] { return TrafficReading{nullptr, traffic(150, 170, std::nullopt)}; }),
            (SelfTestStepResult{"+120B via VPN", std::nullopt, S::pass}));

  const auto failed = std::make_exception_ptr(std::runtime_error("stats source gone"));
  EXPECT_EQ(run({nullptr, traffic(1, 1, 1)}, [failed] { return TrafficReading{failed, std::nullopt}; }),
            (SelfTestStepResult{"counters unreadable", "counters unreadable (error: stats source gone)", S::skipped}));
  // A failed first reading leaves no baseline, so good readings afterwards do not rescue the step.
  EXPECT_EQ(run({failed, std::nullopt}, [] { return TrafficReading{nullptr, traffic(1, 1, 1)}; }),
            (SelfTestStepResult{"counters unreadable", "counters unreadable (error: stats source gone)", S::skipped}));
  // A reading with neither counters nor an error is just as unreadable, but there is no error text
  // to put in a note.
  EXPECT_EQ(run({}, [] { return TrafficReading{}; }),
            (SelfTestStepResult{"counters unreadable", std::nullopt, S::skipped}));
}

}  // namespace
}  // namespace qv
