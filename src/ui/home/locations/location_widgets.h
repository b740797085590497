#pragma once
// The home's location widgets: the selected-location bar under the connect card with its
// pill and ping badge, the auto-plan line of the header, and the locations section with its
// fastest-location card and the list of rows. Each follows the providers it needs and
// rebuilds only what changed; they release their listeners when they go.
//
//   column.pack_start(*Gtk::manage(new SelectedLocationBar(container)), Gtk::PACK_SHRINK);
//   column.pack_start(*Gtk::manage(new LocationsSection(container)), Gtk::PACK_SHRINK);
//   scrollToLocations();   // the pill's tap, and the health banner's "Choose another location"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include "features/subscriptions/state/subscription.h"
#include "locations/display/location_display.h"
#include "locations/model/pulled_locations.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/readings/location_reading.h"
#include "ui/home/locations/location_ports.h"
#include "ui/home/locations/location_rules.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/spinner.h"

namespace qv {

// Scrolls the home so that the locations section's top sits at 5 % of the view, when the
// section has been built and is still on screen; otherwise nothing.
void scrollToLocations();

// A latency in the figure style, coloured by its size, then " ms" (" мс" in Russian).
class LatencyFigure : public Gtk::Box {
 public:
  explicit LatencyFigure(std::int64_t latencyMs);
  // The box's own end unparents its children after the members have gone: the language watch
  // must not outlive them.
  ~LatencyFigure() override { languageWatch_.disconnect(); }
  void setLatency(std::int64_t latencyMs);
  std::int64_t latency() const { return latency_; }
  const MonoFigure& figure() const { return *figure_; }
  const std::string& unit() const { return unit_.plainText(); }

 private:
  std::int64_t latency_;
  MonoFigure* figure_;
  PaletteLabel unit_;
  sigc::connection languageWatch_;
};

// The figure with a tooltip that tells the entry latency and, worked out when it shows, how
// long ago it was measured.
class LatencyWithAge : public Gtk::EventBox {
 public:
  LatencyWithAge(std::int64_t latencyMs, std::optional<async::WallTime> measuredAt);
  void set(std::int64_t latencyMs, std::optional<async::WallTime> measuredAt);
  // The tooltip as it would show now; none without an age.
  std::optional<std::string> tooltipNow() const;
  LatencyFigure& figure() { return figure_; }

 private:
  LatencyFigure figure_;
  std::optional<async::WallTime> measuredAt_;
};

// A row's ping: nothing, "—", the bad-signal icon, the latency or the measuring spinner.
class PingCell : public Gtk::Box {
 public:
  PingCell();
  void show(const PingDisplay& display, std::optional<async::WallTime> measuredAt);
  const PingDisplay& display() const { return display_; }
  // The tooltip of the shown part.
  std::string tooltip() const;
  LatencyWithAge* latency() { return latency_; }

 private:
  PingDisplay display_{.kind = PingDisplay::Kind::notMeasured};
  std::unique_ptr<Gtk::Widget> part_;
  LatencyWithAge* latency_ = nullptr;
};

// The pill's small ping: the same displays in a surfaceHigh pill.
class PingBadge : public Gtk::Box {
 public:
  PingBadge();
  void show(const PingDisplay& display);
  const PingDisplay& display() const { return display_; }

 private:
  PingDisplay display_{.kind = PingDisplay::Kind::notMeasured};
  TintedSurface pill_;
  std::unique_ptr<Gtk::Widget> part_;
};

// A fill and a border that glide to new colours over 200 ms.
class LookGlide {
 public:
  LookGlide(TintedSurface& surface, double radius);
  ~LookGlide();
  // Colours resolved against the surface's palette; `fill` over surface at `fillOpacity`.
  struct Target {
    Argb AppPalette::*fill;
    double fillOpacity;
    Argb AppPalette::*border;
    double borderOpacity;
    bool operator==(const Target&) const = default;
  };
  void moveTo(Target target, bool animate);
  void restyle();  // the palette changed: jump to the target's colours

