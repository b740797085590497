// The verdict rules over observed counters, one case per rule and the edges between them.
#include <gtest/gtest.h>

#include "features/diagnostics/netdiag/egress_verdict.h"

namespace qv {
namespace {

SessionTraffic reading(std::int64_t up, std::int64_t down, std::optional<std::int64_t> upExit,
                       std::optional<std::int64_t> downExit, int sample) {
  SessionTraffic t;
  t.up = up;
  t.down = down;
  t.upExit = upExit;
  t.downExit = downExit;
  t.sampledAt = async::WallTime(std::chrono::seconds(sample));
  return t;
}

const HttpProbeResult kHttpOk{std::nullopt, 87, true};
const HttpProbeResult kHttpFailed{"HTTP 503", std::nullopt, false};

TEST(EgressVerdict, EachRuleDecidesItsCase) {
  struct Case {
    std::string what;
    std::optional<SessionTraffic> before, after;
    std::optional<EgressDialFault> fault;
    std::optional<bool> link;
    HttpProbeResult http;
    ProbeScope scope;
    EgressHealth health;
    bool blames;
    AppLogLevel level;
    std::string text;  // the start, or the whole when it ends with "$"
  };
  const auto base = reading(100, 100, 50, 50, 1);
  const std::vector<Case> cases = {
      {"1 outside the tunnel", base, reading(900, 900, 500, 500, 2), std::nullopt, true, kHttpOk,
       ProbeScope::probeOutsideTunnel, EgressHealth::unknown, false, AppLogLevel::info, "no egress verdict — per-app"},
      {"2 the machine refused the dials", base, reading(140, 100, 50, 50, 2), EgressDialFault::networkUnreachable, true,
       kHttpFailed, ProbeScope::tunnelCarriesProbe, EgressHealth::dead, false, AppLogLevel::error,
       "EGRESS REFUSED BY THE MACHINE — the core log shows its outbound dials rejected locally (networkUnreachable) and "
       "the HTTP probe failed (HTTP 503). The counters (+40B, 0B of it"},
      {"3 verified", base, reading(600, 700, 350, 450, 2), std::nullopt, true, kHttpOk, ProbeScope::tunnelCarriesProbe,
       EgressHealth::ok, false, AppLogLevel::info,
       "egress OK (verified) — proxy core forwarded +700B through the VPN leg, HTTP probe 2xx in 87ms$"},
      {"4 only the direct leg moved", base, reading(300, 300, 50, 50, 2), std::nullopt, true, kHttpOk,
       ProbeScope::tunnelCarriesProbe, EgressHealth::ok, false, AppLogLevel::warning,
       "egress OK (VPN leg unverified) — the core forwarded +400B but 0B"},
      {"5 forwarding, target blocked", base, reading(300, 300, 150, 150, 2), std::nullopt, true, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::ok, false, AppLogLevel::warning,
       "egress likely OK — proxy core IS forwarding (+400B, 200B of it through the VPN, 200B inbound)"},
      {"6 uplink only, link up", base, reading(300, 100, 150, 50, 2), std::nullopt, true, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::dead, true, AppLogLevel::error,
       "NO TUNNEL EGRESS — the core wrote +200B out but received 0B back"},
      {"6 uplink only, link unmeasured", base, reading(300, 100, 150, 50, 2), std::nullopt, std::nullopt, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::dead, false, AppLogLevel::error, "NO TUNNEL EGRESS — the core wrote"},
      {"7 no VPN leg", base, reading(300, 300, 50, 50, 2), std::nullopt, false, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::dead, false, AppLogLevel::error,
       "NO VPN-LEG EGRESS — the core forwarded +400B, but 0B of it through the VPN leg (200B came back"},
      {"8 leak", base, reading(100, 100, 50, 50, 2), std::nullopt, true, kHttpOk, ProbeScope::tunnelCarriesProbe,
       EgressHealth::degraded, false, AppLogLevel::error, "LEAK / FALSE-GREEN — HTTP egress works"},
      {"9 nothing moved, HTTP failed", base, reading(100, 100, 50, 50, 2), std::nullopt, true, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::dead, true, AppLogLevel::error,
       "NO TUNNEL EGRESS — proxy core forwarded 0 bytes on every leg after connect; tunnel is up but carrying nothing "
       "(route not applied / core not forwarding). HTTP probe: HTTP 503. physical-link=up$"},
      {"10 no counters, HTTP works", std::nullopt, std::nullopt, std::nullopt, true, kHttpOk,
       ProbeScope::tunnelCarriesProbe, EgressHealth::ok, false, AppLogLevel::info,
       "egress OK (unverified) — HTTP probe 2xx in 87ms (proxy byte-counters unavailable; could not cross-check tunnel "
       "vs direct)$"},
      {"10 stalled stats", base, base, std::nullopt, true, kHttpOk, ProbeScope::tunnelCarriesProbe, EgressHealth::ok,
       false, AppLogLevel::warning, "egress OK (unverified) — HTTP probe 2xx in 87ms (byte counter never refreshed"},
      {"10 no counters, HTTP failed", std::nullopt, std::nullopt, std::nullopt, false, kHttpFailed,
       ProbeScope::tunnelCarriesProbe, EgressHealth::unknown, false, AppLogLevel::error,
       "NO EGRESS — HTTP probe failed (HTTP 503); proxy byte-counters unavailable; could not cross-check tunnel vs "
       "direct. physical-link=down$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = egressVerdict(egressProbeFacts(c.after, c.before, c.fault, c.link, c.http, c.scope));
    EXPECT_EQ(v.health, c.health);
    EXPECT_EQ(v.blamesLocation, c.blames);
    EXPECT_EQ(v.level, c.level);
    if (c.text.back() == '$') {
      EXPECT_EQ(v.text, c.text.substr(0, c.text.size() - 1));
    } else {
      EXPECT_EQ(v.text.substr(0, c.text.size()), c.text) << v.text;
    }
  }
}

TEST(EgressVerdict, TheLinkNoteAndTheSelectiveNoteFollowTheirFacts) {
  const auto before = reading(100, 100, 50, 50, 1);
  const auto after = reading(300, 100, 150, 50, 2);
  const auto down = egressVerdict(egressProbeFacts(after, before, std::nullopt, false, kHttpFailed,
                                                   ProbeScope::tunnelCapturesProbeOnly));
  EXPECT_NE(down.text.find("[selective routing: unmatched flows egress DIRECT"), std::string::npos);
  EXPECT_NE(down.text.find(". physical-link=down — not held against the location: without a working physical link to "
                           "compare against, a dead uplink on this machine measures exactly the same"),
            std::string::npos)
      << down.text;
  // Selective routing with only the direct leg moving is expected: info, not a warning.
  const auto direct = egressVerdict(egressProbeFacts(reading(300, 300, 50, 50, 2), before, std::nullopt, true, kHttpOk,
                                                     ProbeScope::tunnelCapturesProbeOnly));
  EXPECT_EQ(direct.level, AppLogLevel::info);
}

TEST(ByteDelta, MissingReadingsAndBackwardCountersGiveZero) {
  const auto a = reading(500, 0, std::nullopt, std::nullopt, 1);
  const auto b = reading(200, 0, std::nullopt, std::nullopt, 2);
  EXPECT_EQ(byteDelta(std::nullopt, a, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(a, std::nullopt, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(a, b, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(b, a, allLegsBytes), 300);
  // Without both tunnel totals the tunnel selector falls back to all legs.
  EXPECT_EQ(tunnelBytes(reading(7, 8, 1, std::nullopt, 1)), 15);
  EXPECT_EQ(tunnelBytes(reading(7, 8, 1, 2, 1)), 3);
}

}  // namespace
}  // namespace qv
