/*
 * Measures or judges one aspect of the connection per function and hands back a status, an
 * optional detail for the row and an optional longer note. The plain functions judge facts already
 * gathered, while the coroutines ask the routing table, the resolver, a web page, the traffic
 * counters or the software scanner. Some details are fixed tokens, such as "route:v4:system:eth0"
 * or "skewed:12", which the step list turns into sentences, so changing their spelling breaks the
 * hint. The byte check compares two readings, so its first one must be taken before the traffic it
 * is meant to notice.
 */
#include "features/diagnostics/self_test/self_test_steps.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/runner/core_runner.h"
#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/http/http_client.h"
#include "platform/net/net.h"
#include "probes/config_probe/check_endpoints.h"
#include "service/errors/error_kind_tag.h"
#include "service/models/common/api_time.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookupLimit = 5s;
constexpr auto kConnectLimit = 5s;
constexpr auto kResponseHeadLimit = 6s;
constexpr auto kTrafficPollPause = 400ms;
constexpr auto kTrafficPollWindow = 4s;
// Kept in seconds because clockCheck compares the bare count() with a number of seconds. Written
// as 3min, the count would be 3 and nearly every clock would be reported as skewed.
constexpr auto kClockSkewLimit = std::chrono::seconds(180);

// The braces fill SelfTestStepResult by position: detail, note, status. Detail and note have the
// same type, so swapping them would still compile and put the long note under the row.
SelfTestStepResult result(SelfTestStatus status, std::optional<std::string> detail = std::nullopt,
                          std::optional<std::string> note = std::nullopt) {
  return {std::move(detail), std::move(note), status};
}

// Uses the monotonic clock, so a change of the system time during a check cannot distort the
// duration. Fractions of a millisecond are cut off.
std::int64_t millisSince(async::MonoTime started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().monotonicNow() - started).count();
}

std::string errorText(const std::exception_ptr& error) { return async::errorMessage(error); }

}  // namespace

SelfTestHost defaultSelfTestHost() {
  SelfTestHost host;
  // front() needs at least one endpoint in the list. The same URL serves both checks: dnsCheck
  // looks up its host, and httpEgressCheck is given a URL to fetch.
  host.checkUrl = connectivityCheckEndpoints().front().httpUrl;
  host.lookupHost = net::lookupHost;
  return host;
}

SelfTestStepResult tunnelCheck(bool connectedAtStart) {
  return connectedAtStart ? result(SelfTestStatus::pass) : result(SelfTestStatus::fail, "not connected");
}

SelfTestStepResult coreDialsCheck(bool hasRunner, const std::optional<std::string>& dialError) {
  // Has to come before the look at dialError: without a runner there is no error either, and the
  // row would read as passed although nothing was asked.
  if (!hasRunner) return result(SelfTestStatus::skipped, "no active core");
  if (!dialError) return result(SelfTestStatus::pass);
  return result(SelfTestStatus::fail, "dials refused: " + *dialError);
}

std::string describeRouteOwner(std::string_view family, const std::optional<RouteOwner>& owner) {
  const std::string word(family);
  // No owner means the question was never put for this family, as when IPv6 is not asked for. That
  // differs from DefaultRouteOwner::unknown, where it was asked and no answer came.
  if (!owner) return word + " not tunnelled by this session";
  switch (owner->owner) {
    case DefaultRouteOwner::tunnel: return fmt::format("{} → {}", word, kSelfTestTunnelName);
    case DefaultRouteOwner::elsewhere:
      return fmt::format("{} → {} (expected {})", word, owner->device.value_or("?"), kSelfTestTunnelName);
    case DefaultRouteOwner::unknown: return word + " not measured";
  }
  // Reached only if the enum holds a value that no case names; the function still has to return
  // something.
  return word + " not measured";
}

