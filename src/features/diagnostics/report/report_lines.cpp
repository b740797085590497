/*
 * Builds the text block that opens a diagnostics report, one line after another in a fixed order.
 * writeReportHeader drives it: it reads provider state, awaits the transport mode, core version,
 * capability check and conflict scan in turn, and hands the values to small builders that each
 * return one line. A query that throws inside its own try block leaves a placeholder such as "?"
 * or "unknown", so the report loses a detail and not the whole header. Conflict findings and
 * location names go through redactForExport before they enter the text.
 */
#include "features/diagnostics/report/report_lines.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "core/config/build_inputs.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/config/geo/geo_database_set.h"
#include "core/config/geo_update/geo_database_updater.h"
#include "core/config/plan/core_launch_plan.h"
#include "core/runner/core_runner.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/stats_source/core_stats_source.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/core_version/core_version.h"
#include "features/diagnostics/realtime/realtime_report.h"
#include "features/diagnostics/self_test/self_test_controller.h"
#include "features/routing/presets/preset_catalog.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/async.h"
#include "platform/text/text.h"
#include "service/errors/error_kind_tag.h"
#include "service/models/common/api_time.h"
#include "shell/log/best_effort.h"
#include "shell/log/redaction.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"

namespace qv {

namespace {

// Narrows the time to whole microseconds, the precision handed to writeApiTime; anything finer is
// cut off, not rounded.
std::string isoTime(async::WallTime time) {
  return writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(time));
}

// Keeps an unknown count apart from a real zero: no value gives "?", while 0 gives "0".
std::string orQuestion(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("?");
}

// An empty version and a failed read give the same text, but only the failed read is noted in the
// log. Nothing is rethrown, so the header goes on.
std::string appLine(state::ProviderContainer& c) {
  try {
    const auto& info = c.read(packageInfoProvider);
    if (info.version.empty()) return "App: unknown";
    return "App: v" + info.version + "+" + info.buildNumber;
  } catch (...) {
    noteDropped("diagnostics", "read the package information", std::current_exception());
    return "App: unknown";
  }
}

// The cases are tried in order: no runner, the plain xray core, proxy mode, then the TUN. The core
// kind is tested before the mode, so the mode has no say for plain xray. An unknown mode is not
// equal to proxy and therefore falls through to the TUN line.
std::string tunLine(state::ProviderContainer& c, const std::shared_ptr<CoreRunner>& runner,
                    std::optional<VpnTransportMode> mode) {
  if (!runner) return "TUN: none (core not running)";
  const auto& tweaks = c.read(coreTweaksProvider);
  if (runner->kind() == CoreKind::xray) {
    return fmt::format("TUN: iface=xray0 mtu=4064 fd=VpnService (routes owned by the OS) dns={} quicBlocked={} "
                       "stack=xray(built-in)",
                       dnsServerAddress(tweaks), tweaks.blockTunnelledQuic ? "true" : "false");
  }
  if (mode == VpnTransportMode::proxy) {
    // With no loopback listener found the line still names a port, kDefaultMixedPort, which is
    // 10808.
    const auto listener = loopbackListener(c.read(proxyListenersProvider));
    return fmt::format("TUN: none (proxy mode — mixed inbound on 127.0.0.1:{})",
                       listener ? listener->port : kDefaultMixedPort);
  }
  const auto& plan = runner->plan();
  // The plan's addresses count only when there is a plan, it carries a list and the list is not
  // empty; otherwise the defaults stand in.
  const auto& addresses =
      plan && plan->tunAddresses && !plan->tunAddresses->empty() ? *plan->tunAddresses : defaultTunAddresses;
  std::string bound = "(n/a)";
  if (auto egress = runner->egressInterface()) {
    // An egress of "eth0" with index 2 becomes "eth0#2"; without an index it is plain "eth0".
    bound = egress->first + (egress->second ? "#" + std::to_string(*egress->second) : std::string());
  }
  // The interface name, MTU and routes are fixed text here and do not follow the plan. Each pair
  // of /1 routes covers its whole address family, and being more specific than a default route it
  // wins without replacing that route.
  return fmt::format("TUN: iface=quorvane-tun mtu=4064 gateway={} routes=0.0.0.0/1,128.0.0.0/1,::/1,8000::/1 "
                     "autoOutboundsInterface=auto egressBound={} dns={} (via resolvectl, one address per link) "
                     "stack=xray(built-in)",
                     fmt::join(addresses, ","), bound, dnsServerAddress(tweaks));
}

// Each of the four parts starts with the text for "nothing recorded" and is overwritten only when
// the shared network state holds a value. A run without a TUN connection can therefore still print
// a complete line.
std::string linuxNetLine() {
  const auto& s = linuxNetworkState();
  std::string a = "not checked (no DNS publish this run)";
  if (s.resolvConfMode) {
    switch (*s.resolvConfMode) {
      case ResolvConfMode::stub: a = "stub (programs ask resolved)"; break;
      case ResolvConfMode::foreign:
        a = "FOREIGN (programs bypass resolved — DNS goes to the resolv.conf servers: cleartext if on the LAN, "
            "tunnelled if public)";
        break;
      case ResolvConfMode::unknown: a = "unreadable"; break;
    }
  }
  // Without a recorded failure the state cannot tell a successful publish from none at all, so the
  // text names both.
  std::string b = "ok-or-none";
  if (s.lastDnsFailure) {
    switch (*s.lastDnsFailure) {
      case LinuxDnsFailure::unavailable: b = "FAILED (no systemd-resolved)"; break;
      case LinuxDnsFailure::refused: b = "FAILED (polkit refused)"; break;
      case LinuxDnsFailure::timedOut: b = "FAILED (timed out)"; break;
      case LinuxDnsFailure::other: b = "FAILED (resolvectl error)"; break;
    }
  }
  std::string v4 = "not checked";
  // The separate flag is needed because a missing device has two meanings: once the verdict is
  // known it means captured, before that it means nobody has looked.
  if (s.ipv4VerdictKnown) v4 = s.ipv4BypassDevice ? "BYPASSED via " + *s.ipv4BypassDevice : "captured";
  std::string v6 = "not checked (no TUN connect this run)";
  if (s.ipv6Capture) {
    // The verdict and the device are separate optional values, so a bypass without a device name
    // reads "BYPASSED via ?".
    const auto device = s.ipv6Device.value_or("?");
    switch (*s.ipv6Capture) {
      case LinuxIpv6Capture::captured: v6 = "captured"; break;
      case LinuxIpv6Capture::bypassed: v6 = "BYPASSED via " + device; break;
      case LinuxIpv6Capture::notInTunnel: v6 = "NOT IN TUNNEL (no v6 half; uplink " + device + " routes v6)"; break;
      case LinuxIpv6Capture::noRoute: v6 = "no v6 route"; break;
    }
  }
  return fmt::format("Linux net: resolv.conf={} dns-publish={} ipv4={} ipv6={}", a, b, v4, v6);
}

// Findings are joined with commas, each as the product followed by brackets. A product "Foo" with
// detail "tun0" and a live endpoint gives "Foo [", the source, then ": tun0, endpoint live]".
std::string conflictsText(const std::vector<SoftwareConflict>& findings) {
  if (findings.empty()) return "none detected";
  std::vector<std::string> parts;
  for (const auto& f : findings) {
    const auto product = redactForExport(f.product);
    const auto detail = redactForExport(f.detail);
    std::string part = product + " [" + std::string(toString(f.source));
    // A detail already contained in the product name is not repeated. The comparison uses the raw
    // strings, so redaction cannot change its result, and an empty detail is found in every string
    // and adds nothing.
    if (f.product.find(f.detail) == std::string::npos) part += ": " + detail;
    // There are three states: live, dead, and no value, which adds no text.
    if (f.endpointLive) part += *f.endpointLive ? ", endpoint live" : ", endpoint dead";
    parts.push_back(part + "]");
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// The runner must not be null. A failed reading is reported in the line itself by its error kind,
// so the reader can tell it from a session without a snapshot.
std::string dataPlaneLine(const std::shared_ptr<CoreRunner>& runner) {
  try {
    return dataPlaneText(runner->readSessionTraffic());
  } catch (...) {
    return "Data-plane: ? (" + errorKindTag(std::current_exception()) + ")";
  }
}

// The runner must not be null. The line names the channel in use and one failure: the last
// recorded one, unless a query is stalled now, in which case the stall replaces it.
std::string statsLine(const std::shared_ptr<CoreRunner>& runner, async::Clock& clock) {
  const auto& source = runner->statsSource();
  if (!source) return "Stats: no stats session";
  // The fallback is tested first, so it is shown even if gRPC answered earlier in the session.
  std::string channel = source->usingStatsquery() ? "statsquery fallback (gRPC failed; child process per tick)"
                        : source->grpcAnswered()  ? "grpc (in-process)"
                                                  : "grpc (not answered yet)";
  std::string failure = "none";
  if (const auto& last = source->lastFailure()) failure = last->failureClass + " at " + isoTime(last->at);
  if (!source->inFlightSince().empty()) {
    // Taking the front as the oldest query relies on the start times being kept in ascending
    // order.
    const auto oldest = source->inFlightSince().front();
    // The wait is measured on the monotonic clock, which a change of the system time does not
    // move.
    const auto waited = clock.monotonicNow() - oldest;
    if (waited >= kStalledQueryAfter) {
      // Start times are monotonic and have no calendar date, so the wait is subtracted from the
      // wall clock. After 5.4 s at 12:00:10 the text says 5s, because the cast truncates, since
      // 12:00:04.6.
      const auto startedAt = clock.now() - std::chrono::duration_cast<async::WallTime::duration>(waited);
      failure = fmt::format("stalled (no answer for {}s since {})",
                            std::chrono::duration_cast<std::chrono::seconds>(waited).count(), isoTime(startedAt));
    }
  }
  return "Stats: " + channel + " lastFailure=" + failure;
}

// With used 3, cap 3 and firedTotal 5 the text is "3/3 SPENT (fired 5 this run)". The last firing
// time goes inside the parentheses when there is one.
std::string budgetText(const RecoveryBudget& budget) {
  std::string text = fmt::format("{}/{}", budget.used, budget.cap);
  if (budget.used >= budget.cap) text += " SPENT";
  text += fmt::format(" (fired {} this run", budget.firedTotal);
  if (budget.lastFiredAt) text += ", last " + isoTime(*budget.lastFiredAt);
  return text + ")";
}

// The counters always appear, with "none" when no recovery reason is running. The two trailing
// flags are added only when set, so their absence means the condition does not hold.
std::string recoveryLine(RecoveryLimiter& limiter) {
  const auto pending = limiter.runningReason();
  auto line = fmt::format(
      "Recovery: egress/core-death={} network-change={} repin={}/{} in window (refused {} this run) failover={} "
      "window={}/{} per {}m pending={}",
      budgetText(limiter.egressBudget()), budgetText(limiter.networkBudget()), limiter.repinRate().count,
      RecoveryLimiter::kRepinRunLimit, limiter.repinRate().refusedTotal, budgetText(limiter.failoverBudget()),
      limiter.recentRecoveryCount(), RecoveryLimiter::kWindowLimit,
      std::chrono::duration_cast<std::chrono::minutes>(RecoveryLimiter::kHistoryWindow).count(),
      pending ? std::string(toString(*pending)) : std::string("none"));
  if (limiter.egressUnhealthy()) line += " egress=unhealthy";
  if (limiter.failoverHeldByUser()) line += " failover-held-by-user";
  return line;
}

// Lists the exits of categories routed through the VPN. With no such exit the result is empty and
// the caller leaves the line out.
std::optional<std::string> categoryLocationsLine(state::ProviderContainer& c) {
  const auto& profile = c.read(routingProfileProvider);
  std::vector<std::string> locations;
  std::set<std::string> seen;
  for (const auto& category : profile.categories) {
    if (category.action != RuleAction::vpn || !category.exit) continue;
    // The set drops repeats while the vector keeps the order of first appearance: exits de, nl, de
    // are listed as de, nl.
    if (seen.insert(*category.exit).second) locations.push_back(*category.exit);
  }
  if (locations.empty()) return std::nullopt;
  const auto& live = c.read(categoryLocationsProvider);
  std::vector<std::string> parts;
  for (const auto& location : locations) {
    // The fallback is tested first, so a location in both sets reads "silent → main" and not
    // "routed".
    const char* stateText = live.fellBack.contains(location) ? "silent → main"
                            : live.inUse.contains(location)  ? "routed"
                                                             : "not routed";
    parts.push_back(redactForExport(location) + " (" + stateText + ")");
  }
  auto line = fmt::format("Category locations: {}", fmt::join(parts, ", "));
  // The locations are still listed in global mode; the suffix tells the reader that they have no
  // effect.
  if (profile.global) line += " [global mode: ignored]";
  return line;
}

std::string osVersionFromUname() {
  struct utsname names {};
  if (uname(&names) != 0) return "unknown";
  return fmt::format("{} {} {}", names.sysname, names.release, names.version);
}

// The names are in POSIX order of precedence, so LC_ALL overrides the other two. A variable set to
// an empty string counts as unset, and "C" is the locale when none has a value.
std::string localeFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return "C";
}

}  // namespace

// The tunnel counts can be unknown and then print as "?", while the totals are always numbers.
std::string dataPlaneText(const std::optional<SessionTraffic>& traffic) {
  if (!traffic) return "Data-plane: ? (core returned no snapshot)";
  auto line = fmt::format("Data-plane: tunnel up={} down={}, all legs up={} down={} bytes", orQuestion(traffic->upExit),
                          orQuestion(traffic->downExit), traffic->up, traffic->down);
  // One byte in either direction is enough to add this part; a session without category traffic
  // keeps the shorter line.
  if (traffic->legsUp + traffic->legsDown >= 1) {
    line += fmt::format(", category locations up={} down={}", traffic->legsUp, traffic->legsDown);
  }
  return line;
}

// Stores the functions without calling them, so the system and environment are read when the
// header is written.
ReportHostFacts defaultReportHostFacts() {
  ReportHostFacts facts;
  facts.osVersion = osVersionFromUname;
  facts.localeName = localeFromEnvironment;
  return facts;
}

const state::Provider<ReportHostFacts> reportHostFactsProvider =
    state::provider([](state::Ref&) { return defaultReportHostFacts(); });

// The arguments are taken by value because the coroutine still needs them after it suspends on
// getcap.
async::Future<std::string> coreCapabilityVerdict(std::string corePath, ReportHostFacts host) {
  std::error_code ec;
  // With the error code overload a failed lookup returns false instead of throwing, so a path that
  // cannot be examined is also reported as missing.
  if (!std::filesystem::exists(corePath, ec)) co_return "xray missing";
  std::string getcap = "getcap";
  for (const auto& candidate : host.getcapPaths) {
    if (std::filesystem::exists(candidate, ec)) {
      getcap = candidate;
      break;
    }
  }
  try {
    auto running = host.run(getcap, {corePath}, kGetcapLimit);
    const auto result = co_await running;
    // A missing exit code is how a run that hit kGetcapLimit is recognised; it is tested before
    // the output is used.
    if (!result.exitCode) co_return "? (getcap timed out)";
    const auto output = std::string(text::trim(text::decodeUtf8Lossy(result.stdoutBytes)));
    // Output such as "/opt/xray cap_net_admin=ep" matches here. Other capabilities are returned as
    // getcap printed them, and empty output means that none were listed.
    if (output.find("cap_net_admin") != std::string::npos) co_return "cap_net_admin ok";
    if (!output.empty()) co_return output;
    co_return "NONE (needs setcap cap_net_admin+ep)";
  } catch (...) {
    noteDropped("diagnostics", "run getcap", std::current_exception());
    co_return "? (getcap unavailable)";
  }
}

// The redactor is held by value, so it stays alive across the awaits. The container is a reference
// and must stay valid until the text is returned.
async::Future<std::string> writeReportHeader(state::ProviderContainer& c, std::shared_ptr<HostRedactor> redactor) {
  auto& clock = async::currentClock();
  const auto host = c.read(reportHostFactsProvider);
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("=== Quorvane diagnostics ===");
  line(appLine(c));
  line("Platform: linux " + host.osVersion());
  line("Locale: " + host.localeName());

  // Stays empty if the read below fails; the Transport line then says "unknown".
  std::optional<VpnTransportMode> mode;
  try {
    auto reading = c.read(transportModeProvider.future());
    mode = co_await reading;
  } catch (...) {
    noteDropped("diagnostics", "read the transport mode", std::current_exception());
  }
  line("Transport: " + (mode ? std::string(transportModeWord(*mode)) : std::string("unknown")));

  // The runner is read once and held, so the later lines describe the same one even if the active
  // runner changes during an await.
  const auto runner = c.read(activeCoreRunnerProvider);
  line(std::string("Core: ") + (!runner                          ? "none"
                                : runner->kind() == CoreKind::xrayTun ? "xray-tun"
                                                                      : "xray"));
  auto controller = c.read(connectionControllerProvider.notifier());
  line("VPN state: " + std::string(toString(c.read(connectionControllerProvider).status)));

  std::string egress = "Egress: " + std::string(toString(c.read(egressHealthProvider)));
  if (runner) {
    if (auto dial = runner->dialErrorText()) egress += " (dials refused: " + *dial + ")";
  }
  line(egress);

  const auto& selfTest = c.read(selfTestStateProvider);
  line("Self-test: " + (selfTest.verdict ? std::string(toString(*selfTest.verdict)) : std::string("not run")));
  line(tunLine(c, runner, mode));
  line(linuxNetLine());

  const auto corePath = c.read(coreVersionExecutableProvider);
  // A failure or timeout leaves this empty, printed as "?", and the capability check still runs.
  std::optional<std::string> version;
  try {
    auto asking = coreVersionText(corePath);
    auto bounded = async::timeout(asking, kCoreVersionLimit);
    version = co_await bounded;
  } catch (...) {
    noteDropped("diagnostics", "read the core's version", std::current_exception());
  }
  auto capability = coreCapabilityVerdict(corePath, host);
  const auto cap = co_await capability;
  line("Cores: xray=" + version.value_or("?") + " | xray cap=" + cap);
  line(presetCatalogDiagnosticsLine());
  line(geoSetDiagnosticsLine() + geoUpdateDiagnosticsSuffix());

  // This text remains when the scan throws or exceeds its limit, which keeps it distinct from
  // "none detected".
  std::string conflicts = "? (scan unavailable)";
  try {
    const auto scanner = c.read(conflictScannerProvider);
    // The closure captures its own copy of the scanner handle, since the shared scan may outlast
    // this wait.
    auto scanning = sharedConflictScan([scanner] { return conflictFindings(*scanner); });
    auto bounded = async::timeout(scanning, kConflictScanLimit);
    const auto findings = co_await bounded;
    conflicts = conflictsText(findings);
  } catch (...) {
    noteDropped("diagnostics", "scan for competing software", std::current_exception());
  }
  line("Conflicts: " + conflicts);

  // Both builders dereference the runner, so without one their lines are left out.
  if (runner) {
    line(dataPlaneLine(runner));
    line(statsLine(runner, clock));
  }
  line(recoveryLine(controller->limiter()));
  if (auto client = existingRealtimeClient(c)) {
    line(realtimeStatusLine(*client));
  } else {
    line("Realtime: not started");
  }
  const auto& selected = c.read(routingProfileProvider).selectedServer;
  line("Location: " + (selected ? redactForExport(*selected) : std::string("—")));
  if (auto categories = categoryLocationsLine(c)) line(*categories);
  line("Generated: " + isoTime(clock.now()));
  // Without a redactor the text is the one for hidden sites; only a redactor that passes hosts
  // through selects the other.
  line(redactor && redactor->passesThrough()
           ? "Sites: shown — the user chose to include site addresses"
           : "Sites: hidden — each <host#…> stands for one destination host, within this report only (the user can "
             "choose to include them)");
  co_return out;
}

}  // namespace qv
