/*
 * Judges whether a connected session carries traffic, and logs the verdict. probeSessionHealth
 * lets the session settle, reads the traffic counters, checks the physical link, fetches check
 * pages and reads the counters again; egressVerdict turns these facts into a health and whether
 * the location is blamed. The connection is checked after the settling and again before the
 * verdict, and a session that ended gives unknown health with no blame. The quiet helpers turn a
 * throwing callback into a missing value, so one broken source does not stop the probe.
 */
#include "probes/session_health/session_health.h"

#include <fmt/format.h>

#include "features/diagnostics/netdiag/egress_verdict.h"
#include "platform/async/launch.h"
#include "platform/crypto/crypto.h"
#include "platform/async/timer.h"
#include "platform/http/http_client.h"
#include "probes/config_probe/check_endpoints.h"
#include "probes/transport/socket_io.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {
namespace {

constexpr std::string_view kTag = "health";

// An unset or throwing check counts as false, so a probe that cannot tell whether the session is
// connected gives no verdict.
bool askQuietly(const std::function<bool()>& check) {
  if (!check) return false;
  try {
    return check();
  } catch (...) {
    return false;
  }
}

// A getter that is missing or throws reads as no fault.
std::optional<EgressDialFault> faultQuietly(const DialFaultGetter& dialFault) {
  if (!dialFault) return std::nullopt;
  try {
    return dialFault();
  } catch (...) {
    return std::nullopt;
  }
}

// Uses the monotonic clock, so a change of the wall clock during a probe does not distort the
// time.
std::int64_t elapsedMs(async::MonoTime since) { return wholeMillis(since, async::currentClock().monotonicNow()); }

void logAborted(async::MonoTime since) {
  appLogWrite(kTag,
              fmt::format("probe aborted — session ended mid-probe; no honest verdict (a reading now measures the "
                          "direct path, not the tunnel) (probe {}ms)",
                          elapsedMs(since)),
              AppLogLevel::warning);
}


// One check page, its own client: ok with its time, or the failure's text.
async::Future<HttpProbeResult> fetchOnce(std::string url, http::ClientOptions options,
                                         std::optional<ProbeProxyAccount> account) {
  HttpProbeResult result;
  const auto started = async::currentClock().monotonicNow();
  std::unique_ptr<http::Client> client;
  std::exception_ptr failure;
  try {
    // Built inside the try, so that a client that cannot be constructed also ends as a failed
    // result instead of an exception.
    client = std::make_unique<http::Client>(options);
    http::Request request;
    request.path = url;
    // The check pages are plain http, so the proxy sees each request itself and reads the
    // account from this header.
    if (account) request.headers.set("Proxy-Authorization", proxyAuthorizationValue(*account));
    auto fetching = client->fetch(std::move(request));
    const http::Response response = co_await fetching;
    // Redirects are not followed, so a 302 arrives here as itself and counts as ok. A 404 or 503
    // becomes the text "HTTP 404" or "HTTP 503".
    if (response.status >= 200 && response.status <= 399) {
      result.ok = true;
      result.ms = elapsedMs(started);
    } else {
      result.error = "HTTP " + std::to_string(response.status);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) result.error = probeFailureText(failure);
  // Reached after success and failure alike; client is null only when its construction threw.
  if (client) client->cancelAll();
  co_return result;
}

// The short routes snapshot once the connect snapshot has ended, whatever its outcome.
async::Future<void> routesAfterSnapshot(async::Future<void> snapshot, std::shared_ptr<const NetdiagHost> netdiag) {
  auto finishing = awaitQuietly([snapshot] { return snapshot; });
  co_await finishing;
  // The captured pointer keeps the host alive while the routes are logged, since this coroutine
  // runs on after the probe has returned.
  auto routes = awaitQuietly([netdiag] { return logNetdiagRoutes("post-probe", *netdiag); });
  co_await routes;
}

}  // namespace

// Basic authentication: user "a" with password "b" gives "a:b" and so "Basic YTpi". The user name
// must not hold a colon, because the receiver splits at the first one.
std::string proxyAuthorizationValue(const ProbeProxyAccount& account) {
  const std::string plain = account.user + ":" + account.pass;
  return "Basic " +
         crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

std::string probeFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const http::HttpError& e) {
    // Tried before std::exception, so that an HTTP error without a message still yields the name
    // of its kind.
    return e.message().empty() ? std::string(http::httpErrorKindName(e.kind())) : e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return errorTypeName(error);
  }
}

