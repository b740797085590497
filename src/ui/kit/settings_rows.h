#pragma once
// The rows and containers every settings screen is assembled from. The rows keep no state of
// their own (only the titled block remembers whether it is open): each shows the values it is
// given and reports the user's action through its callback; the owner rebuilds the row with the
// new value.
//
//   auto* card = Gtk::manage(new SettingsCard({
//       Gtk::manage(new IconSwitchRow({.icon = "bolt", .title = t.killSwitch, .value = on,
//                                      .onChanged = [this](bool v) { setKillSwitch(v); }})),
//       Gtk::manage(new ChoiceRow<Transport>({.icon = "swap_horiz", .title = t.transport, .current = mode,
//                                             .options = {{"TCP", Transport::tcp}, {"UDP", Transport::udp}},
//                                             .onChanged = [this](Transport m) { setTransport(m); }}))}));

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/menu.h>
#include <gtkmm/switch.h>

#include "platform/async/alive_token.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"

namespace qv {

class MonoCaption;
class MonoFigure;

struct SettingsRowLayoutContent {
  std::string icon;
  std::optional<PaletteColour> iconColour;      // textMuted when none
  std::string title;
  std::optional<PaletteTextStyle> titleStyle;   // replaces the title's style whole
  std::optional<std::string> subtitle;
  Gtk::Widget* subtitleElement = nullptr;       // managed; takes the subtitle text's place
  std::vector<Gtk::Widget*> trailing;           // managed, in order
  int insetV = 12;
};

// Icon, a 14 px gap, the title (and subtitle) taking the remaining width, an 8 px gap, the
// trailing elements; at least 48 px high with 14 px side insets.
class SettingsRowLayout : public Gtk::Box {
 public:
  explicit SettingsRowLayout(SettingsRowLayoutContent content);
  IconGlyph& icon() { return icon_; }
  PaletteLabel& title() { return title_; }
  PaletteLabel* subtitle() { return subtitle_; }

 private:
  IconGlyph icon_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel* subtitle_ = nullptr;
};

// A row that a primary click anywhere on it taps; inert (and with the plain cursor) without a
// tap action. Clicks that land on `passThrough` (the row's own switch) are left to it.
class TappableRow : public Gtk::EventBox {
 public:
  explicit TappableRow(std::function<void()> tap);
  bool tappable() const { return static_cast<bool>(tap_); }
  // What a click on the row does.
  void tap();

 protected:
  void setPassThrough(Gtk::Widget* widget) { passThrough_ = widget; }
  // Makes the row tappable (or inert, without one) from now on.
  void setTap(std::function<void()> tap);
  void on_realize() override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  std::function<void()> tap_;
  Gtk::Widget* passThrough_ = nullptr;
  bool pressed_ = false;
};

struct SettingsNavRowContent {
  std::string icon;
  std::string title;
  std::optional<std::string> subtitle;
  Gtk::Widget* subtitleElement = nullptr;   // managed
  std::function<void()> tap;                // inert without one
  Gtk::Widget* trailing = nullptr;          // managed
  bool chevron = true;
  std::optional<PaletteColour> iconColour;
  std::optional<PaletteTextStyle> titleStyle;
};

// A row that opens something (or acts in place, without the chevron). No haptic.
class SettingsNavRow : public TappableRow {
 public:
  explicit SettingsNavRow(SettingsNavRowContent content);
  SettingsRowLayout& layout() { return layout_; }
  bool hasChevron() const { return chevron_; }

 private:
  bool chevron_;
  SettingsRowLayout layout_;
};

// Title and subtitle beside the toolkit's switch. With a change action, a flip of the switch
// or a click anywhere on the row (which sends the negation of the value shown) fires the tap
// haptic and then the action; without one the switch is drawn disabled and the row is inert.
class SwitchRow : public TappableRow {
 public:
  using ChangeAction = std::function<void(bool)>;
  SwitchRow(std::string title, std::string subtitle, bool value, ChangeAction onChanged = {});
  bool value() const { return value_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  // Shows the value without reporting it.
  void setValue(bool value);
  void setTitle(std::string title);
  void setSubtitle(std::string subtitle);
  // A row without an action is inert and its switch disabled.
  void setChangeAction(ChangeAction onChanged);
  const std::string& title() const { return title_.plainText(); }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  Gtk::Switch& toggle() { return switch_; }
  PaletteLabel& titleLabel() { return title_; }
  PaletteLabel& subtitleLabel() { return subtitle_; }

 private:
  void onSwitchFlipped();
  void refreshAccessibleName();
  bool value_;
  ChangeAction onChanged_;
  bool settingSwitch_ = false;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 3};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  Gtk::Switch switch_;
};

struct IconSwitchRowContent {
  std::string icon;
  std::string title;
  std::optional<std::string> subtitle;
  bool value = false;
  std::function<void(bool)> onChanged;  // disabled without one
};

// A settings row layout (6 px vertical inset) ending in a switch, behaving as SwitchRow.
class IconSwitchRow : public TappableRow {
 public:
  explicit IconSwitchRow(IconSwitchRowContent content);
  bool value() const { return value_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  Gtk::Switch& toggle() { return *switch_; }
  SettingsRowLayout& layout() { return layout_; }

 private:
  bool value_;
  std::function<void(bool)> onChanged_;
  Gtk::Switch* switch_;
  SettingsRowLayout layout_;
};

// The value-independent part of ChoiceRow: options by index.
class ChoiceRowBase : public TappableRow {
 public:
  ChoiceRowBase(std::string icon, std::string title, std::vector<std::string> labels, std::optional<std::size_t> current,
                std::function<void(std::size_t)> onChosen);
  ~ChoiceRowBase() override;
  // The label shown beside the title; none when no option holds the current value.
  const std::optional<std::string>& shownLabel() const { return shown_; }
  bool menuOpen() const;
  Gtk::Menu& menu() { return menu_; }
  // The menu's items in the options' order.
  const std::vector<Gtk::MenuItem*>& items() const { return items_; }

