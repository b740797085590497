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
#include "qv_build_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_timing.h"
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
using Clock = bench::FrameClock;
using bench::firstFrame;
using bench::median;
using bench::msUntilPainted;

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
    plain.push_back(bench::plainLabelsFirstFrame(2000, "Application"));
  }
  std::printf("app picker: 2000 rows per tab, %d runs\n", runs);
  std::printf("  picker first frame               median=%8.1f ms   %.2fx floor\n", median(picker),
              median(picker) / median(plain));
  std::printf("  one keystroke's filter + frame   median=%8.1f ms\n", median(keystroke));
  std::printf("  floor (2000 plain labels)        median=%8.1f ms\n", median(plain));
  return 0;
}
