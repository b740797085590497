/*
 * Checks how TunnelEvidence marks readings, ends quarantines and falls back on earlier readings.
 * The evidence reads its time from the fixture's now, so a test moves through the 600 s by adding
 * to that field. Many checks compare pointers, because the overlay promises the same map object
 * when nothing changed and the same reading object when it gives one back. Maps returned by one
 * call are often fed to the next, as a publisher holding the marked map would do.
 */
#include <gtest/gtest.h>

#include "probes/readings/tunnel_evidence.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

class TunnelEvidenceTest : public testing::Test {
 protected:
  async::WallTime now{std::chrono::seconds(1767225600)};
  // The callback reads the member on each call, so changing now is enough to move the evidence's
  // clock.
  TunnelEvidence evidence{[this] { return now; }};

  static ReadingsMapPtr mapOf(std::initializer_list<std::pair<const std::string, LocationReadingPtr>> items) {
    return std::make_shared<const ReadingsMap>(items);
  }
};

TEST_F(TunnelEvidenceTest, WithoutQuarantinesTheSameMapComesBack) {
  const auto readings = mapOf({{"A", transportSuccess("a.example", 443, 80, now)}, {"B", notMeasuredReading("b", 1)}});
  EXPECT_EQ(evidence.applyTunnelEvidence(readings).get(), readings.get());
  // An ended quarantine that left nothing to restore changes nothing either.
  evidence.recordQuarantine("C", nullptr);
  // One second past the limit. C is not in the map, so its ended quarantine has nothing to
  // replace.
  now += 601s;
  EXPECT_EQ(evidence.applyTunnelEvidence(readings).get(), readings.get());
}

TEST_F(TunnelEvidenceTest, AQuarantineShowsEvidenceAndItsEndTheLastGoodReadingWithItsOldTime) {
  const auto measured = now - 30s;
  const auto good = transportSuccess("a.example", 443, 80, measured);
  const auto other = transportSuccess("b.example", 443, 20, measured);
  auto readings = mapOf({{"A", good}, {"B", other}});

  evidence.recordQuarantine("A", good);
  const auto start = now;
  auto shown = evidence.applyTunnelEvidence(readings);
  ASSERT_NE(shown.get(), readings.get());
  const auto& marked = shown->at("A");
  EXPECT_EQ(*marked, *tunnelEvidenceReading("a.example", 443, start));
  EXPECT_EQ(shown->at("B").get(), other.get());
  EXPECT_EQ(evidence.earliestQuarantineEnd(), start + 600s);

  // Applying again over the marked map changes nothing.
  now += 120s;
  // A has its mark already and its quarantine still runs, so both passes of the overlay skip it
  // and no copy is made.
  EXPECT_EQ(evidence.applyTunnelEvidence(shown).get(), shown.get());

  // A sweep measures A's port open meanwhile: still evidence.
  readings = mapOf({{"A", transportSuccess("a.example", 443, 55, now)}, {"B", other}});
  // This reading was taken 120 s after the start, so it replaces the 80 ms one as the fallback
  // although the map goes on showing evidence.
  shown = evidence.applyTunnelEvidence(readings);
  EXPECT_EQ(shown->at("A")->failureKind, PingFailureKind::tunnel);

  // The two sides of the limit: 599 s leaves the marked map alone, 600 s gives the reading back.
  now = start + 599s;
  EXPECT_EQ(evidence.applyTunnelEvidence(shown).get(), shown.get());
  now = start + 600s;
  const auto after = evidence.applyTunnelEvidence(shown);
  // The newest good reading (from during the quarantine), with the time it was measured.
  EXPECT_EQ(after->at("A")->latencyMs, 55);
  EXPECT_EQ(after->at("A")->measuredAt, start + 120s);
  EXPECT_FALSE(evidence.earliestQuarantineEnd().has_value());
}

