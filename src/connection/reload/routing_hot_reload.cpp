/*
 * Brings changed routing rules into a session that is already up. A rule edit or a lost category
 * location starts a debounce timer, which queues hotReloadRouting on the controller's operation
 * chain. That rebuilds the launch plan, arms the kill switch for new tunnel addresses, restarts
 * the core and publishes the result; a tunnel without a runner is reconnected through runConnect
 * instead. A stop or quit can arrive during any co_await, so the controller's life and pending
 * stops are checked again after waits. The hooks built at the end bind the object to its
 * controller.
 */
#include "connection/reload/routing_hot_reload.h"

#include <fmt/format.h>

#include <exception>

#include "connection/kill_switch/kill_switch_controller.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/failover_arming.h"
#include "core/config/geo/geo_providers.h"
#include "core/config/geo/panel_geo_prune.h"
#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/location_feed.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "vpn-routing";
constexpr std::string_view kCoreTag = "core-xray";

bool isLive(ConnectionStatus s) { return s == ConnectionStatus::connected || s == ConnectionStatus::reconnecting; }

// Shows sizes only, before and after. Swapping one domain for another prints the same number on
// both sides although the rules differ.
std::string ruleCounts(const RoutingProfile& a, const RoutingProfile& b) {
  return fmt::format("apps direct={}→{} proxy={}→{} block={}→{}, domains={}→{}",
                     appsWithAction(a, RuleAction::direct).size(), appsWithAction(b, RuleAction::direct).size(),
                     appsWithAction(a, RuleAction::vpn).size(), appsWithAction(b, RuleAction::vpn).size(),
                     appsWithAction(a, RuleAction::block).size(), appsWithAction(b, RuleAction::block).size(),
                     domainRulesOf(a).size(), domainRulesOf(b).size());
}

// Collects the locations used beside the main one. Being a set, it lists a location once even when
// several outbound tags lead to it.
std::set<std::string> categoryExitsOf(const CoreLaunchPlan& plan) {
  std::set<std::string> out;
  for (const auto& [tag, location] : plan.outboundLocations) {
    if (location != plan.selectedLocation) out.insert(location);
  }
  return out;
}

}  // namespace

void RoutingHotReload::bind(ConnectionController& controller) {
  // The pointer does not own the controller, so its lifetime handle is kept along with it.
  controller_ = &controller;
  alive_ = controller.lifetime();
}

// A controller that is gone counts as a pending stop, so work resumed after a wait gives up in
// that case too.
bool RoutingHotReload::stopPending() const {
  const auto* c = controller();
  return c == nullptr || c->quitting() || c->disconnectsPending() > 0;
}

bool RoutingHotReload::sessionRunsOn(const std::shared_ptr<CoreRunner>& runner) const {
  const auto* c = controller();
  // Compares the runner object itself: a session that has since been given another runner no
  // longer matches.
  return c != nullptr && c->coreRunner() == runner;
}

void RoutingHotReload::onRoutingProfileChanged(const RoutingProfile* previous, const RoutingProfile& next) {
  auto* c = controller();
  // Without a previous profile there is nothing to compare, so a first value schedules no reload.
  if (c == nullptr || previous == nullptr || !routingDiffersForCore(*previous, next)) return;
  const auto phase = c->state().status;
  // Only these two states end here. In the others the reload is scheduled, and hotReloadRouting
  // looks at the status again when its turn comes.
  if (phase == ConnectionStatus::disconnected || phase == ConnectionStatus::error) {
    appLogWrite(kTag, "rules changed but VPN is not connected — changes will apply on next connect", AppLogLevel::info);
    return;
  }
  appLogWrite(kTag, fmt::format("rules changed ({}) — scheduling hot-reload", ruleCounts(*previous, next)),
              AppLogLevel::info);
  scheduleRoutingReload();
}

