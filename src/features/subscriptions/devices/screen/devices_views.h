#pragma once
// Pieces the devices screen and the device-limit sheet share: the thin fill bar of the count
// and the quota, the note of a limit that changes at renewal, and its text.
//
//   auto* banner = new PendingDecreaseBanner(subscription, false);   // nothing without a pending limit
//   pendingLimitText(appLOf(*this), 2, subscription.expiryTime, nowMs);

#include <cstdint>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "features/subscriptions/state/subscription.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;

// Takes every child out of the box (the managed ones go with it).
void takeOutChildren(Gtk::Box& box);
// A start-aligned label of the style, wrapping at word or character ends unless `wrap` is false.
PaletteLabel* styledLabel(std::string text, PaletteTextStyle style, bool wrap = true);

// "From 1 March the limit becomes 2 devices — …" before the expiry, "On renewal the limit
// becomes 2 devices." once it has passed.
std::string pendingLimitText(const AppL& texts, std::int64_t count, std::int64_t expiryTime, std::int64_t nowMs);

// A 6 px rounded track with its fill from the start edge.
class FillBar : public Gtk::DrawingArea {
 public:
  FillBar(double fill, bool warning);
  double fill() const { return fill_; }
  bool warning() const { return warning_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double fill_;
  bool warning_;
};

// A calendar icon and the pending-limit text in a rounded, outlined box: on the raised surface
// in the sheet, on the surface elsewhere. Empty without a pending limit.
class PendingDecreaseBanner : public Gtk::Box {
 public:
  PendingDecreaseBanner(const Subscription& subscription, bool raised);
  // The text shown, empty when the banner is.
  const std::string& text() const { return text_; }
  bool raised() const { return raised_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  Subscription subscription_;
  bool raised_;
  std::string text_;
  bool filled_ = false;
};

// An icon beside wrapped secondary text in a rounded box on the surface.
class IconNote : public TintedSurface {
 public:
  IconNote(const std::string& icon, const std::string& text, PaletteColour fill);
  Gtk::Box& column() { return column_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
};

}  // namespace qv
