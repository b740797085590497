/*
 * Checks the pick and the link verdict without touching the network: a fake machine stands in for
 * the route and interface sources, and lambdas stand in for the pin and the dials. The pick tests
 * move a test clock to cross the reuse limit and count route reads to tell a remembered answer
 * from a fresh one. The verdict tests run a table of outcome pairs through the probe, then its
 * error paths.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "probes/egress/egress_interface.h"
#include "probes/tally/probe_error_tally.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// A machine whose default route and interface list the test sets.
struct FakeMachine {
  // The defaults agree with each other: eth0 is listed with index 2, so an untouched machine
  // yields the pin {2, "eth0"}. It is listed second, so taking the first interface would be
  // noticed.
  std::optional<std::string> routeDevice = "eth0";
  std::vector<Ipv4Interface> interfaces = {{"wlan0", 3}, {"eth0", 2}};
  bool routesFail = false;
  bool listingFails = false;
  int routeReads = 0;
  std::set<std::string> excludedSeen;

  // The lambdas capture this, so the machine must outlive any memo built from them; in exchange,
  // changes a test makes later are seen by the next pick.
  EgressSources sources() {
    EgressSources s;
    s.defaultRouteDevice = [this](std::set<std::string> excluded) -> async::Future<std::optional<std::string>> {
      ++routeReads;
      excludedSeen = excluded;
      // The error travels inside the returned future and surfaces when the pick awaits it, whereas
      // the listing below throws directly from the call.
      if (routesFail) return async::makeFailed<std::optional<std::string>>(std::make_exception_ptr(std::runtime_error("ip")));
      return async::makeReady(routeDevice);
    };
    s.interfaces = [this] {
      if (listingFails) throw std::system_error(EIO, std::generic_category(), "getifaddrs");
      return interfaces;
    };
    return s;
  }
};

class EgressPinTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The tally is shared beyond one test, so it is cleared first; otherwise errors counted
    // earlier would upset the checks on its entries.
    resetProbeErrorTallyForTests();
  }
  // The fake sources answer with ready futures, so flushing the clock lets the pick finish before
  // its value is read.
  std::optional<EgressPin> pin(EgressInterfaceMemo& memo) {
    auto picking = memo.egressPin();
    clock.flush();
    return picking.value();
  }
  async::TestClock clock;
  FakeMachine machine;
};

TEST_F(EgressPinTest, APickIsReusedForJustUnderAMinuteAndUntilTheNetworkChanges) {
  EgressInterfaceMemo memo(machine.sources());
  EXPECT_EQ(pin(memo), (EgressPin{2, "eth0"}));
  EXPECT_EQ(machine.excludedSeen, (std::set<std::string>{"quorvane-tun", "singbox-tun"}));
  // The machine now disagrees with the memo, so an answer of eth0 can only come from the
  // remembered pick.
  machine.routeDevice = "wlan0";

  clock.advance(59900ms);
  EXPECT_EQ(pin(memo), (EgressPin{2, "eth0"}));
  EXPECT_EQ(machine.routeReads, 1);

  clock.advance(100ms);  // 60.0 s after the pick
  EXPECT_EQ(pin(memo), (EgressPin{3, "wlan0"}));
  EXPECT_EQ(machine.routeReads, 2);

  // Just 1 s into the new pick's minute, so the third route read below is due to the reset and not
  // to age.
  clock.advance(1s);
  memo.resetMemo();
  EXPECT_EQ(memo.picked(), std::nullopt);
  machine.routeDevice = "eth0";
  EXPECT_EQ(pin(memo), (EgressPin{2, "eth0"}));
  EXPECT_EQ(machine.routeReads, 3);
}

TEST_F(EgressPinTest, AFailedPickGivesNoneAndKeepsWhatWasRemembered) {
  EgressInterfaceMemo memo(machine.sources());
  ASSERT_EQ(pin(memo), (EgressPin{2, "eth0"}));
  // Kept to show that failed picks leave the time alone as well as the pin; a renewed time would
  // make a stale pick look fresh.
  const auto takenAt = memo.takenAt();

  struct Case {
    std::string what;
    std::function<void(FakeMachine&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no route outside the excluded names", [](FakeMachine& m) { m.routeDevice.reset(); }},
      {"an empty device name", [](FakeMachine& m) { m.routeDevice = ""; }},
      {"a device without an IPv4 address", [](FakeMachine& m) { m.routeDevice = "eth1"; }},
      {"a device whose name differs in case", [](FakeMachine& m) { m.routeDevice = "ETH0"; }},
      {"the interface list cannot be read", [](FakeMachine& m) { m.listingFails = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Past the 60 s limit, so each case really reaches the sources. As failures do not renew the
    // time, the pick's age grows by 61 s a case, to 305 s after the fifth.
    clock.advance(61s);
    // Undoes the previous case's change, so each case has a single cause of failure.
    machine.routeDevice = "eth0";
    machine.listingFails = false;
    c.arrange(machine);
    EXPECT_EQ(pin(memo), std::nullopt);
    EXPECT_EQ(memo.picked(), (EgressPin{2, "eth0"}));
    EXPECT_EQ(memo.takenAt(), takenAt);
  }
  // None of these five cases counts as an error, not even the listing that throws, since the pick
  // handles that itself.
  EXPECT_TRUE(probeErrorTally().empty());

  // An error of the route reading itself is counted; the pick stays.
  machine.listingFails = false;
  // The clock need not move again: the remembered pick is long expired, so this call does read the
  // routes.
  machine.routesFail = true;
  EXPECT_EQ(pin(memo), std::nullopt);
  ASSERT_EQ(probeErrorTally().entries().size(), 1u);
  EXPECT_EQ(probeErrorTally().entries()[0].first, "egress pin: runtime_error");
  EXPECT_EQ(memo.picked(), (EgressPin{2, "eth0"}));
}

class PhysicalLinkTest : public async::AsyncTest {};

// Only ok carries a time, as with real dial results; the verdict depends on the outcome alone.
PinnedDialResult resultOf(PinnedDialOutcome outcome) {
  return {outcome == PinnedDialOutcome::ok ? std::optional<std::int64_t>(4) : std::nullopt, outcome, 0};
}

TEST_F(PhysicalLinkTest, TheVerdictOverBothResolvers) {
  using O = PinnedDialOutcome;
  struct Case {
    O first;
    O second;
    std::optional<bool> verdict;
  };
  // Cases cover a success on either side, definite answers paired with each other or with an
  // inconclusive one, and pairs where neither dial says anything about the network.
  const std::vector<Case> cases = {
      {O::ok, O::ok, true},
      {O::ok, O::timedOut, true},
      {O::failed, O::ok, true},
      {O::refused, O::timedOut, false},
      {O::timedOut, O::timedOut, false},
      {O::blockedByFilter, O::failed, false},
      {O::addressNotAvailable, O::unsupported, false},
      {O::networkUnreachable, O::networkUnreachable, false},
      {O::failed, O::failed, std::nullopt},
      {O::failed, O::unsupported, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.first)) + "/" + std::string(toString(c.second)));
    std::vector<PinnedDialArgs> asked;
    auto dial = [&](PinnedDialArgs args) {
      asked.push_back(args);
      return async::makeReady(resultOf(args.host == "1.1.1.1" ? c.first : c.second));
    };
    auto pin = [] { return async::makeReady(std::optional<EgressPin>(EgressPin{7, "enp3s0"})); };
    EXPECT_EQ(async::runUntil(probePhysicalLink(pin, physicalLinkTargets(), dial)), c.verdict);
    // Both targets are asked in every case, even where the first one alone would settle the
    // verdict.
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& args : asked) {
      EXPECT_EQ(args.port, 443);
      EXPECT_EQ(args.interfaceName, "enp3s0");
      EXPECT_EQ(args.interfaceIndex, 7);
      EXPECT_EQ(args.timeout, 3s);
    }
    EXPECT_EQ(asked[0].host, "1.1.1.1");
    EXPECT_EQ(asked[1].host, "8.8.8.8");
  }
}

TEST_F(PhysicalLinkTest, NothingToPinOrAnErrorIsNotMeasured) {
  int dials = 0;
  // This dial would succeed, so carrying on without a pin would show up as true and as a nonzero
  // count.
  auto dial = [&](PinnedDialArgs) {
    ++dials;
    return async::makeReady(resultOf(PinnedDialOutcome::ok));
  };
  auto noPin = [] { return async::makeReady(std::optional<EgressPin>()); };
  EXPECT_EQ(async::runUntil(probePhysicalLink(noPin, physicalLinkTargets(), dial)), std::nullopt);
  EXPECT_EQ(dials, 0);

  // Throws from the call itself, before there is a future to await; the failing dial further down
  // returns a failed future instead. The probe must turn both into none.
  auto failingPin = []() -> async::Future<std::optional<EgressPin>> { throw std::runtime_error("pin"); };
  EXPECT_EQ(async::runUntil(probePhysicalLink(failingPin, physicalLinkTargets(), dial)), std::nullopt);

  auto pin = [] { return async::makeReady(std::optional<EgressPin>(EgressPin{1, "eth0"})); };
  auto failingDial = [](PinnedDialArgs) -> async::Future<PinnedDialResult> {
    return async::makeFailed<PinnedDialResult>(std::make_exception_ptr(std::logic_error("dial")));
  };
  EXPECT_EQ(async::runUntil(probePhysicalLink(pin, physicalLinkTargets(), failingDial)), std::nullopt);
}

}  // namespace
}  // namespace qv
