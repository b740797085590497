#pragma once
// The ready-made sets at "/settings/routing/presets": the catalog's sets, each applied as a
// whole, and its single presets, each installed, updated or opened in the category editor;
// and the card that leads there from the routing rules screen.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/presets/preset_catalog.h"
#include "features/routing/profile/routing_profile.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class AppL;
class RoutingProfileNotifier;
class TintedSurface;

// What a set card shows for the profile as it is.
enum class BundleCardState { apply, switchTo, applied };
// The catalog's presets the set names, in the set's order; ids without a preset are skipped.
std::vector<RoutingPreset> resolvedBundlePresets(const PresetBundle& bundle, const PresetCatalog& catalog);
BundleCardState bundleCardState(const RoutingProfileNotifier& notifier, const PresetBundle& bundle,
                                const std::vector<RoutingPreset>& resolved);

struct PresetCardState {
  bool installed = false;
  bool updateAvailable = false;
  bool directModeNote = false;
  std::optional<std::string> installedCategoryId;
  bool operator==(const PresetCardState&) const = default;
};
PresetCardState presetCardState(const RoutingProfileNotifier& notifier, const RoutingPreset& preset);

// A rounded card with a strong border on a diagonal gradient; the whole card reacts to a tap
// when it has an action.
class HighlightCard : public TappableRow {
 public:
  HighlightCard(Gtk::Widget& child, std::function<void()> onTap);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A sparkle on a rounded square of the inverse fill.
class PresetsBadge : public Gtk::Box {
 public:
  PresetsBadge();
};

// The card at the top of the categories: "Ready-made sets".
class PresetSetsEntryCard : public Gtk::Box {
 public:
  explicit PresetSetsEntryCard(std::function<void()> open);
  HighlightCard& card() { return *card_; }

 private:
  HighlightCard* card_ = nullptr;
  PaletteLabel* title_ = nullptr;
  PaletteLabel* subtitle_ = nullptr;
};

// "Everything else will go direct" on the direct tint, or the same for the tunnel.
class BundleTrafficModeChip : public Gtk::Box {
 public:
  explicit BundleTrafficModeChip(bool direct);
  const std::string& text() const { return text_->plainText(); }

 private:
  PaletteLabel* text_ = nullptr;
};

// A preset of a set: its action's icon and its name in a stadium.
class BundlePresetChip : public Gtk::Box {
 public:
  BundlePresetChip(const RoutingPreset& preset, const std::string& language);
  const std::string& name() const { return name_->plainText(); }

 private:
  PaletteLabel* name_ = nullptr;
};

class PresetBundleCard : public Gtk::Box {
 public:
  PresetBundleCard(state::ProviderContainer& container, const AppL& l10n, PresetBundle bundle,
                   const PresetCatalog& catalog);
  ~PresetBundleCard() override;
  BundleCardState state() const { return state_; }
  Gtk::Button& button() { return *button_; }
  const std::string& buttonText() const { return buttonText_->plainText(); }
  const std::vector<BundlePresetChip*>& chips() const { return chips_; }
  BundleTrafficModeChip* modeChip() const { return modeChip_; }
  const std::optional<async::Future<void>>& lastApply() const { return lastApply_; }

 private:
  void refresh();
  state::ProviderContainer& container_;
  const AppL& l10n_;
  PresetBundle bundle_;
  std::vector<RoutingPreset> resolved_;
  BundleCardState state_ = BundleCardState::apply;
  bool refreshed_ = false;
  Gtk::Button* button_ = nullptr;
  TintedSurface* buttonSurface_ = nullptr;
  IconGlyph* buttonCheck_ = nullptr;
  PaletteLabel* buttonText_ = nullptr;
  std::vector<BundlePresetChip*> chips_;
  BundleTrafficModeChip* modeChip_ = nullptr;
  std::optional<async::Future<void>> lastApply_;
  async::Subscription profileWatch_;
  async::AliveToken alive_;
};

// "Installed" with a check (and a chevron when it opens), or a tonal "Update" or "Install".
class PresetInstallButton : public Gtk::Button {
 public:
  PresetInstallButton(bool installed, bool updateAvailable, std::function<void()> install, std::function<void()> update,
                      std::function<void()> open);
  const std::string& text() const { return text_->plainText(); }
  bool tappable() const { return static_cast<bool>(onTap_); }

 private:
  std::function<void()> onTap_;
  PaletteLabel* text_ = nullptr;
};

class PresetCard : public TappableRow {
 public:
  PresetCard(state::ProviderContainer& container, const AppL& l10n, RoutingPreset preset,
             std::function<void(const std::string&)> push);
  ~PresetCard() override;
  const PresetCardState& state() const { return state_; }
  PresetInstallButton* installButton() const { return install_; }
  const std::string& actionLine() const { return actionLine_; }
  bool showsDirectNote() const { return note_ != nullptr; }
  const std::optional<async::Future<void>>& lastInstall() const { return lastInstall_; }

 private:
  void refresh();
  state::ProviderContainer& container_;
  const AppL& l10n_;
  RoutingPreset preset_;
  std::function<void(const std::string&)> push_;
  std::optional<PresetCardState> shown_;
  PresetCardState state_;
  Gtk::Box buttonSlot_;
  Gtk::Box noteSlot_{Gtk::ORIENTATION_VERTICAL};
  PresetInstallButton* install_ = nullptr;
  Gtk::Widget* note_ = nullptr;
  std::string actionLine_;
  std::optional<async::Future<void>> lastInstall_;
  async::Subscription profileWatch_;
  async::AliveToken alive_;
};

class PresetSetsList : public Gtk::Box {
 public:
  PresetSetsList(state::ProviderContainer& container, const AppL& l10n, const PresetCatalog& catalog,
                 std::function<void(const std::string&)> push);
  const std::vector<PresetBundleCard*>& bundleCards() const { return bundles_; }
  const std::vector<PresetCard*>& presetCards() const { return presets_; }
  bool showsEmpty() const { return empty_; }

 private:
  std::vector<PresetBundleCard*> bundles_;
  std::vector<PresetCard*> presets_;
  bool empty_ = false;
};

using ReadyMadeSetsNavigation = RoutingScreenNavigation;

class ReadyMadeSetsScreen : public Gtk::Box {
 public:
  ReadyMadeSetsScreen(state::ProviderContainer& container, ReadyMadeSetsNavigation navigation);
  ~ReadyMadeSetsScreen() override;
  // None while the catalog loads.
  PresetSetsList* list() const { return list_; }
  Gtk::ScrolledWindow* scroller() const { return scroller_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void build();
  state::ProviderContainer& container_;
  ReadyMadeSetsNavigation navigation_;
  bool built_ = false;
  Gtk::Stack body_;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  PresetSetsList* list_ = nullptr;
  async::AliveToken alive_;
};

}  // namespace qv
