#pragma once
// Shared elements between pages: a widget marked under a tag on the page being left and one
// under the same tag on the page coming to the top fly between their places while the pages
// change. The flight draws the destination's element (with the styles it inherits there) over
// the navigator, easing its bounds from the source's to its own; both elements stay invisible
// until it lands. Under reduced motion, or when either element says it may not fly, the pages
// change without a flight.

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "platform/anim/animation_controller.h"

namespace qv::router {

// Marks `widget` as the element under `tag`; `mayFly` says whether it may fly now (none: yes).
void markHero(Gtk::Widget& widget, std::string tag, std::function<bool()> mayFly = {});
// The first mapped element below `root` (itself included), null when none.
Gtk::Widget* findHero(Gtk::Widget& root);
// The tag of a marked widget, "" when unmarked.
std::string heroTag(Gtk::Widget& widget);

inline constexpr int kHeroFlightMs = 300;

// One flight over the navigator's overlay; it removes itself when it lands.
class HeroFlight : public Gtk::DrawingArea {
 public:
  // The flight from `source` (its bounds in `overlay` taken now) to `destination`, which may
  // not be laid out yet. Null when nothing may fly.
  static HeroFlight* start(Gtk::Overlay& overlay, Gtk::Widget& source, Gtk::Widget& destination);
  ~HeroFlight() override;

  // Where the element is drawn now, in the overlay's coordinates; 0 × 0 before take-off.
  Gdk::Rectangle currentBounds() const;
  bool tookOff() const { return static_cast<bool>(snapshot_); }
  double progress() const { return flight_.value(); }

  // The flight currently over `overlay`, null when none.
  static HeroFlight* over(Gtk::Overlay& overlay);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  HeroFlight(Gtk::Overlay& overlay, Gtk::Widget& source, Gdk::Rectangle from, Gtk::Widget& destination);
  bool tryTakeOff();
  void land();
  bool leaveOverlay();

  // Weak: each is cleared when its widget goes.
  GtkWidget* overlay_;
  GtkWidget* source_;
  GtkWidget* destination_;
  Gdk::Rectangle from_;
  Gdk::Rectangle to_;
  Cairo::RefPtr<Cairo::ImageSurface> snapshot_;
  anim::AnimationController flight_;
  bool landed_ = false;
  guint waitTick_ = 0;
  int framesWaited_ = 0;
};

}  // namespace qv::router
