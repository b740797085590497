#pragma once
// The rules behind the home's location bar and list, as pure functions of the readings, the
// entries and the connection's status, so that the widgets only draw what these decide.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/errors/vpn_status.h"
#include "locations/model/location_entry.h"
#include "probes/readings/location_reading.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
struct NetworkPlanSettings;

// What one location's measurement shows.
struct PingDisplay {
  enum class Kind { hidden, notMeasured, failed, latency, measuring };
  Kind kind = Kind::hidden;
  bool failedPastTunnel = false;  // failed: through the tunnel
  std::int64_t latencyMs = 0;     // latency
  bool operator==(const PingDisplay&) const = default;
};

PingDisplay pingDisplayOf(const LocationReading* reading, bool measuring);
PingDisplay pingDisplayOf(const ReadingsMap& readings, const std::set<std::string>& measuring, const std::string& name);

// The colour of a latency figure: success up to 99 ms, warning to 249 ms, danger from 250 ms.
PaletteColour latencyColour(std::int64_t latencyMs);

// Why the core will not take a location.
enum class UnusableReason { noEncryption, typeNotSupported, settingsRejected };
// None for a connectable entry.
std::optional<UnusableReason> unusableReasonOf(const LocationEntry& entry);
// The toast and tooltip of an unusable location.
std::string unusableLocationText(const AppL& texts, const LocationEntry& entry);
// The row's short line under the name of an unusable location.
std::string unusableLocationLine(const AppL& texts, const LocationEntry& entry);

// The names whose reading is a measured refused, config or tunnel failure.
std::set<std::string> definitelyFailedNames(const ReadingsMap& readings);
// The list's order: the subscription's, with the definitely failed locations moved last.
std::vector<LocationEntry> listOrder(const std::vector<LocationEntry>& entries, const std::set<std::string>& failed);

// Any phase but disconnected and error.
bool isBusyPhase(ConnectionStatus status);

// The name the selected-location bar shows, or none.
std::optional<std::string> shownLocationName(const VpnStatus& status, const std::optional<std::string>& selected,
                                             const std::vector<LocationEntry>* currentList);

// What the fastest card's place holds.
struct FastestCardChoice {
  enum class Kind { nothing, disconnectHint, card };
  Kind kind = Kind::nothing;
  std::string name;  // card
  PingDisplay ping;  // card
  bool selected = false;
  bool operator==(const FastestCardChoice&) const = default;
};
FastestCardChoice fastestCardChoice(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                    const std::set<std::string>& measuring, ConnectionStatus phase,
                                    const std::optional<std::string>& selected);

// The kind of network the device is on; nothing here tells it yet.
enum class NetworkKind { wifi, mobile, unknown };

// The auto-plan line under the subscription card, or none.
std::optional<std::string> networkPlanSubtitle(const AppL& texts, std::optional<std::int64_t> subscriptionId,
                                               const std::optional<NetworkPlanSettings>& plan, NetworkKind kind);

}  // namespace qv
