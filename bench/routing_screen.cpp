// The routing rules screen's first frame with 200 categories, from building the screen to its
// first painted frame, beside the floor: 200 plain labels in a scrolled column shown in a like
// window. Runs alternate; medians are printed. Run under a display (xvfb-run -a).
//
//   build/bench/routing_screen          7 runs
//   build/bench/routing_screen 3        fewer runs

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
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/screen/routing_rules_screen.h"
#include "platform/async/async.h"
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

// Times how long the rules screen takes to appear when its profile is already loaded. main()
// builds one profile with profileOf(), and every run saves it through the notifier into a store
// and container of its own before the clock starts. The screen is then built inside the callback
// given to firstFrame(), so construction counts and loading does not. The plain labels follow in
// the same run, and the two series meet only in the printed medians.
RoutingProfile profileOf(int categories) {
  RoutingProfile profile;
  for (int c = 0; c < categories; ++c) {
    // The action cycles with c: 0 gives vpn, 1 direct, 2 block, 3 vpn again.
    RoutingCategory category{fmt::format("cat-{}", c), fmt::format("Category {}", c),
                             c % 3 == 0 ? RuleAction::vpn : c % 3 == 1 ? RuleAction::direct : RuleAction::block};
    category.domains = {fmt::format("site{}.example", c), fmt::format("*word{}*", c)};
    // Every fourth category gets an exit whatever its action, 50 of the 200: category 4 is direct
    // and still has one.
    if (c % 4 == 0) category.exit = "🇯🇵 Tokyo";
    category.apps.insert(fmt::format("program-{}", c));
    profile.categories.push_back(std::move(category));
  }
  return profile;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  auto app = Gtk::Application::create("com.quorvane.bench.routing_screen", Gio::APPLICATION_NON_UNIQUE);
  // Registered by hand because run() is never called here.
  app->register_application();
  registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR));
  applyPaletteCss(AppPalette::light());
  files::TempDir dir("qv-routing-screen-bench-");
  const RoutingProfile profile = profileOf(200);
  std::vector<double> screen, plain;
  for (int run = 0; run < runs; ++run) {
    {
      // A new file name for each run keeps one run from starting with the settings saved by the
      // one before.
      auto store = prefs::PrefsStore::openNow(dir.path() / fmt::format("prefs-{}.json", run), "qv");
      state::ProviderContainer container({routingSettingsStoreProvider.overrideWithValue(store)});
      auto notifier = container.read(routingProfileProvider.notifier());
      // The notifier's own load finishes first, then the profile replaces what it loaded.
      async::runUntil(notifier->ready());
      async::runUntil(notifier->replaceRoutingProfile(profile));
      Gtk::Window window;
      window.set_default_size(480, 900);
      screen.push_back(firstFrame(
          [&]() -> Gtk::Widget* {
            auto* host = Gtk::manage(new OverlayHost());
            // Palette and strings are set on the host before the screen is constructed and placed
            // in it.
            setPaletteScope(*host, AppPalette::light());
            setAppLScope(*host, appLEn());
            host->setView(*Gtk::manage(new RoutingRulesScreen(container, {})));
            return host;
          },
          window));
      window.hide();
      // Waits for the store's writes so that they don't run on into the floor's timing.
      async::runUntil(store->whenPersisted());
    }
    plain.push_back(bench::plainLabelsFirstFrame(200, "Category"));
  }
  std::printf("routing rules screen: 200 categories, %d runs\n", runs);
  // A ratio of medians, not a median of ratios: 30 ms against 20 ms prints 1.50x.
  std::printf("  screen first frame               median=%8.1f ms   %.2fx floor\n", median(screen),
              median(screen) / median(plain));
  std::printf("  floor (200 plain labels)         median=%8.1f ms\n", median(plain));
  return 0;
}
