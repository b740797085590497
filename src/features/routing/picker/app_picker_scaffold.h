#pragma once
// The frame both pickers share, top to bottom: the top bar (back, the category's name, Clear
// while it has apps; the tab bar under it for the process picker), the banner of the category's
// action, the search field, the switch for system apps, and the body. When the category is gone
// the frame shows nothing and asks once, after the current frame, to go back.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/switch.h>

#include "features/routing/profile/routing_profile.h"
#include "platform/async/alive_token.h"
#include "ui/kit/palette_text.h"

namespace qv {

class CategoryActionBanner;
struct PickerTexts;

// How a picker leaves: back (a pop) and whether the router can go back.
struct PickerNavigation {
  std::function<void()> back;
  std::function<bool()> canPop;
};

// Two labels, the chosen one underlined.
class PickerTabBar : public Gtk::Box {
 public:
  PickerTabBar(std::vector<std::string> labels, std::function<void(int)> onSelect);
  void select(int index);
  int selected() const { return selected_; }
  Gtk::Button& tab(int index) { return *tabs_.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<Gtk::Button*> tabs_;
  std::vector<Gtk::Widget*> underlines_;
  std::function<void(int)> onSelect_;
  int selected_ = 0;
};

class AppPickerScaffold : public Gtk::Box {
 public:
  struct Options {
    std::string searchHint;
    std::vector<std::string> tabs;  // none: no tab bar
    std::function<void(int)> onTab;
    std::function<void(const std::string& query)> onQuery;  // trimmed and lower-cased
    std::function<void(bool)> onShowSystem;
    std::function<void()> onClear;
  };
  AppPickerScaffold(const PickerTexts& texts, PickerNavigation navigation, Options options);

  // The category of the route in the profile now, or none (then the frame closes itself).
  const RoutingCategory* follow(const RoutingProfile& profile, const std::string& categoryId);
  Gtk::Box& body() { return body_; }

  const std::string& title() const { return title_.plainText(); }
  Gtk::Button& clearButton() { return clear_; }
  Gtk::Entry& searchField() { return search_; }
  Gtk::Switch& systemSwitch() { return system_; }
  PickerTabBar* tabBar() const { return tabBar_; }
  CategoryActionBanner* banner() const { return banner_; }
  bool askedToClose() const { return askedToClose_; }

 private:
  const PickerTexts& texts_;
  PickerNavigation navigation_;
  Options options_;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  Gtk::Button clear_;
  PickerTabBar* tabBar_ = nullptr;
  Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL};
  CategoryActionBanner* banner_ = nullptr;
  std::optional<RuleAction> bannerAction_;
  Gtk::Entry search_;
  std::string query_;
  Gtk::Box systemRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Switch system_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  bool askedToClose_ = false;
  async::AliveToken alive_;
};

}  // namespace qv
