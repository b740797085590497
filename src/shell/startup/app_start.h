#pragma once
// The application's start: the choice between the main application and a second window, the
// start-up timeline of the main application, and the duties after its root screen.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/prefs_access.h"

namespace qv {

inline constexpr std::string_view kStartupTimelineTitle = "startup timeline (from main)";
inline constexpr std::chrono::milliseconds kSettingsBudget{400};

// The second window's id from "multi_window", id, text; none when it is missing or not an
// integer.
std::optional<std::int64_t> parseSubWindowId(const std::vector<std::string>& arguments);

// Whether the main window starts hidden: "--autostart" among the arguments, or the store
// holding settings::startMinimized on.
bool wantsHiddenStart(const std::vector<std::string>& arguments, const std::optional<PrefsStorePtr>& store);

// The entry for one hosted view: the second window for "multi_window", else the main start.
void enterApplication(engine::AppHost& host);

// The start-up timeline of the main application; the root screen appears at its end.
async::Future<void> startApp(engine::AppHost& host);

// Waits for the theme mode, the stored language and the no-animations setting, at most `left`
// (nothing when it is not positive); errors and the time-out are ignored.
async::Future<void> preloadAppearance(state::ProviderContainer& container, std::chrono::milliseconds left);

// The duties after the root screen: hidden start, the frame probe, auto-connect, the cache
// migration and the geo checks. The signal hooks are the entry's (processSignalHooks).
void afterRunApp(engine::AppHost& host, const std::vector<std::string>& arguments, state::ProviderContainer& container,
                 const std::optional<PrefsStorePtr>& store);

}  // namespace qv
