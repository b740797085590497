/*
 * Drives LinuxTunnelDns and TunnelDnsPublisher against a fake resolvectl, then checks the command
 * lines it recorded, the shared run state and the log. The fixture resets state and log before
 * each test; tests that loop over cases do their own resets, or leave them out on purpose to count
 * warnings across sessions. Where waiting matters, a TestClock is advanced by hand; elsewhere
 * futures are run to completion, mostly under a 20 s limit.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "core/runner/tunnel/fake_resolvectl.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "core/runner/tunnel/linux_tunnel_dns.h"
#include "core/runner/tunnel/tunnel_dns_publisher.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using Calls = std::vector<std::string>;


// Warn-once flags, the learnt option and lastDnsFailure live in shared state, so without the
// resets in SetUp one test's result would depend on those run before it.
class TunnelDnsTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetLinuxNetworkStateForTests();
    resetAppLogForTests();
  }
  // The check follows the base teardown, so errors that surface during it count too.
  void TearDown() override {
    AsyncTest::TearDown();
    EXPECT_TRUE(uncaught_.empty());
  }
  TunnelHost host() {
    TunnelHost h;
    h.resolvConf = fake.resolvConf();
    // Reads linkUp at each call, so a test can still change it after the host has been built.
    h.linkExists = [this](const std::string& link) { return linkUp && link == kTunnelLinkName; };
    // No "ip" here: the route verdicts of these sessions are read as unknown.
    h.ip = (fake.dir() / "no-such-ip").string();
    return h;
  }
  // The 20 s limit is far above the 2 s and 3 s limits of the code under test, so reaching it
  // means a hang.
  template <class T>
  T await(async::Future<T> f) {
    return async::runUntil(f, 20s);
  }

  testing_support::FakeResolvectl fake;
  bool linkUp = true;
};

// The plain round trip: three commands in a fixed order, each with the option first, then one
// revert that empties the link's servers.
TEST_F(TunnelDnsTest, PublishSetsServerDomainAndDefaultRouteThenRevertRestores) {
  auto dns = LinuxTunnelDns::create(host());
  EXPECT_TRUE(await(dns->publishWithOutcome("10.255.0.2")));
  EXPECT_EQ(fake.calls(), (Calls{"--no-ask-password dns quorvane-tun 10.255.0.2",
                                 "--no-ask-password domain quorvane-tun ~.",
                                 "--no-ask-password default-route quorvane-tun yes"}));
  EXPECT_EQ(dns->publishedLink(), "quorvane-tun");
  EXPECT_EQ(linuxNetworkState().lastDnsFailure, std::nullopt);
  EXPECT_EQ(linuxNetworkState().resolvConfMode, ResolvConfMode::stub);
  EXPECT_EQ(test::appLogCount("system DNS now goes to 10.255.0.2 through \"quorvane-tun\""), 1);
  EXPECT_EQ(await(dns->linkDnsHas("10.255.0.2")), true);

  // Leaves only the revert in the next comparison.
  fake.clearCalls();
  async::runUntil(dns->revertTunnelDns());
  EXPECT_EQ(fake.calls(), (Calls{"--no-ask-password revert quorvane-tun"}));
  EXPECT_EQ(dns->publishedLink(), std::nullopt);
  EXPECT_EQ(test::appLogCount("system DNS restored on \"quorvane-tun\""), 1);
  EXPECT_EQ(fake.linkServers(), "");
  // Nothing published any more: a second revert runs nothing.
  async::runUntil(dns->revertTunnelDns());
  // The one call is that of the first revert, which also cleared publishedLink_.
  EXPECT_EQ(fake.calls().size(), 1u);
}

// Only the first command is tried twice. The refusal is remembered at once, so domain and
// default-route run a single time each: four calls, not six.
TEST_F(TunnelDnsTest, AnOldResolvectlIsRetriedWithoutTheOptionForTheRestOfTheRun) {
  fake.beOld();
  auto dns = LinuxTunnelDns::create(host());
  EXPECT_TRUE(await(dns->publishWithOutcome("10.255.0.2")));
  EXPECT_EQ(fake.calls(), (Calls{"--no-ask-password dns quorvane-tun 10.255.0.2", "dns quorvane-tun 10.255.0.2",
                                 "domain quorvane-tun ~.", "default-route quorvane-tun yes"}));
  EXPECT_TRUE(linuxNetworkState().resolvectlLacksNoAskPassword);
  // A later session of the same run does not try the option again.
  fake.clearCalls();
  // A new object shows that the knowledge is kept per run and not per object.
  auto next = LinuxTunnelDns::create(host());
  EXPECT_TRUE(await(next->publishWithOutcome("10.255.0.2")));
  EXPECT_EQ(fake.calls().front(), "dns quorvane-tun 10.255.0.2");
  EXPECT_EQ(test::appLogCount("this resolvectl has no --no-ask-password"), 1);
}

// Two wordings with two sessions each make four refusals but one warning, as state and log are not
// reset inside the loops. The refused command is the first, so nothing was applied and no revert
// may appear.
TEST_F(TunnelDnsTest, PolkitRefusalIsWarnedOncePerRunAndNothingIsReverted) {
  for (const char* message : {"Failed to set DNS configuration: Interactive authentication required.",
                              "Failed to set DNS configuration: Access denied"}) {
    SCOPED_TRACE(message);
    fake.refuse("dns", message);
    for (int session = 0; session < 2; ++session) {
      fake.clearCalls();
      auto dns = LinuxTunnelDns::create(host());
      EXPECT_FALSE(await(dns->publishWithOutcome("10.255.0.2")));
      EXPECT_EQ(linuxNetworkState().lastDnsFailure, LinuxDnsFailure::refused);
      EXPECT_EQ(fake.calls(), (Calls{"--no-ask-password dns quorvane-tun 10.255.0.2"}));
      EXPECT_EQ(dns->publishedLink(), std::nullopt);
    }
  }
  EXPECT_EQ(test::appLogCount("49-quorvane-resolved.rules is not installed"), 1);
}

// The refused command is the second, so one command is already applied and revertOnFailure alone
// decides whether a revert follows.
TEST_F(TunnelDnsTest, ALaterCommandFailingRollsBackOnlyWhenAskedTo) {
  struct Case {
    std::string stderrText;
    bool revertOnFailure;
    LinuxDnsFailure failure;
    // Calls expected after the dns and domain commands, which are the same in each case.
    Calls afterDomain;
  };
  // The last case has two lines on stderr: the whole text is searched for the missing service,
  // giving unavailable, while the log shows just the final line.
  const std::vector<Case> cases = {
      {"Failed to set domain configuration: Link quorvane-tun not known.", true, LinuxDnsFailure::other,
       {"--no-ask-password revert quorvane-tun"}},
      {"Failed to set domain configuration: Link quorvane-tun not known.", false, LinuxDnsFailure::other, {}},
      {"Failed to connect to bus\nUnit dbus-org.freedesktop.resolve1.service not found.", true,
       LinuxDnsFailure::unavailable, {"--no-ask-password revert quorvane-tun"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderrText + (c.revertOnFailure ? " revert" : " keep"));
    resetLinuxNetworkStateForTests();
    resetAppLogForTests();
    fake.clearCalls();
    // 4 is the exit code, which comes back as "(exit 4)" in the expected log line.
    fake.refuse("domain", c.stderrText, 4);
    auto dns = LinuxTunnelDns::create(host());
    EXPECT_FALSE(await(dns->publishWithOutcome("10.255.0.2", c.revertOnFailure)));
    Calls expected = {"--no-ask-password dns quorvane-tun 10.255.0.2", "--no-ask-password domain quorvane-tun ~."};
    expected.insert(expected.end(), c.afterDomain.begin(), c.afterDomain.end());
    EXPECT_EQ(fake.calls(), expected);
    EXPECT_EQ(linuxNetworkState().lastDnsFailure, c.failure);
    // Without a newline the whole text is taken; otherwise what follows the last one.
    const auto lastLine = c.stderrText.substr(c.stderrText.rfind('\n') == std::string::npos ? 0 : c.stderrText.rfind('\n') + 1);
    EXPECT_EQ(test::appLogCount("resolvectl domain quorvane-tun ~. failed (exit 4): " + lastLine +
                       " — system DNS may still be leaving outside the tunnel"),
              1);
  }
}

// The path does not exist, so the start fails and runResolvectl gives none. Publishing then
// records unavailable, and the query has no answer rather than a false one.
TEST_F(TunnelDnsTest, MissingResolvectlIsUnavailableAndWarnedOnce) {
  auto h = host();
  h.resolvectl = (fake.dir() / "not-installed").string();
  for (int session = 0; session < 2; ++session) {
    auto dns = LinuxTunnelDns::create(h);
    EXPECT_FALSE(await(dns->publishWithOutcome("10.255.0.2")));
    EXPECT_EQ(linuxNetworkState().lastDnsFailure, LinuxDnsFailure::unavailable);
    EXPECT_EQ(await(dns->linkDnsHas("10.255.0.2")), std::nullopt);
  }
  EXPECT_EQ(test::appLogCount("resolvectl is not available on this machine"), 1);
}

// The hang hits the third command, when dns and domain have been applied. The revert can still
// answer, as only default-route hangs.
TEST_F(TunnelDnsTest, AWedgedResolvedTimesOutAndTheAppliedCommandIsRolledBack) {
  fake.hang("default-route");
  auto dns = LinuxTunnelDns::create(host());
  EXPECT_FALSE(await(dns->publishWithOutcome("10.255.0.2")));
  EXPECT_EQ(linuxNetworkState().lastDnsFailure, LinuxDnsFailure::timedOut);
  EXPECT_EQ(test::appLogCount("resolvectl default-route did not answer in time"), 1);
  EXPECT_EQ(fake.calls().back(), "--no-ask-password revert quorvane-tun");
}

TEST_F(TunnelDnsTest, ALinkThatNeverAppearsLeavesSystemDnsAlone) {
  linkUp = false;
  // Must exist before publishing starts, since publishResolver takes its clock and start time on
  // entry.
  async::TestClock clock;
  auto dns = LinuxTunnelDns::create(host());
  auto publish = dns->publishWithOutcome("10.255.0.2");
  // 1.9 s is still inside the 2 s wait; the next step makes it 2.1 s, past the limit. No command
  // may have run by then.
  clock.advance(1900ms);
  EXPECT_FALSE(publish.isReady());
  clock.advance(200ms);
  ASSERT_TRUE(publish.isReady());
  EXPECT_FALSE(publish.value());
  EXPECT_EQ(linuxNetworkState().lastDnsFailure, LinuxDnsFailure::timedOut);
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(test::appLogCount("tunnel interface \"quorvane-tun\" never appeared"), 1);
}

// The value reads the other way round from its name: true means queries stay off the local network
// in the clear, false means they may leak.
TEST_F(TunnelDnsTest, AForeignResolvConfDecidesTheLeakRisk) {
  struct Case {
    std::string resolvConf;
    std::optional<bool> leakRisk;
  };
  // A LAN router is foreign and not public, giving false. Two public servers are foreign too, but
  // are reached through the tunnel, giving true. The loopback stub address means resolved is
  // asked, also true.
  for (const auto& c : {Case{"nameserver 192.168.1.1\n", false}, Case{"nameserver 1.1.1.1\nnameserver 8.8.8.8\n", true},
                        Case{"nameserver 127.0.0.53\n", true}}) {
    SCOPED_TRACE(c.resolvConf);
    resetLinuxNetworkStateForTests();
    fake.setResolvConf(c.resolvConf);
    auto publisher = TunnelDnsPublisher::create(host());
    TunnelPlanView plan{true, "10.255.0.2", {"192.0.2.1/30"}};
    async::runUntil(applyTunnelNetworkStep(publisher, plan, [] { return true; }, [] { return true; }), 20s);
    EXPECT_EQ(dnsLeakRisk().value(), c.leakRisk);
    async::runUntil(publisher->stopTunnelDns());
  }
  // The log is not reset in the loop, so this counts the two foreign cases out of three.
  EXPECT_EQ(test::appLogCount("does not point at systemd-resolved"), 2);
}

// The runner's teardown runs whatever ended the session. Here the core dies mid-session (it is
// killed behind the client's back) and its exit handling tears the session down: the link's DNS
// must be reverted, not left pointing at a resolver inside a dead tunnel.
TEST_F(TunnelDnsTest, TheRevertRunsAfterTheCoreDiedMidSession) {
  // A long sleep plays the core; it has to be still running when the test kills it.
  auto core = process::ChildProcess::spawn("sleep", {"600"});
  auto publisher = TunnelDnsPublisher::create(host());
  TunnelPlanView plan{true, "10.255.0.2", {"192.0.2.1/30", "fdc9:5e7a:1::1/64"}};
  bool connected = true;
  // Captures by reference, so the session stops being current as soon as the exit handler clears
  // the flag.
  auto isCurrent = [&] { return connected; };
  async::runUntil(applyTunnelNetworkStep(publisher, plan, isCurrent, isCurrent), 20s);
  ASSERT_EQ(fake.linkServers(), "10.255.0.2");
  EXPECT_EQ(dnsLeakRisk().value(), true);
  EXPECT_TRUE(publisher->sleepWatchArmed());

  // Declared outside the callback so that the teardown's future outlives it. It is empty until the
  // core's exit is handled, hence the valid() test before isReady() below.
  async::Future<void> teardown;
  auto exited = core->exited().then([&](const process::ExitStatus&) {
    connected = false;
    teardown = publisher->stopTunnelDns();
  });
  core->sendSignal(SIGKILL);
  async::waitFor([&] { return teardown.valid() && teardown.isReady(); }, 20s);
  EXPECT_EQ(fake.calls().back(), "--no-ask-password revert quorvane-tun");
  EXPECT_EQ(fake.linkServers(), "");
  EXPECT_FALSE(publisher->sleepWatchArmed());
  EXPECT_EQ(publisher->dns()->publishedLink(), std::nullopt);
}

// Follows one publisher through republishes that fail at different points, and checks when the
// earlier verdict is kept and when it turns to false.
TEST_F(TunnelDnsTest, ARepublishThatFailsLeavesTheLinkAndReportsALeakWhenTheServerIsGone) {
  auto publisher = TunnelDnsPublisher::create(host());
  TunnelPlanView plan{true, "10.255.0.2", {"192.0.2.1/30"}};
  async::runUntil(publisher->publishOnTunnel(plan, [] { return true; }), 20s);
  EXPECT_EQ(dnsLeakRisk().value(), true);

  // resolved lost the link's settings meanwhile, and now refuses the domain step.
  async::runUntil(publisher->dns()->revertTunnelDns(std::string(kTunnelLinkName)));
  // With domain refused, the dns step still succeeds and puts the server back on the link.
  fake.refuse("domain", "Failed to set domain configuration: Link not known.");
  fake.clearCalls();
  async::runUntil(publisher->publishOnTunnel(plan, [] { return true; }), 20s);
  // No revert appears: a failed republish leaves the link as it is. The last call is the query
  // that checks whether the server is still listed.
  EXPECT_EQ(fake.calls(), (Calls{"--no-ask-password dns quorvane-tun 10.255.0.2",
                                 "--no-ask-password domain quorvane-tun ~.", "--no-ask-password dns quorvane-tun"}));
  // The server it set is still there: not missing, so the value stays.
  EXPECT_EQ(dnsLeakRisk().value(), true);

  // Now dns fails as well, after the revert has emptied the link, so the query finds no server and
  // the verdict becomes false.
  fake.refuse("dns", "Failed to set DNS configuration: Link not known.");
  async::runUntil(publisher->dns()->revertTunnelDns(std::string(kTunnelLinkName)));
  async::runUntil(publisher->publishOnTunnel(plan, [] { return true; }), 20s);
  EXPECT_EQ(fake.linkServers(), "");
  EXPECT_EQ(dnsLeakRisk().value(), false);

  // A query that fails too says nothing either way: the value stays.
  dnsLeakRisk().set(true);
  // The value was false after the last step and is set to true just above, so a wrong overwrite
  // would show here.
  fake.refuse("dns-query", "Failed to get DNS configuration: Link not known.");
  async::runUntil(publisher->publishOnTunnel(plan, [] { return true; }), 20s);
  EXPECT_EQ(dnsLeakRisk().value(), true);

  // A session that is no longer current neither publishes nor speaks for the next one.
  fake.clearCalls();
  // The check for a current session answers false, so not even the query may run.
  async::runUntil(publisher->publishOnTunnel(plan, [] { return false; }), 20s);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(TunnelDnsTest, TheSleepWatchRepublishesAfterASleepButNotAfterABusySpell) {
  async::TestClock clock;
  auto publisher = TunnelDnsPublisher::create(host());
  TunnelPlanView plan{true, "10.255.0.2", {"192.0.2.1/30"}};
  publisher->armSleepWatch(plan, true, [] { return true; }, [] { return true; });

  // Busy for two minutes: the wall clock moved on, but not by six periods.
  clock.setWallTime(clock.now() + 120s);
  clock.advance(30s);
  // Lets queued work run first, or a republish started by mistake could go unnoticed.
  async::runPending();
  EXPECT_TRUE(fake.calls().empty());

  // 600 s plus the 30 s advance give the 630 s gap named in the log line, well over 180 s.
  clock.setWallTime(clock.now() + 600s);
  clock.advance(30s);
  // Also waits until the publisher is idle, so that the stop below does not overlap the republish.
  async::waitFor([&] { return fake.calls().size() >= 3 && !publisher->busy(); }, 20s);
  EXPECT_EQ(fake.calls().front(), "--no-ask-password dns quorvane-tun 10.255.0.2");
  EXPECT_EQ(test::appLogCount("the machine slept (630s gap) — publishing the tunnel resolver again"), 1);
  async::runUntil(publisher->stopTunnelDns(), 20s);
}

}  // namespace
}  // namespace qv
