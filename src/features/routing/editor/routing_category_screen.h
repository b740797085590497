#pragma once
// The editor of one routing category at "/settings/routing/category/:id": its name, its
// action, its applications, its domain-list entries and, for a "through VPN" category, the
// location it leaves through. There is no Save button: every change goes to the routing
// profile at once (the name when Enter is pressed, the field is left or the editor closes).
// A new category closed without a name is deleted while empty, or named "New category".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/stack.h>

#include "features/routing/editor/category_location.h"
#include "features/routing/editor/rule_input.h"
#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/profile/routing_profile.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/capabilities/platform_capabilities.h"
#include "ui/kit/palette_text.h"

namespace qv {

class BlendingSurface;
class GlobalModeBanner;
class NoticeBanner;
class RuleActionIcon;
class RoutingProfileNotifier;
class SmallTag;
class CountPill;
class TitledScrollColumn;
struct CategoryEditorTexts;

// One of the three action tiles: the action's icon over its label. A change of selection
// blends the fill and the border into the new look.
class RuleActionOption : public Gtk::Button {
 public:
  RuleActionOption(RuleAction action, std::string label, std::function<void()> onTap);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  RuleAction action() const { return action_; }
  // The look the tile settles on for its selection, and whether it is still blending there.
  const TintedSurface::Look& targetLook() const;
  const TintedSurface::Look& drawnLook() const;
  bool blending() const;

 protected:
  void on_style_updated() override;

 private:
  void refreshLook(bool blend);
  RuleAction action_;
  bool selected_ = false;
  bool looked_ = false;
  BlendingSurface* surface_ = nullptr;
  RuleActionIcon* icon_ = nullptr;
  PaletteLabel label_;
};

// vpn, direct, block in tiles of equal width; the selected one ignores taps.
class RuleActionPicker : public Gtk::Box {
 public:
  RuleActionPicker(const AppL& texts, std::function<void(RuleAction)> onChange);
  void setAction(RuleAction action);
  RuleActionOption& option(RuleAction action);

 private:
  std::vector<RuleActionOption*> options_;
  std::function<void(RuleAction)> onChange_;
  std::optional<RuleAction> current_;
};

// A card with the icon, the bold title, the count pill (above 0), the description and the
// content.
class RuleSectionCard : public Gtk::Box {
 public:
  RuleSectionCard(std::string icon, std::string title, std::optional<std::string> description, Gtk::Widget& content);
  void setCount(std::size_t count);
  CountPill* pill() const { return pill_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box pillSlot_;
  CountPill* pill_ = nullptr;
  std::optional<std::size_t> count_;
};

// The category's name, committed at Enter, on leaving the field and when it is disposed; a
// name cannot be erased.
class CategoryNameField : public Gtk::Box {
 public:
  CategoryNameField(std::string hint, std::string name, std::function<void(const std::string&)> rename);
  ~CategoryNameField() override;
  void commit();
  Gtk::Entry& entry() { return entry_; }
  const std::string& lastCommitted() const { return lastCommitted_; }

 private:
  void refreshLook();
  Gtk::Entry entry_;
  IconGlyph pencil_;
  std::string lastCommitted_;
  std::function<void(const std::string&)> rename_;
};

// The icon of the action, the name field, the summary and "From a set".
class CategoryHeaderCard : public Gtk::Box {
 public:
  CategoryHeaderCard(const RoutingCategory& category, const CategoryEditorTexts& texts,
                     std::function<void(const std::string&)> rename);
  void setCategory(const AppL& l10n, const RoutingCategory& category);
  CategoryNameField& nameField() { return *name_; }
  const std::string& summary() const { return summary_.plainText(); }
  bool showsFromASet() const;

 private:
  RuleActionIcon* icon_ = nullptr;
  CategoryNameField* name_ = nullptr;
  PaletteLabel summary_;
  SmallTag* fromASet_ = nullptr;
};

// One app of the apps section: its icon or a tile, and its name (the label with the id under
// it on the platform that knows labels).
class CategoryAppRow : public RuleRow {
 public:
  CategoryAppRow(const std::string& appId, std::optional<std::string> label, Cairo::RefPtr<Cairo::Surface> icon,
                 bool mobile, std::string removeTooltip, std::function<void()> onRemove);
  const std::string& appId() const { return appId_; }
  const std::optional<std::string>& label() const { return label_; }
  bool showsIcon() const { return showsIcon_; }

