#include "shell/startup/app_start.h"

#include <charconv>
#include <chrono>
#include <exception>

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <fmt/format.h>

#include "platform/async/errors.h"
#include "core/config/geo_update/geo_database_updater.h"
#include "desktop/crash/crash_reporting.h"
#include "desktop/shell_host/hidden_start.h"
#include "desktop/window/tray_host_probe.h"
#include "desktop/tray/tray_port.h"
#include "desktop/window/desktop_window.h"
#include "features/diagnostics/frame_probe/startup_frame_probe.h"
#include "locations/sealed_cache/sealed_location_store.h"
#include "locations/timeline/stage_timeline.h"
#include "platform/async/async.h"
#include "features/support/attachments/attachment_sources.h"
#include "service/links/incoming_links.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/quit_ports.h"
#include "desktop/flyout/flyout_window.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/lifecycle/signal_hooks.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/log/log_files.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_repair.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"
#include "shell/startup/auto_connect_on_start.h"
#include "shell/startup/first_interaction_watcher.h"
#include "shell/startup/frame_budget.h"
#include "shell/startup/integration_bindings.h"
#include "shell/startup/root_container.h"
#include "shell/startup/startup_duties.h"
#include "shell/theme/theme_settings.h"
#include "ui/kit/fonts.h"

namespace qv {

namespace {

// What the process keeps until it exits.
struct Running {
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<StageTimeline> timeline;
  std::optional<async::Completer<void>> firstFrame;
  std::optional<async::Future<void>> firstFrameFuture;
  std::unique_ptr<AutoConnectOnStart> autoConnect;
  async::Timer cacheMigration;
  bool afterRunAppDone = false;
  GtkWidget* root = nullptr;
  GtkWidget* view = nullptr;
};

Running& running() {
  static Running r;
  return r;
}

gboolean onFirstDraw(GtkWidget* widget, cairo_t*, gpointer) {
  auto& r = running();
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onFirstDraw), nullptr);
  if (r.firstFrame) {
    auto done = std::move(*r.firstFrame);
    r.firstFrame.reset();
    done.complete();
  }
  return FALSE;
}

void installUncaughtErrorLog() {
  async::setUncaughtErrorHandler([](std::exception_ptr error) {
    appLogWrite("async", "uncaught error: " + async::errorMessage(error), AppLogLevel::error);
  });
}

// The watcher arms 2 s after the first frame: window events before that come from the
// desktop placing the new window.
async::Future<void> armedAfterFirstFrame(async::Future<void> firstFrame) {
  try {
    co_await firstFrame;
  } catch (...) {
    noteDropped("startup", "wait for the first frame", std::current_exception());
  }
  auto settle = async::delay(std::chrono::seconds(2));
  co_await settle;
}

void startHiddenStart(GtkWidget* anchor, state::ProviderContainer& container, async::Future<void> firstFrame) {
  GtkWindow* window = toplevelWindowOf(anchor);
  auto watcher = std::make_shared<FirstInteractionWatcher>(window, armedAfterFirstFrame(firstFrame));
  auto* c = &container;
  HiddenStartRoutine routine = [c, firstFrame](async::Future<void> takeover) {
    HiddenStartInputs in;
    in.takeover = std::move(takeover);
    in.firstFrame = firstFrame;
    in.iconReady = c->read(trayPortProvider)->iconReady();
    in.probe = c->read(trayHostProbeProvider);
    in.isVisible = [] { return desktopWindow().isVisible(); };
    in.hideToTray = [] { return hideWindowToTray(); };
    return hideToTrayWhenHostReady(std::move(in));
  };
  auto running = watchWindowTakeover(std::move(routine), *watcher);
  // The watcher lives until the hidden start has ended.
  running.onComplete([watcher](const async::Future<bool>& done) { (void)done.error(); });
}

void startCacheMigration(state::ProviderContainer& container) {
  std::shared_ptr<SealedLocationStore> store;
  try {
    store = container.read(sealedLocationStoreProvider);
    // Only to ask the keyring early for the first location read; nobody waits for it.
    store->keys().fetchCacheKey().onComplete([](const async::Future<std::optional<CacheKey>>& done) { (void)done.error(); });
  } catch (...) {
    return;
  }
  running().cacheMigration = async::Timer::oneShot(kCacheMigrationDelay, [store] {
    try {
      store->migrateLegacyCaches().onComplete([](const async::Future<int>& done) { (void)done.error(); });
    } catch (...) {
      // An old cache that cannot be moved now is moved at a later start.
    }
  });
}

}  // namespace

