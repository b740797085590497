// The verdict rules over observed counters: one table, a row per rule and per edge between
// rules, the three verdicts held against the location with and without a proven physical link.
#include <gtest/gtest.h>

#include "features/diagnostics/netdiag/egress_verdict.h"

namespace qv {
namespace {

// Builds a reading from the totals over all legs (up, down) and the VPN share of them (upExit,
// downExit). Passing none for either share makes the VPN counters unknown, and none for the sample
// leaves the reading without a time.
SessionTraffic reading(std::int64_t up, std::int64_t down, std::optional<std::int64_t> upExit,
                       std::optional<std::int64_t> downExit, std::optional<int> sample) {
  SessionTraffic t;
  t.up = up;
  t.down = down;
  t.upExit = upExit;
  t.downExit = downExit;
  // Only equality of sample times matters to the facts, so small numbers of seconds do: 1 for the
  // base reading and 2 for a refreshed one.
  if (sample) t.sampledAt = async::WallTime(std::chrono::seconds(*sample));
  return t;
}

// The 87 turns up again as "87ms" in the expected texts and as probeMillis in the facts test, so
// all of them have to change together.
const HttpProbeResult kProbeOk{std::nullopt, 87, true};
// Carries no duration, as only a successful probe has one; its error text is what the failure
// verdicts quote.
const HttpProbeResult kProbeFailed{"HTTP 503", std::nullopt, false};
constexpr auto kCarries = ProbeScope::tunnelCarriesProbe;
constexpr auto kSelective = ProbeScope::tunnelCapturesProbeOnly;

// The notes are spelled out again here instead of being shared with the rules, so a change of
// wording there fails these tests until it is repeated here.
const std::string kSelectiveNote =
    " [selective routing: unmatched flows egress DIRECT through the core by the user rules, so the probe can prove "
    "TUN capture, not the VPN leg]";
const std::string kLinkUp = " physical-link=up";
// Serves both "down" and "unmeasured": the two differ only in the word, and neither lets a verdict
// be held against the location.
std::string linkNotHeld(const std::string& word) {
  return " physical-link=" + word +
         " — not held against the location: without a working physical link to compare against, a dead uplink on "
         "this machine measures exactly the same";
}

// Each row runs the whole path from two readings to the verdict, so it checks the differences as
// well as the rule order. The number that starts most row names is the position of the rule in the
// chain.
TEST(EgressVerdict, TheFirstRuleThatMatchesDecides) {
  // Rows are filled by position, so a field added or moved here shifts the values of every row.
  struct Case {
    std::string what;
    std::optional<SessionTraffic> before, after;
    std::optional<EgressDialFault> fault;
    std::optional<bool> link;
    HttpProbeResult probe;
    ProbeScope scope;
    EgressHealth health;
    bool held;
    AppLogLevel level;
    std::string text;  // the start, or the whole text when it ends with "$"
  };
  // The starting point for most rows: 100B each way in total, 50B each way of it through the VPN,
  // taken at sample 1. Used as both readings, it gives the stalled case.
  const auto base = reading(100, 100, 50, 50, 1);
  // The VPN share rises from 50 to 150, which is enough to count as VPN movement, while the
  // received total stays at 100. That leads a failed probe into the uplink-only branch of rule 5.
  const auto vpnUpOnly = reading(300, 100, 150, 50, 2);  // +200B out, 0B back, all through the VPN
  // Up and down each grow by 200 and the VPN shares stay at 50. The same readings reach rule 4
  // with a passing probe and rule 6 with a failed one.
  const auto directOnly = reading(300, 300, 50, 50, 2);  // +400B, none through the VPN
  // The newer sample time is what separates this from a stalled pair: the zero difference counts
  // as measured and reaches rules 7 and 8 instead of 9.
  const auto idle = reading(100, 100, 50, 50, 2);        // a fresh sample, nothing moved
  // Rule 3 is covered by the row with a dial fault and a passing probe: the VPN shares grow by 300
  // and 400, hence its +700B. The selective row with nothing back has 0B through the VPN as well,
  // and shows that the scope alone keeps it in rule 5 and out of rule 6. One missing reading is
  // enough for the "no counters" rows.
  const std::vector<Case> cases = {
      {"1 outside the tunnel", base, reading(900, 900, 500, 500, 2), std::nullopt, true, kProbeOk,
       ProbeScope::probeOutsideTunnel, EgressHealth::unknown, false, AppLogLevel::info,
       "no egress verdict — per-app routing (selective mode with apps picked for the VPN) admits ONLY those apps into "
       "the TUN, and this app is never one of them (the picker filters out its own package), so any probe from here "
       "measures the direct path by design. Tunnel health cannot be judged from this app$"},
      {"2 the machine refused the dials", base, reading(140, 100, 50, 50, 2), EgressDialFault::networkUnreachable, true,
       kProbeFailed, kCarries, EgressHealth::dead, false, AppLogLevel::error,
       "EGRESS REFUSED BY THE MACHINE — the core log shows its outbound dials rejected locally (networkUnreachable) and "
       "the HTTP probe failed (HTTP 503). The counters (+40B, 0B of it through the VPN) measured whatever leg still "
       "works — usually UDP DNS — and prove nothing about the tunnel. None of this is server-side: the packets never "
       "left the machine. See the [egress-dial] line above for the diagnosis$"},
      {"2 a dial fault with a passing probe is ignored", base, reading(600, 700, 350, 450, 2),
       EgressDialFault::addressNotAvailable, true, kProbeOk, kCarries, EgressHealth::ok, false, AppLogLevel::info,
       "egress OK (verified) — proxy core forwarded +700B through the VPN leg, HTTP probe 2xx in 87ms$"},
      {"4 only the direct leg moved", base, directOnly, std::nullopt, true, kProbeOk, kCarries, EgressHealth::ok, false,
       AppLogLevel::warning,
       "egress OK (VPN leg unverified) — the core forwarded +400B but 0B of it through the VPN: the probe target "
       "matched a DIRECT rule, so its packets entered the TUN and left on the direct leg. TUN capture and the core are "
       "healthy; whether the VPN leg carries traffic was not measured$"},
      {"4 selective: expected, so info", base, directOnly, std::nullopt, true, kProbeOk, kSelective, EgressHealth::ok,
       false, AppLogLevel::info, "egress OK (VPN leg unverified) — the core forwarded +400B but 0B"},
      {"5 forwarding, target blocked", base, reading(300, 300, 150, 150, 2), std::nullopt, true, kProbeFailed, kCarries,
       EgressHealth::ok, false, AppLogLevel::warning,
       "egress likely OK — proxy core IS forwarding (+400B, 200B of it through the VPN, 200B inbound) but the HTTP "
       "probe failed (HTTP 503); probe target blocked/slow, tunnel itself looks healthy$"},
      {"5 uplink only, link up", base, vpnUpOnly, std::nullopt, true, kProbeFailed, kCarries, EgressHealth::dead, true,
       AppLogLevel::error,
       "NO TUNNEL EGRESS — the core wrote +200B out but received 0B back, and the HTTP probe failed (HTTP 503). "
       "Uplink-only traffic means the far end is refusing or dropping everything the core sends (transport settings "
       "the server does not accept, dead entry, blocked port) — the tunnel is up and carrying nothing in the direction "
       "that matters." + kLinkUp + "$"},
      {"5 uplink only, link unmeasured", base, vpnUpOnly, std::nullopt, std::nullopt, kProbeFailed, kCarries,
       EgressHealth::dead, false, AppLogLevel::error,
       "NO TUNNEL EGRESS — the core wrote +200B out but received 0B back, and the HTTP probe failed (HTTP 503). "
       "Uplink-only traffic means the far end is refusing or dropping everything the core sends (transport settings "
       "the server does not accept, dead entry, blocked port) — the tunnel is up and carrying nothing in the direction "
       "that matters." + linkNotHeld("unmeasured") + "$"},
      {"5 selective, nothing back, link down", base, reading(300, 100, 50, 50, 2), std::nullopt, false, kProbeFailed,
       kSelective, EgressHealth::dead, false, AppLogLevel::error,
       "NO TUNNEL EGRESS — the core wrote +200B out but received 0B back, and the HTTP probe failed (HTTP 503). "
       "Uplink-only traffic means the far end is refusing or dropping everything the core sends (transport settings "
       "the server does not accept, dead entry, blocked port) — the tunnel is up and carrying nothing in the direction "
       "that matters" + kSelectiveNote + "." + linkNotHeld("down") + "$"},
      {"6 no VPN leg, link up", base, directOnly, std::nullopt, true, kProbeFailed, kCarries, EgressHealth::dead, true,
       AppLogLevel::error,
       "NO VPN-LEG EGRESS — the core forwarded +400B, but 0B of it through the VPN leg (200B came back on the direct "
       "one) and the HTTP probe failed (HTTP 503). This profile sends everything through the tunnel, so a VPN leg that "
       "never moved a byte means the proxy outbound is not connecting at all — dead/blocked entry, or the machine "
       "refusing the core its egress socket. The direct leg still working is why DNS may answer while nothing loads." +
           kLinkUp + "$"},
      {"6 no VPN leg, link down", base, directOnly, std::nullopt, false, kProbeFailed, kCarries, EgressHealth::dead,
       false, AppLogLevel::error, "NO VPN-LEG EGRESS — the core forwarded +400B"},
      {"7 leak", base, idle, std::nullopt, true, kProbeOk, kSelective, EgressHealth::degraded, false, AppLogLevel::error,
       "LEAK / FALSE-GREEN — HTTP egress works but the core forwarded 0 bytes on EVERY leg (VPN and direct alike): the "
       "traffic never entered the tunnel at all (split-tunnel / route / WinInet not pointed at the TUN). Apps that "
       "honour fake-IP DNS will still fail" + kSelectiveNote + "$"},
      {"8 nothing moved, link up", base, idle, std::nullopt, true, kProbeFailed, kCarries, EgressHealth::dead, true,
       AppLogLevel::error,
       "NO TUNNEL EGRESS — proxy core forwarded 0 bytes on every leg after connect; tunnel is up but carrying nothing "
       "(route not applied / core not forwarding). HTTP probe: HTTP 503." + kLinkUp + "$"},
      {"8 nothing moved, link unmeasured", base, idle, std::nullopt, std::nullopt, kProbeFailed, kCarries,
       EgressHealth::dead, false, AppLogLevel::error,
       "NO TUNNEL EGRESS — proxy core forwarded 0 bytes on every leg after connect; tunnel is up but carrying nothing "
       "(route not applied / core not forwarding). HTTP probe: HTTP 503." + linkNotHeld("unmeasured") + "$"},
      {"9 no counters, probe ok", std::nullopt, std::nullopt, std::nullopt, true, kProbeOk, kCarries, EgressHealth::ok,
       false, AppLogLevel::info,
       "egress OK (unverified) — HTTP probe 2xx in 87ms (proxy byte-counters unavailable; could not cross-check tunnel "
       "vs direct)$"},
      {"9 stalled, probe ok", base, base, std::nullopt, true, kProbeOk, kSelective, EgressHealth::ok, false,
       AppLogLevel::warning,
       "egress OK (unverified) — HTTP probe 2xx in 87ms (byte counter never refreshed within the probe window (stats "
       "stream stalled) — no measurement to cross-check against)" + kSelectiveNote + "$"},
      {"9 no counters, probe failed", std::nullopt, base, std::nullopt, false, kProbeFailed, kCarries,
       EgressHealth::unknown, false, AppLogLevel::error,
       "NO EGRESS — HTTP probe failed (HTTP 503); proxy byte-counters unavailable; could not cross-check tunnel vs "
       "direct. physical-link=down$"},
      {"9 stalled, probe failed, link unmeasured", base, base, std::nullopt, std::nullopt, kProbeFailed, kCarries,
       EgressHealth::unknown, false, AppLogLevel::error,
       "NO EGRESS — HTTP probe failed (HTTP 503); byte counter never refreshed within the probe window (stats stream "
       "stalled) — no measurement to cross-check against. physical-link=unmeasured$"},
      // Readings without a sample time cannot be told to be stalled: they are measured.
      {"readings without a sample time count", reading(100, 100, 50, 50, std::nullopt),
       reading(100, 100, 50, 50, std::nullopt), std::nullopt, true, kProbeOk, kCarries, EgressHealth::degraded, false,
       AppLogLevel::error, "LEAK / FALSE-GREEN"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations below.
    SCOPED_TRACE(c.what);
    // The later reading goes in first, although the rows list before and then after. Swapped,
    // growth would turn into negative differences, which are raised to 0.
    const auto v = egressVerdict(egressProbeFacts(c.after, c.before, c.fault, c.link, c.probe, c.scope));
    EXPECT_EQ(v.health, c.health);
    EXPECT_EQ(v.heldAgainstLocation, c.held);
    EXPECT_EQ(v.level, c.level);
    // Calling back() needs a non-empty text, so every row has to give at least a prefix.
    if (c.text.back() == '$') {
      // The closing "$" is only a marker of this table and is cut off before the comparison.
      EXPECT_EQ(v.text, c.text.substr(0, c.text.size() - 1));
    } else {
      // If the verdict text is shorter than the expected prefix, substr returns what there is, so
      // the row fails with a mismatch and does not throw.
      EXPECT_EQ(v.text.substr(0, c.text.size()), c.text) << v.text;
    }
  }
}

// Checks the reduction on its own, with the dial fault and the link left out, because these are
// passed through unchanged.
TEST(EgressProbeFacts, FiguresAreDifferencesAndTheVpnLegsCountOnlyWhenBothReadingsHaveThem) {
  struct Case {
    std::string what;
    std::optional<SessionTraffic> before, after;
    // Rows name just the fields that differ from the defaults; bytesAllLegs left out therefore
    // means none, which is not the same as 0.
    EgressProbeFacts facts;
  };
  const auto base = reading(100, 100, 50, 50, 1);
  // In the first row up grows by 60 and down by 90, giving 150 in total and 90 inbound, while the
  // VPN shares grow by 20 and 30, giving 50. With downExit missing in the later reading, the same
  // totals give 150 as the VPN figure and no figure for all legs. The same sample twice still
  // yields a total of 0, but it is stalled and so not measured.
  const std::vector<Case> cases = {
      {"both VPN legs in both", base, reading(160, 190, 70, 80, 2),
       {.bytesAllLegs = 150, .bytesInbound = 90, .countersMeasured = true, .bytesViaVpn = 50}},
      {"a VPN leg missing later: all legs stand in", base, reading(160, 190, 70, std::nullopt, 2),
       {.bytesInbound = 90, .countersMeasured = true, .bytesViaVpn = 150}},
      {"counters that went back give 0", base, reading(10, 20, 5, 5, 2), {.bytesAllLegs = 0, .countersMeasured = true}},
      {"one reading missing", std::nullopt, base, {}},
      {"the same sample", base, base, {.bytesAllLegs = 0, .countersStalled = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the row is const and the two probe fields, equal in all rows, are filled in
    // here.
    auto expected = c.facts;
    expected.probeOk = true;
    expected.probeMillis = 87;
    // The comparison covers every field, so the scope passed in has to be the default one that the
    // expected facts carry.
    EXPECT_EQ(egressProbeFacts(c.after, c.before, std::nullopt, std::nullopt, kProbeOk, kCarries), expected);
  }
}

// Covers the helpers that the facts are built on, including the clamp at 0 for a counter that
// restarted between two readings.
TEST(ByteDelta, MissingReadingsAndBackwardCountersGiveZero) {
  // Only the up total differs between the two, 500 against 200, so the order of the arguments
  // alone decides between a clamped -300 and a plain 300.
  const auto a = reading(500, 0, std::nullopt, std::nullopt, 1);
  const auto b = reading(200, 0, std::nullopt, std::nullopt, 2);
  EXPECT_EQ(byteDelta(std::nullopt, a, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(a, std::nullopt, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(a, b, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(b, a, allLegsBytes), 300);
  // Without both tunnel totals the tunnel selector falls back to all legs.
  EXPECT_EQ(tunnelBytes(reading(7, 8, 1, std::nullopt, 1)), 15);
  // With both VPN shares present the selector adds them, 1 + 2, and ignores the totals 7 and 8.
  EXPECT_EQ(tunnelBytes(reading(7, 8, 1, 2, 1)), 3);
}

}  // namespace
}  // namespace qv
