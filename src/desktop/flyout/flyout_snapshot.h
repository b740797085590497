#pragma once
// What the status flyout shows, as the main window sends it: a strict JSON codec. A value of
// the wrong type makes the whole message unreadable, so a half-understood state is never shown.
//
//   if (auto state = readFlyoutSyncState(payload)) apply(state->snapshot, state->shown);

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection/errors/connection_status.h"

namespace qv {

struct FlyoutServerRow {
  std::string name;
  bool supported = true;
  std::optional<std::int64_t> pingMs;
  bool pingMeasuring = false;
  std::optional<std::string> unsupportedTransport;
  bool plaintext = false;
  bool settingsRejected = false;
  bool operator==(const FlyoutServerRow&) const = default;
};

struct FlyoutSnapshot {
  ConnectionStatus phase = ConnectionStatus::disconnected;
  bool connectable = false;
  std::string locale = "en";
  std::optional<std::string> activeProxy;
  std::optional<std::string> error;
  std::optional<std::chrono::system_clock::time_point> sessionStartedAt;
  std::optional<std::string> selectedServer;
  std::vector<FlyoutServerRow> servers;
  bool dark = true;
  bool still = false;
  bool locked = false;
  std::optional<std::string> viaBackup;
  std::optional<std::chrono::system_clock::time_point> viaBackupSince;
  bool operator==(const FlyoutSnapshot&) const = default;
};

// None when a key holds a value of the wrong type.
std::optional<FlyoutServerRow> readFlyoutServerRow(const nlohmann::json& object);
std::optional<FlyoutSnapshot> readFlyoutSnapshot(const nlohmann::json& object);
nlohmann::json toJson(const FlyoutServerRow& row);
nlohmann::json toJson(const FlyoutSnapshot& snapshot);

struct FlyoutSyncState {
  FlyoutSnapshot snapshot;
  std::optional<bool> shown;  // kept only when the message had a bool
};
// The payload of "flyout.syncState": a JSON text of one object; none for anything else.
std::optional<FlyoutSyncState> readFlyoutSyncState(const std::string& payload);

}  // namespace qv
