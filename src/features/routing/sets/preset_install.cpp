/*
 * Installs ready-made routing presets, singly or as a bundle, and tells the user the result. Both
 * flows load the geo tag catalog, drop the domain rules whose tags it does not know, hand the
 * reduced presets to the routing profile notifier and finish with a toast naming what was dropped.
 * Only the bundle flow asks for confirmation first. A separate provider resolves installed apps
 * from a space-separated list of package names.
 */
#include "features/routing/sets/preset_install.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/config/geo/geo_providers.h"
#include "core/config/geo/unknown_geo_tag.h"
#include "features/routing/sets/sets_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {

PresetInstall presetInstallOf(const RoutingPreset& preset) {
  return {.presetId = preset.presetId, .presetVersion = preset.presetVersion, .category = preset.category};
}

// Splits the preset into a copy without the unknown-tag rules and the list of those rules. The
// input preset is left untouched, and only its category's domains are filtered.
FilteredPreset dropUnknownGeoTagRules(const RoutingPreset& preset, const GeoTagCatalog& catalog) {
  std::vector<std::string> skipped;
  for (auto& rule : rulesWithUnknownGeoTags(catalog, preset.category.domains)) {
    // Keeps the first occurrence of each rule, so unknown rules a, b, a are reported as a, b.
    if (std::find(skipped.begin(), skipped.end(), rule) == skipped.end()) skipped.push_back(std::move(rule));
  }
  if (skipped.empty()) return {preset, {}};
  std::vector<std::string> kept;
  for (const auto& entry : preset.category.domains) {
    // The entry is trimmed only for the comparison, so padding does not hide a match; a kept entry
    // is copied with its original spacing.
    if (std::find(skipped.begin(), skipped.end(), text::trim(entry)) == skipped.end()) kept.push_back(entry);
  }
  RoutingPreset filtered = preset;
  filtered.category = preset.category.copyWith({.domains = std::move(kept)});
  return {std::move(filtered), std::move(skipped)};
}

// Builds the question from a plural phrase for n and a sentence about the default route. The
// optional has three states: empty means the current default stays, true means direct, false means
// VPN. The parts are joined without a separator, so any spacing must come from the texts.
std::string applyBundleMessage(AppLanguage language, const std::string& localeName, std::optional<bool> defaultDirect,
                               std::int64_t n) {
  const PresetSetsTexts& t = presetSetsTexts.pick(language);
  std::string message = pluralText(localeName, n, t.willBeAdded);
  message += !defaultDirect ? t.messageKeep : *defaultDirect ? t.messageDirect : t.messageVpn;
  return message;
}

// With nothing skipped the text returns unchanged. Otherwise skipped rules a and b give the text,
// " · ", the label and then "a, b".
std::string withSkippedGeoTags(AppLanguage language, std::string text, const std::vector<std::string>& skipped) {
  if (skipped.empty()) return text;
  return text + " · " + std::string(presetSetsTexts.pick(language).skippedGeoTags) + fmt::format("{}", fmt::join(skipped, ", "));
}

namespace {

// The alive check must come before any use of context, since the widget may be gone once an
// awaited step finishes.
void toastIfShown(Gtk::Widget& context, const async::AliveHandle& alive, const std::string& text) {
  if (!alive) return;
  if (auto toasts = maybeToastsOf(context)) showToast(*toasts, text);
}

}  // namespace

async::Future<void> confirmApplyBundle(Gtk::Widget& context, async::AliveHandle alive, state::ProviderContainer& container,
                                       PresetBundle bundle, std::vector<RoutingPreset> presets) {
  const AppL& l10n = appLOf(context);
  const AppLanguage language = appLanguageOf(l10n);
  const PresetSetsTexts& t = presetSetsTexts.pick(language);
  const std::string name = localizedPresetText(bundle.name, l10n.localeName());
  // The count is the number of presets in the bundle, taken before any rule is filtered.
  const std::string message =
      applyBundleMessage(language, l10n.localeName(), bundle.defaultDirect, static_cast<std::int64_t>(presets.size()));
  auto asking = showConfirmDialog(context, message, std::string(t.applySet),
                                  {.title = std::string(t.applyTitleBefore) + name + std::string(t.applyTitleAfter)});
  const bool confirmed = co_await asking;
  // Closing the screen while the dialog is open cancels the install. Past this point the work goes
  // on even if the widget disappears, and only the toast is omitted.
  if (!confirmed || !alive) co_return;
  auto loadingTags = container.read(geoTagCatalogProvider.future());
  const GeoTagCatalog tags = co_await loadingTags;
  std::vector<std::string> skipped;
  std::vector<PresetInstall> filtered;
  for (const auto& preset : presets) {
    auto kept = dropUnknownGeoTagRules(preset, tags);
    for (auto& rule : kept.skipped) {
      // Several presets can share an unknown rule, so duplicates are removed again across the
      // bundle.
      if (std::find(skipped.begin(), skipped.end(), rule) == skipped.end()) skipped.push_back(std::move(rule));
    }
    // A preset is passed on even if filtering left it with no domains, so the list keeps the
    // bundle's size and order.
    filtered.push_back(presetInstallOf(kept.preset));
  }
  auto applying = container.read(routingProfileProvider.notifier())->applyPresetBundle(bundle.defaultDirect, std::move(filtered));
  co_await applying;
  toastIfShown(context, alive, withSkippedGeoTags(language, std::string(t.setAppliedToast), skipped));
}

// There is no dialog here, and alive is consulted only for the toast, so the install or update
// proceeds without the widget.
async::Future<void> confirmInstallPreset(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RoutingPreset preset, bool isUpdate) {
  const AppL& l10n = appLOf(context);
  const AppLanguage language = appLanguageOf(l10n);
  const PresetSetsTexts& t = presetSetsTexts.pick(language);
  const std::string name = localizedPresetText(preset.name, l10n.localeName());
  auto loadingTags = container.read(geoTagCatalogProvider.future());
  const GeoTagCatalog tags = co_await loadingTags;
  auto kept = dropUnknownGeoTagRules(preset, tags);
  auto notifier = container.read(routingProfileProvider.notifier());
  auto installing = isUpdate ? notifier->updatePreset(presetInstallOf(kept.preset))
                             : notifier->installPreset(presetInstallOf(kept.preset));
  co_await installing;
  const std::string text = isUpdate ? std::string(t.updatedBefore) + name + std::string(t.updatedAfter)
                                    : std::string(t.installedBefore) + name + std::string(t.installedAfter);
  toastIfShown(context, alive, withSkippedGeoTags(language, text, kept.skipped));
}

// The family key is one string holding the package names, so the same names in another order form
// a different key.
const state::Family<state::Provider<async::Future<std::map<std::string, InstalledApp>>>, std::string>
    resolvedAppsProvider = state::providerFamily<std::string>([](state::Ref& ref, const std::string& key) {
      std::vector<std::string> packages;
      for (const auto& part : text::split(key, ' ')) {
        // Repeated, leading or trailing spaces yield empty parts, which are dropped; an empty key
        // therefore gives an empty package list.
        if (!part.empty()) packages.emplace_back(part);
      }
      return resolveAppsViaChannel(ref.read(vpnChannelMessengerProvider), std::move(packages));
    });

}  // namespace qv
