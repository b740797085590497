#pragma once
// Whether the desktop session shows status-notifier icons: a tray icon only appears where a
// StatusNotifier host has registered with the session's watcher.

#include <functional>
#include <memory>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

using TrayHostProbe = std::function<async::Future<bool>()>;

// Asks the session bus's StatusNotifierWatcher whether a host is registered. False when there
// is no watcher; D-Bus failures surface as errors, which callers count as no host.
async::Future<bool> probeStatusNotifierHost();

inline const auto trayHostProbeProvider = state::provider([](state::Ref&) { return TrayHostProbe(probeStatusNotifierHost); });

}  // namespace qv