bool isForeignVpnDevice(std::string_view device, const std::filesystem::path& sysfsRoot,
                        const std::filesystem::path& routeFile) {
  // The order matters: names are settled first, and the device's facts are read only for a name
  // that neither test recognises. Own tunnels are ruled out before the signature names are tried,
  // so a match there cannot make our own adapter foreign.
  if (isOwnTunName(device)) return false;
  if (isVpnAdapterName(device)) return true;
  const auto facts = readInterfaceFacts(sysfsRoot, device);
  // A device whose facts cannot be read counts as not foreign, so the route check reports it with
  // the kind "system".
  if (!facts) return false;
  const auto kind = tunnelAdapterKind(device, *facts);
  if (!kind) return false;
  // A ppp device is not proof of a VPN, since PPPoE uses one for the ordinary uplink. The routes
  // are therefore consulted as well before it is called foreign.
  if (*kind == TunnelAdapterKind::ppp) return pppBesidePhysicalUplink(device, sysfsRoot, routeFile);
  return true;
}

SelfTestStepResult proxyModeRouteCheck() {
  return result(SelfTestStatus::skipped, "proxy mode — no TUN, nothing to route into");
}

// Asks who owns the route for each family, then picks one outcome, with an IPv4 bypass ahead of an
// IPv6 one. The note always describes both families, so a second bypass is still on record when
// the detail names only the first.
async::Future<SelfTestStepResult> checkDefaultRoute(SelfTestHost host, bool askIpv6,
                                                    std::function<bool()> stillConnected) {
  // The address belongs to a range reserved for documentation, as does the IPv6 one below, so
  // normally no specific route covers it and the answer reflects the default route.
  auto askingV4 = routeOwnerFor(host.routes, "203.0.113.1");
  const RouteOwner v4 = co_await askingV4;
  std::optional<RouteOwner> v6;
  if (askIpv6) {
    auto askingV6 = routeOwnerFor(host.routes, "2001:db8::1");
    v6 = co_await askingV6;
  }
  const std::string note = describeRouteOwner("v4", v4) + "; " + describeRouteOwner("v6", v6);
  // Builds the token that routeBypassOf takes apart, for example "route:v6:vpn:tun1". An unnamed
  // device becomes "?", because the pattern requires at least one character there.
  const auto bypass = [&](const char* family, const RouteOwner& owner) {
    const std::string device = owner.device.value_or("?");
    const char* kind = isForeignVpnDevice(device, host.sysfsRoot, host.routeFile) ? "vpn" : "system";
    return result(SelfTestStatus::fail, fmt::format("route:{}:{}:{}", family, kind, device), note);
  };
  SelfTestStepResult outcome;
  if (v4.owner == DefaultRouteOwner::elsewhere) {
    outcome = bypass("v4", v4);
  } else if (v6 && v6->owner == DefaultRouteOwner::elsewhere) {
    // Tested before the unknown IPv4 case, so a proven IPv6 bypass is reported even when IPv4
    // could not be measured. An unknown IPv6 owner beside a tunnelled IPv4 one still passes, and
    // only the note tells.
    outcome = bypass("v6", *v6);
  } else if (v4.owner == DefaultRouteOwner::unknown) {
    outcome = result(SelfTestStatus::skipped, "not measured — could not ask the kernel (ip missing or timed out)", note);
  } else {
    outcome = result(SelfTestStatus::pass, std::nullopt, note);
  }
  // A tunnel that went down meanwhile routes elsewhere by right: that is no bypass.
  if (outcome.status == SelfTestStatus::fail && !(stillConnected && stillConnected())) {
    outcome = result(SelfTestStatus::skipped, "not measured — the tunnel went down during the check", note);
  }
  co_return outcome;
}

