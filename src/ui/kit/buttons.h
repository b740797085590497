#pragma once
// The shared buttons and selection controls: the two full-width buttons, the round icon
// button, the dialog's text button, option rows and chips with their selection dot.
//
//   auto* go = Gtk::manage(new PrimaryButton(texts.connect, [this] { connect(); }));
//   go->setBusy(true);   // an 18 px spinner, presses withheld
//
// Every button is a real GTK button (focus, keyboard, accessibility, the click cursor) drawn
// by the kit; one without an action is disabled.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stack.h>

#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class MonoFigure;

// Takes the toolkit's bevel, padding and minimum size off a button, so that what the kit draws
// inside is its whole look: the button gets kChromelessButtonClass, which the palette's sheet
// styles and the theme's component sheet leaves out of its button rules. `round`: a circular tap
// target of at least 32 px ("qv-round-tap").
void clearButtonChrome(Gtk::Button& button, bool round = false);

// One line of a screen's popover menu: the icon, then the text, both in the colour; a click
// runs `chosen`.
Gtk::Button* popoverMenuEntry(const std::string& icon, const std::string& text, PaletteColour colour,
                              std::function<void()> chosen);
inline constexpr const char* kChromelessButtonClass = "qv-chromeless";

// A GTK button without the toolkit's bevel, holding a tinted surface the subclass styles.
class KitButton : public Gtk::Button {
 public:
  void setAction(std::function<void()> action);
  bool hasAction() const { return static_cast<bool>(action_); }
  // What a press runs: the action unless the button is withheld (busy) or has none.
  void press();
  TintedSurface& surface() { return surface_; }
  // How many presses reached the action (a press while withheld does not count).
  int pressCount() const { return presses_; }

 protected:
  explicit KitButton(std::function<void()> action);
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  virtual bool withheld() const { return false; }
  // Runs before the action of every press that reaches it (the tap pulse).
  virtual void beforeAction() {}
  virtual void refreshLook() {}
  TintedSurface surface_;

 private:
  std::function<void()> action_;
  int presses_ = 0;
};

// The label style's 13.5 px, weight 600 label and a busy spinner in one stack.
class BusyLabelButton : public KitButton {
 public:
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setLabel(const std::string& label) { label_.setText(label); }
  const std::string& labelText() const { return label_.plainText(); }
  bool showingSpinner() const { return stack_.get_visible_child() == &spinner_; }
  // An 18 px icon before the label, in the label's colour.
  void setIcon(const std::string& name);
  const IconGlyph* icon() const { return icon_.get(); }
  // A small spinner in the icon's place, the label still shown (work under way that the
  // button itself does not withhold).
  void setIconSpinning(bool spinning);
  bool iconSpinning() const { return iconSpinner_ != nullptr; }

 protected:
  BusyLabelButton(std::string label, std::function<void()> action, bool busy);
  bool withheld() const override { return busy_; }
  void refreshLook() override;
  virtual void applyLook(bool enabled) = 0;
  PaletteLabel label_;
  Spinner spinner_;

 private:
  Gtk::Stack stack_;
  Gtk::Box labelRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::unique_ptr<IconGlyph> icon_;
  std::unique_ptr<Spinner> iconSpinner_;
  bool busy_;
};

// Full width, at least 48 px, a filled stadium: textPrimary under a background-coloured label;
// surfaceHigh under a textMuted label while disabled or busy.
class PrimaryButton : public BusyLabelButton {
 public:
  PrimaryButton(std::string label, std::function<void()> action, bool busy = false);

 protected:
  void applyLook(bool enabled) override;
};

// Full width, at least 48 px, an outlined stadium (1 px borderStrong), label in textPrimary.
class SecondaryButton : public BusyLabelButton {
 public:
  SecondaryButton(std::string label, std::function<void()> action, bool busy = false);

 protected:
  void applyLook(bool enabled) override;
};

// A 40 px circle on the surface colour with a 20 px icon; the tooltip names it. A press gives
// the tap pulse, then runs the action.
class RoundIconButton : public KitButton {
 public:
  RoundIconButton(std::string icon, std::string tooltip, std::function<void()> action);
  IconGlyph& icon() { return icon_; }

 protected:
  void beforeAction() override;
  void refreshLook() override;

 private:
  IconGlyph icon_;
};

// The dialog's text button: at least 64 × 36, insets 14 × 6, 13.5 px weight 700, in danger when
// destructive.
class DialogActionButton : public KitButton {
 public:
  DialogActionButton(std::string label, std::function<void()> action, bool destructive = false);
  const std::string& labelText() const { return label_.plainText(); }
  const PaletteLabel& label() const { return label_; }
  bool destructive() const { return destructive_; }

 protected:
  void refreshLook() override;

 private:
  PaletteLabel label_;
  bool destructive_;
};

// An 18 px selection mark: a filled ring with a centre disc when selected, a thin ring when not.
class SelectionDot : public Gtk::DrawingArea {
 public:
  explicit SelectionDot(bool selected = false);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool selected_;
};

// A selectable row: dot, title and subtitle, the trailing figure. A tap gives the tap pulse and
// runs the action; without one the row is inert.
class OptionRow : public KitButton {
 public:
  struct Content {
    std::string title;
    std::optional<std::string> subtitle;
    std::string trailing;
    bool selected = false;
  };
  OptionRow(Content content, std::function<void()> action);
  void setSelected(bool selected);
  bool selected() const { return content_.selected; }
  SelectionDot& dot() { return dot_; }

 protected:
  void beforeAction() override;
  void refreshLook() override;

 private:
  Content content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  SelectionDot dot_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  MonoFigure* trailing_ = nullptr;
};

// A small selectable chip; a tap runs the action directly (no pulse).
class OptionChip : public KitButton {
 public:
  OptionChip(std::string label, bool selected, std::function<void()> action);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void refreshLook() override;

 private:
  PaletteLabel label_;
  bool selected_;
};

}  // namespace qv
