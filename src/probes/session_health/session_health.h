#pragma once
// The one probe a session gets right after it connects: does traffic really leave through the
// tunnel? It combines an HTTP fetch of a check page made the way ordinary traffic goes, the
// core's byte counters around that fetch, whether the physical network works on its own, and
// the dial fault the core's log reported; the diagnostics' rules turn them into the verdict.
//
//   auto prober = container.read(sessionProberProvider);
//   auto probing = probeSessionHealth(*prober, dialFault, std::string("127.0.0.1:10808"), readTraffic,
//                                     ProbeScope::tunnelCarriesProbe, isConnected);
//   const SessionHealthResult r = co_await probing;   // never fails

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/observer/leg_verdict.h"
#include "core/runner/traffic/session_traffic.h"
#include "features/diagnostics/netdiag/netdiag.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/egress/egress_interface.h"
#include "probes/health/egress_health.h"

namespace qv {

inline constexpr std::chrono::milliseconds kSessionSettle{1200};
inline constexpr std::chrono::milliseconds kSessionProbeRetryPause{1500};
inline constexpr std::chrono::milliseconds kTrafficWindow{3000};
inline constexpr std::chrono::milliseconds kTrafficPoll{250};
inline constexpr std::chrono::milliseconds kEgressHttpLimit{6000};
inline constexpr std::chrono::milliseconds kSocketLinkLimit{6000};

// The account of a local proxy listener that asks for one; without it the probe would read the
// listener's 407 as a dead exit.
struct ProbeProxyAccount {
  std::string user;
  std::string pass;
};

// The value of the "Proxy-Authorization" header that enters the listener with the account.
std::string proxyAuthorizationValue(const ProbeProxyAccount& account);
// What a failed check request met: the HTTP client's message or kind, else the error's text.
std::string probeFailureText(const std::exception_ptr& error);

struct SessionProber {
  // What the connect snapshot runs and reads; none: no snapshot.
  std::shared_ptr<const NetdiagHost> netdiag;
  // The physical-link check through the pinned dial (none: not measured).
  std::function<async::Future<std::optional<bool>>()> physicalLink;
  // The check pages over plain http, in order.
  std::vector<std::string> endpoints;
  // Where an ordinary socket checks the physical link.
  std::vector<PhysicalLinkTarget> socketTargets;
  std::chrono::milliseconds httpLimit = kEgressHttpLimit;
  std::chrono::milliseconds socketLimit = kSocketLinkLimit;
};

// The plain http forms of the check pages; the public resolvers on port 443.
std::vector<std::string> sessionCheckEndpoints();
SessionProber defaultSessionProber(std::shared_ptr<EgressInterfaceMemo> memo);

extern const state::Provider<std::shared_ptr<SessionProber>> sessionProberProvider;

using DialFaultGetter = std::function<std::optional<EgressDialFault>()>;
using TrafficReader = std::function<std::optional<SessionTraffic>()>;

async::Future<SessionHealthResult> probeSessionHealth(const SessionProber& prober, DialFaultGetter dialFault,
                                                      std::optional<std::string> proxyAddress, TrafficReader readTraffic,
                                                      ProbeScope scope, std::function<bool()> isConnected,
                                                      std::optional<ProbeProxyAccount> proxyAccount = std::nullopt);

// The check pages in order through the proxy (or directly): the first that answers 200 to 399
// gives ok with its time; else the last failure, or "all targets failed".
async::Future<HttpProbeResult> httpEgressProbe(const SessionProber& prober, std::optional<std::string> proxyAddress,
                                               std::optional<ProbeProxyAccount> proxyAccount = std::nullopt);

async::Future<std::optional<bool>> checkPhysicalLink(const SessionProber& prober, PhysicalLinkSource source);
// An ordinary TCP connect to each target in turn: true at the first that connects.
async::Future<bool> socketPhysicalLink(std::vector<PhysicalLinkTarget> targets,
                                       std::chrono::milliseconds limit = kSocketLinkLimit);

// None on any error of the reader, or without one.
std::optional<SessionTraffic> readTrafficQuietly(const TrafficReader& readTraffic);
// A reading after `before` in which `selector` grew, polled for up to 3 s; else the last one.
async::Future<std::optional<SessionTraffic>> trafficAfter(TrafficReader readTraffic,
                                                          std::optional<SessionTraffic> before,
                                                          TrafficSelector selector);
// Runs the action and swallows any error, also one raised before it returns a future.
async::Future<void> awaitQuietly(std::function<async::Future<void>()> action);

}  // namespace qv