std::string urlHost(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 literal holds colons itself, so it is cut at the bracket before the port rule can
  // apply. In "[::1]:80" the ']' is at index 4, so three characters from index 1 give "::1".
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

async::Future<SelfTestStepResult> dnsCheck(SelfTestHost host) {
  const auto started = async::currentClock().monotonicNow();
  // A failed lookup and an expired limit both arrive as exceptions and become a failed row, so
  // neither escapes to the caller.
  try {
    auto looking = async::timeout(host.lookupHost(urlHost(host.checkUrl)), kLookupLimit);
    const std::vector<std::string> addresses = co_await looking;
    if (addresses.empty()) co_return result(SelfTestStatus::fail, "no addresses returned");
    co_return result(SelfTestStatus::pass, fmt::format("{} in {}ms", addresses.front(), millisSince(started)));
  } catch (...) {
    co_return result(SelfTestStatus::fail, errorText(std::current_exception()));
  }
}

async::Future<SelfTestStepResult> httpEgressCheck(std::string url, std::optional<std::string> proxyAddress,
                                                  std::optional<ProbeProxyAccount> account) {
  http::ClientOptions options;
  options.connectTimeout = kConnectLimit;
  options.receiveTimeout = kResponseHeadLimit;
  options.followRedirects = false;
  // Accepts every status, so an answer such as 407 or 500 comes back as a response with its number
  // and time, and the range test below does the judging. Redirects are not followed for the same
  // reason: the first answer is the result, and a 302 falls within 200 to 399.
  options.validateStatus = [](int) { return true; };
  options.responseType = http::ResponseType::bytes;
  options.proxy = proxyAddress ? http::ProxySetting::via("http://" + *proxyAddress) : http::ProxySetting::direct();
  const auto started = async::currentClock().monotonicNow();
  // Declared outside the try so that cancelAll can run after success and failure alike. It is
  // created inside, so a failing constructor also becomes a failed row and leaves the pointer
  // null, hence the check before the cancel.
  std::unique_ptr<http::Client> client;
  SelfTestStepResult outcome;
  try {
    client = std::make_unique<http::Client>(options);
    http::Request request;
    request.path = url;
    // The local proxy may ask for its account; without it every check would read its 407.
    if (proxyAddress && account) request.headers.set("Proxy-Authorization", proxyAuthorizationValue(*account));
    auto fetching = client->fetch(std::move(request));
    const http::Response response = co_await fetching;
    std::string detail = fmt::format("HTTP {} in {}ms", response.status, millisSince(started));
    if (proxyAddress) detail += " via " + *proxyAddress;
    outcome = result(response.status >= 200 && response.status <= 399 ? SelfTestStatus::pass : SelfTestStatus::fail,
                     std::move(detail));
  } catch (...) {
    outcome = result(SelfTestStatus::fail, probeFailureText(std::current_exception()));
  }
  if (client) client->cancelAll();
  co_return outcome;
}

// Tells three cases apart: no runner gives neither error nor traffic, a throwing read gives only
// the error, and a good read gives only the traffic.
TrafficReading readTrafficSafely(const std::shared_ptr<CoreRunner>& runner) {
  if (!runner) return {};
  try {
    return {nullptr, runner->readSessionTraffic()};
  } catch (...) {
    return {std::current_exception(), std::nullopt};
  }
}

std::int64_t vpnByteCount(const SessionTraffic& t) {
  // Both exit counters must be present; with only one of them the totals are used, so that a half
  // count is never mistaken for the VPN's traffic.
  if (t.upExit && t.downExit) return *t.upExit + *t.downExit;
  return t.up + t.down;
}

async::Future<SelfTestStepResult> tunnelBytesCheck(TrafficReading first, TrafficReadingSource read) {
  auto& clock = async::currentClock();
  const auto started = clock.monotonicNow();
  TrafficReading second = read();
  // Stops at the first change, at a missing reading or when the window closes. With pauses of 400
  // ms in a window of 4 s that is at most ten further reads after the initial one. If the first
  // reading is missing, the loop is not entered, as waiting could not supply a difference.
  while (first.traffic && second.traffic && vpnByteCount(*second.traffic) == vpnByteCount(*first.traffic) &&
         clock.monotonicNow() - started < kTrafficPollWindow) {
    auto pausing = async::delay(kTrafficPollPause);
    co_await pausing;
    second = read();
  }
  if (!first.traffic || !second.traffic) {
    // The newer error is preferred. When neither reading carries one, as without a runner, the row
    // is skipped with no note.
    const std::exception_ptr error = second.error ? second.error : first.error;
    std::optional<std::string> note;
    if (error) note = fmt::format("counters unreadable ({}: {})", errorKindTag(error), errorText(error));
    co_return result(SelfTestStatus::skipped, "counters unreadable", std::move(note));
  }
  const std::int64_t growth = vpnByteCount(*second.traffic) - vpnByteCount(*first.traffic);
  // A count that fell also lands here, because the loop ends on any difference and not only on
  // growth. The warning then adds how far all legs together moved between the same two readings.
  if (growth < 1) {
    const std::int64_t other = allLegsBytes(*second.traffic) - allLegsBytes(*first.traffic);
    co_return result(SelfTestStatus::warn, fmt::format("0B via VPN (+{}B on other legs)", other));
  }
  co_return result(SelfTestStatus::pass, fmt::format("+{}B via VPN", growth));
}

async::Future<SelfTestStepResult> conflictsCheck(std::shared_ptr<const CompetingSoftwareScanner> scanner) {
  // The lambda holds its own shared_ptr, which keeps the scanner alive for as long as the scan
  // does. The pointer is dereferenced unchecked, so the caller must not pass null.
  auto scanning = sharedConflictScan([scanner] { return conflictFindings(*scanner); });
  const std::vector<SoftwareConflict> found = co_await scanning;
  if (found.empty()) co_return result(SelfTestStatus::pass);
  std::vector<std::string> products;
  for (const auto& c : found) products.push_back(c.product);
  co_return result(SelfTestStatus::warn, fmt::format("{}", fmt::join(products, ", ")));
}

SelfTestStepResult clockCheck(const std::optional<ServerClockReading>& reading) {
  if (!reading) return result(SelfTestStatus::skipped, "no server answer yet");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(reading->offset).count();
  const std::string note =
      fmt::format("device {}{}s vs server Date (read at {})", seconds >= 0 ? "+" : "", seconds,
                  writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(reading->localTime)));
  // The sign is dropped, since a slow clock matters as much as a fast one; the note keeps it. 179
  // s passes, 180 s gives "skewed:3", and 210 s is 3.5 minutes, which llround takes away from zero
  // to "skewed:4".
  const auto skew = std::llabs(seconds);
  if (skew < kClockSkewLimit.count()) return result(SelfTestStatus::pass, std::nullopt, note);
  const auto minutes = static_cast<long long>(std::llround(static_cast<double>(skew) / 60.0));
  return result(SelfTestStatus::warn, fmt::format("skewed:{}", minutes), note);
}

