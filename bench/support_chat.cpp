// The support chat with 500 messages (ten pages of the fake service): the milliseconds from
// building the screen to the first frame painted after the newest page has settled at the
// list's end, and, once the older pages are in, the work of each frame (from the frame clock's
// update to the end of its paint) while the list scrolls from its top to its end, as median,
// 95th percentile and worst; beside a plain box of 500 labels in the same window, timed the
// same way.
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/support_chat

#include <gtkmm.h>
#include "qv_build_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "frame_timing.h"
#include "features/support/screen/support_chat_screen.h"
#include "service/api/signed_in_testing.h"
#include "support/fake_service/fake_support.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"
#include "ui/kit/overlay_host.h"

namespace {

using namespace qv;
using namespace qv::bench;

constexpr int kMessages = 500;
constexpr double kStepPx = 24;  // per frame: a brisk wheel scroll

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

nlohmann::json conversation(int count) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string at = fmt::format("2026-12-{:02}T{:02}:{:02}:10Z", 10 + i / 600, (i / 60) % 10 + 8, i % 60);
    const bool user = i % 3 != 2;
    messages.push_back(test::FakeSupport::message(
        "m" + std::to_string(i), user ? "user" : "support",
        user ? fmt::format("Message {}: the connection drops every few minutes on my laptop.", i)
             : fmt::format("Answer {}: please pick another location and tell us whether it holds.", i),
        at, "t1"));
  }
  return messages;
}

void pumpUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Scrolls `scroller` from its top to its end, a step per frame; the frames' work in ms.
std::vector<double> scrollFrames(Gtk::Window& window, Gtk::ScrolledWindow& scroller) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  auto adj = scroller.get_vadjustment();
  adj->set_value(0);
  msUntilPainted(window, FrameClock::now());
  std::vector<double> frames;
  FrameClock::time_point start{};
  bool done = false;
  // A frame starts at the first of its phases that runs: its update, its layout, or its paint
  // alone when the step only moved what is drawn.
  auto onStart = +[](GdkFrameClock*, gpointer data) {
    auto& at = *static_cast<FrameClock::time_point*>(data);
    if (at == FrameClock::time_point{}) at = FrameClock::now();
  };
  const gulong u = g_signal_connect(clock, "update", G_CALLBACK(onStart), &start);
  const gulong l = g_signal_connect(clock, "layout", G_CALLBACK(onStart), &start);
  const gulong b = g_signal_connect(clock, "before-paint", G_CALLBACK(onStart), &start);
  std::function<void()> afterPaint = [&] {
    if (start != FrameClock::time_point{}) {
      frames.push_back(std::chrono::duration<double, std::milli>(FrameClock::now() - start).count());
    }
    start = {};
    const double end = adj->get_upper() - adj->get_page_size();
    if (adj->get_value() >= end) {
      done = true;
      return;
    }
    adj->set_value(std::min(end, adj->get_value() + kStepPx));
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
  };
  const gulong p = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                      (*static_cast<std::function<void()>*>(data))();
                                    }),
                                    &afterPaint);
  adj->set_value(kStepPx);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
  pumpUntil([&] { return done; });
  g_signal_handler_disconnect(clock, u);
  g_signal_handler_disconnect(clock, l);
  g_signal_handler_disconnect(clock, b);
  g_signal_handler_disconnect(clock, p);
  return frames;
}

void report(const char* name, double firstMs, const std::vector<double>& frames, double height) {
  std::printf("  %-13s first frame %7.1f ms  scroll frame work median %6.2f ms  p95 %6.2f ms  worst %6.2f ms"
              "  (%zu painted frames over %.0f px)\n",
              name, firstMs, percentile(frames, 0.5), percentile(frames, 0.95),
              frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()), frames.size(), height);
}

}  // namespace

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "com.quorvane.bench.support", Gio::APPLICATION_NON_UNIQUE);
  registerAppFonts(QV_SOURCE_DIR "/assets/fonts");
  applyPaletteCss(AppPalette::light());

  test::SignedInService fx{true, {}, "qv-bench-support-"};
  test::FakeSupport support(fx.service);
  support.setConversation(test::FakeSupport::conversation("t1"));
  support.setMessages(conversation(kMessages));

  std::printf("support chat of %d messages in a 480x900 window, %.0f px a scroll frame\n", kMessages, kStepPx);
  {
    Gtk::Window window;
    window.set_default_size(480, 900);
    SupportChatScreen* screen = nullptr;
    const auto started = FrameClock::now();
    auto* host = Gtk::manage(new OverlayHost());
    screen = Gtk::manage(new SupportChatScreen(*fx.container, {}));
    host->setView(*screen);
    window.add(*host);
    window.show_all();
    pumpUntil([&] { return screen->settled(); });
    const double first = msUntilPainted(window, started);
    pumpUntil([&] { return screen->list().get_opacity() == 1.0; });
    while (screen->chat().hasMore()) {
      auto older = screen->chat().loadOlderMessages();
      pumpUntil([&] { return older.isReady(); });
    }
    // The older pages keep the rows on screen where they were and the last scroll to the end
    // runs out: the list is at rest before the timed scroll starts.
    const auto rest = FrameClock::now();
    while (FrameClock::now() - rest < std::chrono::milliseconds(600)) msUntilPainted(window, FrameClock::now());
    const auto frames = scrollFrames(window, screen->list());
    report("chat", first, frames, screen->list().get_vadjustment()->get_upper());
    std::printf("  (%zu messages shown, %zu page requests)\n", screen->chat().messages().size(),
                fx.service.countOf(test::FakeSupport::kChatPath));
    window.remove();
  }
  {
    Gtk::Window window;
    window.set_default_size(480, 900);
    Gtk::ScrolledWindow* scroller = nullptr;
    const double first = firstFrame(
        [&] {
          scroller = Gtk::manage(new Gtk::ScrolledWindow());
          auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
          for (int i = 0; i < kMessages; ++i) {
            auto* label = Gtk::manage(new Gtk::Label(fmt::format("Message {}", i)));
            label->set_size_request(-1, 56);
            column->pack_start(*label, Gtk::PACK_SHRINK);
          }
          scroller->add(*column);
          return static_cast<Gtk::Widget*>(scroller);
        },
        window);
    const auto frames = scrollFrames(window, *scroller);
    report("plain labels", first, frames, scroller->get_vadjustment()->get_upper());
  }
  fx.container.stop();
  return 0;
}
