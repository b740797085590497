#pragma once
// The pieces of a subscription card below its header: the action bar with its chips (Renew or
// Top up traffic, Participants, Android TV), the two-part usage box with the remaining, used
// and devices tiles, and the tile and chip they are drawn with.
//
//   auto* bar = Gtk::manage(new CardActions(container, subscription, {.push = push}));
//   auto* usage = Gtk::manage(new UsageSplitCard(container, subscription, {.push = push}));

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/container.h>
#include <gtkmm/flowbox.h>

#include "features/subscriptions/cards/card_texts.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/device_records.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

// Where a card's taps lead: a location pushed on the app's router.
struct CardNavigation {
  std::function<void(const std::string&)> push;
};

// Owned, active, a "standard" plan that is no trial, with at least two devices.
bool canShareSeats(const Subscription& s);

struct ActionChipContent {
  std::string icon;  // a material symbol's name
  std::string label;
  std::function<void()> onTap;  // none: disabled
  bool primary = false;
  bool danger = false;
  bool busy = false;
};

// A 40 px chip with an icon (a spinner while busy) and a one-line label; filled in the text
// colour when primary, else on surfaceHigh; drawn faded without an action.
class ActionChip : public KitButton {
 public:
  explicit ActionChip(ActionChipContent content);
  const ActionChipContent& content() const { return content_; }
  const std::string& labelText() const { return label_.plainText(); }
  const IconGlyph* icon() const { return icon_.get(); }
  bool showingSpinner() const { return spinner_ != nullptr; }

 protected:
  bool withheld() const override { return content_.busy; }
  void refreshLook() override;

 private:
  ActionChipContent content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::unique_ptr<IconGlyph> icon_;
  std::unique_ptr<Spinner> spinner_;
  PaletteLabel label_;
};

// One row of equal chips from kWideActionBar px; narrower, the primary across the width and the
// others in one row below it.
class CardActionBar : public Gtk::Container {
 public:
  static constexpr int kWideActionBar = 520;
  static constexpr int kGap = 8;
  CardActionBar(std::optional<ActionChipContent> primary, std::vector<ActionChipContent> secondary);
  ~CardActionBar() override;
  ActionChip* primary() const { return primary_; }
  const std::vector<ActionChip*>& secondary() const { return secondary_; }
  // The chip with this label, or none.
  ActionChip* chip(const std::string& label) const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override { return G_TYPE_NONE; }

 private:
  std::vector<ActionChip*> all() const;
  static int rowHeight(const std::vector<ActionChip*>& chips);
  ActionChip* primary_ = nullptr;
  std::vector<ActionChip*> secondary_;
};

struct StatTileContent {
  std::string label;
  std::string value;
  std::optional<std::string> suffix;
  std::optional<std::string> description;
  bool compact = false;
  std::function<void()> onTap;  // none: the tile takes no taps
};

// A caption, the value (compact text or large figures) with its muted suffix on the same
// baseline, a description line and, when it answers taps, "Manage" with a chevron.
class StatTile : public Gtk::Box {
 public:
  explicit StatTile(StatTileContent content);
  const StatTileContent& content() const { return content_; }
  bool tappable() const { return button_ != nullptr; }
  Gtk::Button* button() const { return button_; }
  const PaletteLabel& valueLabel() const { return value_; }
  const PaletteLabel* suffixLabel() const { return suffix_.get(); }
  const PaletteLabel* descriptionLabel() const { return description_.get(); }
  const MonoCaption& caption() const { return caption_; }
  // Below the description: the devices tile's chips.
  void addBelow(Gtk::Widget& widget);

 private:
  StatTileContent content_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  MonoCaption caption_;
  Gtk::Box valueRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  PaletteLabel value_;
  std::unique_ptr<PaletteLabel> suffix_;
  std::unique_ptr<PaletteLabel> description_;
  Gtk::Button* button_ = nullptr;
};

// The remaining and used-traffic tiles' contents for the interface language.
StatTileContent remainingTileContent(const AppL& appL, const Subscription& s);
StatTileContent usedTrafficTileContent(const AppL& appL, const Subscription& s);

// The owned-devices map of the list, as it stands now, and again whenever it changes.
class OwnedDevicesWatch {
 public:
  OwnedDevicesWatch(state::ProviderContainer& container, std::function<void()> changed);
  const DevicesListResponse* entry(std::int64_t subscriptionId) const;

 private:
  std::optional<std::map<std::int64_t, DevicesListResponse>> map_;
  async::Subscription watch_;
};

// "Participants" or "Participants · N" with the share screen behind it.
ActionChipContent participantsChipContent(const AppL& appL, const Subscription& s, const DevicesListResponse* info,
                                          const CardNavigation& navigation);
ActionChipContent androidTvChipContent(const Subscription& s, const CardNavigation& navigation);

// The owner's bar: Renew (or Top up traffic) as a dialog, Participants, Android TV.
class CardActions : public Gtk::Box {
 public:
  CardActions(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation);
  CardActionBar* bar() const { return bar_; }

 private:
  void rebuild();
  void openPrimary();
  state::ProviderContainer& container_;
  Subscription subscription_;
  CardNavigation navigation_;
  CardActionBar* bar_ = nullptr;
  OwnedDevicesWatch devices_;
};

// The devices tile of a seat or an owned subscription, with its shared and pending chips.
class DevicesSummaryTile : public Gtk::Box {
 public:
  DevicesSummaryTile(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation);
  StatTile* tile() const { return tile_; }
  // The chips' texts and tooltips, in order.
  std::vector<std::pair<std::string, std::string>> chips() const;

 private:
  void rebuild();
  Subscription subscription_;
  CardNavigation navigation_;
  StatTile* tile_ = nullptr;
  Gtk::FlowBox* chips_ = nullptr;
  OwnedDevicesWatch devices_;
};

// The bordered box of two equal halves: what is left, and the traffic used or the devices.
class UsageSplitCard : public Gtk::Box {
 public:
  UsageSplitCard(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation);
  StatTile* remaining() const { return remaining_; }
  StatTile* used() const { return used_; }
  DevicesSummaryTile* devices() const { return devices_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  StatTile* remaining_ = nullptr;
  StatTile* used_ = nullptr;
  DevicesSummaryTile* devices_ = nullptr;
};

}  // namespace qv