// Each call cancels the timer before it, so a burst of edits leads to one reload, kDebounce after
// the last of them. The timer holds a weak pointer and so does not keep this object alive.
void RoutingHotReload::scheduleRoutingReload() {
  reloadTimer_.cancel();
  std::weak_ptr<RoutingHotReload> weak = weak_from_this();
  auto& clock = clock_ ? *clock_ : async::currentClock();
  reloadTimer_ = async::Timer::oneShot(kDebounce, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* c = self->controller();
    if (c == nullptr) return;
    // The owed force is read only now: a category location lost during the wait still counts.
    const bool force = self->reloadOwed_;
    // Cleared before the operation is queued, so a location lost from here on owes a new forced
    // reload of its own.
    self->reloadOwed_ = false;
    // The captured pointer keeps this object alive while the operation waits in the chain; nobody
    // awaits the result.
    c->enqueueOperation([self, force] { return self->hotReloadRouting(force); }).detach();
  }, clock);
}

// Drops the owed force as well, or the next ordinary edit would run as a forced reload. An
// operation already queued is not affected.
void RoutingHotReload::cancelScheduledReload() {
  reloadTimer_.cancel();
  reloadOwed_ = false;
}

void RoutingHotReload::onCategoryLocationEvent(ConnectionController& c, const LegVerdict& event) {
  if (!c.alive()) return;
  auto verdicts = container_->read(categoryLocationVerdictProvider.notifier());
  if (event.answers) {
    appLogWrite(kTag, fmt::format("category location \"{}\" ({}) answers: {}", event.location, event.tag, event.text),
                AppLogLevel::info);
    verdicts->setState(CategoryLocationVerdict{false, EgressHealth::ok, event.location});
    return;
  }
  // False ends the event here, with no warning, verdict or reload.
  if (!c.noteCategoryLocationLost(event.location)) return;
  appLogWrite(kTag,
              fmt::format("category location \"{}\" ({}) does not answer — {}. Its categories go through the main "
                          "location for the rest of this session.",
                          event.location, event.tag, event.text),
              AppLogLevel::warning);
  verdicts->setState(CategoryLocationVerdict{true, EgressHealth::dead, event.location});
  auto locations = container_->read(categoryLocationsProvider.notifier());
  // Only the fallen-back set changes now. The locations in use stay as published until a rebuilt
  // plan replaces them.
  locations->setState(CategoryLocations{locations->state().inUse, c.memo().fellBackCategoryLocations});
  if (isLive(c.state().status)) {
    // The rules themselves have not changed, so without force hotReloadRouting would find the
    // running profile equal and skip the rebuild.
    reloadOwed_ = true;
    scheduleRoutingReload();
  }
}

