/*
 * Carries a connect from the request to a running core. runConnect does the bookkeeping and owns
 * the Run; runConnectBody gathers the inputs, builds the plan, arms the kill switch, swaps and
 * starts the core, applies the transport and starts the probe. Nearly every step is asynchronous,
 * so after an await the code asks whether the controller is still alive and whether this start is
 * still the current one. A refusal while a session is up leaves that session running, and an
 * exception from the body ends in handleFailure.
 */
#include "connection/pipeline/connect_pipeline.h"

#include <fmt/format.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "connection/errors/refused_connect_notice.h"
#include "connection/pipeline/failover_arming.h"
#include "connection/pipeline/session_health_hooks.h"
#include "connection/recovery/recovery_reconnect.h"
#include "core/config/core_config_errors.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/config/location_checks.h"
#include "core/config/geo/geo_providers.h"
#include "core/config/geo/panel_geo_prune.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/start_core_step.h"
#include "core/runner/tunnel/transport_step.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/choice/location_choice.h"
#include "locations/feed/location_feed.h"
#include "locations/fetch/subscription_fetch.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "vpn";

// Asks the core itself and not the controller's state, which may already show the new attempt.
bool coreConnected(const ConnectionController& c) {
  const auto runner = c.coreRunner();
  return runner && runner->status().status == ConnectionStatus::connected;
}

// The run's view of its controller and container; every step checks `alive` after an await.
struct Run {
  ConnectionController& c;
  state::ProviderContainer& container;
  async::AliveHandle alive;
  LaunchId launch;

  bool quitting() const { return c.quitting(); }
  // The start may go on: no stop or quit asked since, and the session still this start's.
  bool stillCurrent() const { return c.isCurrentStart(launch); }

  // Ends a start that the user or a quit has overtaken. It is logged as information and sets no
  // error code, since nothing failed.
  void abandonConnect(std::string_view stage) {
    appLogWrite(kTag,
                fmt::format("connect abandoned {} — {}; no core was started", stage,
                            quitting() ? "the app is quitting" : "the user disconnected"),
                AppLogLevel::info);
    c.connectAbandoned();
  }

  // For a start overtaken after the old core was stopped: there is no session to go back to, so
  // the location, the recorded session start and the system proxy are undone here. The kill switch
  // is released only when the app is quitting.
  async::Future<void> abandonAfterTeardown() {
    abandonConnect("after the previous core was stopped");
    c.forgetLocationInUse();
    auto clearing = c.recordSessionStart(std::nullopt);
    co_await clearing;
    auto reverting = c.revertSessionProxy();
    co_await reverting;
    if (quitting()) {
      auto releasing = c.releaseKillSwitch();
      co_await releasing;
    }
    if (alive) c.connectTornDown();
  }

  // `detail` says why, for the log and the diagnostics report; the screens show the code.
  async::Future<void> failConnect(VpnErrorCode code, std::string detail, bool sessionUp) {
    if (!sessionUp) {
      c.connectFailed(launch, VpnError{code, std::move(detail)});
      co_return;
    }
    // The refused attempt does not count: the running session's watchers keep their results.
    c.connectRefused();
    appLogWrite(kTag,
                fmt::format("connect refused ({}) while a session is up — leaving the session on \"{}\" running",
                            codeText(code), c.currentLocationName().value_or("auto")),
                AppLogLevel::warning);
    postRefusedConnectNotice(container, code);
    // The requested location may differ from the one still in use, so the session's location is
    // brought back in line after the refusal.
    auto syncing = c.syncSessionLocation();
    co_await syncing;
  }

  async::Future<void> recordActiveSubscription(Subscription subscription) {
    try {
      auto notifier = container.read(activeSubscriptionChoiceProvider.notifier());
      auto loading = notifier->activeSubscriptionLoaded();
      const auto choice = co_await loading;
      // A subscription already chosen on this device is kept; only an empty choice is filled in
      // with the one being connected.
      if (choice.subscriptionId || !alive) co_return;
      auto selecting = notifier->selectActiveSubscription(subscription.id, false);
      co_await selecting;
    } catch (const std::exception& e) {
      if (alive) {
        appLogWrite(kTag,
                    fmt::format("could not record subscription {} as the one this device runs on: {}", subscription.id,
                                e.what()),
                    AppLogLevel::warning);
      }
    }
  }

