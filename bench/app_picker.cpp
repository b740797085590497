// The application picker over 2,000 scanned rows: the time from building the screen to its
// first painted frame, and of one keystroke in the search field (filter, rows rebuilt, frame
// painted), beside the floor: a plain scrolled list of 2,000 labels shown in a like window.
// Runs alternate; medians are printed. Run under a display (xvfb-run -a).
//
//   build/bench/app_picker          7 runs
//   build/bench/app_picker 3        fewer runs
//
// Goal: the picker's first frame within the plain list's, the keystroke within 16 ms.

#include <gtkmm.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/routing/picker/app_picker_scaffold.h"
#include "features/routing/picker/process_picker_screen.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/scan/app_scan.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"
#include "ui/kit/overlay_host.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

AppScanResult scanOf(int rows) {
  AppScanResult result;
  for (int i = 0; i < rows; ++i) {
    ScannedApp app;
    app.processName = fmt::format("program-{}", i);
    app.displayName = fmt::format("Application {}", i);
    app.system = i % 9 == 0;
    if (i % 15 == 0) {
      app.interpreter = "python3";
      app.processName.clear();
    }
    result.installed.push_back(app);
    app.executablePaths = {fmt::format("/usr/lib/app{}/program-{}", i, i)};
    app.interpreter.reset();
    app.processName = fmt::format("program-{}", i);
    result.running.push_back(std::move(app));
  }
  return result;
}

// Waits until the window's frame clock has painted once after `since`.
double msUntilPainted(Gtk::Window& window, Clock::time_point since) {
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer done) {
                                       *static_cast<bool*>(done) = true;
                                     }),
                                     &painted);
  gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, id);
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double firstFrame(const std::function<Gtk::Widget*()>& build, Gtk::Window& window) {
  const auto started = Clock::now();
  Gtk::Widget* content = build();
  window.add(*content);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);
  return msUntilPainted(window, started);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  auto app = Gtk::Application::create("com.quorvane.bench.app_picker", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR));
  applyPaletteCss(AppPalette::light());
  files::TempDir dir("qv-picker-bench-");
  const auto scan = scanOf(2000);
  std::vector<double> picker, plain, keystroke;
  for (int run = 0; run < runs; ++run) {
    {
      auto store = prefs::PrefsStore::openNow(dir.path() / "shared_preferences.json", "qv");
      state::ProviderContainer container({routingSettingsStoreProvider.overrideWithValue(store),
                                          linuxAppScanProvider.overrideWith([scan] {
                                            return std::make_shared<LinuxAppScanNotifier>([scan] { return scan; });
                                          })});
      auto notifier = container.read(routingProfileProvider.notifier());
      async::runUntil(notifier->ready());
      const auto id = async::runUntil(notifier->createCategory(RuleAction::direct));
      // The scan is ready before the screen opens, as a second opening finds it after a moment.
      auto warm = container.listen(linuxAppScanProvider, [](const auto&) {});
      async::runUntil(container.read(linuxAppScanProvider.future()));
      Gtk::Window window;
      window.set_default_size(480, 900);
      ProcessPickerScreen* screen = nullptr;
      picker.push_back(firstFrame(
          [&]() -> Gtk::Widget* {
            auto* host = Gtk::manage(new OverlayHost());
            setPaletteScope(*host, AppPalette::light());
            setAppLScope(*host, appLEn());
            screen = Gtk::manage(new ProcessPickerScreen(container, id, {}));
            host->setView(*screen);
            return host;
          },
          window));
      const auto typed = Clock::now();
      screen->scaffold()->searchField().set_text("7");
      keystroke.push_back(msUntilPainted(window, typed));
      window.hide();
      async::runUntil(store->whenPersisted());
    }
    {
      Gtk::Window window;
      window.set_default_size(480, 900);
      plain.push_back(firstFrame(
          [] {
            auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
            auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
            for (int i = 0; i < 2000; ++i) column->pack_start(*Gtk::manage(new Gtk::Label(fmt::format("Application {}", i))));
            scroller->add(*column);
            return static_cast<Gtk::Widget*>(scroller);
          },
          window));
      window.hide();
    }
  }
  std::printf("app picker: 2000 rows per tab, %d runs\n", runs);
  std::printf("  picker first frame               median=%8.1f ms   %.2fx floor\n", median(picker),
              median(picker) / median(plain));
  std::printf("  one keystroke's filter + frame   median=%8.1f ms\n", median(keystroke));
  std::printf("  floor (2000 plain labels)        median=%8.1f ms\n", median(plain));
  return 0;
}
