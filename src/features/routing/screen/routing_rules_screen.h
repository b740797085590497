#pragma once
// The entry screen of the routing rules at "/settings/routing": the user's categories in their
// stored order, each with a chip that switches its action in place, the way to the category
// editor, the ready-made sets and the menu's export, import and clearing, and the
// everything-else section under the list. Every change goes through the routing store.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>

#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/profile/routing_profile.h"
#include "locations/model/location_entry.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
struct AppPalette;
class EverythingElseSection;
class GlobalModeBanner;
class PresetSetsEntryCard;
class RoutingMenuButton;
class RuleActionIcon;
class TitleWithCount;
class TintedSurface;
struct RoutingRulesTexts;

// What a row shows about its category beyond the name and the summary.
struct CategoryRowFacts {
  bool changesNothing = false;
  std::optional<std::string> exit;  // the category's exit while its action is vpn
  bool exitMissing = false;
  bool exitFellBack = false;
  bool warning() const { return exitMissing || exitFellBack; }
  bool operator==(const CategoryRowFacts&) const = default;
};
// `entries` is the current subscription's list (none before its first value); `fellBack` the
// running connection's locations that fell back to the main one.
CategoryRowFacts categoryRowFacts(const RoutingProfile& profile, const RoutingCategory& category,
                                  const std::vector<LocationEntry>* entries, const std::set<std::string>& fellBack);
// "Changes nothing", "Via Tokyo · 3 addresses" or the summary alone.
std::string categoryRowSummary(const AppL& l10n, const RoutingCategory& category, const CategoryRowFacts& facts);

// One action of the chip's menu: its icon, label and description, and a check on the current one.
class RuleActionMenuItem : public Gtk::Button {
 public:
  RuleActionMenuItem(const AppL& l10n, const AppPalette& palette, RuleAction action, bool current);
  RuleAction action() const { return action_; }
  bool current() const { return current_; }

 private:
  RuleAction action_;
  bool current_;
};

// A stadium with the action's icon, label and an expand mark; neutral while the category
// changes nothing. A tap opens the menu of the three actions.
class RuleActionChip : public Gtk::Button {
 public:
  RuleActionChip(RuleAction action, bool changesNothing, std::function<void(RuleAction)> onChange);
  ~RuleActionChip() override;
  RuleAction action() const { return action_; }
  bool neutral() const { return changesNothing_; }
  // None until first opened: a long list builds no menus.
  Gtk::Popover* menu() { return menu_.get(); }
  const std::vector<RuleActionMenuItem*>& items() const { return items_; }
  void openMenu();

 protected:
  void on_style_updated() override;

 private:
  void refreshLook();
  RuleAction action_;
  bool changesNothing_;
  std::function<void(RuleAction)> onChange_;
  TintedSurface* surface_ = nullptr;
  IconGlyph* icon_ = nullptr;
  PaletteLabel* label_ = nullptr;
  IconGlyph* expand_ = nullptr;
  std::unique_ptr<Gtk::Popover> menu_;
  Gtk::Box* menuColumn_ = nullptr;
  std::vector<RuleActionMenuItem*> items_;
};

class CategoryRow : public Gtk::Box {
 public:
  CategoryRow(const AppL& l10n, const RoutingCategory& category, const CategoryRowFacts& facts,
              std::function<void()> open, std::function<void(RuleAction)> setAction);
  const std::string& categoryId() const { return id_; }
  const std::string& name() const { return name_->plainText(); }
  const std::string& summary() const { return summary_->plainText(); }
  bool showsSparkle() const { return sparkle_ != nullptr; }
  bool showsWarning() const { return warningMark_ != nullptr; }
  const CategoryRowFacts& facts() const { return facts_; }
  RuleActionIcon& icon() { return *icon_; }
  RuleActionChip& chip() { return *chip_; }
  Gtk::Button& body() { return body_; }

 private:
  std::string id_;
  CategoryRowFacts facts_;
  Gtk::Button body_;
  RuleActionIcon* icon_ = nullptr;
  PaletteLabel* name_ = nullptr;
  IconGlyph* sparkle_ = nullptr;
  IconGlyph* warningMark_ = nullptr;
  PaletteLabel* summary_ = nullptr;
  RuleActionChip* chip_ = nullptr;
};

// The three action icons, the title, the text and a "Create category" button.
class NoRulesCard : public Gtk::Box {
 public:
  NoRulesCard(const RoutingRulesTexts& texts, std::function<void()> create);
  Gtk::Button& createButton() { return *create_; }

 private:
  Gtk::Button* create_ = nullptr;
};

// A full-width outlined row with a plus icon and "Create category".
class CreateCategoryButton : public Gtk::Button {
 public:
  CreateCategoryButton(std::string text, std::function<void()> create);
};

using RoutingRulesNavigation = RoutingScreenNavigation;

class RoutingCategoriesSection : public Gtk::Box {
 public:
  RoutingCategoriesSection(state::ProviderContainer& container, std::function<void(const std::string&)> push);
  ~RoutingCategoriesSection() override;
  const std::vector<CategoryRow*>& rows() const { return rows_; }
  NoRulesCard* noRulesCard() const { return noRules_; }
  CreateCategoryButton* createButton() const { return create_; }
  TitleWithCount* title() const { return title_; }
  PresetSetsEntryCard* presetsEntry() const { return presets_; }
  // The creation last started, for tests that wait for it.
  const std::optional<async::Future<void>>& lastCreate() const { return lastCreate_; }
  int builds() const { return builds_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void start();
  void rebuild();
  void create();

  state::ProviderContainer& container_;
  std::function<void(const std::string&)> push_;
  bool started_ = false;
  bool watching_ = false;
  int builds_ = 0;
  std::optional<std::vector<LocationEntry>> entries_;
  std::optional<std::int64_t> subscriptionId_;
  std::set<std::string> fellBack_;
  PresetSetsEntryCard* presets_ = nullptr;
  Gtk::Box listSlot_{Gtk::ORIENTATION_VERTICAL, 8};
  TitleWithCount* title_ = nullptr;
  std::vector<CategoryRow*> rows_;
  NoRulesCard* noRules_ = nullptr;
  CreateCategoryButton* create_ = nullptr;
  std::optional<async::Future<void>> lastCreate_;
  async::Subscription profileWatch_, listWatch_, subscriptionWatch_, fellBackWatch_;
  async::AliveToken alive_;
};

class RoutingRulesScreen : public Gtk::Box {
 public:
  RoutingRulesScreen(state::ProviderContainer& container, RoutingRulesNavigation navigation);
  ~RoutingRulesScreen() override;
  const std::string& title() const { return title_.plainText(); }
  RoutingMenuButton* menuButton() const { return menu_; }
  GlobalModeBanner* globalBanner() const { return globalBanner_; }
  RoutingCategoriesSection* categories() const { return categories_; }
  EverythingElseSection* everythingElse() const { return everythingElse_; }
  Gtk::ScrolledWindow* scroller() const { return scroller_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void build();
  state::ProviderContainer& container_;
  RoutingRulesNavigation navigation_;
  bool built_ = false;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  RoutingMenuButton* menu_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Box globalSlot_{Gtk::ORIENTATION_VERTICAL};
  GlobalModeBanner* globalBanner_ = nullptr;
  RoutingCategoriesSection* categories_ = nullptr;
  EverythingElseSection* everythingElse_ = nullptr;
  async::Subscription globalWatch_;
};

}  // namespace qv
