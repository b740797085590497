#pragma once
// The application's one state container, built once at start with what only the start-up
// knows, and the stored UI language that the root reads from it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"

namespace qv {

// The root container: the settings store (none after the start-up's time-out), the TV flag,
// the package information, the session hooks, the quit binding, and the settings store of
// the modules that leave it to the start-up. It lives until the process exits. `bindings` are
// further overrides of the start-up's own wiring (the sign-in state behind the session hooks).
std::unique_ptr<state::ProviderContainer> buildRootContainer(bool isTv, PackageInfo packageInfo,
                                                             std::optional<PrefsStorePtr> store,
                                                             std::vector<state::Override> bindings = {});

}  // namespace qv
