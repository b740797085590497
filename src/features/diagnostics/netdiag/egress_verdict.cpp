/*
 * Turns two traffic readings and one HTTP probe result into a health, a log level and a finished
 * log text. Data runs one way: egressProbeFacts reduces the readings to differences and flags, and
 * egressVerdict looks only at those facts, so the rules can be followed without the readings. The
 * rules are a chain of early returns, and later ones rely on what earlier ones have ruled out, so
 * moving one changes the meaning of those after it. Neither function keeps state or writes the log
 * itself.
 */
#include "features/diagnostics/netdiag/egress_verdict.h"

#include <fmt/format.h>

namespace qv {

EgressProbeFacts egressProbeFacts(const std::optional<SessionTraffic>& after, const std::optional<SessionTraffic>& before,
                                  std::optional<EgressDialFault> dialFault, std::optional<bool> physicalLink,
                                  const HttpProbeResult& http, ProbeScope scope) {
  EgressProbeFacts facts;
  // Both readings need the VPN-leg counters, since a difference against a missing start would not
  // be a measurement.
  const bool tunnelKnown = after && before && tunnelCountersKnown(*after) && tunnelCountersKnown(*before);
  const std::int64_t allLegs = byteDelta(before, after, allLegsBytes);
  if (tunnelKnown) facts.bytesAllLegs = allLegs;
  facts.bytesInbound = byteDelta(before, after, inboundBytes);
  // Equal sample times mean the statistics did not refresh between the readings, so a difference
  // of 0 says nothing about traffic. If either time is missing, the pair is not treated as
  // stalled.
  facts.countersStalled = after && before && after->sampledAt && before->sampledAt && *after->sampledAt == *before->sampledAt;
  facts.dialFault = dialFault;
  facts.physicalLink = physicalLink;
  facts.probeError = http.error;
  facts.probeMillis = http.ms;
  facts.probeOk = http.ok;
  facts.countersMeasured = after && before && !facts.countersStalled;
  facts.scope = scope;
  // Without VPN-leg counters the total over all legs stands in, and bytesAllLegs stays empty to
  // show it. In egressVerdict the forwarded and VPN figures are then equal, so the two rules for
  // traffic on the direct leg alone cannot apply.
  facts.bytesViaVpn = tunnelKnown ? byteDelta(before, after, tunnelBytes) : allLegs;
  return facts;
}

EgressVerdict egressVerdict(const EgressProbeFacts& f) {
  const std::int64_t forwarded = f.bytesAllLegs.value_or(f.bytesViaVpn);
  const bool selective = f.scope == ProbeScope::tunnelCapturesProbeOnly;
  // None and false get different words, so the log separates a link that was not measured from one
  // proven down.
  const std::string linkWord = !f.physicalLink ? "unmeasured" : (*f.physicalLink ? "up" : "down");
  const std::string linkNote =
      f.physicalLink == true
          ? std::string(" physical-link=up")
          : " physical-link=" + linkWord +
                " — not held against the location: without a working physical link to compare against, a dead "
                "uplink on this machine measures exactly the same";
  // Both movement flags need measured counters; a stalled or missing pair skips every byte rule
  // and ends in the fallback at the bottom.
  const bool vpnMoved = f.countersMeasured && f.bytesViaVpn > 0;
  const bool anyMoved = f.countersMeasured && forwarded > 0;
  const std::string selNote = selective ? " [selective routing: unmatched flows egress DIRECT through the core by the "
                                          "user rules, so the probe can prove TUN capture, not the VPN leg]"
                                        : "";
  const std::string httpError = f.probeError.value_or("");
  const std::string httpMs = f.probeMillis ? std::to_string(*f.probeMillis) : std::string("?");
  // An empty optional does not equal true, so an unmeasured link counts as not up. The three
  // verdicts that can be held against the location take this flag as their first value.
  const bool linkUp = f.physicalLink == true;

  // Comes first because from outside the tunnel neither the counters nor the probe result can
  // support a verdict.
  if (f.scope == ProbeScope::probeOutsideTunnel) {
    return {false, EgressHealth::unknown, AppLogLevel::info,
            "no egress verdict — per-app routing (selective mode with apps picked for the VPN) admits ONLY those apps "
            "into the TUN, and this app is never one of them (the picker filters out its own package), so any probe "
            "from here measures the direct path by design. Tunnel health cannot be judged from this app"};
  }
  // Must precede the byte rules: another leg may still move bytes, say +40B with 0B through the
  // VPN, and these would otherwise pin a local refusal on the VPN leg. A passing probe overrides
  // the fault.
  if (f.dialFault && !f.probeOk) {
    return {false, EgressHealth::dead, AppLogLevel::error,
            fmt::format("EGRESS REFUSED BY THE MACHINE — the core log shows its outbound dials rejected locally ({}) and "
                        "the HTTP probe failed ({}). The counters (+{}B, {}B of it through the VPN) measured whatever leg "
                        "still works — usually UDP DNS — and prove nothing about the tunnel. None of this is server-side: "
                        "the packets never left the machine. See the [egress-dial] line above for the diagnosis",
                        toString(*f.dialFault), httpError, forwarded, f.bytesViaVpn)};
  }
  if (vpnMoved && f.probeOk) {
    return {false, EgressHealth::ok, AppLogLevel::info,
            fmt::format("egress OK (verified) — proxy core forwarded +{}B through the VPN leg, HTTP probe 2xx in {}ms",
                        f.bytesViaVpn, httpMs)};
  }
  // The VPN leg did not move here, or the rule above would have returned. Under selective routing
  // that is expected, so the level drops from warning to info.
  if (anyMoved && f.probeOk) {
    return {false, EgressHealth::ok, selective ? AppLogLevel::info : AppLogLevel::warning,
            fmt::format("egress OK (VPN leg unverified) — the core forwarded +{}B but 0B of it through the VPN: the probe "
                        "target matched a DIRECT rule, so its packets entered the TUN and left on the direct leg. TUN "
                        "capture and the core are healthy; whether the VPN leg carries traffic was not measured",
                        forwarded) +
                selNote};
  }
  // Selective routing joins this rule even with 0B through the VPN, because its probe may properly
  // leave on the direct leg. What came back then decides between a blocked target and a dead
  // tunnel.
  if (anyMoved && !f.probeOk && (vpnMoved || selective)) {
    if (f.bytesInbound > 0) {
      return {false, EgressHealth::ok, AppLogLevel::warning,
              fmt::format("egress likely OK — proxy core IS forwarding (+{}B, {}B of it through the VPN, {}B inbound) but "
                          "the HTTP probe failed ({}); probe target blocked/slow, tunnel itself looks healthy",
                          forwarded, f.bytesViaVpn, f.bytesInbound, httpError) +
                  selNote};
    }
    return {linkUp, EgressHealth::dead, AppLogLevel::error,
            fmt::format("NO TUNNEL EGRESS — the core wrote +{}B out but received 0B back, and the HTTP probe failed ({}). "
                        "Uplink-only traffic means the far end is refusing or dropping everything the core sends "
                        "(transport settings the server does not accept, dead entry, blocked port) — the tunnel is up "
                        "and carrying nothing in the direction that matters",
                        forwarded, httpError) +
                selNote + "." + linkNote};
  }
  // What remains is a failed probe without selective routing, where bytes moved but none through
  // the VPN leg.
  if (anyMoved && !f.probeOk) {
    return {linkUp, EgressHealth::dead, AppLogLevel::error,
            fmt::format("NO VPN-LEG EGRESS — the core forwarded +{}B, but 0B of it through the VPN leg ({}B came back on "
                        "the direct one) and the HTTP probe failed ({}). This profile sends everything through the "
                        "tunnel, so a VPN leg that never moved a byte means the proxy outbound is not connecting at all "
                        "— dead/blocked entry, or the machine refusing the core its egress socket. The direct leg still "
                        "working is why DNS may answer while nothing loads.",
                        forwarded, f.bytesInbound, httpError) +
                linkNote};
  }
  // Each case with movement has returned by now, so measured counters mean 0 bytes forwarded from
  // here on. A passing probe must then have bypassed the core.
  if (f.countersMeasured && f.probeOk) {
    return {false, EgressHealth::degraded, AppLogLevel::error,
            "LEAK / FALSE-GREEN — HTTP egress works but the core forwarded 0 bytes on EVERY leg (VPN and direct alike): "
            "the traffic never entered the tunnel at all (split-tunnel / route / WinInet not pointed at the TUN). Apps "
            "that honour fake-IP DNS will still fail" +
                selNote};
  }
  if (f.countersMeasured) {
    return {linkUp, EgressHealth::dead, AppLogLevel::error,
            fmt::format("NO TUNNEL EGRESS — proxy core forwarded 0 bytes on every leg after connect; tunnel is up but "
                        "carrying nothing (route not applied / core not forwarding). HTTP probe: {}.",
                        httpError) +
                selNote + linkNote};
  }
  // Reached only without a usable measurement: either the sample was stalled or at least one
  // reading was missing.
  const std::string why = f.countersStalled
                              ? "byte counter never refreshed within the probe window (stats stream stalled) — no "
                                "measurement to cross-check against"
                              : "proxy byte-counters unavailable; could not cross-check tunnel vs direct";
  if (f.probeOk) {
    return {false, EgressHealth::ok, f.countersStalled ? AppLogLevel::warning : AppLogLevel::info,
            fmt::format("egress OK (unverified) — HTTP probe 2xx in {}ms ({})", httpMs, why) + selNote};
  }
  // A failed probe alone gives unknown, not dead, and is not held against the location even with
  // the link up, because no counter backs it.
  return {false, EgressHealth::unknown, AppLogLevel::error,
          fmt::format("NO EGRESS — HTTP probe failed ({}); {}. physical-link={}", httpError, why, linkWord)};
}

}  // namespace qv
