#pragma once
// The location a "through VPN" category leaves through: the entry card of the editor with its
// notices, and the sheet that lists the current subscription's usable locations with their
// latencies. A pick is the category's own exit, remembered for the current subscription.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "features/routing/editor/editor_rules.h"
#include "features/routing/profile/routing_category.h"
#include "locations/model/location_entry.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class NoticeBanner;
class SelectionDot;
class TintedSurface;

// What the sheet answers for a picked row: a location name, or none for the main location.
struct CategoryLocationChoice {
  std::optional<std::string> location;
  bool operator==(const CategoryLocationChoice&) const = default;
};

// The latency of one location as the latest reading has it, live.
class LocationPingBadge : public Gtk::Box {
 public:
  LocationPingBadge(state::ProviderContainer& container, std::string location);
  const std::optional<PingBadgeLook>& look() const { return look_; }
  // The colour the badge draws in (for tests and the eye).
  Argb colour() const;

 private:
  void show(const std::optional<PingBadgeLook>& look);

  std::string location_;
  std::optional<PingBadgeLook> look_;
  bool shown_ = false;
  async::Subscription watch_;
};

// One row of the sheet.
struct LocationChoiceRowContent {
  std::string flag;
  std::string name;
  std::optional<std::string> secondLine;
  bool selected = false;
  std::function<void()> onTap;
  LocationPingBadge* pingBadge = nullptr;
};

class LocationChoiceRow : public Gtk::Button {
 public:
  explicit LocationChoiceRow(LocationChoiceRowContent content);
  const std::string& flag() const { return content_.flag; }
  const std::string& name() const { return content_.name; }
  const std::optional<std::string>& secondLine() const { return content_.secondLine; }
  bool selected() const { return content_.selected; }
  LocationPingBadge* pingBadge() const { return content_.pingBadge; }

 private:
  LocationChoiceRowContent content_;
  TintedSurface* surface_ = nullptr;
};

class CategoryLocationSheet : public Gtk::Box {
 public:
  CategoryLocationSheet(state::ProviderContainer& container, const CategoryLocationTexts& texts,
                        std::optional<std::string> exit, std::optional<std::string> mainLocation,
                        std::optional<std::vector<LocationEntry>> offered,
                        std::function<void(CategoryLocationChoice)> choose);
  const std::vector<LocationChoiceRow*>& rows() const { return rows_; }
  bool showsNotLoaded() const { return notLoaded_; }

 private:
  std::vector<LocationChoiceRow*> rows_;
  bool notLoaded_ = false;
};

// The flag to show for a location name ("🌐" when it has none) and the rest of the name.
struct LocationDisplayName {
  std::string flag;
  std::string name;
};
LocationDisplayName locationDisplayName(const std::optional<std::string>& location);

class CategoryLocationEntry : public Gtk::Box {
 public:
  CategoryLocationEntry(state::ProviderContainer& container, std::string categoryId);
  ~CategoryLocationEntry() override;

  // The category and the main location as the profile publishes them now.
  void setCategory(const RoutingCategory& category, const std::optional<std::string>& mainLocation);

  Gtk::Button& card() { return card_; }
  const std::string& flag() const { return shownFlag_; }
  const std::string& title() const { return title_.plainText(); }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  NoticeBanner* notice() const { return notice_; }
  LocationPingBadge* pingBadge() const { return badge_; }
  // The last pick's save, for tests that wait for it.
  const std::optional<async::Future<void>>& lastPick() const { return lastPick_; }

 private:
  void refresh();
  async::Future<void> pickLocation();

  state::ProviderContainer& container_;
  std::string categoryId_;
  std::optional<RoutingCategory> category_;
  std::optional<std::string> mainLocation_;
  std::optional<std::vector<LocationEntry>> entries_;
  std::set<std::string> fellBack_;

  Gtk::Button card_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box flagSlot_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  Gtk::Box badgeSlot_;
  LocationPingBadge* badge_ = nullptr;
  std::optional<std::string> badgeFor_;
  std::string shownFlag_;
  Gtk::Box noticeSlot_{Gtk::ORIENTATION_VERTICAL};
  NoticeBanner* notice_ = nullptr;
  std::optional<std::string> shownNotice_;

  std::optional<async::Future<void>> lastPick_;
  async::Subscription listWatch_, fellBackWatch_;
  async::AliveToken alive_;
};

}  // namespace qv
