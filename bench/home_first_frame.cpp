// The home screen's start with a subscription of 500 locations, beside the same home with 5
// locations and a bare gtkmm window started the same way: the time from the process's start to
// its first frame, the time to the first frame whose list holds all the subscription's
// locations (its rows are made as they come into view), and the memory once the process has
// idled for 3 s (resident and anonymous). The goals: the 500-location home within 1.2x of the
// 5-location home's first frame and 1.3x of its idle memory. Each round starts a fresh process of each kind, in turn, after one throwaway
// bare window (the first GTK client on a fresh X server pays for what later ones find ready).
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/home_first_frame [rounds]

#include "home_bench_rig.h"

namespace {

using namespace qv;
using namespace qv::bench;

constexpr int kLocations = 500;
constexpr int kFewLocations = 5;

// Shows `child` in a 480×900 window and reports the first frame, the first frame with every
// location (home only), then the memory after 3 idle seconds.
int runChildWindow(bool home, int locations) {
  auto app = Gtk::Application::create("com.quorvane.bench.home", Gio::APPLICATION_NON_UNIQUE);
  std::unique_ptr<HomeChild> rig;
  Gtk::Window window;
  window.set_default_size(480, 900);
  if (home) {
    registerFonts();
    rig = std::make_unique<HomeChild>();
    window.add(*rig->build());
  }
  bool first = true;
  bool allShown = !home;
  auto idle = [&] {
    Glib::signal_timeout().connect_once(
        [&] {
          const auto [rss, anon] = ownMemoryKiB();
          std::printf("rss_kib=%ld\nanon_kib=%ld\n", rss, anon);
          std::fflush(stdout);
          app->quit();
        },
        3000);
  };
  std::function<void()> afterPaint = [&] {
    if (first) {
      first = false;
      std::printf("first_frame_ns=%lld\n", static_cast<long long>(monotonicNs()));
      if (allShown) idle();
    }
    if (!allShown && locationsListed(window) == static_cast<std::size_t>(locations)) {
      allShown = true;
      std::printf("rows_frame_ns=%lld\n", static_cast<long long>(monotonicNs()));
      idle();
    }
    if (!allShown) window.queue_draw();
  };
  window.signal_realize().connect(
      [&] { onFrameSignal(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj())), "after-paint", &afterPaint); });
  window.show_all();
  app->hold();
  return app->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--child-home") return runChildWindow(true, kLocations);
  if (argc == 2 && std::string(argv[1]) == "--child-few") {
    useFewRows();
    return runChildWindow(true, kFewLocations);
  }
  if (argc == 2 && std::string(argv[1]) == "--child-bare") return runChildWindow(false, 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  SubscriptionServer server(kLocations, kFewLocations);

  runChild(self, "--child-bare");  // the throwaway first client
  std::map<std::string, std::vector<double>> home, few, bare;
  for (int i = 0; i < rounds; ++i) {
    for (auto* into : {&home, &few, &bare}) {
      const char* mode = into == &home ? "--child-home" : into == &few ? "--child-few" : "--child-bare";
      auto v = runChild(self, mode);
      if (v.count("failed") || !v.count("first_frame_ns")) {
        std::fprintf(stderr, "a %s round failed\n", mode);
        return 1;
      }
      (*into)["first"].push_back((v["first_frame_ns"] - v["start"]) / 1e6);
      if (v.count("rows_frame_ns")) (*into)["rows"].push_back((v["rows_frame_ns"] - v["start"]) / 1e6);
      (*into)["rss"].push_back(v["rss_kib"] / 1024.0);
      (*into)["anon"].push_back(v["anon_kib"] / 1024.0);
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("home screen with %d locations beside the home with %d and a bare gtkmm 480x900 window, medians of "
              "%d rounds, load average %.1f %.1f %.1f\n",
              kLocations, kFewLocations, rounds, load[0], load[1], load[2]);
  const auto spread = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : (*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end())) / median(v);
  };
  std::printf("  first frame:               home %7.1f ms   %d: %7.1f ms   bare %7.1f ms   (%.2fx the %d, goal 1.2x; "
              "%.2fx bare; spreads %.0f/%.0f/%.0f %%)\n",
              median(home["first"]), kFewLocations, median(few["first"]), median(bare["first"]),
              median(home["first"]) / median(few["first"]), kFewLocations, median(home["first"]) / median(bare["first"]),
              100 * spread(home["first"]), 100 * spread(few["first"]), 100 * spread(bare["first"]));
  std::printf("  frame with the whole list: home %7.1f ms   %d: %7.1f ms\n", median(home["rows"]), kFewLocations,
              median(few["rows"]));
  std::printf("  idle resident memory:      home %7.1f MiB  %d: %7.1f MiB  bare %7.1f MiB  (%.2fx the %d, goal 1.3x)\n",
              median(home["rss"]), kFewLocations, median(few["rss"]), median(bare["rss"]),
              median(home["rss"]) / median(few["rss"]), kFewLocations);
  std::printf("  idle anonymous memory:     home %7.1f MiB  %d: %7.1f MiB  bare %7.1f MiB\n", median(home["anon"]),
              kFewLocations, median(few["anon"]), median(bare["anon"]));
  return 0;
}
