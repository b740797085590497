#pragma once
// The two settings building blocks the geo databases card is made of: a section (a rounded
// surface box with an optional caption) and a switch row with a title and a subtitle. Both
// take their colours from the palette they are drawn with and carry no state of their own:
// the row shows the value it is given and reports the user's choice.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "ui/kit/app_palette.h"

namespace qv::geo_settings {

// A column at full width: the caption (when given) in capitals, 8 px, then a box with the
// surface fill, a 1 px border and corner radius 20 holding the rows 14 px in from the sides
// and 12 px from top and bottom.
class SettingsGroup : public Gtk::Box {
 public:
  explicit SettingsGroup(std::optional<std::string> caption = std::nullopt);
  // Adds a row below the others.
  void addRow(Gtk::Widget& row);
  Gtk::Box& rows() { return rows_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  class Surface : public Gtk::Box {
   public:
    Surface();

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  };

  void applyPalette(const AppPalette& palette);

  std::optional<std::string> caption_;
  std::optional<AppPalette> styledWith_;
  Gtk::Label captionLabel_;
  Surface surface_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
};

// Title and subtitle beside the toolkit's switch. With a change action a flip of the switch,
// or a tap anywhere on the row (which sends the opposite of the value shown), fires the tap
// haptic and then the action; without one the switch is drawn disabled and the row is inert.
class SwitchRow : public Gtk::EventBox {
 public:
  using ChangeAction = std::function<void(bool)>;

  SwitchRow(std::string title, std::string subtitle, bool value, ChangeAction onChanged);

  void setTitle(std::string title);
  void setSubtitle(std::string subtitle);
  // Shows the value without reporting it.
  void setValue(bool value);
  void setChangeAction(ChangeAction onChanged);

  bool value() const { return value_; }
  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  Gtk::Switch& toggle() { return switch_; }
  Gtk::Label& titleLabel() { return titleLabel_; }
  Gtk::Label& subtitleLabel() { return subtitleLabel_; }

  // What a tap on the row does (also reached by tests without a pointer).
  void tap();

 protected:
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void applyPalette(const AppPalette& palette);
  void applyTexts();
  void applyEnabled();
  void onSwitchFlipped();

  std::string title_;
  std::string subtitle_;
  bool value_;
  ChangeAction onChanged_;
  bool settingSwitch_ = false;
  std::optional<AppPalette> styledWith_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 3};
  Gtk::Label titleLabel_;
  Gtk::Label subtitleLabel_;
  Gtk::Switch switch_;
};

}  // namespace qv::geo_settings
