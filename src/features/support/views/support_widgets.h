#pragma once
// Small building blocks of the support views: a chip or text button of an icon and a label, a
// bubble with one nearly square corner, a box at most a share of the window wide, and a
// circular clip.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/container.h>

#include <vector>

#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

// Children side by side at their natural widths, starting a new line when the next one does
// not fit (a flow box would spread the spare room of a line into its children).
class WrapRow : public Gtk::Container {
 public:
  WrapRow(int spacing, int lineSpacing);
  const std::vector<Gtk::Widget*>& items() const { return children_; }

 protected:
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // Lays the visible children out within `width` from (0, 0); gives the height taken.
  int layout(int width, std::vector<Gtk::Allocation>* out) const;
  int spacing_;
  int lineSpacing_;
  std::vector<Gtk::Widget*> children_;
};

// An icon (optional) and a label on a tinted surface; `reacts` false leaves it inert (its
// presses do not reach the action), `opacity` dims it.
class SupportChip : public KitButton {
 public:
  struct Look {
    std::optional<PaletteColour> fill;
    std::optional<PaletteColour> outline;
    PaletteColour text = &AppPalette::textPrimary;
    double radius = 14;
    double textSize = 13.5;
    int weight = 500;
    int paddingX = 12;
    int paddingY = 8;
    bool iconAfter = false;  // the icon trails the label
    bool wrap = false;       // the label may take several lines
  };
  SupportChip(std::optional<std::string> icon, std::string label, Look look, std::function<void()> action);
  void setReacts(bool reacts);
  bool reacts() const { return reacts_; }
  const std::string& labelText() const { return label_.plainText(); }
  PaletteLabel& label() { return label_; }

 protected:
  bool withheld() const override { return !reacts_; }
  void refreshLook() override;

 private:
  Look look_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::optional<IconGlyph> icon_;
  PaletteLabel label_;
  bool reacts_ = true;
};

// A rounded box behind its child; each corner has its own radius.
class BubbleSurface : public Gtk::Bin {
 public:
  struct Look {
    PaletteColour fill = &AppPalette::surface;
    std::optional<PaletteColour> outline;
    double topLeft = 16, topRight = 16, bottomRight = 16, bottomLeft = 16;
  };
  explicit BubbleSurface(Look look);
  const Look& look() const { return look_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Look look_;
};

// At most `share` of its window's width wide (its child's natural width when smaller).
class WindowShareBin : public Gtk::Bin {
 public:
  explicit WindowShareBin(double share) : share_(share) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int cap() const;
  double share_;
  // The cap the last measure used: a window that was not laid out yet measures uncapped.
  mutable int measuredCap_ = -1;
};

// At most `maxWidth` logical pixels wide.
class WidthCapBin : public Gtk::Bin {
 public:
  explicit WidthCapBin(int maxWidth) : maxWidth_(maxWidth) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
};

// Paints its child inside the largest circle of its allocation.
class CircleClip : public Gtk::Bin {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A path of rounded corners with one radius each, for the bubble and the cards.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double tl,
                     double tr, double br, double bl);

// Exposes the widget to assistive technologies as a button named `name`.
void setAccessibleButton(Gtk::Widget& widget, const std::string& name);

}  // namespace qv