SelfTestStepResult realtimeCheck(const std::optional<RealtimeReport>& client, async::WallTime now) {
  if (!client) return result(SelfTestStatus::skipped, "not started");
  const std::string note = realtimeStatusLine(*client);
  // Comes before the mode, so a limit still running outranks whatever state the client is in. Once
  // the time is reached it no longer counts, and the mode decides again.
  if (client->rateLimitedUntil && *client->rateLimitedUntil > now) return result(SelfTestStatus::warn, "rate-limited", note);
  switch (client->mode) {
    case RealtimeMode::idle: return result(SelfTestStatus::skipped, "not started", note);
    case RealtimeMode::active:
      return client->open ? result(SelfTestStatus::pass, std::nullopt, note) : result(SelfTestStatus::warn, "down", note);
    case RealtimeMode::yielded: return result(SelfTestStatus::warn, "yielded", note);
    case RealtimeMode::stopped:
      // A stopped client is normally just skipped; only a last close with code 4003 turns the row
      // into the "down" warning, which has a hint of its own in the step list.
      if (client->lastClose && client->lastClose->code == 4003) return result(SelfTestStatus::warn, "down", note);
      return result(SelfTestStatus::skipped, "stopped", note);
  }
  return result(SelfTestStatus::skipped, "not started", note);
}

// A selected name that matches no location falls through to the first one, and among equal names
// the earliest wins. A plan with no locations is treated like no plan, which also keeps front()
// from being called on an empty list.
std::string locationHostOf(const CoreLaunchPlan* plan) {
  if (!plan || plan->locations.empty()) return "1.1.1.1";
  for (const auto& l : plan->locations) {
    if (plan->selectedLocation && l.name == *plan->selectedLocation) return l.host;
  }
  return plan->locations.front().host;
}

const state::Provider<SelfTestHost> selfTestHostProvider =
    state::provider([](state::Ref&) { return defaultSelfTestHost(); });

}  // namespace qv
