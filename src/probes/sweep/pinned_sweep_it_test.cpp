// A sweep with the tunnel up, from a namespace whose default route leaves by a veth pair: the
// pin found from the real routes, dials bound to it, and what such a sweep may not touch
// (root and nft only).
#include <gtest/gtest.h>

#include <net/if.h>

#include "probes/pinned_dial/pinned_dial_client.h"
#include "probes/sweep/sweep_testing.h"
#include "support/netns.h"
#include "support/prerequisites.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using test::DialLab;

class PinnedSweepTest : public testing_samples::SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    const auto missing = test::netnsPrerequisiteMissing(/*needNft=*/true);
    QV_REQUIRE_OR_SKIP(!missing, missing.value_or(""));
    lab.emplace();
    inside.emplace(lab->near);
    resetPinnedDialClientForTests();
    // The pick reads this namespace's own routes and interfaces.
    start({egressInterfaceMemoProvider.overrideWith([](state::Ref&) { return std::make_shared<EgressInterfaceMemo>(); })});
  }
  void TearDown() override {
    SweepTest::TearDown();
    resetPinnedDialClientForTests();
    inside.reset();
    lab.reset();
  }
  static LocationEntry far(std::string name, std::uint16_t port, std::string protocol = "vless") {
    LocationEntry e = testing_samples::loopbackLocation(std::move(name), port, std::move(protocol));
    e.host = DialLab::kFarAddress;
    return e;
  }

  std::optional<DialLab> lab;
  std::optional<test::EnterNamespace> inside;
};

TEST_F(PinnedSweepTest, ThroughThePinnedAdapterOnlyTransportReadingsLandAndNothingIsDowngraded) {
  const std::vector<LocationEntry> list{far("Verified", DialLab::kOpenPort), far("Open", DialLab::kOpenPort),
                                        far("Closed", DialLab::kClosedPort), far("Quic", DialLab::kOpenPort, "hysteria2")};
  const auto at = clock.now();
  auto before = std::make_shared<ReadingsMap>();
  (*before)["Verified"] = configSuccess(DialLab::kFarAddress, DialLab::kOpenPort, 120, at);
  (*before)["Closed"] = configSuccess(DialLab::kFarAddress, DialLab::kClosedPort, 90, at);
  (*before)["Quic"] = configSuccess(DialLab::kFarAddress, DialLab::kOpenPort, 70, at);
  sweep().publishReadings(before);
  setPhase(ConnectionStatus::connected);

  std::vector<MeasuringLocations> measuringSeen;
  auto watching = container->listen(measuringLocationsProvider, [&](const MeasuringLocations*, const MeasuringLocations& m) {
    measuringSeen.push_back(m);
  });
  auto starting = sweep().startSweep(list, PingTrigger::manual);
  ASSERT_TRUE(drive([&] { return test::appLogHas("sweep completed") || test::appLogHas("sweep aborted"); }));

  const int index = static_cast<int>(if_nametoindex(DialLab::kNearLink.c_str()));
  EXPECT_TRUE(test::appLogHas("probing 4 servers (trigger=manual)"));
  EXPECT_TRUE(test::appLogHas("tunnel up → measuring through pinned adapter \"" + DialLab::kNearLink + "\" (#" +
                              std::to_string(index) + "), transport pass only"));
  EXPECT_TRUE(test::appLogHas("1 Hysteria2 location(s) not measured — a UDP probe cannot be pinned off the tunnel, so "
                              "their last reading stands"));
  const auto r = readings();
  EXPECT_EQ(r->at("Verified"), before->at("Verified"));  // an answer does not downgrade a verified reading
  EXPECT_EQ(r->at("Quic"), before->at("Quic"));          // never measured with the tunnel up
  EXPECT_TRUE(r->at("Open")->available);
  EXPECT_EQ(r->at("Open")->level, PingProbeLevel::transport);
  EXPECT_EQ(r->at("Closed")->failureKind, PingFailureKind::refused);  // a failure does replace it
  ASSERT_FALSE(measuringSeen.empty());
  for (const auto& m : measuringSeen) EXPECT_FALSE(m.contains("Quic"));
  EXPECT_TRUE(test::appLogHas(" — measured 2/4 this pass; map now: 3 ok (2 config-verified), 2 carried over, not "
                              "re-measured this pass, 1 unreachable → Closed: refused ("));
  // A full sweep is still owed for when the tunnel goes down.
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::manual);
  EXPECT_GE(lab->open->accepted(), 1);
}

}  // namespace
}  // namespace qv
