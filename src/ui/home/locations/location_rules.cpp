/*
 * Decides what the home's location bar and list show, without touching a widget or keeping state.
 * Readings become a ping display, entries become a reason why they cannot be used and its text,
 * and the list is reordered so that definite failures come last. The bar's name and the fastest
 * card depend on the connection phase through isBusyPhase, and the card takes its ping from the
 * same pingDisplayOf as the rows. Absent data (no reading, no list, no plan) leads to an empty
 * result and not to an error.
 */
#include "ui/home/locations/location_rules.h"

#include <algorithm>

#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "probes/best/best_location.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/notifiers/network_plan_settings.h"
#include "ui/home/locations/location_texts.h"
#include "ui/kit/app_palette.h"

namespace qv {

// The checks go from strongest to weakest: a running measurement hides an older result, and a
// failure counts once it has both a time and a kind. A time-out, DNS or other failure gives
// notMeasured, since it does not prove the location dead; refused, config and tunnel give failed.
PingDisplay pingDisplayOf(const LocationReading* reading, bool measuring) {
  using Kind = PingDisplay::Kind;
  if (measuring) return {.kind = Kind::measuring};
  if (reading == nullptr) return {};
  if (reading->available) {
    // An available reading with no latency, or with 0, shows nothing instead of "0 ms".
    if (reading->latencyMs && *reading->latencyMs > 0) return {.kind = Kind::latency, .latencyMs = *reading->latencyMs};
    return {};
  }
  if (!reading->measuredAt || !reading->failureKind) return {};
  switch (*reading->failureKind) {
    case PingFailureKind::refused:
    case PingFailureKind::config:
      return {.kind = Kind::failed};
    case PingFailureKind::tunnel:
      return {.kind = Kind::failed, .failedPastTunnel = true};
    case PingFailureKind::dns:
    case PingFailureKind::timeout:
    case PingFailureKind::other:
      return {.kind = Kind::notMeasured};
  }
  // Reached when the kind holds a value outside the enumerators; without it the function would end
  // with no result.
  return {};
}

PingDisplay pingDisplayOf(const ReadingsMap& readings, const std::set<std::string>& measuring, const std::string& name) {
  const auto found = readings.find(name);
  // An absent name and a name with a null reading both end up as a null pointer, which shows
  // nothing unless the name is being measured.
  return pingDisplayOf(found == readings.end() ? nullptr : found->second.get(), measuring.contains(name));
}

PaletteColour latencyColour(std::int64_t latencyMs) {
  if (latencyMs <= 99) return &AppPalette::success;
  if (latencyMs <= 249) return &AppPalette::warning;
  return &AppPalette::danger;
}

// The order matters. The unencrypted case is asked first to get its own reason, then a connectable
// entry leaves with none. Of the rest, an entry whose VLESS parameters show no problem must fail
// on its type: transport "kcp" gives typeNotSupported, while flow "bogus-flow" gives
// settingsRejected.
std::optional<UnusableReason> unusableReasonOf(const LocationEntry& entry) {
  if (isPlainVlessToPublicAddress(entry)) return UnusableReason::noEncryption;
  if (isConnectableLocation(entry)) return std::nullopt;
  if (!vlessParameterProblem(entry)) return UnusableReason::typeNotSupported;
  return UnusableReason::settingsRejected;
}

std::string unusableLocationText(const AppL& texts, const LocationEntry& entry) {
  const auto& t = locationTexts.pick(texts);
  // A usable entry has no reason and would get the rejected text, so callers ask for this text for
  // unusable entries.
  switch (unusableReasonOf(entry).value_or(UnusableReason::settingsRejected)) {
    case UnusableReason::noEncryption:
      return std::string(t.noEncryptionBefore) + entry.name + std::string(t.noEncryptionAfter);
    case UnusableReason::typeNotSupported:
      return std::string(t.typeBefore) + entry.name + std::string(t.typeMiddle) + entry.transport +
             std::string(t.typeAfter);
    case UnusableReason::settingsRejected:
      break;
  }
  return std::string(t.rejectedBefore) + entry.name + std::string(t.rejectedAfter);
}

std::string unusableLocationLine(const AppL& texts, const LocationEntry& entry) {
  const auto& t = locationTexts.pick(texts);
  switch (unusableReasonOf(entry).value_or(UnusableReason::settingsRejected)) {
    case UnusableReason::noEncryption:
      return std::string(t.noEncryptionLine);
    case UnusableReason::typeNotSupported:
      return std::string(t.typeNotSupportedLineBefore) + entry.transport + std::string(t.typeNotSupportedLineAfter);
    case UnusableReason::settingsRejected:
      break;
  }
  return std::string(t.settingsNotAcceptedLine);
}

std::set<std::string> definitelyFailedNames(const ReadingsMap& readings) {
  std::set<std::string> names;
  for (const auto& [name, reading] : readings) {
    // The map may hold null readings, which are passed over.
    if (reading && reading->definiteFailure()) names.insert(name);
  }
  return names;
}

std::vector<LocationEntry> listOrder(const std::vector<LocationEntry>& entries, const std::set<std::string>& failed) {
  std::vector<LocationEntry> ordered = entries;
  // The stable form keeps the subscription's order inside both groups: A to E with A and C failed
  // becomes B, D, E, A, C.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [&](const LocationEntry& e) { return !failed.contains(e.name); });
  return ordered;
}

bool isBusyPhase(ConnectionStatus status) {
  return status != ConnectionStatus::disconnected && status != ConnectionStatus::error;
}

std::optional<std::string> shownLocationName(const VpnStatus& status, const std::optional<std::string>& selected,
                                             const std::vector<LocationEntry>* currentList) {
  // An empty name is treated like a missing one, so the bar does not come up blank.
  auto nonEmpty = [](const std::optional<std::string>& name) -> std::optional<std::string> {
    if (name && !name->empty()) return name;
    return std::nullopt;
  };
  // While busy the location in use wins over the selection, and the selection stands in until the
  // status names one. The list is not consulted here, so a name stays shown even if the list has
  // changed or is not loaded.
  if (isBusyPhase(status.status)) {
    if (auto inUse = nonEmpty(status.location)) return inUse;
    return nonEmpty(selected);
  }
  const auto wanted = nonEmpty(selected);
  if (!wanted || currentList == nullptr) return std::nullopt;
  // When idle the name must belong to a real row; a panel's placeholder with the same name does
  // not count.
  const bool listed = std::any_of(currentList->begin(), currentList->end(), [&](const LocationEntry& e) {
    return !isPanelPlaceholder(e) && e.name == *wanted;
  });
  return listed ? wanted : std::nullopt;
}

FastestCardChoice fastestCardChoice(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                    const std::set<std::string>& measuring, ConnectionStatus phase,
                                    const std::optional<std::string>& selected) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (isConnectableLocation(entry)) names.push_back(entry.name);
  }
  // Only connectable entries compete, so a good reading of an unusable location cannot win the
  // card.
  const auto fastest = fastestLocation(names, readings);
  if (!fastest) {
    // all_of is true for an empty list, so a list without connectable entries gets no hint either.
    const bool allRu = std::all_of(names.begin(), names.end(),
                                   [](const std::string& n) { return flagCountryCode(n) == std::optional<std::string>("RU"); });
    const bool anyMeasured = std::any_of(readings.begin(), readings.end(),
                                         [](const auto& item) { return item.second && item.second->measured(); });
    // The hint promises that disconnecting will bring figures. It is held back when nothing but
    // RU-flagged locations could be picked, and when some reading, even a failed one, has already
    // been measured.
    if (!allRu && isBusyPhase(phase) && !anyMeasured) return {.kind = FastestCardChoice::Kind::disconnectHint};
    return {};
  }
  return {.kind = FastestCardChoice::Kind::card,
          .name = fastest->name,
          .ping = pingDisplayOf(readings, measuring, fastest->name),
          .selected = selected == fastest->name};
}

std::optional<std::string> networkPlanSubtitle(const AppL& texts, std::optional<std::int64_t> subscriptionId,
                                               const std::optional<NetworkPlanSettings>& plan, NetworkKind kind) {
  if (!subscriptionId || !plan || !plan->enabled) return std::nullopt;
  if (!plan->wifi && !plan->cellular) return std::nullopt;
  if (kind == NetworkKind::unknown) return std::nullopt;
  // Unknown has been ruled out above, so what is not wifi here is mobile.
  const auto forKind = kind == NetworkKind::wifi ? plan->wifi : plan->cellular;
  // subscriptionId is set at this point, so a network with no subscription planned does not match.
  // With wifi 3 and cellular 4, subscription 3 gets the line on Wi-Fi and none on mobile.
  if (forKind != subscriptionId) return std::nullopt;
  const auto& t = locationTexts.pick(texts);
  return std::string(kind == NetworkKind::wifi ? t.autoWifi : t.autoMobile);
}

}  // namespace qv
