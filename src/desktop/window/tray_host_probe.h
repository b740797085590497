#pragma once
// Whether the desktop session shows status-notifier icons: a tray icon only appears where a
// StatusNotifier host has registered with the session's watcher. The question is put to the
// session bus through two command-line tools, each bounded and killed at its limit.

#include <functional>
#include <string>
#include <vector>

#include "core/runner/host/process_runner.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr auto kProbeCommandLimit = std::chrono::seconds(3);

// Runs a program and gives its exit code and both outputs. Fails when the program cannot be
// started, and with async::TimeoutError (after SIGKILL) when it outlives the limit.
using ProbeRunner = std::function<async::Future<ProcessOutcome>(std::string program, std::vector<std::string> arguments,
                                                                async::Duration limit)>;
async::Future<ProcessOutcome> runProbeCommand(std::string program, std::vector<std::string> arguments,
                                              async::Duration limit = kProbeCommandLimit);

// True when a host is registered: "gdbus" first, "busctl" when gdbus gives no answer (missing,
// failing, too slow). The first tool that exits with 0 settles it. Never fails.
async::Future<bool> probeTrayHost(ProbeRunner runner = {});

using TrayHostProbe = std::function<async::Future<bool>()>;
extern const state::Provider<std::function<async::Future<bool>()>> trayHostProbeProvider;

}  // namespace qv
