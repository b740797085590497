/*
 * Settles which location a connect uses, which one may stand in as backup, and what the log says
 * about a change. resolveConnectLocation tries the caller's request first, then hands over to
 * pickLocationFor, which weighs the remembered name, the selected name and a default over the rows
 * that are no placeholders. A change found there goes to locationChoiceLogText for its wording; no
 * change leaves the text empty. pickBackupLocation is a separate path: it narrows the rows and
 * leaves the ranking to chooseBestLocation.
 */
#include "locations/choice/location_choice.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "platform/text/text.h"
#include "probes/best/best_location.h"

namespace qv {

namespace {

// An empty name counts as missing, so a stored "" neither wins as remembered nor stops the default
// from being chosen.
bool given(const std::optional<std::string>& name) { return name && !name->empty(); }

bool hasRowNamed(const std::vector<LocationEntry>& rows, const std::string& name) {
  return std::any_of(rows.begin(), rows.end(), [&](const LocationEntry& e) { return e.name == name; });
}

std::string subscriptionText(std::optional<std::int64_t> id) {
  return id ? fmt::format("subscription {}", *id) : std::string("this subscription");
}

}  // namespace

std::vector<LocationEntry> dialableLocationNames(const std::vector<LocationEntry>& rows) {
  std::vector<LocationEntry> out;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
               [](const LocationEntry& e) { return !isPanelPlaceholder(e); });
  return out;
}

std::optional<std::string> firstConnectableLocation(const std::vector<LocationEntry>& rows) {
  for (const auto& e : rows) {
    if (!isPanelPlaceholder(e) && isConnectableLocation(e)) return e.name;
  }
  // With no connectable row the first one is answered as it is, even a placeholder; a caller that
  // must not get one filters the rows beforehand, as pickLocationFor does.
  if (rows.empty()) return std::nullopt;
  return rows.front().name;
}

std::vector<std::string> connectableLocationNames(const std::vector<LocationEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& e : rows) {
    if (!isPanelPlaceholder(e) && isConnectableLocation(e)) out.push_back(e.name);
  }
  return out;
}

std::optional<std::string> pickLocationFor(const std::vector<LocationEntry>& rows,
                                           const std::optional<std::string>& selected,
                                           const std::optional<std::string>& remembered) {
  const auto dialable = dialableLocationNames(rows);
  // Without a dialable row there is nothing to switch to, so the selection stays even when no row
  // bears it.
  if (dialable.empty()) return std::nullopt;
  std::optional<std::string> choice;
  // The memory outranks a valid selection, but only while its row is still dialable. With rows A
  // and B, selected A and remembered B, the choice is B; if B is gone, A stays.
  if (given(remembered) && hasRowNamed(dialable, *remembered)) {
    choice = remembered;
  } else if (!given(selected) || !hasRowNamed(dialable, *selected)) {
    choice = firstConnectableLocation(dialable);
  } else {
    choice = selected;
  }
  // None means "no change", which resolveConnectLocation reads as "keep selected, log nothing".
  if (choice == selected) return std::nullopt;
  return choice;
}

ConnectLocationChoice resolveConnectLocation(const std::optional<std::string>& selected,
                                             const std::optional<std::string>& requested,
                                             const std::optional<std::string>& remembered,
                                             const std::vector<LocationEntry>& rows,
                                             std::optional<std::int64_t> subscriptionId) {
  // A requested location is the caller's own decision: not weighed against the memory.
  if (given(requested) && hasRowNamed(rows, *requested)) return {requested, std::nullopt};
  auto choice = pickLocationFor(rows, selected, remembered);
  if (!choice) return {selected, std::nullopt};
  // The text is built before the return below moves the name out of choice. The count is of all
  // rows, placeholders included.
  auto text = locationChoiceLogText(selected, remembered, *choice, rows.size(), subscriptionId);
  return {std::move(choice), std::move(text)};
}

std::string locationChoiceLogText(const std::optional<std::string>& selected,
                                  const std::optional<std::string>& remembered, const std::string& chosen,
                                  std::size_t rowCount, std::optional<std::int64_t> subscriptionId) {
  const auto sub = subscriptionText(subscriptionId);
  // The reason is worked out from the names alone: a choice equal to the remembered name is
  // reported as restored, so this test has to come before the one on selected.
  if (remembered && chosen == *remembered) {
    return fmt::format("{} remembers location \"{}\" — restoring it (was \"{}\")", sub, chosen,
                       selected ? *selected : std::string("none"));
  }
  if (given(selected)) {
    return fmt::format("selected location \"{}\" is not in {} ({} servers) — falling back to \"{}\"", *selected, sub,
                       rowCount, chosen);
  }
  return fmt::format("no location chosen yet — defaulting to \"{}\"", chosen);
}

std::optional<std::string> pickBackupLocation(const std::vector<LocationEntry>& rows, const ReadingsMap& readings,
                                              const std::set<std::string>& categoryExits,
                                              const std::string& mainLocation, const std::set<std::string>& avoid,
                                              const CoreTweaks& tweaks) {
  const auto main = std::find_if(rows.begin(), rows.end(), [&](const LocationEntry& e) { return e.name == mainLocation; });
  // The main row is needed to know its UDP path; when it is not listed there is no backup.
  if (main == rows.end()) return std::nullopt;
  // The core's failover shares one UDP path: a backup that carries UDP another way would let
  // tunnelled QUIC through where the main location keeps it inside its stream.
  const bool mainUdpOverXudp = udpOverXudp(*main, tweaks);
  std::vector<LocationEntry> collected;
  for (const auto& e : rows) {
    if (categoryExits.contains(e.name)) continue;
    // Blocking tunnelled QUIC lifts the same-path rule, so rows of either kind then stay in the
    // running.
    if (!tweaks.blockTunnelledQuic && udpOverXudp(e, tweaks) != mainUdpOverXudp) continue;
    collected.push_back(e);
  }
  return chooseBestLocation(collected, readings, mainLocation, avoid);
}

std::optional<std::string> nonEmptyText(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  // The explicit optional picks the overload below; a bare string would convert to either
  // parameter type.
  return nonEmptyText(std::optional<std::string>(value.get_ref<const std::string&>()));
}

std::optional<std::string> nonEmptyText(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qv