std::optional<std::int64_t> parseSubWindowId(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  const std::string& text = arguments[1];
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

bool wantsHiddenStart(const std::vector<std::string>& arguments, const std::optional<PrefsStorePtr>& store) {
  for (const auto& a : arguments) {
    if (a == "--autostart") return true;
  }
  if (!store || !*store) return false;
  try {
    return readSetting(**store, settings::startMinimized);
  } catch (...) {
    return false;  // a value of another type is not a request to start hidden
  }
}

void enterApplication(engine::AppHost& host) {
  installUncaughtErrorLog();
  if (!host.arguments.empty() && host.arguments.front() == "multi_window") {
    // The second window shares nothing with the main one; its id must be a number, and a
    // launcher that sends none or garbage gets no flyout rather than a crash.
    const auto id = parseSubWindowId(host.arguments);
    if (!id) {
      appLogWrite("startup", "multi_window without a usable window id — no flyout window", AppLogLevel::warning);
      return;
    }
    runSubWindow(host, *id, host.arguments.size() > 2 ? host.arguments[2] : std::string());
    return;
  }
  startApp(host).detach();
}

async::Future<void> startApp(engine::AppHost& host) {
  auto& r = running();
  r.timeline = std::make_unique<StageTimeline>(std::string(kStartupTimelineTitle));
  auto& timeline = *r.timeline;
  const std::vector<std::string> arguments = host.arguments;

  installCrashHooks();
  markStage(timeline, "crash-reporter");

  try {
    auto repair = repairPrefsFile();
    co_await repair;
  } catch (...) {
    noteDropped("startup", "repair the settings file", std::current_exception());
  }
  markStage(timeline, "prefs-repair");

  try {
    restrictAppDataDir();
  } catch (...) {
    noteDropped("startup", "restrict the application folder", std::current_exception());
  }
  appVisibility().registerOnce(LifecycleState::resumed);
  // This build runs on desktops only: the device is never a television.
  const bool isTv = false;
  markStage(timeline, "tv-probe");
  PackageInfo info = loadPackageInfo();
  markStage(timeline, "package-info");

  const auto opened = async::currentClock().monotonicNow();
  std::optional<PrefsStorePtr> store;
  {
    auto open = openPrefsStore();
    store = co_await open;
  }
  const auto elapsed = async::currentClock().monotonicNow() - opened;
  markStage(timeline, "prefs");

  auto bindings = integrationBindings();
  // Links the desktop hands the client arrive through the engine's side of this instance.
  bindings.push_back(appLinksMessengerProvider.overrideWithValue(host.messenger));
  // The support chat's attachments come through the launcher's clipboard channel and the
  // engine's file chooser.
  bindings.push_back(supportHostMessengerProvider.overrideWithValue(host.messenger));
  r.container = buildRootContainer(isTv, info, store, std::move(bindings));
  auto& container = *r.container;
  // From here on a signal quits through the container's quit; one that came earlier quits now.
  processSignalHooks().bindQuit([&container](const std::string& reason) {
    try {
      auto quit = container.read(appShutdownProvider);
      quit->quit(reason, false).detach();
    } catch (...) {
      noteDropped("startup", "quit on a signal", std::current_exception());
    }
  });
  {
    auto recover = noOpAsync();
    co_await recover;
  }
  markStage(timeline, "proxy-recover");

  const auto left = kSettingsBudget - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  {
    auto preload = preloadAppearance(container, left);
    co_await preload;
  }
  markStage(timeline, "theme");

  // The theme names the bundled families; a missing folder leaves the system's fonts to serve.
  registerAppFonts(host.assetsDir + "/fonts");
  GtkWidget* root = buildRootView(container);
  gtk_widget_show(root);
  r.root = root;
  r.view = host.view;
  r.firstFrame.emplace();
  auto firstFrame = r.firstFrame->future();
  r.firstFrameFuture = firstFrame;
  g_signal_connect(root, "draw", G_CALLBACK(onFirstDraw), nullptr);
  engine::setRootWidget(host, root);
  markStage(timeline, "runApp");

  afterRunApp(host, arguments, container, store);

  try {
    co_await firstFrame;
  } catch (...) {
    co_return;
  }
  markStage(timeline, "first-frame");
  appLogWrite("startup", timelineSummary(timeline), AppLogLevel::info);
  attachLogMirrors([] { return appSupportDirectory(); }).detach();
}

async::Future<void> preloadAppearance(state::ProviderContainer& container, std::chrono::milliseconds left) {
  if (left <= std::chrono::milliseconds::zero()) co_return;
  try {
    // Each settles when its value has loaded or failed: one failed setting must not cut short
    // the wait for the others.
    std::vector<async::Future<void>> appearance{
        bestEffort("startup", "load the theme", container.read(themeModeProvider.future())),
        bestEffort("startup", "load the language", container.read(localeSettingProvider.future())),
        bestEffort("startup", "load the reduced-motion setting", container.read(noAnimationsSettingProvider.future())),
    };
    auto all = async::whenAll(std::move(appearance));
    auto bounded = async::timeout(std::move(all), left);
    co_await bounded;
  } catch (...) {
    // The screens show their defaults until the values arrive.
  }
}

void afterRunApp(engine::AppHost& host, const std::vector<std::string>& arguments, state::ProviderContainer& container,
                 const std::optional<PrefsStorePtr>& store) {
  auto& r = running();
  if (r.afterRunAppDone) return;
  r.afterRunAppDone = true;
  GtkWidget* anchor = host.view ? host.view : r.root;
  const auto firstFrame = r.firstFrameFuture ? *r.firstFrameFuture : async::makeReady();

  if (wantsHiddenStart(arguments, store)) startHiddenStart(anchor, container, firstFrame);

  startupFrameProbe().start(frameBudgetFromDisplay(), anchor);

  r.autoConnect = std::make_unique<AutoConnectOnStart>(container);
  r.autoConnect->start();

  startCacheMigration(container);

  try {
    container.read(geoDatabaseUpdaterProvider)->scheduleGeoChecks();
  } catch (const std::exception& e) {
    appLogWrite("startup", std::string("geo checks not scheduled: ") + e.what(), AppLogLevel::warning);
  }

  initCrashReporting().detach();
}

}  // namespace qv