  // Wraps the run and the container in callbacks, so gatherConnectInputs depends on neither the
  // controller nor the providers directly.
  ConnectInputsPort inputsPort() {
    ConnectInputsPort port;
    // The callbacks hold plain pointers, so they may be called only while the run and its
    // container exist.
    auto* run = this;
    auto* box = &container;
    port.stillCurrent = [run] { return run->stillCurrent(); };
    port.failConnect = [run](VpnErrorCode code, std::string detail, bool up) {
      return run->failConnect(code, std::move(detail), up);
    };
    port.abandonConnect = [run](std::string stage) { run->abandonConnect(stage); };
    // Used when a session was up at the start: its health and status are replaced only now, in the
    // same order that runConnect uses without a session.
    port.lateBeginConnect = [run](const Subscription& s, const std::optional<std::string>& requested) {
      run->c.clearSessionHealth();
      run->c.beginConnect(run->launch, s, requested);
    };
    port.recordRequestedLocation = [run](std::optional<std::string> chosen) {
      run->c.recordRequestedLocation(std::move(chosen));
    };
    port.recordBackupLocation = [run](std::optional<std::string> backup) {
      run->c.recordBackupLocation(std::move(backup));
    };
    port.recordActiveSubscription = [run](Subscription s) { return run->recordActiveSubscription(std::move(s)); };
    port.pruneUnknownPanelGeoTags = [box](std::vector<LocationEntry> entries) {
      // The catalogue is passed as a function, so it is up to the pruning whether and when to load
      // it.
      return qv::pruneUnknownPanelGeoTags(std::move(entries),
                                          [box] { return box->read(geoTagCatalogProvider.future()); });
    };
    port.triedLocationsForConnect = [box]() -> std::set<std::string> {
      const auto hooks = box->read(connectFailoverHooksProvider);
      // The failover hook may be unset; then no location counts as tried.
      return hooks.triedLocationsForConnect ? hooks.triedLocationsForConnect() : std::set<std::string>();
    };
    // This and the callbacks below read their provider when called, not when the port is built, so
    // a setting changed in between is still seen.
    port.feed = [box] { return box->read(locationFeedProvider); };
    port.routing = [box] { return box->read(routingProfileProvider.notifier()); };
    port.coreTweaksLoaded = [box] { return box->read(coreTweaksProvider.notifier())->hydrated(); };
    port.coreTweaks = [box] { return box->read(coreTweaksProvider); };
    port.transportMode = [box] { return box->read(transportModeProvider.future()); };
    port.localProxySettings = [box] { return box->read(localProxySettingsProvider.future()); };
    port.coreHighPriority = [box] { return box->read(coreHighPriorityProvider.future()); };
    port.autoFailoverEnabled = [box] { return box->read(autoFailoverEnabledProvider.future()); };
    port.readings = [box] { return box->read(readingsSnapshotProvider)(); };
    return port;
  }
};

// Hands a runner to the transport step as something that can only be shut down. The shared pointer
// keeps the core object alive until that is done, even after the controller has let go of it.
class DetachedRunner final : public DetachedCoreRunner {
 public:
  explicit DetachedRunner(std::shared_ptr<CoreRunner> runner) : runner_(std::move(runner)) {}
  async::Future<void> shutdownCoreRunner() override { return runner_->shutdownCoreRunner(); }

 private:
  std::shared_ptr<CoreRunner> runner_;
};

std::string connectingLine(const CoreLaunchPlan& plan, const RoutingProfile& profile, ConnectSource source) {
  // Direct by default counts as selective only while global is off; with global on, the line says
  // full. The probe scope below uses the same condition.
  const bool selective = profile.defaultDirect && !profile.global;
  return fmt::format(
      "connecting via {} (by={}, {} servers, selected={}, apps direct={} proxy={} block={} domains={} mode={})",
      plan.coreKind == CoreKind::xrayTun ? "xray-tun" : "xray", toString(source), plan.locations.size(),
      profile.selectedServer.value_or("auto"), appsWithAction(profile, RuleAction::direct).size(),
      appsWithAction(profile, RuleAction::vpn).size(), blockedAppsOf(profile).size(), domainRulesOf(profile).size(),
      selective ? "selective" : "full");
}

struct SwapResult {
  std::shared_ptr<CoreRunner> runner;
  bool handedOver = false;
};

