/*
 * Runs the session probe after a connect and routes its verdict into the container's state. The
 * start hook spawns a coroutine that awaits the probe, then builds a verdict context from the same
 * request and records the result through it. The context's callbacks write to the providers, and
 * its dead-verdict handler is either the bound failover or a fallback that only logs. The
 * container is held by address throughout, so it has to outlive the probe.
 */
#include "connection/pipeline/post_connect_probe.h"

#include <fmt/format.h>

#include "connection/controller/connection_providers.h"
#include "connection/pipeline/failover_arming.h"
#include "platform/async/launch.h"
#include "probes/session_health/session_health.h"
#include "shell/log/app_log.h"

namespace qv {

PostConnectVerdictContext postConnectVerdictContext(state::ProviderContainer& container,
                                                    const PostConnectProbeRequest& request) {
  auto* box = &container;
  PostConnectVerdictContext c;
  c.generation = request.generation;
  c.proxyAddress = request.proxyAddress;
  c.locations = request.servers;
  c.controllerMounted = request.controllerMounted;
  c.currentGeneration = request.currentGeneration;
  c.currentLocationName = request.locationInUse;
  c.currentDialFault = request.dialFault;
  // The controller lives in the container, so a mounted controller means a live container: the
  // verdict checks the mount before any of these run.
  c.setEgressHealth = [box](EgressHealth health) { box->read(egressHealthProvider.notifier())->setState(health); };
  c.publishLocationVerdict = [box](LocationVerdict v) {
    box->read(categoryLocationVerdictProvider.notifier())
        ->setState(CategoryLocationVerdict{v.blamesLocation, v.health, std::move(v.locationName)});
  };
  c.setDialFault = [box](std::optional<EgressDialFault> fault) {
    box->read(egressDialFaultProvider.notifier())->setState(std::move(fault));
  };
  c.markEgressUnhealthy = request.markEgressUnhealthy;
  // The dead-location failover takes the verdict when it is bound; without it the verdict stays
  // on the screens and in the quarantine, and the session is left as it is.
  if (auto failover = container.read(connectFailoverHooksProvider); failover.handleDeadVerdict) {
    c.handleDeadVerdict = std::move(failover.handleDeadVerdict);
    return c;
  }
  c.handleDeadVerdict = [mounted = request.controllerMounted, current = request.currentGeneration,
                         location = request.locationInUse](SessionHealthResult result, std::uint64_t generation,
                                                           std::vector<LocationEntry>) {
    // A dead exit that isn't blamed on the location gets no warning here.
    if (result.health != EgressHealth::dead || !result.blamesLocation) return;
    // The mount check comes first, so the generation is not asked of a controller that is gone. A
    // verdict for attempt 4 arriving when the current attempt is 5 is dropped; an unset hook skips
    // its check.
    if ((mounted && !mounted()) || (current && current() != generation)) return;
    // Asked when the verdict arrives, not when the probe starts, so the warning names the location
    // in use by then.
    const std::optional<std::string> name = location ? location() : std::nullopt;
    if (!name || name->empty()) return;
    appLogWrite("vpn-failover",
                fmt::format("\"{}\" passes no traffic while the direct path works — no automatic switch to another "
                            "location is made; staying",
                            *name),
                AppLogLevel::warning);
  };
  return c;
}

// The request is taken by value so that it lives in the coroutine frame across the await and is
// still there for the verdict.
async::Future<void> runPostConnectProbe(state::ProviderContainer& container, PostConnectProbeRequest request) {
  auto* box = &container;
  // Held for the whole probe: the probe reads it by reference.
  const std::shared_ptr<SessionProber> prober = box->read(sessionProberProvider);
  std::optional<ProbeProxyAccount> account;
  if (request.proxyCredentials) {
    account = ProbeProxyAccount{request.proxyCredentials->user, request.proxyCredentials->pass};
  }
  auto probing = probeSessionHealth(*prober, request.dialFault, request.proxyAddress, request.sessionTraffic,
                                    request.scope, request.stillConnected, std::move(account));
  const SessionHealthResult result = co_await probing;
  recordPostConnectVerdict(postConnectVerdictContext(*box, request), result);
}

SessionHealthHooks postConnectProbeHooks(state::ProviderContainer& container) {
  SessionHealthHooks hooks;
  hooks.startPostConnectProbe = [box = &container](PostConnectProbeRequest request) {
    // The request moves into the coroutine, and the caller returns without a result to wait on.
    async::spawn(runPostConnectProbe(*box, std::move(request)));
  };
  return hooks;
}

}  // namespace qv