 private:
  std::pair<Argb, Argb> resolve(const Target& t);
  void apply(Argb fill, Argb border);
  TintedSurface& surface_;
  double radius_;
  std::optional<Target> target_;
  std::optional<AppPalette> palette_;  // the one the colours were resolved against
  Argb fill_{}, border_{};
  Argb fromFill_{}, fromBorder_{};
  std::unique_ptr<anim::AnimationController> glide_;
};

class LocationRow : public Gtk::Button {
 public:
  LocationRow(state::ProviderContainer& container, LocationEntry entry, bool selected);
  ~LocationRow() override;
  const LocationEntry& entry() const { return entry_; }
  bool selected() const { return selected_; }
  bool usable() const { return usable_; }
  void setSelected(bool selected);
  // The line, tooltip and look in the table and palette the row sits under.
  void applyTexts();
  void showPing(const PingDisplay& display, std::optional<async::WallTime> measuredAt);
  PingCell& pingCell() { return ping_; }
  const std::string& lineText() const { return line_.plainText(); }
  // The last selection the row asked for, for tests.
  std::optional<async::Future<void>> lastSelect() const { return lastSelect_; }

 protected:
  void on_clicked() override;
  void on_style_updated() override;

 private:
  LookGlide::Target lookTarget() const;
  state::ProviderContainer& container_;
  LocationEntry entry_;
  bool selected_;
  bool usable_;
  ScreenState state_{*this};
  TintedSurface surface_;
  LookGlide glide_{surface_, 14};
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
  FlagEmoji flag_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel name_;
  PaletteLabel line_;
  PingCell ping_;
  TintedSurface check_;
  IconGlyph checkIcon_{"check", 14, &AppPalette::onInverse};
  std::optional<async::Future<void>> lastSelect_;
};

// The rows in the list's order; rows are rebuilt only when the entries, their order or the
// selection change, and readings only touch the ping cells. A row is made when it comes within
// a page of the view of the scrolled window around the list (or when the keyboard's focus walks
// on past the made rows), not when the list is shown: a subscription of hundreds of locations costs the rows
// in sight, and the rest as they are scrolled to. A spacer holds the height of the rows not yet
// made, so that the scrollbar tells the whole list from the start. Outside a scrolled window
// every row is made at once.
class LocationList : public Gtk::Box {
 public:
  explicit LocationList(state::ProviderContainer& container);
  ~LocationList() override;
  void show(const std::vector<LocationEntry>& entries, const std::optional<std::string>& selected,
            const ReadingsMap& readings, const std::set<std::string>& measuring, int vouchRevision);
  // The rows made so far: the first ones of the list's order.
  const std::vector<LocationRow*>& rows() const { return rows_; }
  // How many locations the list holds, made into rows or not.
  std::size_t size() const { return order_.size(); }
  // The made row of that name, or null.
  LocationRow* rowNamed(const std::string& name) const;
  bool showsEmptyText() const { return empty_.get_visible(); }
  // Makes the rows up to the `count`th of the list's order now.
  void makeRows(std::size_t count);

 protected:
  void on_map() override;
  void on_unmap() override;
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  // How many rows the view wants made: those up to its bottom, and up to a page below it.
  struct Wanted {
    std::size_t inSight;
    std::size_t ahead;
  };
  Wanted rowsWanted();
  void wantRows();
  bool onTick();
  void fitSpacer();
  void showPingOf(LocationRow& row);
  state::ProviderContainer& container_;
  PaletteLabel empty_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box spacer_;
  std::vector<Gtk::Box*> groups_;
  std::vector<LocationRow*> rows_;
  std::vector<LocationEntry> order_;
  std::vector<LocationEntry> shownEntries_;
  std::set<std::string> shownFailed_;
  int shownRevision_ = -1;
  std::optional<std::string> shownSelected_;
  // What the rows not yet made will show when they are.
  ReadingsMap readings_;
  std::set<std::string> measuring_;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  sigc::connection viewMoved_, viewResized_;
  guint tick_ = 0;
};

class FastestLocationCard : public Gtk::Box {
 public:
  explicit FastestLocationCard(state::ProviderContainer& container);
  void show(const FastestCardChoice& choice);
  const FastestCardChoice& choice() const { return choice_; }
  Gtk::Button& card() { return button_; }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  std::optional<async::Future<void>> lastSelect() const { return lastSelect_; }