// Stops the old core and creates the new runner without starting it. An empty result has two
// causes, a controller that is gone or a start that is no longer current, so the caller tests
// alive before it looks at the result.
async::Future<std::optional<SwapResult>> swapCore(Run& run, const CoreLaunchPlan& plan, const RoutingProfile& profile,
                                                  ConnectSource source, StageTimeline& timeline) {
  auto& c = run.c;
  // Comes before the shutdown, so the status changes of a core that is stopped on purpose do not
  // reach the controller through the watch.
  c.unwatchCoreRunner();
  // This build runs every session as a child process: the old core always stops first.
  if (auto old = c.coreRunner()) {
    auto stopping = old->shutdownCoreRunner();
    co_await stopping;
  }
  markStage(timeline, "teardown");
  if (!run.alive) co_return std::nullopt;
  if (!run.stillCurrent()) {
    // The old core is stopped and no new one will follow, so the published runner is cleared
    // instead of pointing at a dead core.
    run.container.read(activeCoreRunnerProvider.notifier())->setState(nullptr);
    co_return std::nullopt;
  }
  // Created only after the old core has stopped, so two cores do not compete for the tunnel or the
  // local ports.
  auto runner = run.container.read(coreRunnerFactoryProvider)(plan.coreKind);
  c.coreSwapped(runner);
  appLogWrite(kTag, connectingLine(plan, profile, source), AppLogLevel::info);
  co_return SwapResult{std::move(runner), false};
}

// Lists the locations in use besides the selected one. With outbounds to Dublin and Oslo and
// Dublin selected, inUse holds only Oslo; a location used by several tags appears once.
CategoryLocations categoryLocationsOf(const CoreLaunchPlan& plan, const SessionMemo& memo) {
  CategoryLocations out;
  for (const auto& [tag, location] : plan.outboundLocations) {
    if (location != plan.selectedLocation) out.inUse.insert(location);
  }
  out.fellBack = memo.fellBackCategoryLocations;
  return out;
}

// Fills a request with fixed facts of this session and with callbacks for what can change while
// the probe runs. Does nothing when no probe hook is set.
void startPostConnectProbe(Run& run, const CoreLaunchPlan& plan, const RoutingProfile& profile,
                           VpnTransportMode mode) {
  const auto hooks = run.container.read(sessionHealthHooksProvider);
  if (!hooks.startPostConnectProbe) return;
  PostConnectProbeRequest request;
  // In tunnel mode the proxy fields stay empty; in proxy mode the probe has to be pointed at the
  // local listener.
  auto proxy = probeProxyFor(plan.inboundPorts, plan.proxyListeners, mode == VpnTransportMode::proxy);
  request.proxyAddress = std::move(proxy.address);
  request.proxyCredentials = std::move(proxy.credentials);
  request.scope = profile.defaultDirect && !profile.global ? ProbeScope::tunnelCapturesProbeOnly
                                                           : ProbeScope::tunnelCarriesProbe;
  // The callbacks go through this view and not through the run, which ends with the connect while
  // the probe may go on.
  auto view = run.c.sessionView();
  request.dialFault = [view]() -> std::optional<EgressDialFault> {
    const auto runner = view.coreRunner();
    if (!runner) return std::nullopt;
    const auto& faults = runner->reportedDialFaults();
    // The order decides when several faults are reported: one under TCP wins over UDP, and both
    // win over outbound.
    for (const char* word : {"TCP", "UDP", "outbound"}) {
      if (auto it = faults.find(word); it != faults.end()) return it->second;
    }
    return std::nullopt;
  };
  request.sessionTraffic = [view]() -> std::optional<SessionTraffic> {
    const auto runner = view.coreRunner();
    if (!runner) return std::nullopt;
    return runner->readSessionTraffic();
  };
  request.stillConnected = [view] { return view.state().status == ConnectionStatus::connected; };
  // The number is fixed here while currentGeneration is read live, so the probe can tell when a
  // newer connect has replaced its session.
  request.generation = run.launch.value;
  request.locationInUse = [view] { return view.locationInUse(); };
  request.servers = plan.locations;
  request.controllerMounted = [view] { return view.alive(); };
  request.currentGeneration = [view] { return view.generation(); };
  // The controller is a plain pointer, so the lifetime handle is tested before it is touched.
  request.markEgressUnhealthy = [controller = &run.c, alive = run.c.lifetime()] {
    if (alive) controller->limiter().markEgressUnhealthy();
  };
  hooks.startPostConnectProbe(std::move(request));
}

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // No stack trace travels with a C++ exception; its type stands in for one.
    int status = 0;
    // The demangled name is allocated with malloc, which is why the deleter is free. If demangling
    // fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return fmt::format("{}\n(thrown as {})", e.what(), status == 0 && name ? name.get() : typeid(e).name());
  } catch (...) {
    // Reached by a thrown value that does not derive from std::exception and so has no message.
    return "unknown error\n(no trace)";
  }
}

