/*
 * Converts the flyout's state to and from JSON. Small typed readers fill one field each, and the
 * row and snapshot readers chain them so that the first failure rejects the whole value. Missing
 * keys leave the struct's defaults in place, which lets the writers omit unset optionals and, in
 * rows, false flags. readFlyoutSyncState() adds the text parsing on top and reads the visibility
 * flag beside the snapshot's own keys.
 */
#include "desktop/flyout/flyout_snapshot.h"

namespace qv {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Each reader answers false when the key is present with a value of another type.
bool readBool(const json& o, const char* key, bool& out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readText(const json& o, const char* key, std::optional<std::string>& out) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Only integers pass: 12 is accepted, while 12.0, "12" and true are refused.
bool readInt(const json& o, const char* key, std::optional<std::int64_t>& out) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

std::optional<Clock::time_point> fromMillis(std::optional<std::int64_t> ms) {
  if (!ms) return std::nullopt;
  return Clock::time_point(std::chrono::milliseconds(*ms));
}

std::int64_t toMillis(Clock::time_point t) {
  // Rounded down, also before the epoch.
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::optional<FlyoutServerRow> readFlyoutServerRow(const json& o) {
  if (!o.is_object()) return std::nullopt;
  FlyoutServerRow row;
  std::optional<std::string> name;
  // The chain stops at the first bad field. The half-filled row is local and is discarded, so the
  // caller does not see it.
  if (!readText(o, "name", name) || !readBool(o, "supported", row.supported) || !readInt(o, "pingMs", row.pingMs) ||
      !readBool(o, "pingMeasuring", row.pingMeasuring) ||
      !readText(o, "unsupportedTransport", row.unsupportedTransport) || !readBool(o, "plaintext", row.plaintext) ||
      !readBool(o, "settingsRejected", row.settingsRejected))
    return std::nullopt;
  // A missing or null name is not an error; it becomes an empty one.
  row.name = name.value_or("");
  return row;
}

std::optional<FlyoutSnapshot> readFlyoutSnapshot(const json& o) {
  if (!o.is_object()) return std::nullopt;
  FlyoutSnapshot s;
  std::optional<std::string> phase, locale;
  std::optional<std::int64_t> started;
  // Phase, locale and start time are read into locals first because they need a default or a
  // conversion, done only once every field has passed.
  if (!readText(o, "phase", phase) || !readBool(o, "connectable", s.connectable) || !readText(o, "locale", locale) ||
      !readText(o, "activeProxy", s.activeProxy) || !readText(o, "error", s.error) ||
      !readInt(o, "sessionStartedAt", started) || !readText(o, "selectedServer", s.selectedServer) ||
      !readBool(o, "dark", s.dark) || !readBool(o, "still", s.still) || !readBool(o, "locked", s.locked) ||
      !readText(o, "viaBackup", s.viaBackup))
    return std::nullopt;
  s.phase = phase ? connectionStatusFromText(*phase) : ConnectionStatus::disconnected;
  s.locale = locale.value_or("en");
  s.sessionStartedAt = fromMillis(started);
  // The backup's time is a hint: any other value is read as none.
  if (const auto it = o.find("viaBackupSince"); it != o.end() && it->is_number_integer())
    s.viaBackupSince = fromMillis(it->get<std::int64_t>());
  if (const auto it = o.find("servers"); it != o.end() && !it->is_null()) {
    // One unreadable row rejects the whole snapshot, not just that row. Missing or null servers
    // give an empty list.
    if (!it->is_array()) return std::nullopt;
    for (const json& item : *it) {
      auto row = readFlyoutServerRow(item);
      if (!row) return std::nullopt;
      s.servers.push_back(std::move(*row));
    }
  }
  return s;
}

// Name and support are written every time. The rest appears only when it differs from the reader's
// default, so a plain row has just two keys and still reads back equal.
json toJson(const FlyoutServerRow& row) {
  json o{{"name", row.name}, {"supported", row.supported}};
  if (row.pingMs) o["pingMs"] = *row.pingMs;
  if (row.pingMeasuring) o["pingMeasuring"] = true;
  if (row.unsupportedTransport) o["unsupportedTransport"] = *row.unsupportedTransport;
  if (row.plaintext) o["plaintext"] = true;
  if (row.settingsRejected) o["settingsRejected"] = true;
  return o;
}

// Times are written as whole milliseconds, so a finer fraction is lost and a snapshot read back
// may compare unequal to the one written.
json toJson(const FlyoutSnapshot& s) {
  json servers = json::array();
  for (const FlyoutServerRow& row : s.servers) servers.push_back(toJson(row));
  json o{{"phase", std::string(toString(s.phase))},
         {"connectable", s.connectable},
         {"locale", s.locale},
         {"servers", std::move(servers)},
         {"dark", s.dark},
         {"still", s.still},
         {"locked", s.locked}};
  if (s.activeProxy) o["activeProxy"] = *s.activeProxy;
  if (s.error) o["error"] = *s.error;
  if (s.sessionStartedAt) o["sessionStartedAt"] = toMillis(*s.sessionStartedAt);
  if (s.selectedServer) o["selectedServer"] = *s.selectedServer;
  if (s.viaBackup) o["viaBackup"] = *s.viaBackup;
  if (s.viaBackupSince) o["viaBackupSince"] = toMillis(*s.viaBackupSince);
  return o;
}

std::optional<FlyoutSyncState> readFlyoutSyncState(const std::string& payload) {
  // With exceptions turned off, malformed text yields a discarded value instead of throwing, and
  // the next line checks for it.
  const json parsed = json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto snapshot = readFlyoutSnapshot(parsed);
  if (!snapshot) return std::nullopt;
  FlyoutSyncState state{std::move(*snapshot), std::nullopt};
  // Another type here does not reject the message, unlike the snapshot's strict fields; shown just
  // stays empty.
  if (const auto it = parsed.find("shown"); it != parsed.end() && it->is_boolean()) state.shown = it->get<bool>();
  return state;
}

}  // namespace qv