std::vector<std::string> sessionCheckEndpoints() {
  std::vector<std::string> out;
  for (const auto& e : connectivityCheckEndpoints()) out.push_back(e.httpUrl);
  return out;
}

SessionProber defaultSessionProber(std::shared_ptr<EgressInterfaceMemo> memo) {
  SessionProber p;
  p.netdiag = std::make_shared<const NetdiagHost>();
  // The lambdas share ownership of the memo and ask for the pin when the link is probed, not when
  // the prober is built.
  p.physicalLink = [memo] { return probePhysicalLink([memo] { return memo->egressPin(); }); };
  p.endpoints = sessionCheckEndpoints();
  p.socketTargets = physicalLinkTargets();
  return p;
}

// A missing reader and a failed reading look the same to callers: no reading, which byteDelta
// counts as zero bytes.
std::optional<SessionTraffic> readTrafficQuietly(const TrafficReader& readTraffic) {
  if (!readTraffic) return std::nullopt;
  try {
    return readTraffic();
  } catch (...) {
    return std::nullopt;
  }
}

// The action is taken by value, so its captures live in the coroutine until the awaited work ends.
// The call itself is inside the try as well, which covers an action that throws before it returns
// a future.
async::Future<void> awaitQuietly(std::function<async::Future<void>()> action) {
  try {
    auto running = action();
    co_await running;
  } catch (...) {
    // Whatever the action met stays with it.
  }
}

// Tries the endpoints one at a time and stops at the first that answers; when all fail, the result
// carries the text of the last one. The prober must outlive the call, because its limit is read
// again for each endpoint; probeSessionHealth passes its own copy.
async::Future<HttpProbeResult> httpEgressProbe(const SessionProber& prober, std::optional<std::string> proxyAddress,
                                               std::optional<ProbeProxyAccount> proxyAccount) {
  std::optional<std::string> lastError;
  const std::vector<std::string> endpoints = prober.endpoints;
  for (const auto& url : endpoints) {
    http::ClientOptions options;
    options.connectTimeout = prober.httpLimit;
    options.sendTimeout = prober.httpLimit;
    options.receiveTimeout = prober.httpLimit;
    options.followRedirects = false;
    // Accepts each status here, so that fetchOnce gets the response and words the failure itself.
    options.validateStatus = [](int) { return true; };
    options.responseType = http::ResponseType::bytes;
    options.proxy = proxyAddress ? http::ProxySetting::via("http://" + *proxyAddress) : http::ProxySetting::direct();
    // The account goes along only when there is a proxy to read it; a direct request would show it
    // to the check page.
    auto fetching = fetchOnce(url, std::move(options), proxyAddress ? proxyAccount : std::nullopt);
    HttpProbeResult r = co_await fetching;
    if (r.ok) co_return r;
    lastError = r.error;
  }
  HttpProbeResult failed;
  // The fallback text is for an empty endpoint list; after an attempt there is a text from that
  // attempt.
  failed.error = lastError.value_or("all targets failed");
  co_return failed;
}