// The first line of a failure, as the status's detail.
std::string failureDetail(const std::exception_ptr& failure) {
  const auto described = describeFailure(failure);
  return described.substr(0, described.find('\n'));
}

// Decides by the state of the core what an exception means. If a core is still connected, the
// saved session is put back; if not, the traces of the session are cleared and the error status is
// set last.
async::Future<void> handleFailure(Run& run, std::exception_ptr failure, const StageTimeline& timeline,
                                  bool killSwitchWasArmed, const SavedSession& saved) {
  auto& c = run.c;
  // The adopted tunnel of another platform process would count here; none on this platform.
  const bool stillUp = coreConnected(c);
  appLogWrite(kTag,
              fmt::format("connect failed after {}ms: {}\n{}{}", timeline.elapsedMs(), describeFailure(failure),
                          timelineSummary(timeline), stillUp ? "\nprevious session is still up — keeping it" : ""),
              AppLogLevel::error);
  if (stillUp) {
    // beginConnect may already have overwritten what the controller knew of the session, so the
    // copy taken at the start of runConnect is restored.
    c.keepRunningSession(saved);
    auto syncing = c.syncSessionLocation();
    co_await syncing;
    co_return;
  }
  c.forgetLocationInUse();
  auto reverting = c.revertSessionProxy();
  co_await reverting;
  // Only a block that this connect armed itself is lifted. If it was armed before, it stays, so a
  // failed reconnect does not open the network.
  if (!killSwitchWasArmed) {
    auto releasing = c.releaseKillSwitch();
    co_await releasing;
  }
  if (run.alive) c.connectFailed(run.launch, VpnError{vpnErrorForBuildFailure(failure), failureDetail(failure)});
}

