#pragma once
// The pieces the two pickers are made of: the banner of the category's action, a row with its
// checkbox, the section header, the windowed list with its notes and footer, and the view of a
// list that did not load.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/eventbox.h>

#include "features/routing/profile/rule_action.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/windowed_list.h"

namespace qv {

class RuleActionIcon;
struct PickerTexts;

// "Checked apps: " and the action's label in lower case, its description under it, on the
// action's tint.
class CategoryActionBanner : public TintedSurface {
 public:
  CategoryActionBanner(RuleAction action, const PickerTexts& texts);
  RuleAction action() const { return action_; }
  const std::string& headline() const { return headline_.plainText(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  RuleAction action_;
  const PickerTexts& texts_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  RuleActionIcon* icon_ = nullptr;
  PaletteLabel headline_;
  PaletteLabel description_;
};

struct AppPickerRowContent {
  std::string title;
  std::string subtitle;
  std::optional<std::string> tooltip;  // on the subtitle
  bool ticked = false;
  // None: a row that cannot be chosen (no checkbox, two subtitle lines).
  std::function<void(bool)> onChanged;
};

class AppPickerRow : public Gtk::EventBox {
 public:
  static constexpr int kHeight = 64;
  static constexpr int kTallHeight = 84;
  AppPickerRow(Gtk::Widget& icon, AppPickerRowContent content);
  const std::string& title() const { return title_.plainText(); }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  Gtk::CheckButton* checkbox() { return checkbox_.get(); }
  bool ticked() const { return checkbox_ && checkbox_->get_active(); }

 protected:
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  AppPickerRowContent content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  std::unique_ptr<Gtk::CheckButton> checkbox_;
};

// A caption of size 12.5, weight 600, letter spacing 0.2.
class PickerSectionHeader : public PaletteLabel {
 public:
  static constexpr int kHeight = 40;
  explicit PickerSectionHeader(std::string text);
};

// The picker's list: notes, headers, rows and the footer, only those in view built.
class AppPickerList : public WindowedList {
 public:
  struct Entry {
    int height = WindowedList::kMeasured;
    std::function<Gtk::Widget*()> build;
  };
  AppPickerList();
  void setEntries(std::vector<Entry> entries);
  std::size_t entryCount() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// The footer of both tabs: "Not listed? Add it by process name".
Gtk::Widget* addByNameFooter(const PickerTexts& texts, std::function<void()> action);
inline constexpr int kFooterHeight = 64;

// An outage glyph, "Couldn't get the list of apps", the error's text and "Retry".
class AppListLoadError : public Gtk::Box {
 public:
  AppListLoadError(const PickerTexts& texts, std::exception_ptr error, std::function<void()> retry);
  Gtk::Button& retryButton() { return *retry_; }
  const std::string& detail() const { return detail_.plainText(); }

 private:
  PaletteLabel title_;
  PaletteLabel detail_;
  Gtk::Button* retry_ = nullptr;
};

}  // namespace qv