TEST_F(TunnelEvidenceTest, WithoutAGoodReadingOrAtAnotherEndpointTheEndIsNotMeasured) {
  // The reading is measured but not available, so the quarantine starts without a last good
  // reading.
  const auto failed = transportFailure("a.example", 443, PingFailureKind::timeout, "timeout", now - 5s);
  evidence.recordQuarantine("A", failed);
  auto shown = evidence.applyTunnelEvidence(mapOf({{"A", failed}}));
  ASSERT_EQ(shown->at("A")->failureKind, PingFailureKind::tunnel);
  now += 600s;
  EXPECT_EQ(evidence.expireTunnelEvidence(now), std::vector<std::string>{"A"});
  // The quarantine was already ended by the direct call above; the tunnel mark left in the map is
  // what tells the overlay to replace this reading.
  const auto after = evidence.applyTunnelEvidence(shown);
  EXPECT_EQ(*after->at("A"), *notMeasuredReading("a.example", 443));

  // A lifted quarantine gives back a good reading only for the same host and port.
  const auto good = transportSuccess("b.example", 443, 30, now - 10s);
  evidence.recordQuarantine("B", good);
  shown = evidence.applyTunnelEvidence(mapOf({{"B", good}}));
  EXPECT_TRUE(evidence.removeQuarantine("B"));
  // The entry still exists, but its start is gone, so the second removal reports false.
  EXPECT_FALSE(evidence.removeQuarantine("B"));
  EXPECT_EQ(evidence.applyTunnelEvidence(shown)->at("B").get(), good.get());

  evidence.recordQuarantine("B", good);
  // Builds a map that carries a tunnel mark for b2.example, while the last good reading is about
  // b.example. The mismatch makes the end not measured, with the new host.
  auto moved = std::make_shared<ReadingsMap>(*evidence.applyTunnelEvidence(mapOf({{"B", good}})));
  (*moved)["B"] = tunnelEvidenceReading("b2.example", 443, now);
  evidence.removeQuarantine("B");
  EXPECT_EQ(*evidence.applyTunnelEvidence(moved)->at("B"), *notMeasuredReading("b2.example", 443));
}

TEST_F(TunnelEvidenceTest, ALocationThatMovedKeepsItsFreshReadingsUntilTheEvidenceExpires) {
  const auto good = transportSuccess("a.example", 443, 80, now - 30s);
  evidence.recordQuarantine("A", good);
  const auto start = now;
  now += 60s;
  // Port 8443 differs from the 443 the evidence is about, so the fresh 40 ms reading is left as it
  // is.
  const auto elsewhere = mapOf({{"A", transportSuccess("a.example", 8443, 40, now)}});
  EXPECT_EQ(evidence.applyTunnelEvidence(elsewhere).get(), elsewhere.get());
  // A differing endpoint only skips the marking; the quarantine goes on running.
  EXPECT_TRUE(evidence.entries().at("A").quarantineStart.has_value());
  // The entry moves back within the ten minutes: it is marked again.
  EXPECT_EQ(evidence.applyTunnelEvidence(mapOf({{"A", good}}))->at("A")->failureKind, PingFailureKind::tunnel);
  now = start + 600s;
  // The overlay expires the quarantine on its way. The reading carries no tunnel mark, so there is
  // nothing to restore and the same map returns.
  EXPECT_EQ(evidence.applyTunnelEvidence(elsewhere).get(), elsewhere.get());
  EXPECT_FALSE(evidence.entries().at("A").quarantineStart.has_value());
}

TEST_F(TunnelEvidenceTest, AQuarantineWithoutAReadingMarksTheLocationWhenItShowsUp) {
  // With no reading there is no endpoint either, and an empty map gives the overlay nothing to
  // mark.
  evidence.recordQuarantine("A", nullptr);
  const auto empty = mapOf({});
  EXPECT_EQ(evidence.applyTunnelEvidence(empty).get(), empty.get());
  const auto later = mapOf({{"A", notMeasuredReading("a.example", 443)}});
  const auto shown = evidence.applyTunnelEvidence(later);
  EXPECT_EQ(shown->at("A")->failureKind, PingFailureKind::tunnel);
  // The endpoint was taken over from the reading that the overlay marked first.
  EXPECT_EQ(evidence.entries().at("A").endpoint, (std::pair<std::string, std::int64_t>{"a.example", 443}));

  // A second verdict restarts the ten minutes and keeps the last good reading it had.
  const auto good = transportSuccess("b.example", 443, 80, now - 1s);
  evidence.recordQuarantine("B", good);
  now += 300s;
  // The reading passed in is tunnel evidence itself, so the start moves on by 300 s while the
  // fallback stays the 80 ms reading.
  evidence.recordQuarantine("B", tunnelEvidenceReading("b.example", 443, now - 300s));
  EXPECT_EQ(evidence.entries().at("B").lastGood.get(), good.get());
  EXPECT_EQ(evidence.entries().at("B").quarantineStart, now);
}

}  // namespace
}  // namespace qv