// Steps 11 to 23 of a run; a failure goes to the caller's handler.
async::Future<void> runConnectBody(Run& run, ConnectSource source, Subscription subscription,
                                   std::optional<std::string> requested, std::optional<RecoveryReason> reason,
                                   bool sessionUp, bool killSwitchWasArmed, StageTimeline& timeline) {
  auto& c = run.c;
  auto gathering = gatherConnectInputs(run.inputsPort(), subscription, requested, sessionUp, timeline);
  auto inputs = co_await gathering;
  // Empty inputs mean that gatherConnectInputs has already reported the failure or the abandoned
  // start, so nothing is added here.
  if (!inputs || !run.alive) co_return;
  if (!run.stillCurrent()) {
    run.abandonConnect("after its inputs");
    co_return;
  }

  // A rebuilt session keeps the local ports that programs and the system proxy already use.
  const auto listeners = run.container.read(proxyListenersProvider);
  std::optional<std::int64_t> loopbackPort;
  // The listener of the running session comes first; the port already written to the system proxy
  // is only the fallback.
  if (const auto loopback = loopbackListener(listeners)) {
    loopbackPort = loopback->port;
  } else if (c.sessionProxyPort().applied()) {
    loopbackPort = c.sessionProxyPort().appliedPort();
  }
  std::optional<std::int64_t> lanPort;
  if (const auto lan = lanListener(listeners)) lanPort = lan->port;
  // One port cannot serve both listeners. If both were 2080, only the loopback one is kept and the
  // plan gets no wish for the LAN port.
  if (lanPort == loopbackPort) lanPort.reset();

  CoreBuildRequest request;
  request.subscriptionId = inputs->subscription.id;
  request.locations = inputs->locations;
  request.routingProfile = inputs->profile;
  request.tweaks = inputs->coreTweaks;
  request.transportMode = inputs->transportMode;
  request.localProxy = inputs->localProxySettings;
  request.highPriority = inputs->coreHighPriority;
  request.backupName = inputs->backupLocation;
  // The plan is built while the old core still runs, so an exception thrown here leaves the
  // session intact for handleFailure to keep.
  auto building = c.launchPlanPort().buildSessionLaunchPlan(std::move(request), sessionUp, lanPort, loopbackPort);
  const auto plan = co_await building;
  if (!run.alive) co_return;
  if (!run.stillCurrent()) {
    run.abandonConnect("after the config build");
    co_return;
  }

  // Published from the finished plan, which is the first place where both the backup and the
  // location really selected are known.
  publishFailoverArming(run.container, plan);
  markStage(timeline, "config");
  // Armed before the old core stops, so the block covers the gap between the two cores. The stage
  // is marked only when the port reports that it armed something.
  auto arming = c.killSwitchPort().armKillSwitchForSession(plan);
  if (co_await arming) markStage(timeline, "kill-switch");
  if (!run.alive) co_return;
  if (!run.stillCurrent()) {
    // After a plain disconnect the kill switch is not released here; only a quitting app releases
    // it at this point.
    if (run.quitting()) {
      auto releasing = c.releaseKillSwitch();
      co_await releasing;
    }
    run.abandonConnect("before the core swap");
    co_return;
  }

  auto swapping = swapCore(run, plan, inputs->profile, source, timeline);
  const auto swap = co_await swapping;
  if (!run.alive) co_return;
  // By now the old core is down, so a simple abandon is not enough and the leftovers of its
  // session are cleared too.
  if (!swap) {
    auto abandoning = run.abandonAfterTeardown();
    co_await abandoning;
    co_return;
  }

  c.recordSessionTransport(inputs->transportMode);
  // Repeats the reset made in runConnect, now that the old core is gone. A recovery carries a
  // reason and skips it, so its count of attempts is kept.
  if (!reason) c.limiter().resetRecoveryLimiter(source == ConnectSource::failoverRevert);
  c.limiter().clearEgressUnhealthy();

  auto starting = startCoreStep(c, swap->runner, plan, inputs->profile, swap->handedOver, killSwitchWasArmed, timeline);
  // A false result ends the run without an exception, so handleFailure does not run for it.
  if (!co_await starting || !run.alive) co_return;

  // Gives the transport step callbacks into this run. Several capture locals by reference, which
  // holds because the step is awaited before this frame ends.
  TransportStepController step;
  step.sessionProxy = &c.sessionProxyPort();
  step.detachCore = [&c](StopCause cause) -> std::shared_ptr<DetachedCoreRunner> {
    // There may be no core left to detach; the step then gets a null pointer and not an empty
    // wrapper.
    auto runner = c.detachCore(cause);
    if (!runner) return nullptr;
    return std::make_shared<DetachedRunner>(std::move(runner));
  };
  step.releaseKillSwitch = [&c] { return c.releaseKillSwitch(); };
  step.setErrorStatus = [&run](VpnError error) { run.c.connectFailed(run.launch, std::move(error), true); };
  // The memo is read when the step publishes, so it has the fallbacks known at that moment and not
  // those at the time of building this callback.
  step.publishCategoryLocations = [&run, &plan] {
    run.container.read(categoryLocationsProvider.notifier())->setState(categoryLocationsOf(plan, run.c.memo()));
  };
  step.markStage = [&timeline](std::string stage) { markStage(timeline, std::move(stage)); };
  step.timelineSummary = [&timeline] { return timelineSummary(timeline); };
  const auto mode = inputs->transportMode == VpnTransportMode::proxy ? SessionTransport::proxy : SessionTransport::tun;
  auto applying = applyTransportMode(std::move(step), TransportPlanView{plan.inboundPorts, plan.proxyListeners}, mode,
                                     killSwitchWasArmed);
  if (!co_await applying || !run.alive) co_return;

  // Comes last because the probe measures a session whose core and transport are both in place.
  startPostConnectProbe(run, plan, inputs->profile, inputs->transportMode);
}

}  // namespace

