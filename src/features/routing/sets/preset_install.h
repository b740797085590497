#pragma once
// Installing ready-made presets: the confirmation of a whole set, the removal of entries whose
// geo tag the installed databases do not know (the core would refuse to start on them), and
// the toasts. The notifier's own operations turn presets into categories.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/presets/preset_catalog.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct GeoTagCatalog;

PresetInstall presetInstallOf(const RoutingPreset& preset);

struct FilteredPreset {
  RoutingPreset preset;
  std::vector<std::string> skipped;  // trimmed, without repeats, in the order first met
};
// The preset itself when every geo tag of its entries is known; else its copy without the
// entries whose trimmed text has an unknown tag.
FilteredPreset dropUnknownGeoTagRules(const RoutingPreset& preset, const GeoTagCatalog& catalog);

// "1 category will be added and …": the message of the set's confirmation for n presets.
std::string applyBundleMessage(AppLanguage language, const std::string& localeName, std::optional<bool> defaultDirect,
                               std::int64_t n);
// "Set applied", "Installed “Ads”"… followed by " · Skipped unknown geo tags: …" when any were.
std::string withSkippedGeoTags(AppLanguage language, std::string text, const std::vector<std::string>& skipped);

// Asks, leaves out the unknown geo tags, applies the set and shows the toast. Nothing is
// applied when the user declines; once confirmed the set is applied even when the screen goes
// meanwhile, and only the toast is left out.
async::Future<void> confirmApplyBundle(Gtk::Widget& context, async::AliveHandle alive, state::ProviderContainer& container,
                                       PresetBundle bundle, std::vector<RoutingPreset> presets);
// Installs, or updates, the preset without asking, and shows the toast.
async::Future<void> confirmInstallPreset(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RoutingPreset preset, bool isUpdate);

// Package names joined by single blanks → the platform's labels and icons for them; empty for
// a blank key (without asking) and on this platform, whose host does not answer.
extern const state::Family<state::Provider<async::Future<std::map<std::string, InstalledApp>>>, std::string>
    resolvedAppsProvider;

}  // namespace qv
