// The egress pick over real route tables and the physical link probe over real dials, in
// network namespaces where 1.1.1.1 and 8.8.8.8 are addresses of a second namespace, so
// nothing leaves the machine (root only).
#include <gtest/gtest.h>

#include <net/if.h>

#include "platform/async/async.h"
#include "probes/egress/egress_interface.h"
#include "probes/pinned_dial/pinned_dial_lab_testing.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using test::DialLab;

// The route command and the pinned-dial worker start from the test's thread, so inside near.
class EgressNetnsTest : public testing_samples::DialLabTest {
 protected:
  // A TUN device "quorvane-tun" in near that claims a default route of a better metric.
  void tunnelDefaultRoute() {
    lab->near.ip({"tuntap", "add", "dev", "quorvane-tun", "mode", "tun"});
    lab->near.ip({"addr", "add", "10.255.0.1/30", "dev", "quorvane-tun"});
    lab->near.ip({"link", "set", "quorvane-tun", "up"});
    lab->near.ip({"route", "add", "default", "dev", "quorvane-tun", "metric", "5"});
  }
  static std::optional<EgressPin> pin(EgressInterfaceMemo& memo) { return async::runUntil(memo.egressPin(), 20s); }
};

TEST_F(EgressNetnsTest, TheLowestMetricRouteOutsideTheTunnelIsPinnedWithItsIndex) {
  // Near's own default (no metric: 0) goes; a second uplink with metrics competes.
  lab->near.ip({"route", "del", "default"});
  test::linkVeth(lab->near, "qv-up2", "10.237.0.1/24", lab->far, "qv-up2p", "10.237.0.2/24");
  lab->near.ip({"route", "add", "default", "via", DialLab::kFarAddress, "dev", DialLab::kNearLink, "metric", "300"});
  lab->near.ip({"route", "add", "default", "via", "10.237.0.2", "dev", "qv-up2", "metric", "100"});
  tunnelDefaultRoute();

  EgressInterfaceMemo memo;
  const auto picked = pin(memo);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->name, "qv-up2");
  EXPECT_EQ(picked->index, static_cast<int>(::if_nametoindex("qv-up2")));
  EXPECT_GT(picked->index, 0);
}

TEST_F(EgressNetnsTest, ADefaultRouteOnlyThroughTheTunnelPinsNothing) {
  lab->near.ip({"route", "del", "default"});
  tunnelDefaultRoute();
  EgressInterfaceMemo memo;
  EXPECT_EQ(pin(memo), std::nullopt);
  EXPECT_EQ(async::runUntil(probePhysicalLink([&memo] { return memo.egressPin(); }), 20s), std::nullopt);
}

TEST_F(EgressNetnsTest, ThePhysicalLinkOverRealResolverAddresses) {
  lab->addFarAddress("1.1.1.1");
  lab->addFarAddress("8.8.8.8");
  EgressInterfaceMemo memo;
  auto probe = [&memo] { return async::runUntil(probePhysicalLink([&memo] { return memo.egressPin(); }), 20s); };

  {
    // Both refuse: the network answered, so the link is down or barred.
    EXPECT_EQ(probe(), false);
  }
  {
    test::TcpListener cloudflare("1.1.1.1", 443, &lab->far);
    EXPECT_EQ(probe(), true);
  }
  // One connects while the other stays silent: true; both silent: false after the 3 s limit.
  lab->far.nft(
      "table inet qvsilent {\n"
      "  chain input {\n"
      "    type filter hook input priority 0; policy accept;\n"
      "    ip daddr { 1.1.1.1, 8.8.8.8 } tcp dport 443 drop\n"
      "  }\n"
      "}\n");
  EXPECT_EQ(probe(), false);
  {
    lab->far.nft("delete table inet qvsilent\n");
    lab->far.nft(
        "table inet qvsilent {\n"
        "  chain input {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    ip daddr 8.8.8.8 tcp dport 443 drop\n"
        "  }\n"
        "}\n");
    test::TcpListener cloudflare("1.1.1.1", 443, &lab->far);
    EXPECT_EQ(probe(), true);
  }
  ASSERT_TRUE(memo.picked().has_value());
  EXPECT_EQ(memo.picked()->name, DialLab::kNearLink);

  // The pinned interface went away between the pick and the dials: both fail, not measured.
  auto gonePin = [] { return async::makeReady(std::optional<EgressPin>(EgressPin{999, "qv-gone0"})); };
  EXPECT_EQ(async::runUntil(probePhysicalLink(gonePin), 20s), std::nullopt);
}

}  // namespace
}  // namespace qv
