#include "shell/startup/root_container.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/startup/session_hooks.h"

namespace qv {

namespace {

using StoreProvider = state::Provider<std::shared_ptr<prefs::PrefsStore>>;

// The process-wide store once the load the start-up gave up waiting for is done. Until then
// the provider fails with PrefsStillLoading, and it is read again when the load completes, so
// that its listeners get the store (or the load's failure).
state::Override lateStoreOverride(const StoreProvider& provider) {
  auto load = std::make_shared<std::optional<async::Future<PrefsStorePtr>>>();
  return provider.overrideWith([load, &provider](state::Ref& ref) -> PrefsStorePtr {
    if (!*load) *load = processPrefsStore();
    if (!(*load)->isReady()) {
      (*load)->onComplete([alive = ref.aliveHandle(), container = &ref.container(), &provider](const auto&) {
        if (alive) container->invalidate(provider);
      });
      throw prefs::PrefsStillLoading();
    }
    return (*load)->value();
  });
}

}  // namespace

std::unique_ptr<state::ProviderContainer> buildRootContainer(bool isTv, PackageInfo packageInfo,
                                                             std::optional<PrefsStorePtr> store,
                                                             std::vector<state::Override> bindings) {
  std::vector<state::Override> overrides{
      preferencesOverrideProvider.overrideWithValue(store),
      isTvProvider.overrideWithValue(isTv),
      packageInfoProvider.overrideWithValue(std::move(packageInfo)),
      onSessionRevokedProvider.overrideWith([](state::Ref& ref) {
        auto port = ref.read(sessionHookPortProvider);
        return SessionHook([port] { port->revoked(); });
      }),
      onSessionVanishedProvider.overrideWith([](state::Ref& ref) {
        auto port = ref.read(sessionHookPortProvider);
        return SessionHook([port] { port->vanished(); });
      }),
      isSignedInCheckProvider.overrideWith([](state::Ref& ref) {
        auto port = ref.read(sessionHookPortProvider);
        return SignedInCheck([port] { return port->kind() == SessionKind::signedIn; });
      }),
      appQuitProvider.overrideWith(
          [](state::Ref& ref) -> std::shared_ptr<AppQuit> { return ref.read(appShutdownProvider); }),
  };
  // Modules that cannot open the store themselves get it here. After the start-up's time-out
  // the load goes on: they get the store once it is read, and "still loading" until then.
  if (store && *store) {
    overrides.push_back(coreTweaksSettingsProvider.overrideWithValue(*store));
    overrides.push_back(routingSettingsStoreProvider.overrideWithValue(*store));
  } else {
    overrides.push_back(lateStoreOverride(coreTweaksSettingsProvider));
    overrides.push_back(lateStoreOverride(routingSettingsStoreProvider));
  }
  for (auto& binding : bindings) overrides.push_back(std::move(binding));
  return std::make_unique<state::ProviderContainer>(std::move(overrides));
}

}  // namespace qv