// The targets are tried in turn, each with the full limit, so three that do not answer can take
// three times as long. One connection is enough for true.
async::Future<bool> socketPhysicalLink(std::vector<PhysicalLinkTarget> targets, std::chrono::milliseconds limit) {
  for (const auto& t : targets) {
    const auto address = parseSocketAddress(t.host, t.port);
    // A target that does not parse as a socket address is passed over; if none parses, the result
    // is false.
    if (!address) continue;
    auto connecting = tcpConnect(*address, limit);
    const TcpConnectResult r = co_await connecting;
    if (r.connected) co_return true;
  }
  co_return false;
}

// Three outcomes: true and false are findings, nullopt means the link could not be checked. The
// ordinary socket way always gives a finding; the pinned way gives nullopt when no probe is bound
// or it throws.
async::Future<std::optional<bool>> checkPhysicalLink(const SessionProber& prober, PhysicalLinkSource source) {
  if (source == PhysicalLinkSource::ordinarySocket) {
    auto checking = socketPhysicalLink(prober.socketTargets, prober.socketLimit);
    const bool up = co_await checking;
    co_return up;
  }
  if (!prober.physicalLink) co_return std::nullopt;
  try {
    auto probing = prober.physicalLink();
    const std::optional<bool> up = co_await probing;
    co_return up;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Reads the counters until the selected total exceeds the one in before, or until the traffic
// window has passed, and then returns the last reading even if nothing grew. Without a before
// there is nothing to compare with, so a single reading is returned at once.
async::Future<std::optional<SessionTraffic>> trafficAfter(TrafficReader readTraffic,
                                                          std::optional<SessionTraffic> before,
                                                          TrafficSelector selector) {
  if (!readTraffic) co_return std::nullopt;
  std::optional<SessionTraffic> after = readTrafficQuietly(readTraffic);
  if (!before) co_return after;
  auto& clock = async::currentClock();
  const auto until = clock.monotonicNow() + kTrafficWindow;
  for (;;) {
    // Tested ahead of the deadline, so counters that have already grown cost no waiting and a
    // reading taken just after the window still counts.
    if (after && selector(*after) > selector(*before)) co_return after;
    if (clock.monotonicNow() >= until) break;
    auto pausing = async::delay(kTrafficPoll);
    co_await pausing;
    // A reading that fails here does not end the loop; the next round tries again. If the last one
    // fails, the caller gets nullopt.
    after = readTrafficQuietly(readTraffic);
  }
  co_return after;
}

async::Future<SessionHealthResult> probeSessionHealth(const SessionProber& prober, DialFaultGetter dialFault,
                                                      std::optional<std::string> proxyAddress, TrafficReader readTraffic,
                                                      ProbeScope scope, std::function<bool()> isConnected,
                                                      std::optional<ProbeProxyAccount> proxyAccount) {
  const auto started = async::currentClock().monotonicNow();
  // The prober may go with its owner while the probe waits; keep what it needs.
  const SessionProber self = prober;
  // Holds the running snapshot so that the routes can be logged after it; the verdict does not
  // wait for it.
  std::optional<async::Future<void>> snapshot;
  if (self.netdiag) {
    auto netdiag = self.netdiag;
    snapshot = awaitQuietly([netdiag] { return runNetdiagDump(*netdiag); });
  }

  // In this scope the probe's own traffic would not pass through the tunnel, so nothing is fetched
  // and no settling is needed. The verdict gets no counters, no link state and an untried page
  // result; the session totals are added to the log text only.
  if (scope == ProbeScope::probeOutsideTunnel) {
    const std::optional<SessionTraffic> reading = readTrafficQuietly(readTraffic);
    const auto facts = egressProbeFacts(std::nullopt, std::nullopt, faultQuietly(dialFault), false,
                                        HttpProbeResult{std::nullopt, std::nullopt, false}, scope);
    const EgressVerdict verdict = egressVerdict(facts);
    std::string text = verdict.text;
    if (reading) {
      // The tunnel total needs both exit counters: 40 up and 2 down print as 42, and with either
      // one unknown a question mark stands there.
      const std::string tunnel =
          tunnelCountersKnown(*reading) ? std::to_string(*reading->upExit + *reading->downExit) : std::string("?");
      text += fmt::format(" [session totals: tunnel={}B all-legs={}B]", tunnel, allLegsBytes(*reading));
    }
    text += fmt::format(" (probe {}ms)", elapsedMs(started));
    appLogWrite(kTag, text, verdict.level);
    co_return SessionHealthResult{verdict.heldAgainstLocation, verdict.health};
  }

  auto settling = async::delay(kSessionSettle);
  co_await settling;
  if (!askQuietly(isConnected)) {
    logAborted(started);
    co_return SessionHealthResult{false, EgressHealth::unknown};
  }

  // Taken before the link check and the fetch, so that the bytes of the probe itself count as
  // growth.
  const std::optional<SessionTraffic> before = readTrafficQuietly(readTraffic);
  auto linking = checkPhysicalLink(self, proxyAddress ? PhysicalLinkSource::ordinarySocket : PhysicalLinkSource::pinnedDial);
  const std::optional<bool> physical = co_await linking;
  // Tunnel bytes are the measure when the probe travels through the tunnel; otherwise the total of
  // all legs is.
  const TrafficSelector selector = scope == ProbeScope::tunnelCarriesProbe ? TrafficSelector(tunnelBytes)
                                                                           : TrafficSelector(allLegsBytes);

  auto fetching = httpEgressProbe(self, proxyAddress, proxyAccount);
  HttpProbeResult http = co_await fetching;
  auto reading = trafficAfter(readTraffic, before, selector);
  std::optional<SessionTraffic> after = co_await reading;

  // A second round only when the pages failed and no bytes moved. From 500 to 500 the delta is 0
  // and the fetch is repeated; from 500 to 800 it is 300 and the first result stands. A missing
  // reading also counts as 0.
  if (!http.ok && byteDelta(before, after, selector) == 0 && askQuietly(isConnected)) {
    auto pausing = async::delay(kSessionProbeRetryPause);
    co_await pausing;
    auto again = httpEgressProbe(self, proxyAddress, proxyAccount);
    http = co_await again;
    // Compared with the first reading again, so bytes that arrive late from the first round count
    // too.
    auto rereading = trafficAfter(readTraffic, before, selector);
    after = co_await rereading;
  }
  // The wait above can end as soon as the outgoing bytes of the request are counted. When nothing
  // came in by then, one more window is spent waiting for inbound bytes, so that a slow answer is
  // not taken for silence.
  if (!http.ok && byteDelta(before, after, inboundBytes) == 0) {
    auto inbound = trafficAfter(readTraffic, before, TrafficSelector(inboundBytes));
    after = co_await inbound;
  }

  const std::int64_t took = elapsedMs(started);
  // The session may have ended during the waits above; the counters and the page result would then
  // not describe the tunnel.
  if (!askQuietly(isConnected)) {
    logAborted(started);
    co_return SessionHealthResult{false, EgressHealth::unknown};
  }
  const auto facts = egressProbeFacts(after, before, faultQuietly(dialFault), physical, http, scope);
  const EgressVerdict verdict = egressVerdict(facts);
  appLogWrite(kTag, fmt::format("{} (probe {}ms)", verdict.text, took), verdict.level);
  // Started without waiting, so the caller gets the verdict while the snapshot may still be
  // running. The aborted exits and the one outside the tunnel return earlier and log no routes.
  if (snapshot) async::spawn(routesAfterSnapshot(*snapshot, self.netdiag));
  co_return SessionHealthResult{verdict.heldAgainstLocation, verdict.health};
}

// A running probe works on its own copy of the prober, so replacing the provided one does not
// disturb it.
const state::Provider<std::shared_ptr<SessionProber>> sessionProberProvider = state::provider([](state::Ref& ref) {
  return std::make_shared<SessionProber>(defaultSessionProber(ref.watch(egressInterfaceMemoProvider)));
});

}  // namespace qv
