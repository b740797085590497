#include "ui/settings/geo/geo_databases_card.h"

#include <stdexcept>

#include "core/config/geo/geo_providers.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "ui/settings/geo/geo_card_texts.h"

namespace qv {

namespace {

const AppL& textsOf(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return *texts;
  // Not yet placed under the root's language scope: English until it is.
  static const auto english = appLEn();
  return *english;
}

}  // namespace

GeoDatabasesCard::GeoDatabasesCard(state::ProviderContainer& container, std::shared_ptr<GeoDatabaseUpdater> updater)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      updater_(std::move(updater)),
      // On while the stored value loads.
      value_(updater_->autoUpdate().current()),
      row_(std::string(geoCardTexts.en.title), std::string(geoCardTexts.en.subtitle), value_,
           [this](bool enabled) { onSwitchChanged(enabled); }) {
  group_.addRow(row_);
  pack_start(group_, Gtk::PACK_SHRINK);
  show_all_children();
  // The card shows itself once a set is known (taking no room and no spacing until then);
  // show_all() from the screen must not bring it back early.
  set_no_show_all(true);
  hide();

  setWatch_ = container_.listen(
      activeGeoDataProvider, [this](const state::AsyncValue<GeoDatabaseSet>& next) { onActiveSet(next); },
      {.fireImmediately = true});
  loadStoredValue().detach();
}

GeoDatabasesCard::~GeoDatabasesCard() {
  alive_.invalidate();
  setWatch_.cancel();
}

Gtk::Widget* geoDatabasesCard(state::ProviderContainer& container, std::shared_ptr<GeoDatabaseUpdater> updater) {
  return Gtk::manage(new GeoDatabasesCard(container, std::move(updater)));
}

void GeoDatabasesCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The language scope is known once the card sits under the root.
  applyTexts();
}

void GeoDatabasesCard::onActiveSet(const state::AsyncValue<GeoDatabaseSet>& value) {
  // A reload keeps the set shown before it; a first load or a failure shows nothing.
  set_ = value.when([](const GeoDatabaseSet& set) -> std::optional<GeoDatabaseSet> { return set; },
                    [](const std::exception_ptr&) -> std::optional<GeoDatabaseSet> { return std::nullopt; },
                    []() -> std::optional<GeoDatabaseSet> { return std::nullopt; });
  applyTexts();
  set_visible(set_.has_value());
}

void GeoDatabasesCard::applyTexts() {
  const AppL& appL = textsOf(*this);
  const GeoCardTexts& texts = geoCardTexts.pick(appL);
  row_.setTitle(std::string(texts.title));
  row_.setSubtitle(set_ ? geoCardSubtitle(*set_, texts, appL.localeName()) : std::string(texts.subtitle));
}

async::Future<void> GeoDatabasesCard::loadStoredValue() {
  auto alive = alive_.handle();
  auto updater = updater_;
  bool stored = true;
  try {
    auto loading = updater->autoUpdate().value();
    stored = co_await loading;
  } catch (const std::exception& error) {
    if (alive) appLogWrite("geo", std::string("could not read the geo update setting: ") + error.what(), AppLogLevel::warning);
    co_return;
  }
  if (!alive) co_return;
  // A choice the user made while the value loaded wins over what was stored before it.
  if (changedByUser_) co_return;
  value_ = stored;
  row_.setValue(value_);
}

void GeoDatabasesCard::onSwitchChanged(bool enabled) {
  changedByUser_ = true;
  value_ = enabled;
  row_.setValue(value_);
  lastChange_ = store(enabled);
  lastChange_->detach();
}

async::Future<GeoUpdateOutcome> GeoDatabasesCard::store(bool enabled) {
  auto alive = alive_.handle();
  auto updater = updater_;
  try {
    auto changing = updater->setGeoUpdatesEnabled(enabled);
    GeoUpdateOutcome outcome = co_await changing;
    co_return outcome;
  } catch (const std::exception& error) {
    appLogWrite("geo", std::string("could not store the geo update setting: ") + error.what(), AppLogLevel::warning);
  }
  // Not stored: show what the setting holds again.
  if (alive && value_ == enabled) {
    value_ = updater->autoUpdate().current();
    row_.setValue(value_);
  }
  co_return GeoUpdateOutcome::failed;
}

}  // namespace qv