 protected:
  void on_unmap() override;

 private:
  void toggleMenu();
  std::optional<std::string> shown_;
  std::function<void(std::size_t)> onChosen_;
  Gtk::Menu menu_;
  std::vector<Gtk::MenuItem*> items_;
  std::optional<SettingsRowLayout> layout_;
};

template <typename T>
struct ChoiceRowContent {
  std::string icon;
  std::string title;
  T current;
  std::vector<std::pair<std::string, T>> options;
  std::function<void(const T&)> onChanged;
};

// A row showing the label of the current option; a click opens a menu of the options, and
// choosing one reports its value.
template <typename T>
class ChoiceRow : public ChoiceRowBase {
 public:
  explicit ChoiceRow(ChoiceRowContent<T> content)
      : ChoiceRowBase(content.icon, content.title, labelsOf(content.options), indexOf(content), chooser(content)) {}

 private:
  static std::vector<std::string> labelsOf(const std::vector<std::pair<std::string, T>>& options) {
    std::vector<std::string> labels;
    for (const auto& [label, value] : options) labels.push_back(label);
    return labels;
  }
  static std::optional<std::size_t> indexOf(const ChoiceRowContent<T>& content) {
    for (std::size_t i = 0; i < content.options.size(); ++i)
      if (content.options[i].second == content.current) return i;
    return std::nullopt;
  }
  static std::function<void(std::size_t)> chooser(const ChoiceRowContent<T>& content) {
    return [options = content.options, onChanged = content.onChanged](std::size_t i) {
      if (onChanged && i < options.size()) onChanged(options[i].second);
    };
  }
};

struct SecretValueRowContent {
  std::string label;
  std::string value;
  bool masked = true;
  std::function<void()> onToggleMask;   // no reveal button without one
  std::optional<std::string> statusIcon;
};

// A credential: its label over the value (dots while masked), the reveal and copy buttons.
class SecretValueRow : public Gtk::Box {
 public:
  static constexpr std::size_t kMaxDots = 16;
  explicit SecretValueRow(SecretValueRowContent content);
  // The text the row shows for the value.
  static std::string shownValue(const std::string& value, bool masked);
  const std::string& shownText() const;
  Gtk::Button* revealButton() { return reveal_; }
  Gtk::Button& copyButton() { return copy_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void copy();
  // The tooltips follow the text table of the scope the row is placed in.
  void applyTexts();
  std::string value_;
  bool masked_;
  MonoFigure* figure_ = nullptr;
  Gtk::Button* reveal_ = nullptr;
  Gtk::Button copy_;
  async::AliveToken alive_;
};

// A label on the start side and the field at its own width at the end.
class LabeledField : public Gtk::Box {
 public:
  LabeledField(std::string label, Gtk::Widget& field);
  PaletteLabel& label() { return label_; }

 private:
  PaletteLabel label_;
};

// A plain muted note under settings rows.
class SettingsNote : public PaletteLabel {
 public:
  explicit SettingsNote(std::string text);
};

// The rows of a settings screen on one card, divided 50 px in from the leading edge.
class SettingsCard : public DividedCard {
 public:
  static constexpr int kDividerIndent = 50;
  explicit SettingsCard(const std::vector<Gtk::Widget*>& children);
};

// An optional caption over a surface box that holds the children without dividers.
class SettingsGroup : public Gtk::Box {
 public:
  explicit SettingsGroup(std::optional<std::string> caption, const std::vector<Gtk::Widget*>& children = {});
  void addRow(Gtk::Widget& row);
  Gtk::Box& rows() { return *rows_; }
  MonoCaption* caption() { return caption_; }

 private:
  MonoCaption* caption_ = nullptr;
  Gtk::Box* rows_;
};

// A button with the title and an expand icon that shows or hides the children; it starts
// collapsed every time it is created.
class TitledBlock : public Gtk::Box {
 public:
  TitledBlock(std::string title, const std::vector<Gtk::Widget*>& children);
  bool expanded() const { return expanded_; }
  Gtk::Button& button() { return button_; }
  IconGlyph& expandIcon() { return icon_; }
  Gtk::Box& body() { return body_; }

 private:
  void setExpanded(bool expanded);
  bool expanded_ = false;
  Gtk::Button button_;
  Gtk::Box buttonRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  IconGlyph icon_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace qv