 private:
  std::string appId_;
  std::optional<std::string> label_;
  bool showsIcon_;
};

class CategoryAppsSection : public Gtk::Box {
 public:
  // The package kind looks up each package's label and icon in the host's list of installed
  // apps (through `container`).
  CategoryAppsSection(state::ProviderContainer& container, const CategoryEditorTexts& texts,
                      const RuleInputTexts& inputTexts, AppRuleKind kind, std::function<void()> addApps,
                      std::function<void(const std::string&)> removeApp);
  void setCategory(const RoutingCategory& category);
  Gtk::Button& addButton() { return *add_; }
  const std::vector<CategoryAppRow*>& rows() const { return rows_; }
  NoticeBanner* blockWarning() const { return blockWarning_; }

 private:
  const CategoryEditorTexts& texts_;
  const RuleInputTexts& inputTexts_;
  AppRuleKind kind_;
  std::function<void(const std::string&)> removeApp_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box warningSlot_{Gtk::ORIENTATION_VERTICAL};
  NoticeBanner* blockWarning_ = nullptr;
  Gtk::Box rowsSlot_{Gtk::ORIENTATION_VERTICAL};
  RuleSectionCard* card_ = nullptr;
  Gtk::Button* add_ = nullptr;
  std::vector<CategoryAppRow*> rows_;
  std::vector<std::string> shownApps_;
  bool built_ = false;
  std::optional<RoutingCategory> category_;
  std::map<std::string, InstalledApp> installed_;
  async::Subscription installedWatch_;
};

struct CategoryEditorNavigation {
  std::function<void()> back;
  std::function<bool()> canPop;
  std::function<void(const std::string&)> push;
};

// The close-time clean-up of a new category: nothing when it is gone or named; deleted while
// it holds nothing; else named after the default name, the first one no category bears.
async::Future<void> settleNewCategory(state::ProviderContainer& container, std::string categoryId,
                                      std::string defaultName);

class RoutingCategoryScreen : public Gtk::Box {
 public:
  RoutingCategoryScreen(state::ProviderContainer& container, std::string id, bool isNew,
                        CategoryEditorNavigation navigation);
  ~RoutingCategoryScreen() override;

  const std::string& title() const { return title_.plainText(); }
  // Whether the category was found at the last build (false: the empty page).
  bool showsCategory() const { return category_.has_value(); }
  bool popScheduled() const { return popScheduled_; }
  CategoryHeaderCard* header() const { return header_; }
  RuleActionPicker* actionPicker() const { return actionPicker_; }
  const std::string& actionDescription() const { return descriptions_[shownDescription_].plainText(); }
  NoticeBanner* vpnInfoBanner() const { return vpnInfo_; }
  GlobalModeBanner* globalBanner() const { return globalBanner_; }
  CategoryLocationEntry* locationEntry() const { return location_; }
  bool showsLocation() const;
  CategoryAppsSection* appsSection() const { return apps_; }
  RuleListSection* domainsSection() const { return domains_; }
  RuleSectionCard* domainsCard() const { return domainsCard_; }
  Gtk::Button* deleteButton() const { return delete_; }
  // The delete confirmation and its deletion, for tests that wait for them.
  const std::optional<async::Future<void>>& lastDelete() const { return lastDelete_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void build();
  void follow(const RoutingProfile& profile);
  async::Future<void> confirmDelete();
  std::shared_ptr<RoutingProfileNotifier> notifier() const;

  state::ProviderContainer& container_;
  std::string id_;
  bool isNew_;
  CategoryEditorNavigation navigation_;
  std::string defaultName_;
  bool built_ = false;
  bool popScheduled_ = false;
  std::optional<RoutingCategory> category_;

  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  TitledScrollColumn* page_ = nullptr;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Box globalSlot_{Gtk::ORIENTATION_VERTICAL};
  GlobalModeBanner* globalBanner_ = nullptr;
  CategoryHeaderCard* header_ = nullptr;
  RuleActionPicker* actionPicker_ = nullptr;
  // Two labels the description cross-fades between when the action changes.
  Gtk::Stack descriptionStack_;
  PaletteLabel descriptions_[2];
  int shownDescription_ = 0;
  std::optional<RuleAction> describedAction_;
  Gtk::Box vpnInfoSlot_{Gtk::ORIENTATION_VERTICAL};
  NoticeBanner* vpnInfo_ = nullptr;
  Gtk::Box locationBox_{Gtk::ORIENTATION_VERTICAL, 8};
  CategoryLocationEntry* location_ = nullptr;
  CategoryAppsSection* apps_ = nullptr;
  RuleSectionCard* domainsCard_ = nullptr;
  RuleListSection* domains_ = nullptr;
  Gtk::Button* delete_ = nullptr;

  std::optional<async::Future<void>> lastDelete_;
  async::Subscription profileWatch_;
  async::AliveToken alive_;
};

}  // namespace qv
