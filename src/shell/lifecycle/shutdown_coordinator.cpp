/*
 * Runs the application's quit as one coroutine: tray teardown, core stop, proxy revert, core
 * sweep, settings wait, log flush, window close, final hooks and exit. Failures of the awaited
 * steps are caught so that the next one still runs. A deadline timer runs beside the sequence and,
 * when a step hangs, performs the final hooks and the exit itself. The two paths share the exited
 * flag, and the sequence checks it after its waits, together with a weak token that tells whether
 * the coordinator still exists.
 */
#include "shell/lifecycle/shutdown_coordinator.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/async/errors.h"
#include "platform/async/async.h"
#include "platform/state/errors.h"
#include "shell/lifecycle/quit_ports.h"
#include "shell/lifecycle/spawned_cores.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/log/log_files.h"
#include "shell/settings/prefs_access.h"

namespace qv {

namespace {

// Stop and revert together may take 4 seconds, which fits into the default deadline of 5 counted
// from the start of the core steps.
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr auto kProxyRevertWait = std::chrono::seconds(2);
constexpr std::string_view kTag = "shutdown";

std::string& lastSweep() {
  static std::string reason;
  return reason;
}

// The pending stale-core sweep of this process: a later request reuses it.
async::Future<void> reapStaleCores(const std::string& reason) {
  lastSweep() = reason;
  // Nothing is left to reap beyond the cores this run remembers; the final hooks kill those.
  return async::makeReady();
}

// Two waits of up to kSettingsFlushWait each, one for the store and one for its writes, so at most
// about 2 seconds. A timeout surfaces as an exception, which quit() logs before it goes on.
async::Future<void> persistedWithin(state::Ref& ref) {
  auto store = async::timeout(preferencesFor(ref), kSettingsFlushWait);
  auto prefs = co_await store;
  auto written = async::timeout(prefs->whenPersisted(), kSettingsFlushWait);
  co_await written;
}

}  // namespace

std::string lastCoreSweepReasonForTests() { return lastSweep(); }

ShutdownOptions defaultShutdownOptions() {
  ShutdownOptions o;
  o.exitAction = [](int status) { std::exit(status); };
  o.coreCleanup = [] { return reapStaleCores("shutdown"); };
  o.killAction = [] { lifecycle::killSpawnedCores(); };
  o.firstExtraHook = [] {};
  o.secondExtraHook = [] {};
  o.logFlush = [] { return flushAppLogForExit(); };
  return o;
}

ShutdownCoordinator::ShutdownCoordinator(state::Ref& ref, ShutdownOptions options)
    : ref_(ref), options_(std::move(options)) {}

ShutdownCoordinator::~ShutdownCoordinator() = default;

void ShutdownCoordinator::bindWindowHooks(Action trayDispose, Action windowForceClose) {
  trayDispose_ = std::move(trayDispose);
  windowForceClose_ = std::move(windowForceClose);
}

// Called by quit() and again by coreSteps(): the second call replaces the timer, so time spent on
// the tray is not taken from the core steps.
void ShutdownCoordinator::armDeadline() {
  deadline_ = async::Timer::oneShot(options_.deadline, [this] { onDeadline(); });
}

// Shared by the normal end and the deadline. Each hook gets its own bestEffort call, and the kill
// sits between the two extra hooks.
void ShutdownCoordinator::runFinalHooks() {
  if (options_.firstExtraHook) bestEffort(kTag, "the first final hook", options_.firstExtraHook);
  if (options_.killAction) bestEffort(kTag, "kill the cores this run spawned", options_.killAction);
  if (options_.secondExtraHook) bestEffort(kTag, "the second final hook", options_.secondExtraHook);
}

void ShutdownCoordinator::onDeadline() {
  if (exited_) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.deadline).count();
  appLogWrite(kTag, fmt::format("quit() hit {}s deadline — forcing core cleanup + exit(0)", seconds),
              AppLogLevel::warning);
  runFinalHooks();
  // Set before the exit action, because an action that returns, as in tests, lets suspended steps
  // resume; they see the flag and stop.
  exited_ = true;
  if (options_.exitAction) options_.exitAction(0);
}

async::Future<void> ShutdownCoordinator::coreSteps() {
  // The coordinator may be destroyed while this coroutine is suspended. The token must be tested
  // before exited_ or another member is read, hence the order in each check below.
  auto alive = std::weak_ptr<char>(alive_);
  armDeadline();
  try {
    if (options_.quittingMark) {
      options_.quittingMark();
    } else {
      auto port = ref_.read(quitSessionPortProvider);
      if (port->controllerExists()) port->markControllerQuitting();
    }
  } catch (...) {
    appLogWrite(kTag,
                "could not tell the session the app is quitting: " + async::errorMessage(std::current_exception()),
                AppLogLevel::warning);
  }
  // Read separately from the marking above, so a custom quittingMark or a failed mark does not
  // prevent the stop and the revert. If this read fails, port stays null and both are skipped.
  std::shared_ptr<QuitSessionPort> port;
  try {
    port = ref_.read(quitSessionPortProvider);
  } catch (...) {
    noteDropped(kTag, "read the quit port of the session", std::current_exception());
  }
  if (port && port->coreActive()) {
    bestEffort(kTag, "abort a starting connection", [&] { port->abortStartIfStarting(); });
    // Kept until after the catch, so the check for a finished quit comes first and no late warning
    // is logged after the exit.
    std::exception_ptr stopError;
    try {
      auto stop = port->stopCore();
      auto bounded = async::timeout(std::move(stop), kStopWait);
      co_await bounded;
    } catch (const async::TimeoutError&) {
      stopError = nullptr;
      if (alive.expired() || exited_) co_return;
      appLogWrite(kTag, "controller.stop on quit did not finish in 2s — killing the cores this run spawned",
                  AppLogLevel::warning);
      // Killed at once and not left to the final hooks, so the proxy revert and the sweep do not
      // run beside a core that ignored its stop. The final hooks call the same action again.
      if (options_.killAction) bestEffort(kTag, "kill the cores this run spawned", options_.killAction);
    } catch (...) {
      stopError = std::current_exception();
    }
    if (alive.expired() || exited_) co_return;
    if (stopError) {
      appLogWrite(kTag, "controller.stop on quit failed: " + async::errorMessage(stopError), AppLogLevel::warning);
    }
  }
  // Not tied to an active core: the revert also runs when no core is running.
  if (port) {
    std::exception_ptr revertError;
    try {
      auto revert = port->revertSystemProxy();
      auto bounded = async::timeout(std::move(revert), kProxyRevertWait);
      co_await bounded;
    } catch (...) {
      revertError = std::current_exception();
    }
    if (alive.expired() || exited_) co_return;
    if (revertError) {
      appLogWrite(kTag, "system proxy revert on quit failed: " + async::errorMessage(revertError), AppLogLevel::warning);
    }
  }
  if (options_.coreCleanup) {
    try {
      // No timeout of its own; a sweep that hangs is ended by the deadline.
      auto cleanup = options_.coreCleanup();
      co_await cleanup;
    } catch (...) {
      noteDropped(kTag, "clean up the cores on quit", std::current_exception());
    }
  }
}

