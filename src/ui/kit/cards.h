#pragma once
// The surfaces content sits on: the plain card (pressable when it has a tap action), the card
// of divided rows, the tone gradient card, the figure tile, the quiet note box, and the header
// and scrolling body of bottom sheets.
//
//   auto* card = Gtk::manage(new SurfaceCard(*content, {.tap = [this] { open(); }}));
//   auto* list = Gtk::manage(new DividedCard({rowA, rowB, rowC}, 50));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "ui/kit/animated_controls.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

class MonoFigure;

struct SurfaceCardOptions {
  int insetH = 16, insetV = 16;              // inner insets around the child
  std::function<void()> tap;                 // inert and never pressed in without one
  std::optional<PaletteColour> outline;      // border when none
  double radius = 20;
};

// A surface-coloured rounded card with a 1 px outline; with a tap action it is a button that
// presses in by 4 px.
class SurfaceCard : public Gtk::Box {
 public:
  SurfaceCard(Gtk::Widget& child, SurfaceCardOptions options = {});
  PressScale& pressScale() { return press_; }
  TintedSurface& surface() { return surface_; }
  // The button around the surface; none without a tap action.
  Gtk::Button* button() { return button_.get(); }

 private:
  PressScale press_{4};
  std::unique_ptr<Gtk::Button> button_;
  TintedSurface surface_;
};

// A card whose children are separated by 1 px border dividers indented on the leading side.
class DividedCard : public SurfaceCard {
 public:
  DividedCard(const std::vector<Gtk::Widget*>& children, int dividerIndent = 0);
  int dividerCount() const { return dividers_; }
  Gtk::Box& column() { return *column_; }

 private:
  DividedCard(Gtk::Box* column, const std::vector<Gtk::Widget*>& children, int dividerIndent);
  Gtk::Box* column_;
  int dividers_ = 0;
};

// A card filled with a diagonal gradient from the tone (10 % over surface) to surface.
class GradientCard : public TintedSurface {
 public:
  GradientCard(PaletteColour tone, Gtk::Widget& child);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  PaletteColour tone_;
};

struct MetricTileContent {
  std::string caption;
  std::string value;
  std::optional<std::string> captionIcon;
  bool boxed = false;
  std::optional<PaletteColour> fill;  // surface when none (boxed)
  std::optional<std::string> actionIcon;
  std::optional<std::string> actionTooltip;
  std::function<void()> action;       // the button shows only with an icon and an action
};

// A caption over a figure that shrinks (never grows) to fit the tile's width.
class MetricTile : public Gtk::Box {
 public:
  explicit MetricTile(MetricTileContent content);
  Gtk::Button* actionButton() const { return action_; }
  void setValue(const std::string& value);
  // The figure's scale now (1 when it fits).
  double valueScale() const { return valueScale_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  MetricTileContent content_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 3};
  PaletteLabel* value_ = nullptr;
  Gtk::Button* action_ = nullptr;
  double valueScale_ = 1.0;
};

// Quiet secondary text in a surfaceHigh box.
class NoteBox : public TintedSurface {
 public:
  explicit NoteBox(std::string text);
  const std::string& text() const { return text_.plainText(); }

 private:
  PaletteLabel text_;
};

// A sheet's title row with its round close button.
class SheetHeader : public Gtk::Box {
 public:
  SheetHeader(std::string title, std::function<void()> close);
  Gtk::Button& closeButton() { return close_; }

 private:
  PaletteLabel title_;
  Gtk::Button close_;
};

// A sheet's body: children stacked full width, at most 92 % of the window's height, scrolling
// beyond that; insets 20 at the sides, and 20 plus the system's bottom inset below (this
// desktop has no on-screen keyboard).
class SheetScrollBody : public Gtk::ScrolledWindow {
 public:
  static constexpr double kMaxShare = 0.92;
  explicit SheetScrollBody(const std::vector<Gtk::Widget*>& children);
  Gtk::Box& column() { return column_; }

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  int maxHeight() const;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace qv
