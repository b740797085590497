#pragma once
// Keeps the geosite and geoip databases newer than the bundled ones when the user allows it
// and the service's policy does not say otherwise: asks the release feed for the latest
// release, downloads both files with a size cap and a published SHA-256, refuses suspicious
// releases and activates an accepted one for the next core start.
#include "core/config/geo/geo_database_set.h"
#include "core/config/geo/geo_tag_catalog.h"
#include "features/routing/presets/preset_catalog.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/stored_setting_notifier.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

enum class GeoUpdateOutcome { activated, disabled, failed, held, notDue, refused, reverted, upToDate };
std::string_view toString(GeoUpdateOutcome outcome);

inline constexpr std::uint64_t kGeoFileCap = 67'108'864;

class GeoDownloadRefused : public std::runtime_error {
 public:
  explicit GeoDownloadRefused(const std::string& message) : std::runtime_error(message) {}
};

using PrefsSource = std::function<async::Future<std::shared_ptr<prefs::PrefsStore>>()>;

// The settings::geoUpdates switch, held by the updater rather than by the state container; on
// when it was never stored and while it loads. A write the file refused shows the stored value
// again and fails the set, whose caller reports it.
class GeoAutoUpdateNotifier final : public StoredSetting<bool, BoolSettingCodec> {
 public:
  explicit GeoAutoUpdateNotifier(PrefsSource prefs) : StoredSetting(settings::geoUpdates), prefs_(std::move(prefs)) {}
  ~GeoAutoUpdateNotifier() override { alive_.invalidate(); }
  // The stored value once the store has loaded; the value shown now when it cannot be read.
  async::Future<bool> value();
  // The value shown now: the last one set or read, on while it has not loaded.
  bool current() const { return shown_.value_or(defaultValue()); }
  async::Future<void> set(bool enabled);

  std::optional<bool> currentValue() const override { return shown_; }

 protected:
  async::Future<PrefsStorePtr> openSettingStore() override;
  void publishSetting(const bool& value) override { shown_ = value; }
  async::AliveHandle settingAlive() const override { return alive_.handle(); }
  void onWriteFailed(const bool& value, const std::optional<bool>& shownBefore, const std::optional<bool>& storedBefore,
                     std::exception_ptr failure) override;

 private:
  PrefsSource prefs_;
  std::optional<bool> shown_;
  std::exception_ptr refused_;
  async::AliveToken alive_;
};

// The due rule: about weekly after a check that worked, at most every 20 hours after one that failed.
bool isGeoUpdateDue(std::int64_t nowMs, std::int64_t lastCheckMs, std::int64_t lastAttemptMs);

// The first problem of a downloaded candidate, none when it is acceptable.
struct GeoFileSizes {
  std::uint64_t geoip = 0;
  std::uint64_t geosite = 0;
};
std::optional<std::string> checkStagedGeoSet(const GeoTagCatalog& catalogue, GeoFileSizes candidate, GeoFileSizes inUse,
                                             const std::vector<std::string>& userRuleTexts);

struct GeoUpdaterOptions {
  // The release page of the public geo-database project (tags of 12 digits, both files and a
  // ".sha256sum" for each).
  std::string baseUrl = "https://releases.quorvane.com/geodata";
  std::vector<std::string> extraTrustedCaFiles;
  PrefsSource prefs;
  std::function<async::Future<PresetGeoPolicy>()> policy;
  std::function<std::filesystem::path()> downloadDir;
  std::function<async::Future<GeoDatabaseSet>()> currentSet;
  std::function<async::Future<std::vector<std::string>>()> userRuleTexts;
  // Clears the remembered set and refreshes the geo providers of the running application.
  std::function<void()> refreshProviders;
  // Runs once a release is downloaded, synced and accepted, right before it becomes active,
  // with its folder; for tests of an update cut short there.
  std::function<void(const std::filesystem::path& release)> beforeActivation;
  async::Clock* clock = nullptr;
};
// This application's bindings: the settings store, the preset catalog's policy, the download
// area under the application-support directory, the routing profile's rules.
GeoUpdaterOptions defaultGeoUpdaterOptions();
// The same with the routing profile's rule texts and the geo providers of this container.
GeoUpdaterOptions geoUpdaterOptionsFor(state::ProviderContainer& container);

// Forgets the remembered set and refreshes the geo tag catalogue and the active set.
void refreshGeoProviders(state::ProviderContainer& container);

class GeoDatabaseUpdater : public std::enable_shared_from_this<GeoDatabaseUpdater> {
 public:
  explicit GeoDatabaseUpdater(GeoUpdaterOptions options = defaultGeoUpdaterOptions());
  ~GeoDatabaseUpdater();
  GeoAutoUpdateNotifier& autoUpdate() { return autoUpdate_; }
  const GeoUpdaterOptions& options() const { return options_; }
  std::optional<GeoUpdateOutcome> lastOutcome() const { return lastOutcome_; }

  // Single flight: while a run is in flight every call gets that run's outcome.
  async::Future<GeoUpdateOutcome> updateGeoDatabases(bool force = false);
  async::Future<GeoUpdateOutcome> setGeoUpdatesEnabled(bool enabled);
  // 45 s after the call and then every 6 hours, unforced; armed once.
  void scheduleGeoChecks();
  void dispose();

 private:
  async::Future<GeoUpdateOutcome> run(bool force);
  async::Clock& clock() const { return options_.clock ? *options_.clock : async::currentClock(); }

  GeoUpdaterOptions options_;
  GeoAutoUpdateNotifier autoUpdate_;
  std::optional<async::Future<GeoUpdateOutcome>> inFlight_;
  std::optional<GeoUpdateOutcome> lastOutcome_;
  async::Timer firstCheck_;
  async::Timer periodicCheck_;
};

// "; update: <outcome>" for the diagnostics report, empty before the first run.
std::string geoUpdateDiagnosticsSuffix();

}  // namespace qv