async::Future<void> ShutdownCoordinator::quit(std::string reason, bool withWindow) {
  if (quitting_) co_return;
  // Set before the first co_await, so a second request that arrives while this one is suspended
  // returns at once and its reason is dropped.
  quitting_ = true;
  auto alive = std::weak_ptr<char>(alive_);
  appLogWrite(kTag, "quitting: " + reason, AppLogLevel::info);
  // Armed before the tray step, which has no other bound.
  armDeadline();

  if (withWindow && trayDispose_) {
    std::exception_ptr failed;
    try {
      auto dispose = trayDispose_();
      co_await dispose;
    } catch (...) {
      failed = std::current_exception();
    }
    if (alive.expired() || exited_) co_return;
    if (failed) appLogWrite(kTag, "window teardown failed: " + async::errorMessage(failed), AppLogLevel::warning);
  }

  {
    auto steps = coreSteps();
    co_await steps;
  }
  if (alive.expired() || exited_) co_return;

  if (options_.settingsFlush) {
    std::exception_ptr failed;
    try {
      auto written = options_.settingsFlush();
      co_await written;
    } catch (...) {
      failed = std::current_exception();
    }
    if (alive.expired() || exited_) co_return;
    if (failed) {
      appLogWrite(kTag, "settings still being written at the exit: " + async::errorMessage(failed),
                  AppLogLevel::warning);
    }
  }

  if (withWindow && windowForceClose_) {
    // Flushed before the close because the deadline path does not flush: if the close hangs, the
    // lines up to here are already out.
    if (options_.logFlush) {
      try {
        auto flush = options_.logFlush();
        co_await flush;
      } catch (...) {
        // The log's own flush: a line about its failure would go to the log that failed.
      }
    }
    if (alive.expired() || exited_) co_return;
    try {
      auto close = windowForceClose_();
      co_await close;
    } catch (...) {
      noteDropped(kTag, "close the window on quit", std::current_exception());
    }
    if (alive.expired() || exited_) co_return;
  }

  // Picks up lines logged during the close; in a quit without a window this is the only flush.
  if (options_.logFlush) {
    try {
      auto flush = options_.logFlush();
      co_await flush;
    } catch (...) {
      // The log's own flush: a line about its failure would go to the log that failed.
    }
  }
  if (alive.expired() || exited_) co_return;

  // Nothing is awaited from here to the exit, so the final hooks run either here or in
  // onDeadline(), not in both.
  deadline_.cancel();
  runFinalHooks();
  exited_ = true;
  if (options_.exitAction) options_.exitAction(0);
}

// The error travels in the returned future and is not thrown at the call, so it shows only when
// the result is awaited or inspected.
async::Future<void> UnboundAppQuit::quit(std::string, bool) {
  return async::makeFailed<void>(state::MissingOverrideError(
      "appQuitProvider has no binding: override it with appShutdownProvider where the root container is built"));
}

void UnboundAppQuit::bindWindowHooks(Action, Action) {}

// An empty function means no sweep is bound; appShutdownProvider tests for that and then keeps the
// default clean-up.
const state::Provider<std::function<async::Future<void>()>> shutdownCoreCleanupProvider =
    state::provider([](state::Ref&) { return CoreCleanup(); });

const state::Provider<std::shared_ptr<ShutdownCoordinator>> appShutdownProvider = state::provider([](state::Ref& ref) {
  auto options = defaultShutdownOptions();
  // Holds the provider's ref by reference, so the coordinator must not quit after its container is
  // gone.
  options.settingsFlush = [&ref] { return persistedWithin(ref); };
  if (auto cleanup = ref.read(shutdownCoreCleanupProvider)) {
    // The default clean-up is still called first, so the sweep reason is recorded even when a
    // bound sweep does the work.
    options.coreCleanup = [cleanup, noted = options.coreCleanup] {
      noted().detach();  // only notes the reason; already complete
      return cleanup();
    };
  }
  return std::make_shared<ShutdownCoordinator>(ref, std::move(options));
});

const state::Provider<std::shared_ptr<AppQuit>> appQuitProvider =
    state::provider([](state::Ref&) -> std::shared_ptr<AppQuit> { return std::make_shared<UnboundAppQuit>(); });

}  // namespace qv
