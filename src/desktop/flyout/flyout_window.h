#pragma once
// The status flyout's window content and its second-window entry: the panel in a measuring box
// that reports its height, inside a scroller on the palette's surface, in the state's theme and
// language, with animations off while the state is "still" and tickers only while shown;
// Escape and the window's hiding tell the main window the flyout closed.
//
//   runSubWindow(host, id, argument);   // the entry called with "multi_window"

#include <functional>
#include <memory>

#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "desktop/flyout/flyout_controller.h"
#include "desktop/flyout/flyout_panel.h"
#include "engine/engine.h"
#include "ui/kit/frames.h"
#include "ui/kit/tab_bar.h"

namespace qv {

class FlyoutWindowApp : public Gtk::EventBox {
 public:
  explicit FlyoutWindowApp(FlyoutController::Send send);
  ~FlyoutWindowApp() override;
  FlyoutController& controller() { return controller_; }
  FlyoutPanel& panel() { return panel_; }
  ReduceMotionScope& motion() { return motion_; }
  WindowTickerGate& tickers() { return tickers_; }
  // Something that lives exactly as long as this content (the window's channels).
  void keep(std::shared_ptr<void> owned) { kept_.push_back(std::move(owned)); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void apply();
  // After the next drawn frame, the window is told a height it lacks.
  void checkHeightAfterFrame();
  void onFrameDrawn();
  void stopFrameWatch();

  FlyoutController controller_;
  ReduceMotionScope motion_;
  WindowTickerGate tickers_;
  Gtk::ScrolledWindow scroller_;
  FlyoutSizeReporter reporter_;
  FlyoutPanel panel_;
  std::vector<sigc::connection> toplevel_;
  std::vector<std::shared_ptr<void>> kept_;
  GdkFrameClock* frameClock_ = nullptr;
  gulong afterPaint_ = 0;
  async::AliveToken alive_;
};

// The second window's application: the flyout over the engine's window channels, speaking
// only to window 0. `argument` is the text the window was opened with (unused by the flyout).
void runSubWindow(engine::AppHost& host, std::int64_t windowId, const std::string& argument);

}  // namespace qv
