#pragma once
// What the connect pipeline hands the session health probe once the core is up, and the hooks
// that start and clear it. The probe runs on after the connect has ended; nothing waits for it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/observer/leg_verdict.h"
#include "core/runner/traffic/session_traffic.h"
#include "core/config/build_inputs.h"
#include "locations/model/location_entry.h"
#include "platform/state/state.h"
#include "probes/health/egress_health.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"

namespace qv {

struct PostConnectProbeRequest {
  // "127.0.0.1:<mixed port>" in proxy mode; none in TUN mode.
  std::optional<std::string> proxyAddress;
  // The loopback listener's account when the local proxy asks for one: without it the probe
  // would read the proxy's 407 as a dead exit.
  std::optional<ProxyCredentials> proxyCredentials;
  ProbeScope scope = ProbeScope::tunnelCarriesProbe;
  std::function<std::optional<EgressDialFault>()> dialFault;
  std::function<std::optional<SessionTraffic>()> sessionTraffic;
  std::function<bool()> stillConnected;
  // For the verdict: the attempt it belongs to, the location that runs by then, the servers.
  std::uint64_t generation = 0;
  std::function<std::optional<std::string>()> locationInUse;
  std::vector<LocationEntry> servers;
  // The controller the attempt ran on: false once it is gone, its attempt generation now, and
  // its recovery limiter's mark of an unhealthy session.
  std::function<bool()> controllerMounted;
  std::function<std::uint64_t()> currentGeneration;
  std::function<void()> markEgressUnhealthy;
};

struct ProbeProxy {
  std::optional<std::string> address;
  std::optional<ProxyCredentials> credentials;
  bool operator==(const ProbeProxy& o) const {
    return address == o.address && credentials.has_value() == o.credentials.has_value() &&
           (!credentials || (credentials->user == o.credentials->user && credentials->pass == o.credentials->pass));
  }
};

// Where the probe enters the session: the mixed inbound in proxy mode (10808 when the plan
// names none), with the account of the listener on that port when it has one; nothing in TUN
// mode.
ProbeProxy probeProxyFor(const std::map<std::string, std::int64_t>& inboundPorts,
                         const std::vector<ProxyListener>& listeners, bool proxyMode);

struct SessionHealthHooks {
  // Runs the probe and records its verdict; nothing waits for it.
  std::function<void(PostConnectProbeRequest)> startPostConnectProbe;
};

// The session health probe on the container's prober, its verdict recorded on the container's
// providers (post_connect_probe.h).
SessionHealthHooks postConnectProbeHooks(state::ProviderContainer& container);

extern const state::Provider<SessionHealthHooks> sessionHealthHooksProvider;

}  // namespace qv