// Returns an empty result in tunnel mode, where the probe needs no explicit proxy. Otherwise it
// gives the loopback address with the session's proxy port, plus the credentials of the listener
// on that port.
ProbeProxy probeProxyFor(const std::map<std::string, std::int64_t>& inboundPorts,
                         const std::vector<ProxyListener>& listeners, bool proxyMode) {
  ProbeProxy out;
  if (!proxyMode) return out;
  const auto port = sessionProxyPortFor({inboundPorts, {}});
  out.address = fmt::format("127.0.0.1:{}", port);
  for (const auto& l : listeners) {
    // Credentials count only as a pair: a listener with a user but no password adds none, and the
    // search goes on.
    if (l.port == port && l.user && l.pass) {
      out.credentials = ProxyCredentials{*l.user, *l.pass};
      break;
    }
  }
  return out;
}

// Failover is armed only if the plan has a failover part and a selected location; without either
// one there is nothing to switch between.
std::optional<FailoverArming> failoverArmingFor(const CoreLaunchPlan& plan) {
  if (!plan.failover || !plan.selectedLocation) return std::nullopt;
  return FailoverArming{plan.failover->backupName, false, *plan.selectedLocation,
                        {plan.failover->backupTag, plan.failover->mainTag}};
}

// Also clears an earlier record: a plan without failover publishes an empty one, so the previous
// session's backup does not linger.
void publishFailoverArming(state::ProviderContainer& container, const CoreLaunchPlan& plan) {
  auto record = failoverArmingFor(plan);
  // A new plan starts on its main leg, whatever route the previous core had taken.
  if (const auto hooks = container.read(connectFailoverHooksProvider); hooks.coreRouteChanged) {
    hooks.coreRouteChanged(CoreRoute::main, "", false);
  }
  container.read(failoverArmingProvider.notifier())->setIfChanged(std::move(record));
}

// Rethrows the stored exception to sort it by type. Whatever is not recognised, including a pick
// error without a kind, ends in connectFailed, so the function always gives a code and does not
// throw.
VpnErrorCode vpnErrorForBuildFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UnsupportedServerError&) {
    return VpnErrorCode::serverUnsupported;
  } catch (const LocationPickError& e) {
    if (!e.kind()) return VpnErrorCode::connectFailed;
    switch (*e.kind()) {
      case UnusablePick::gone:
        return VpnErrorCode::locationUnavailable;
      case UnusablePick::panelNotice:
        return VpnErrorCode::noUsableLocations;
      case UnusablePick::addressUnresolved:
        return VpnErrorCode::entryUnresolved;
    }
  } catch (...) {
    // Every other failure is connectFailed, below.
  }
  return VpnErrorCode::connectFailed;
}

