#include "shell/startup/root_container.h"

#include <vector>

#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/startup/session_hooks.h"

namespace qv {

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
  // Modules that cannot open the store themselves get it here; after the start-up's time-out
  // they keep their own "not bound" failure rather than a store that may never arrive.
  if (store && *store) {
    overrides.push_back(coreTweaksSettingsProvider.overrideWithValue(*store));
    overrides.push_back(routingSettingsStoreProvider.overrideWithValue(*store));
  }
  for (auto& binding : bindings) overrides.push_back(std::move(binding));
  return std::make_unique<state::ProviderContainer>(std::move(overrides));
}

}  // namespace qv
