#pragma once
// The figures of the benches that time a GTK screen: the milliseconds from building it to its
// first painted frame, or from an edit to the next painted frame, and their median.

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::bench {

using FrameClock = std::chrono::steady_clock;

// Waits until the window's frame clock has painted once after `since`.
inline double msUntilPainted(Gtk::Window& window, FrameClock::time_point since) {
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer done) {
                                       *static_cast<bool*>(done) = true;
                                     }),
                                     &painted);
  gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, id);
  return std::chrono::duration<double, std::milli>(FrameClock::now() - since).count();
}

inline double firstFrame(const std::function<Gtk::Widget*()>& build, Gtk::Window& window) {
  const auto started = FrameClock::now();
  Gtk::Widget* content = build();
  window.add(*content);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);
  return msUntilPainted(window, started);
}

// The floor of a list screen: `count` plain labels ("<word> <i>") in a scrolled column, shown
// in a 480x900 window of its own.
inline double plainLabelsFirstFrame(int count, const char* word) {
  Gtk::Window window;
  window.set_default_size(480, 900);
  const double ms = firstFrame(
      [count, word] {
        auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
        auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        for (int i = 0; i < count; ++i) {
          column->pack_start(*Gtk::manage(new Gtk::Label(std::string(word) + " " + std::to_string(i))));
        }
        scroller->add(*column);
        return static_cast<Gtk::Widget*>(scroller);
      },
      window);
  window.hide();
  return ms;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Scrolls from top to bottom `step` points at a time; the milliseconds of each frame.
inline std::vector<double> scrollFrames(Gtk::Window& window, Gtk::ScrolledWindow& scroller, double step) {
  std::vector<double> frames;
  auto adjustment = scroller.get_vadjustment();
  adjustment->set_value(0);
  msUntilPainted(window, FrameClock::now());
  while (adjustment->get_value() + adjustment->get_page_size() < adjustment->get_upper() - 1) {
    const auto started = FrameClock::now();
    adjustment->set_value(std::min(adjustment->get_value() + step, adjustment->get_upper()));
    frames.push_back(msUntilPainted(window, started));
  }
  return frames;
}

}  // namespace qv::bench