// Collects what a plan needs in a fixed order: preferences, locations, chosen location, settings,
// backup. An empty result means that the outcome has already been reported through the port, so
// the caller must not report it again.
async::Future<std::optional<ConnectInputs>> gatherConnectInputs(ConnectInputsPort port, Subscription subscription,
                                                                std::optional<std::string> requested, bool sessionUp,
                                                                StageTimeline& timeline) {
  auto routing = port.routing();
  // The routing state is used below for the selection and the profile, so it must have finished
  // loading first.
  auto routingReady = routing->ready();
  co_await routingReady;
  auto tweaksLoaded = port.coreTweaksLoaded();
  co_await tweaksLoaded;
  const auto tweaks = port.coreTweaks();
  markStage(timeline, "prefs");

  PulledLocations pulled;
  // The failure is carried out of the handler as text, because C++ does not allow co_await inside
  // a catch block. Exceptions of other types pass through to the caller.
  std::optional<std::string> fetchFailure;
  try {
    auto pulling = port.feed()->pullForConnect(subscription);
    pulled = co_await pulling;
  } catch (const SubscriptionFetchError& e) {
    fetchFailure = e.what();
  }
  if (fetchFailure) {
    auto detail = fmt::format("no cached config for sub {} and a fresh fetch failed (offline / blocked) — {}",
                              subscription.id, *fetchFailure);
    appLogWrite(kTag, "connect aborted: " + detail, AppLogLevel::warning);
    auto failing = port.failConnect(VpnErrorCode::noCachedConfig, std::move(detail), sessionUp);
    co_await failing;
    co_return std::nullopt;
  }
  markStage(timeline, "subscription");

  auto locations = std::move(pulled.entries);
  // all_of is true for an empty list, so the first test keeps an empty list from being reported as
  // a list of nothing but placeholders.
  if (!locations.empty() && std::all_of(locations.begin(), locations.end(), isPanelPlaceholder)) {
    const auto texts = panelPlaceholderTexts(locations);
    std::string joined;
    // The separator goes in only after the first text: "Expired" and "Renew now" become "Expired |
    // Renew now".
    for (const auto& t : texts) joined += (joined.empty() ? "" : " | ") + t;
    auto detail = fmt::format("subscription {} has no dialable locations — all {} rows are panel placeholders. Panel "
                              "says: {}",
                              subscription.id, locations.size(), texts.empty() ? "(no text on the rows)" : joined);
    appLogWrite(kTag, "connect aborted: " + detail, AppLogLevel::warning);
    auto failing = port.failConnect(VpnErrorCode::noUsableLocations, std::move(detail), sessionUp);
    co_await failing;
    co_return std::nullopt;
  }
  // The fetch can take long, so a disconnect made meanwhile is honoured before anything is
  // recorded for this start.
  if (!port.stillCurrent()) {
    port.abandonConnect("after the subscription fetch");
    co_return std::nullopt;
  }
  // From here the locations are known to be usable, so the display of the running session may give
  // way to this attempt. Without a session, runConnect has done this already.
  if (sessionUp) port.lateBeginConnect(subscription, requested);
  async::spawn(port.recordActiveSubscription(subscription));

  const auto remembered = routing->rememberedLocationFor(subscription.id);
  auto [chosen, note] =
      resolveConnectLocation(routing->state().selectedServer, requested, remembered, locations, subscription.id);
  if (note) appLogWrite(kTag, *note, AppLogLevel::info);
  // An empty name means the same as no choice, so the steps below need to test only one form.
  if (chosen && chosen->empty()) chosen.reset();
  if (chosen) {
    auto selecting = routing->setSelectedLocation(*chosen, subscription.id);
    co_await selecting;
  }
  // Category exits are checked against the fresh list, since a location that an exit names may
  // have left the subscription.
  auto reconciling = routing->reconcileCategoryExits(connectableLocationNames(locations), subscription.id);
  co_await reconciling;

  // Taken after both updates above, so the copy includes the reconciled exits. The selection is
  // set from this connect's result even when that is empty.
  auto profile = routing->state().copyWith({.selectedServer = chosen});
  port.recordRequestedLocation(chosen);

  auto modeLoading = port.transportMode();
  const auto mode = co_await modeLoading;
  auto proxyLoading = port.localProxySettings();
  const auto localProxy = co_await proxyLoading;
  auto priorityLoading = port.coreHighPriority();
  const bool highPriority = co_await priorityLoading;

  // Without a chosen location the core takes the first connectable row; the backup is picked
  // against that one.
  std::optional<std::string> mainLocation = chosen;
  // The first row that is connectable and not a placeholder serves as the main one. With a notice,
  // Dublin and Oslo in the list, that is Dublin.
  if (!mainLocation) {
    for (const auto& e : locations) {
      if (!isPanelPlaceholder(e) && isConnectableLocation(e)) {
        mainLocation = e.name;
        break;
      }
    }
  }
  std::optional<std::string> backup;
  if (mainLocation) {
    auto failoverLoading = port.autoFailoverEnabled();
    // The setting is read only when there is a main location; without one there is nothing to back
    // up.
    if (co_await failoverLoading) {
      std::set<std::string> categoryExits;
      for (const auto& category : profile.categories) {
        if (category.exit) categoryExits.insert(*category.exit);
      }
      const auto readings = port.readings();
      // Exits already used by categories and locations already tried are passed along for the
      // choice. Missing readings become an empty map, so a connect before the first sweep still
      // gets this far.
      backup = pickBackupLocation(locations, readings ? *readings : ReadingsMap{}, categoryExits, *mainLocation,
                                  port.triedLocationsForConnect(), tweaks);
    }
  }
  // Called without a backup too, so the controller hears that this connect has none.
  port.recordBackupLocation(backup);

  // Pruning comes last: the choice and the backup above were made on the rows as the feed
  // delivered them.
  auto pruning = port.pruneUnknownPanelGeoTags(std::move(locations));
  auto pruned = co_await pruning;
  co_return ConnectInputs{std::move(subscription), std::move(pruned), std::move(profile), tweaks, mode, localProxy,
                          highPriority, std::move(backup)};
}

