#include "shell/startup/app_start.h"

#include <charconv>
#include <chrono>
#include <exception>

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <fmt/format.h>

#include "locations/timeline/stage_timeline.h"
#include "platform/async/async.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/quit_ports.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/lifecycle/signal_hooks.h"
#include "shell/log/app_log.h"
#include "shell/log/log_files.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_repair.h"
#include "shell/startup/root_container.h"

namespace qv {

namespace {

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// What the process keeps until it exits.
struct Running {
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<SignalHooks> signalHooks;
  std::unique_ptr<StageTimeline> timeline;
  std::optional<async::Completer<void>> firstFrame;
  bool hiddenStart = false;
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

gboolean hideLater(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

void onFirstMapHide(GtkWidget* window, gpointer) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onFirstMapHide), nullptr);
  // Not inside the map handler itself: the toolkit is still finishing the map.
  g_idle_add(hideLater, g_object_ref(window));
}

void installUncaughtErrorLog() {
  async::setUncaughtErrorHandler([](std::exception_ptr error) {
    appLogWrite("async", "uncaught error: " + errorText(error), AppLogLevel::error);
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
    return (*store)->getBool(kStartMinimizedKey).value_or(false);
  } catch (...) {
    return false;  // a value of another type is not a request to start hidden
  }
}

void enterApplication(engine::AppHost& host) {
  installUncaughtErrorLog();
  if (!host.arguments.empty() && host.arguments.front() == "multi_window") {
    // The second window shares nothing with the main one; its id must be a number, and a
    // launcher that sends none or garbage gets no flyout rather than a crash.
    if (!parseSubWindowId(host.arguments)) {
      appLogWrite("startup", "multi_window without a usable window id — no flyout window", AppLogLevel::warning);
      return;
    }
    auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_show(root);
    engine::setRootWidget(host, root);
    return;
  }
  startApp(host).detach();
}

async::Future<void> startApp(engine::AppHost& host) {
  auto& r = running();
  r.timeline = std::make_unique<StageTimeline>(std::string(kStartupTimelineTitle));
  auto& timeline = *r.timeline;
  const std::vector<std::string> arguments = host.arguments;

  // Crash hooks of the desktop integration are not part of this build; the stage is kept so
  // the timeline reads the same on every build.
  markStage(timeline, "crash-reporter");

  try {
    auto repair = repairPrefsFile();
    co_await repair;
  } catch (...) {
  }
  markStage(timeline, "prefs-repair");

  try {
    restrictAppDataDir();
  } catch (...) {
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

  r.container = buildRootContainer(isTv, info, store);
  auto& container = *r.container;
  {
    auto recover = noOpAsync();
    co_await recover;
  }
  markStage(timeline, "proxy-recover");

  const auto left = kSettingsBudget - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  if (left > std::chrono::milliseconds::zero()) {
    try {
      auto locale = container.read(localeSettingProvider.future());
      auto bounded = async::timeout(std::move(locale), left);
      co_await bounded;
    } catch (...) {
      // The screens show their defaults until the value arrives.
    }
  }
  markStage(timeline, "theme");

  // A minimal root: the router fills this content area.
  auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(root, TRUE);
  gtk_widget_set_vexpand(root, TRUE);
  gtk_widget_show(root);
  r.root = root;
  r.view = host.view;
  r.firstFrame.emplace();
  auto firstFrame = r.firstFrame->future();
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

  if (r.hiddenStart) {
    // The engine's view sits in the launcher's window; the root itself may be drawn elsewhere.
    GtkWidget* anchor = r.view ? r.view : root;
    if (auto* window = gtk_widget_get_toplevel(anchor); window && gtk_widget_is_toplevel(window)) {
      // The launcher presents the window once its first frame is in, which may be just after
      // this point: take it down now if it is up, else at that first presentation.
      if (gtk_widget_get_mapped(window)) {
        gtk_widget_hide(window);
      } else {
        g_signal_connect(window, "map", G_CALLBACK(onFirstMapHide), nullptr);
      }
    }
    windowVisibleNotifier().set(false);
    appLogWrite("startup", "linux hidden start: window hidden at the first frame", AppLogLevel::info);
  }
}

void afterRunApp(engine::AppHost&, const std::vector<std::string>& arguments, state::ProviderContainer& container,
                 const std::optional<PrefsStorePtr>& store) {
  auto& r = running();
  r.hiddenStart = wantsHiddenStart(arguments, store);
  if (!r.signalHooks) {
    r.signalHooks = std::make_unique<SignalHooks>([&container](const std::string& reason) {
      try {
        auto quit = container.read(appShutdownProvider);
        quit->quit(reason, false).detach();
      } catch (...) {
      }
    });
    try {
      r.signalHooks->install();
    } catch (...) {
    }
  }
}

}  // namespace qv
