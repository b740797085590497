#pragma once
// The television's controls: every actionable element is a focusable surface that shows where
// the focus is while the user moves with keys (or a remote), the page frame with its overscan
// margins and one focus scope, the header and section label, the tiles and the one-of-many
// choice page.
//
//   auto* page = Gtk::manage(new TvChoiceList<ThemeMode>(texts.theme, current,
//       {{ThemeMode::system, texts.system}, {ThemeMode::dark, texts.dark}},
//       [this](ThemeMode mode) { notifier.set(mode); }));
//
// The ring follows the window's focus-visible flag: keys turn it on, a pointer press in the
// window turns it off again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/frames.h"
#include "ui/kit/palette_text.h"

namespace qv {

struct TvFocusButtonOptions {
  std::function<void()> onPress;  // none: presses do nothing
  bool autofocus = false;
  double cornerRadius = 14;
  int insetX = 0, insetY = 0;
  bool fillOnFocus = false;
};

// A focusable surface around its child: a 3 px ring in inverseFill (and, with fill-on-focus, an
// overlay fill at 45 %) while it has the focus and the window shows focus, animated over 120 ms
// (at once with animations off). Enter, Space and a remote's select key activate it, as does a
// click anywhere on it.
class TvFocusButton : public Gtk::Button {
 public:
  TvFocusButton(Gtk::Widget& child, TvFocusButtonOptions options);
  explicit TvFocusButton(TvFocusButtonOptions options);
  ~TvFocusButton() override;
  // The child inside the insets (a button made without one).
  void setChild(Gtk::Widget& child);
  bool focused() const { return focused_; }
  // How far the ring is shown (0 … 1): the animated value.
  double focusAmount() const;
  const TvFocusButtonOptions& options() const { return options_; }
  void setPressAction(std::function<void()> onPress) { options_.onPress = std::move(onPress); }
  int pressCount() const { return presses_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_focus_in_event(GdkEventFocus* event) override;
  bool on_focus_out_event(GdkEventFocus* event) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void refreshFocused();
  TvFocusButtonOptions options_;
  bool focused_ = false;
  bool autofocusDone_ = false;
  int presses_ = 0;
  std::unique_ptr<anim::AnimationController> ring_;
  gulong focusVisibleHandler_ = 0;
  GtkWindow* watchedWindow_ = nullptr;
};

// A page on the palette's background with its body 48 px in from the sides and 27 px from the
// top and bottom; moving the focus past the body's edge keeps it inside the page.
class TvScaffold : public Gtk::EventBox {
 public:
  explicit TvScaffold(Gtk::Widget& body);
  static constexpr int kOverscanX = 48;
  static constexpr int kOverscanY = 27;

 protected:
  TvScaffold();
  void setBody(Gtk::Widget& body);
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_focus(Gtk::DirectionType direction) override;
};

// The page title (the theme's medium headline) with 8 px below.
class TvHeader : public PaletteLabel {
 public:
  explicit TvHeader(std::string title);
};

// An upper-cased section caption: the large label style, spacing 1.2, textMuted; 4 px in at the
// start, 20 px above and 10 px below.
class TvSectionLabel : public PaletteLabel {
 public:
  explicit TvSectionLabel(const std::string& text);
};

struct TvTileContentSpec {
  std::string title;
  std::optional<PaletteColour> titleColour;
  std::optional<std::string> subtitle;
  Gtk::Widget* leading = nullptr;   // managed
  Gtk::Widget* trailing = nullptr;  // managed
};

// The row every tile shows: leading element, the title over the subtitle, the trailing element.
class TvTileContent : public Gtk::Box {
 public:
  explicit TvTileContent(TvTileContentSpec spec);
  PaletteLabel& titleLabel() { return title_; }
  PaletteLabel* subtitleLabel() { return subtitle_.get(); }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  PaletteLabel title_;
  std::unique_ptr<PaletteLabel> subtitle_;
};

// A tile: a focus button with radius 14, insets 20 × 16 and the focus fill, around its content.
class TvTile : public TvFocusButton {
 public:
  TvTileContent& content() { return content_; }

 protected:
  TvTile(TvTileContentSpec spec, std::function<void()> onPress, bool autofocus);

 private:
  TvTileContent content_;
};

class TvRadioTile : public TvTile {
 public:
  TvRadioTile(std::string title, std::optional<std::string> subtitle, bool selected, std::function<void()> onTap,
              bool autofocus);
  bool selected() const { return selected_; }

 private:
  bool selected_;
};

// The switch only shows the value: the tile takes every press and asks for the negation.
class TvSwitchTile : public TvTile {
 public:
  struct Spec {
    std::string title;
    std::optional<std::string> subtitle;
    Gtk::Widget* leading = nullptr;  // managed
    bool value = false;
    std::function<void(bool)> onChanged;
    bool autofocus = false;
  };
  explicit TvSwitchTile(Spec spec);
  bool value() const { return value_; }
  void setValue(bool value);
  Gtk::Switch& toggle() { return *switch_; }

 private:
  bool value_;
  std::function<void(bool)> onChanged_;
  Gtk::Switch* switch_;
};

class TvNavTile : public TvTile {
 public:
  TvNavTile(std::string title, std::optional<std::string> subtitle, std::function<void()> onTap);
};

// Sign-out and leave-guest actions: the icon and the title in danger when destructive.
class TvActionTile : public TvTile {
 public:
  TvActionTile(std::string title, std::optional<std::string> subtitle, std::string icon, std::function<void()> onTap,
               bool destructive);
};

// The untyped body of a choice page: the header, 12 px, a radio tile per option with 8 px after,
// in a scrolling list at most 720 px wide.
class TvChoicePage : public TvScaffold {
 public:
  struct Option {
    std::string label;
    bool current = false;
    std::function<void()> choose;
  };
  TvChoicePage(std::string title, std::vector<Option> options);
  const std::vector<TvRadioTile*>& tiles() const { return tiles_; }

 private:
  Gtk::ScrolledWindow scroll_;
  CenteredContentFrame frame_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 0};
  TvHeader header_;
  std::vector<TvRadioTile*> tiles_;
};

// One of many: the page opens with the focus on the current choice; it does not close itself.
template <class T>
class TvChoiceList : public TvChoicePage {
 public:
  TvChoiceList(std::string title, const T& current, std::vector<std::pair<T, std::string>> options,
               std::function<void(const T&)> onChanged)
      : TvChoicePage(std::move(title), pageOptions(current, std::move(options), std::move(onChanged))) {}

 private:
  static std::vector<Option> pageOptions(const T& current, std::vector<std::pair<T, std::string>> options,
                                         std::function<void(const T&)> onChanged) {
    std::vector<Option> out;
    out.reserve(options.size());
    for (auto& [value, label] : options) {
      out.push_back({std::move(label), value == current, [onChanged, value] {
                       if (onChanged) onChanged(value);
                     }});
    }
    return out;
  }
};

}  // namespace qv
