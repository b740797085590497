// Frame times while scrolling the home's 500 locations from top to bottom, beside a plain box
// of 500 labels in a scrolled window scrolled the same way: the work of each frame (from the
// frame clock's update to the end of its paint) as median, 95th percentile and worst, and the
// number of frames. Each kind runs in a fresh process.
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/location_scroll [rounds]

#include "home_bench_rig.h"

namespace {

using namespace qv;
using namespace qv::bench;

// Three things have to agree on this number: the size of the served subscription, the count of
// plain labels, and the row count the home child waits for before it scrolls.
constexpr int kLocations = 500;
// The step also sets how many samples a run yields: 500 labels of 56 px make 28000 px, and a 900
// px view leaves 27100 px to travel, so the plain column takes 1130 steps.
constexpr double kStepPx = 24;  // per frame: a brisk wheel scroll

Gtk::ScrolledWindow* findScroller(Gtk::Widget& root) { return findWidget<Gtk::ScrolledWindow>(root); }

// Runs one measurement inside a child process and prints it as key=value lines for the parent. The
// frame clock drives it: each after-paint call picks the next move, first waiting for the list,
// then going to the top, then stepping down to the end.
int runChildWindow(bool home) {
  auto app = Gtk::Application::create("com.quorvane.bench.scroll", Gio::APPLICATION_NON_UNIQUE);
  std::unique_ptr<HomeChild> rig;
  Gtk::Window window;
  window.set_default_size(480, 900);
  Gtk::ScrolledWindow plainScroller;
  Gtk::Box plainColumn(Gtk::ORIENTATION_VERTICAL);
  if (home) {
    registerFonts();
    rig = std::make_unique<HomeChild>();
    window.add(*rig->build());
  } else {
    for (int i = 0; i < kLocations; ++i) {
      auto* label = Gtk::manage(new Gtk::Label(fmt::format("Location {}", i + 1)));
      label->set_size_request(-1, 56);
      plainColumn.pack_start(*label, Gtk::PACK_SHRINK);
    }
    plainScroller.add(plainColumn);
    window.add(plainScroller);
  }
  bool ready = !home;
  bool scrolling = false;
  std::int64_t frameStart = 0;
  std::vector<double> frames;
  Gtk::ScrolledWindow* scroller = home ? nullptr : &plainScroller;
  GdkFrameClock* clock = nullptr;
  // Both callbacks are handed over by address, so they have to stay in this scope until app->run()
  // returns.
  std::function<void()> update = [&] { frameStart = monotonicNs(); };
  std::function<void()> afterPaint = [&] {
    if (scrolling && frameStart > 0) frames.push_back(static_cast<double>(monotonicNs() - frameStart) / 1e6);
    frameStart = 0;
    if (!ready && locationsListed(window) == kLocations) {
      ready = true;
      scroller = findScroller(window);
    }
    // The rows are checked only after a paint, so another draw has to be queued or an idle window
    // would stop checking.
    if (!ready) {
      window.queue_draw();
      return;
    }
    // Quitting without printing leaves out the "frames" key, which the parent treats as a failed
    // round.
    if (!scroller) {
      app->quit();
      return;
    }
    auto adj = scroller->get_vadjustment();
    const double end = adj->get_upper() - adj->get_page_size();
    if (!scrolling) {
      scrolling = true;
      adj->set_value(0);
      // Setting 0 changes nothing when the list is already at the top, so the next frame has to be
      // requested explicitly.
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
      return;
    }
    // Tested before stepping, so the frame painted at the last position is counted too. With an
    // end of 100 the samples fall at 0, 24, 48, 72, 96 and 100.
    if (adj->get_value() >= end) {
      std::printf("median_ms=%.3f\np95_ms=%.3f\nworst_ms=%.3f\nframes=%zu\nheight_px=%.0f\n", median(frames),
                  percentile(frames, 0.95), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()),
                  frames.size(), adj->get_upper());
      std::fflush(stdout);
      app->quit();
      return;
    }
    adj->set_value(std::min(end, adj->get_value() + kStepPx));
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
  };
  // A widget has a frame clock only once it is realized, so this is connected before show_all()
  // realizes the window.
  window.signal_realize().connect([&] {
    clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    onFrameSignal(clock, "update", &update);
    onFrameSignal(clock, "after-paint", &afterPaint);
  });
  window.show_all();
  app->hold();
  return app->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--child-home") return runChildWindow(true);
  if (argc == 2 && std::string(argv[1]) == "--child-plain") return runChildWindow(false);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  SubscriptionServer server(kLocations);

  std::map<std::string, std::vector<double>> home, plain;
  for (int i = 0; i < rounds; ++i) {
    for (auto* into : {&home, &plain}) {
      auto v = runChild(self, into == &home ? "--child-home" : "--child-plain");
      if (v.count("failed") || !v.count("frames")) {
        std::fprintf(stderr, "a %s round failed\n", into == &home ? "home" : "plain");
        return 1;
      }
      // Each figure is collected per round, so the summary's worst is the median of the rounds'
      // worst frames, not the single slowest one.
      for (const char* key : {"median_ms", "p95_ms", "worst_ms", "frames", "height_px"}) (*into)[key].push_back(v[key]);
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("scrolling %d locations top to bottom, %.0f px a frame; medians of %d rounds; goal for the home: p95 "
              "<= 8 ms, worst <= 16 ms; load average %.1f %.1f %.1f\n",
              kLocations, kStepPx, rounds, load[0], load[1], load[2]);
  for (const auto& [name, v] : {std::pair<const char*, std::map<std::string, std::vector<double>>*>{"home", &home},
                                {"plain labels", &plain}}) {
    std::printf("  %-13s frame work median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%.0f frames over %.0f px)\n", name,
                median((*v)["median_ms"]), median((*v)["p95_ms"]), median((*v)["worst_ms"]), median((*v)["frames"]),
                median((*v)["height_px"]));
  }
  return 0;
}