// Entry point of each connect. It settles what kind of start this is, saves what a failure would
// need, runs the body and turns an exception into a status. A null reason means an ordinary
// connect, a set one a recovery.
async::Future<void> runConnect(ConnectionController& c, state::ProviderContainer& container, ConnectSource source,
                               Subscription subscription, std::optional<std::string> requested,
                               std::optional<RecoveryReason> reason) {
  Run run{c, container, c.lifetime(), LaunchId{}};
  // A quit or a waiting disconnect wins over this request. It is tested before newLaunch, so a
  // refused start does not touch the running session's generation.
  if (c.quitting() || c.disconnectsPending() > 0) {
    run.abandonConnect("before it started");
    co_return;
  }
  // Read once and passed on, because the status changes during the run while the later steps need
  // to know how it began.
  const bool sessionUp = c.state().status == ConnectionStatus::connected;
  run.launch = c.newLaunch();
  // A running session keeps showing until this connect has its inputs; it is this connect's
  // attempt from now on.
  if (sessionUp) c.rebuildBegins(run.launch);
  if (!reason) {
    // An ordinary connect starts with a fresh recovery allowance; a recovery must not, or repeated
    // failures could go on without limit.
    c.limiter().resetRecoveryLimiter(source == ConnectSource::failoverRevert);
  } else {
    c.limiter().refillAfterRepin(*reason);
  }
  if (!sessionUp) c.clearSessionHealth();
  // Taken before the body can overwrite the session's data, so handleFailure has something to
  // restore.
  const auto saved = c.saveSession();

  // A missing and an empty link are treated alike. This is tested before beginConnect, so a
  // subscription without a link never shows as connecting.
  if (!subscription.key || subscription.key->empty()) {
    auto detail = fmt::format("subscription {} has no link yet (seat provisioning)", subscription.id);
    appLogWrite(kTag, "connect aborted: " + detail, AppLogLevel::warning);
    auto failing = run.failConnect(VpnErrorCode::seatProvisioning, std::move(detail), sessionUp);
    co_await failing;
    co_return;
  }
  // With a session up this is left to lateBeginConnect, once the locations have been fetched.
  if (!sessionUp) c.beginConnect(run.launch, subscription, requested);

  auto timeline = startTimeline("connect timeline");
  // Read before the body arms the kill switch, otherwise a failure could not tell an older block
  // from one of its own.
  const bool killSwitchWasArmed = c.killSwitchPort().isKillSwitchArmed();
  std::exception_ptr failure;
  try {
    auto body = runConnectBody(run, source, subscription, requested, reason, sessionUp, killSwitchWasArmed, timeline);
    co_await body;
  } catch (...) {
    // Only stored here, since the clean-up has to await and a catch block cannot.
    failure = std::current_exception();
  }
  if (!failure || !run.alive) co_return;
  try {
    auto handling = handleFailure(run, failure, timeline, killSwitchWasArmed, saved);
    co_await handling;
  } catch (const std::exception& e) {
    // The run never fails its caller; a failing clean-up is only logged.
    appLogWrite(kTag, fmt::format("connect clean-up failed: {}", e.what()), AppLogLevel::error);
  }
}

// Replaces two hooks in the given set and keeps the others as they are, so a caller can bring its
// own. The new hooks hold a plain pointer, so the container has to outlive them.
ConnectionControllerHooks connectPipelineHooks(state::ProviderContainer& container, ConnectionControllerHooks base) {
  auto* box = &container;
  base.runConnect = [box](ConnectionController& c, ConnectSource source, Subscription subscription,
                          std::optional<std::string> location, std::optional<RecoveryReason> reason) {
    return runConnect(c, *box, source, std::move(subscription), std::move(location), reason);
  };
  base.setSelectedLocation = [box](std::string location, std::optional<std::int64_t> subscriptionId) {
    return box->read(routingProfileProvider.notifier())->setSelectedLocation(std::move(location), subscriptionId);
  };
  return base;
}

state::Override connectPipelineOverride() {
  return connectionControllerHooksProvider.overrideWith(
      [](state::Ref& ref) { return connectPipelineHooks(ref.container()); });
}

// Provides a function and not the map itself, so each call returns the latest readings and the
// provider does not have to be rebuilt after a sweep.
const state::Provider<std::function<ReadingsMapPtr()>> readingsSnapshotProvider =
    state::provider([](state::Ref& ref) -> std::function<ReadingsMapPtr()> {
  auto* container = &ref.container();
  return [container] { return container->read(locationReadingsProvider); };
});

}  // namespace qv
