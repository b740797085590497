#pragma once
// The survey's building blocks: the five-star row with its end labels, the animated switch
// between contents, the comment field that stops at its limit, and a flat text button.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/textview.h>

#include "ui/kit/animated_controls.h"
#include "ui/kit/limited_text_field.h"
#include "ui/kit/palette_text.h"

namespace qv {

// A star in its own square touch target with its pointer handlers (each may be none but tap).
Gtk::EventBox* starTarget(RatingStar& star, int side, std::function<void()> onEnter, std::function<void()> onLeave,
                          std::function<void()> onTap);

class StarRow : public Gtk::EventBox {
 public:
  using OnChanged = std::function<void(int)>;
  // Without onChanged the stars only show the value.
  StarRow(int value, OnChanged onChanged, double starSize, int gap);
  void update(int value, OnChanged onChanged);

  static int targetSide(double starSize);
  static int widthFor(double starSize, int gap) { return 5 * targetSide(starSize) + 4 * gap; }

  int value() const { return value_; }
  int hovered() const { return hovered_; }
  int popCounter() const { return pops_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  // The hovered star while enabled, else the value.
  int shownValue() const { return enabled() && hovered_ > 0 ? hovered_ : value_; }
  RatingStar& star(int position) { return *stars_.at(static_cast<std::size_t>(position - 1)); }
  Gtk::EventBox& target(int position) { return *targets_.at(static_cast<std::size_t>(position - 1)); }
  // The row's own handlers, as the pointer drives them.
  void enterStar(int position);
  void leaveRow();
  void tapStar(int position);

 protected:
  void on_realize() override;

 private:
  void refresh();
  int value_;
  OnChanged onChanged_;
  int hovered_ = 0;
  int pops_ = 0;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::vector<RatingStar*> stars_;
  std::vector<Gtk::EventBox*> targets_;
};

// "Not likely" at the left and "Definitely" at the right, exactly as wide as its star row.
class ScaleEndLabels : public Gtk::Box {
 public:
  ScaleEndLabels(double starSize, int gap, const std::string& left, const std::string& right);
};

// Contents that cross-fade into each other (160 ms) while the height follows; each content has
// a key, and showing the key already shown keeps its content.
class SurveySwitch : public Gtk::Stack {
 public:
  SurveySwitch();
  // Shows `content` under `key`; none shows an empty box of no height.
  void show(const std::string& key, Gtk::Widget* content);
  const std::string& key() const { return key_; }
  Gtk::Widget* current() const { return current_; }

 private:
  std::string key_;
  Gtk::Widget* current_ = nullptr;
  std::vector<Gtk::Widget*> leaving_;
};

// A text button: a label in the primary text colour on no fill.
class FlatTextButton : public Gtk::Button {
 public:
  FlatTextButton(const std::string& label, std::function<void()> action, double size = 14);
  PaletteLabel& label() { return label_; }

 private:
  PaletteLabel label_;
};

}  // namespace qv