async::Future<void> RoutingHotReload::hotReloadRouting(bool force) {
  auto self = shared_from_this();
  auto* c = controller();
  // The status is read afresh because the session may have ended while this operation was waiting
  // in the chain.
  if (c == nullptr || !isLive(c->state().status) || c->quitting()) co_return;
  auto alive = c->lifetime();
  auto runner = c->coreRunner();
  // A live session with no runner is a tunnel this app did not start. There is no core to restart,
  // so it takes the reconnect path.
  if (!runner) {
    auto rebuilding = rebuildAdoptedTunnel(force);
    co_await rebuilding;
    co_return;
  }
  // Read once: the same profile goes into the plan, the core and the session record, so an edit
  // made during the reload still shows up as a difference later.
  auto profile = container_->read(routingProfileProvider);
  if (!force) {
    const auto current = container_->read(currentSubscriptionProvider);
    const auto& session = c->memo().subscription;
    // With the session on subscription 3 and 5 now active, a reconnect to 5 is on its way and will
    // read the new rules itself.
    if (current && session && current->id != session->id) {
      appLogWrite(kTag,
                  fmt::format("rules changed during a switch to subscription {} — the reconnect to it applies them; "
                              "not reloading the old session",
                              current->id),
                  AppLogLevel::info);
      co_return;
    }
    // Compares with what the session runs, not with the last edit, so a rule added and removed
    // again within the debounce costs no restart.
    if (c->memo().sessionRoutingProfile && !routingDiffersForCore(*c->memo().sessionRoutingProfile, profile)) {
      appLogWrite(kTag, "hot-reload skipped — the running config already has these rules", AppLogLevel::info);
      co_return;
    }
  }

  // The routingReloadRunning hook reports this flag. Both catch blocks fall through to the line
  // that clears it, so a failed reload does not leave it set.
  reloading_ = true;
  try {
    auto rebuilding = rebuildLaunchPlan(profile);
    auto plan = co_await rebuilding;
    if (alive && !stopPending()) {
      const auto& running = runner->plan();
      // An armed kill switch has to know the new tunnel addresses before the restarted core uses
      // them. A runner with no plan to compare with counts as changed.
      if (plan && plan->tunAddresses && c->killSwitchPort().isKillSwitchArmed() &&
          (!running || running->tunAddresses != plan->tunAddresses)) {
        auto arming = container_->read(killSwitchProvider.notifier())->armKillSwitch(*plan->tunAddresses);
        co_await arming;
      }
      // Plan and profile are passed as copies because both are read again after the restart.
      auto restarting = restartCoreWithPlan(runner, plan, profile);
      co_await restarting;
      if (alive) {
        c->recordSessionRouting(profile);
        if (plan) {
          publishFailoverArming(*container_, *plan);
          container_->read(categoryLocationsProvider.notifier())
              ->setState(CategoryLocations{categoryExitsOf(*plan), c->memo().fellBackCategoryLocations});
          // The listeners are published only for a core that came up; otherwise the previous ones
          // stay.
          if (runner->status().status == ConnectionStatus::connected) {
            container_->read(proxyListenersProvider.notifier())->setState(plan->proxyListeners);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("hot-reload failed: {}", e.what()), AppLogLevel::error);
  } catch (...) {
    appLogWrite(kTag, "hot-reload failed: unknown error", AppLogLevel::error);
  }
  // Cleared before the controller is told, so a query for a running reload made from
  // routingReloadEnded gets false.
  reloading_ = false;
  // A restart that did not happen or did not come up left the runner's own status unshown.
  if (alive) c->routingReloadEnded();
}

// Gathers the settings again and builds a fresh plan. An empty result means the session has no
// subscription or the controller went away; restartCoreWithPlan then falls back to the plan the
// runner has.
async::Future<std::optional<CoreLaunchPlan>> RoutingHotReload::rebuildLaunchPlan(RoutingProfile profile) {
  auto self = shared_from_this();
  auto* c = controller();
  if (c == nullptr || !c->memo().subscription) co_return std::nullopt;
  auto alive = c->lifetime();
  // A copy, because the controller's memo can change or vanish during the waits below.
  const auto subscription = *c->memo().subscription;
  auto* box = container_;

  auto pulling = box->read(locationFeedProvider)->pullForConnect(subscription);
  auto pulled = co_await pulling;
  auto modeLoading = box->read(transportModeProvider.future());
  const auto storedMode = co_await modeLoading;
  auto priorityLoading = box->read(coreHighPriorityProvider.future());
  const bool highPriority = co_await priorityLoading;
  auto proxyLoading = box->read(localProxySettingsProvider.future());
  const auto localProxy = co_await proxyLoading;
  auto pruning = pruneUnknownPanelGeoTags(std::move(pulled.entries),
                                          [box] { return box->read(geoTagCatalogProvider.future()); });
  auto locations = co_await pruning;
  auto failoverLoading = box->read(autoFailoverEnabledProvider.future());
  const bool autoFailover = co_await failoverLoading;
  // One check is enough for all the loads above, since they use only the container and the copied
  // subscription. From here on the controller is used again.
  if (!alive) co_return std::nullopt;

  CoreBuildRequest request;
  request.subscriptionId = subscription.id;
  request.locations = std::move(locations);
  request.routingProfile = std::move(profile);
  request.tweaks = box->read(coreTweaksProvider);
  // The mode the session was started with wins over the stored setting, so a rule edit does not
  // switch the transport as a side effect.
  request.transportMode = c->memo().sessionTransportMode.value_or(storedMode);
  request.localProxy = localProxy;
  request.highPriority = highPriority;
  // With automatic failover turned off, the remembered backup is left out of the plan.
  request.backupName = autoFailover ? c->memo().backupLocation : std::nullopt;

  // The rebuilt core keeps the local ports that programs and the system proxy already use.
  const auto listeners = box->read(proxyListenersProvider);
  // The published loopback listener comes first, then the port the session applied as system
  // proxy. With neither, no port is asked for.
  std::optional<std::int64_t> loopbackPort;
  if (const auto loopback = loopbackListener(listeners)) {
    loopbackPort = loopback->port;
  } else if (c->sessionProxyPort().applied()) {
    loopbackPort = c->sessionProxyPort().appliedPort();
  }
  std::optional<std::int64_t> lanPort;
  if (const auto lan = lanListener(listeners)) lanPort = lan->port;
  // Two listeners cannot be asked to share a port: if both came out as 2080, loopback keeps it and
  // the LAN request is dropped.
  if (lanPort == loopbackPort) lanPort.reset();

  // The fallen-back locations go along so the new plan knows which categories have lost their own
  // exit.
  auto building = c->launchPlanPort().buildSessionLaunchPlan(std::move(request), true, lanPort, loopbackPort,
                                                             c->memo().fellBackCategoryLocations);
  auto plan = co_await building;
  co_return std::optional<CoreLaunchPlan>(std::move(plan));
}

async::Future<void> RoutingHotReload::restartCoreWithPlan(std::shared_ptr<CoreRunner> runner,
                                                          std::optional<CoreLaunchPlan> plan, RoutingProfile profile) {
  auto self = shared_from_this();
  std::shared_ptr<const CoreLaunchPlan> toRun;
  if (plan) {
    toRun = std::make_shared<const CoreLaunchPlan>(std::move(*plan));
  } else {
    toRun = runner->plan();
  }
  // With neither a rebuilt nor a running plan there is nothing to start, so return before the core
  // is stopped.
  if (!toRun) co_return;
  // Moving the plan's content out leaves the optional itself engaged, so it still tells a rebuilt
  // config from a reused one.
  appLogWrite(kCoreTag,
              fmt::format("reload: restarting core to apply new routing profile (config {})",
                          plan ? "rebuilt" : "REUSED — rules may be stale"),
              AppLogLevel::info);
  if (runner->kind() == CoreKind::xray) {
    // The in-service core restarts inside the platform's VPN service, which this platform does
    // not have; the runner says so through its status.
    auto stoppingStats = runner->stopStatsStream();
    co_await stoppingStats;
    auto starting = runner->startCore(*toRun, std::move(profile));
    co_await starting;
    co_return;
  }
  // The session says whether the user's stop or the quit came in meanwhile, and whether the
  // runner is still its own; the stop itself says whether anything else reached the runner.
  auto stopping = runner->stopCoreForRestart();
  const auto stop = co_await stopping;
  // Something else reached the runner, or the session has another one by now. Starting the core
  // here would bring back a session that was ended.
  if (stop == CoreRunner::RestartStop::overtaken || !sessionRunsOn(runner)) {
    appLogWrite(kCoreTag, "reload: not restarting — the session was stopped from elsewhere while the core was being stopped",
                AppLogLevel::info);
    co_return;
  }
  // The runner is still the session's own, but the user's stop or the quit came first, so the core
  // stays down.
  if (stop == CoreRunner::RestartStop::aborted || stopPending()) {
    appLogWrite(kCoreTag, "reload: not restarting — the user asked to stop while the core was being stopped",
                AppLogLevel::info);
    co_return;
  }
  // The local shared pointer keeps the plan alive until the start has finished.
  auto starting = runner->startCore(*toRun, std::move(profile));
  co_await starting;
}

// Replaces a tunnel this app did not start with a connect of its own, which reads the current
// rules. It asks for connected, so unlike the restart path it does nothing while reconnecting.
async::Future<void> RoutingHotReload::rebuildAdoptedTunnel(bool force) {
  auto self = shared_from_this();
  auto* c = controller();
  if (c == nullptr || c->state().status != ConnectionStatus::connected || stopPending()) co_return;
  const auto current = container_->read(currentSubscriptionProvider);
  const auto& memoSubscription = c->memo().subscription;
  // Without a runner the active subscription is the one to build from; the remembered one is used
  // only if a runner has appeared.
  std::optional<Subscription> target = c->coreRunner() ? memoSubscription : current;
  if (!target) {
    const auto adopted = c->adoptedTunnelPort().adoptedSubscription();
    appLogWrite(kTag,
                fmt::format("routing changed on a tunnel this app did not start and cannot rebuild — {}. It keeps its "
                            "old rules until the next connect",
                            current ? fmt::format("it runs subscription {}, and {} is the active one",
                                                  adopted ? std::to_string(adopted->id) : std::string("unknown"),
                                                  current->id)
                                    : std::string("there is no active subscription to build it from")),
                AppLogLevel::warning);
    co_return;
  }
  // The memo already names another subscription, so a rebuild on the target would work against the
  // switch in progress.
  if (memoSubscription && memoSubscription->id != target->id) {
    appLogWrite(kTag,
                fmt::format("rules changed during a switch to subscription {} — the reconnect to it applies them; not "
                            "rebuilding the adopted tunnel",
                            memoSubscription->id),
                AppLogLevel::info);
    co_return;
  }
  // A forced rebuild skips this comparison, because a lost category location matters even when the
  // rules are equal.
  if (!force && c->memo().sessionRoutingProfile &&
      !routingDiffersForCore(*c->memo().sessionRoutingProfile, container_->read(routingProfileProvider))) {
    appLogWrite(kTag, "rebuild skipped — the rules are the ones the tunnel was adopted with", AppLogLevel::info);
    co_return;
  }
  if (const auto hooks = container_->read(connectionControllerHooksProvider); hooks.cancelPendingSwitch) {
    hooks.cancelPendingSwitch();
  }
  appLogWrite(kTag,
              fmt::format("rules changed on a tunnel this app did not start — rebuilding it on subscription {} to apply "
                          "them",
                          target->id),
              AppLogLevel::info);
  auto connecting = runConnect(*c, *container_, ConnectSource::routingEdit, *target, std::nullopt, std::nullopt);
  co_await connecting;
}

// Takes the base hooks by value and returns them extended. Only startAutoReconnect still calls the
// hook it replaces; the other four set here take the place of whatever the base held.
ConnectionControllerHooks routingReloadHooks(state::ProviderContainer& container, ConnectionControllerHooks base) {
  auto reload = container.read(routingHotReloadProvider);
  // The controller's build starts the auto-reconnect first; the reload is bound to it there.
  base.startAutoReconnect = [reload, next = base.startAutoReconnect](ConnectionController& c) {
    reload->bind(c);
    if (next) next(c);
  };
  base.routingReloadRunning = [reload] { return reload->reloading(); };
  base.onCategoryLocationEvent = [reload](ConnectionController& c, const LegVerdict& event) {
    reload->onCategoryLocationEvent(c, event);
  };
  base.onRoutingProfileChanged = [reload](const RoutingProfile* previous, const RoutingProfile& next) {
    reload->onRoutingProfileChanged(previous, next);
  };
  base.cancelScheduledReload = [reload] { reload->cancelScheduledReload(); };
  return base;
}

// Held by shared pointer because the timer and the coroutines take weak and shared pointers to the
// object from within. The hooks share this same instance.
const state::Provider<std::shared_ptr<RoutingHotReload>> routingHotReloadProvider = state::provider(
    [](state::Ref& ref) { return std::make_shared<RoutingHotReload>(ref.container()); });

}  // namespace qv
