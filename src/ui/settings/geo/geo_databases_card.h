#pragma once
// The settings section of the geo databases: one switch that lets the client keep the
// geosite and geoip databases newer than the bundled ones, with a line telling which set the
// next connection uses. It shows nothing while that set is still being found or could not be.
//
//   auto* card = geoDatabasesCard(container, container.read(geoDatabaseUpdaterProvider));
//   column.pack_start(*card, Gtk::PACK_SHRINK);

#include <memory>
#include <optional>

#include <gtkmm/box.h>

#include "core/config/geo/geo_database_set.h"
#include "core/config/geo_update/geo_database_updater.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class GeoDatabasesCard : public Gtk::Box {
 public:
  // `updater` is the application's one geo updater; the switch stores through it.
  GeoDatabasesCard(state::ProviderContainer& container, std::shared_ptr<GeoDatabaseUpdater> updater);
  ~GeoDatabasesCard() override;

  // Whether the section is shown (a set is known); the card hides itself otherwise.
  bool showsSection() const { return get_visible(); }
  SwitchRow& row() { return row_; }
  // The last store of the switch, for tests that wait for it; none before the first change.
  std::optional<async::Future<GeoUpdateOutcome>> lastChange() const { return lastChange_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void onActiveSet(const state::AsyncValue<GeoDatabaseSet>& value);
  void onSwitchChanged(bool enabled);
  async::Future<void> loadStoredValue();
  async::Future<GeoUpdateOutcome> store(bool enabled);
  void applyTexts();

  state::ProviderContainer& container_;
  std::shared_ptr<GeoDatabaseUpdater> updater_;
  std::optional<GeoDatabaseSet> set_;
  bool value_;
  bool changedByUser_ = false;
  std::optional<async::Future<GeoUpdateOutcome>> lastChange_;
  async::Subscription setWatch_;
  async::AliveToken alive_;
  SettingsGroup group_{std::nullopt};
  SwitchRow row_;
};

// A new card (managed: its container owns it).
Gtk::Widget* geoDatabasesCard(state::ProviderContainer& container, std::shared_ptr<GeoDatabaseUpdater> updater);

}  // namespace qv