 protected:
  void on_style_updated() override;

 private:
  void onTap();
  state::ProviderContainer& container_;
  ScreenState state_{*this};
  FastestCardChoice choice_;
  // The hint while connected without readings.
  Gtk::Box hint_{Gtk::ORIENTATION_HORIZONTAL, 6};
  IconGlyph hintIcon_{"info", 13, &AppPalette::textMuted};
  PaletteLabel hintText_;
  // The card.
  Gtk::Button button_;
  TintedSurface surface_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 10};
  IconGlyph bolt_{"bolt", 20, &AppPalette::inverseFill};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  IconGlyph selectedIcon_{"check_circle", 18, &AppPalette::inverseFill, true};
  IconGlyph forwardIcon_{"arrow_forward", 16, &AppPalette::textMuted};
  std::optional<async::Future<void>> lastSelect_;
};

class LocationsSection : public Gtk::Box {
 public:
  explicit LocationsSection(state::ProviderContainer& container);
  ~LocationsSection() override;

  bool refreshing() const { return refresh_->refreshing(); }
  RoundIconButton& measureButton() { return *measure_; }
  RoundIconButton& refreshButton() { return *refreshButton_; }
  FastestLocationCard& fastestCard() { return fastest_; }
  LocationList& list() { return list_; }
  PanelMessageNotice& panelNotice() { return notice_; }
  LocationsFetchError& fetchError() { return fetchError_; }
  LocationsFreshnessLine& freshness() { return freshness_; }
  bool showsLoading() const { return loading_.get_visible(); }
  // The last refresh this section started, for tests.
  std::optional<async::Future<void>> lastRefresh() const { return lastRefresh_; }

 private:
  void rebuild();
  void runRefresh();
  state::ProviderContainer& container_;
  ScreenState state_{*this};
  std::shared_ptr<LocationsRefreshState> refresh_ = std::make_shared<LocationsRefreshState>();
  std::optional<async::Future<void>> lastRefresh_;
  bool rebuildQueued_ = false;
  bool reconciling_ = false;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Box headerTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  LocationsFreshnessLine freshness_;
  RoundIconButton* measure_;
  RoundIconButton* refreshButton_;
  FastestLocationCard fastest_;
  PanelMessageNotice notice_;
  LocationList list_;
  LocationsFetchError fetchError_;
  Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL, 0};
  Spinner spinner_{24, 2};
};

class SelectedLocationPill : public Gtk::Button {
 public:
  SelectedLocationPill(std::string name, bool highlighted);
  const std::string& name() const { return name_; }
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }
  PingBadge& badge() { return badge_; }

 protected:
  void on_clicked() override;
  void on_style_updated() override;

 private:
  LookGlide::Target lookTarget() const;
  std::string name_;
  bool highlighted_;
  TintedSurface surface_;
  LookGlide glide_{surface_, 999};
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
  FlagEmoji flag_;
  PaletteLabel label_;
  PingBadge badge_;
};

class SelectedLocationBar : public Gtk::Box {
 public:
  explicit SelectedLocationBar(state::ProviderContainer& container);
  // The pill on show, or null.
  SelectedLocationPill* pill() const { return pill_; }
  const std::string& viaText() const { return via_.plainText(); }
  bool showsVia() const { return via_.get_visible(); }
  // The bar has grown or shrunk to its content.
  bool settled() const { return revealer_.get_child_revealed() == revealer_.get_reveal_child(); }

 private:
  void rebuild();
  state::ProviderContainer& container_;
  ScreenState state_{*this};
  Gtk::Revealer revealer_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Stack stack_;
  PaletteLabel via_;
  SelectedLocationPill* pill_ = nullptr;
  int pillSerial_ = 0;
};

// "Auto · Wi-Fi" under the subscription card when the network plan picks it.
class NetworkPlanSubtitle : public PaletteLabel {
 public:
  NetworkPlanSubtitle(state::ProviderContainer& container, std::optional<std::int64_t> subscriptionId);

 private:
  void rebuild();
  state::ProviderContainer& container_;
  std::optional<std::int64_t> subscriptionId_;
  ScreenState state_{*this};
};

}  // namespace qv
