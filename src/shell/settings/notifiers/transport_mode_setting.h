#pragma once
// The transport mode the next connection uses: its setting holding exactly "proxy" gives proxy,
// anything else (absent included) gives TUN.

#include <string_view>

#include "core/config/plan/core_config_builder.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/stored_setting_notifier.h"

namespace qv {

// The stored word: "proxy" or "tun", never an index.
std::string_view transportModeWord(VpnTransportMode mode);
VpnTransportMode transportModeFromWord(const std::optional<std::string>& word);

struct TransportModeCodec {
  using Entry = settings::Setting<settings::Text>;
  static VpnTransportMode defaultOf(const Entry& entry) { return transportModeFromWord(std::string(entry.defaultValue)); }
  static std::optional<VpnTransportMode> read(const prefs::PrefsStore& store, std::string_view key);
  static async::Future<bool> write(prefs::PrefsStore& store, std::string_view key, VpnTransportMode mode);
};

class TransportModeSetting final : public StoredSettingNotifier<VpnTransportMode, TransportModeCodec> {
 public:
  TransportModeSetting() : StoredSettingNotifier(settings::transportMode) {}
  async::Future<VpnTransportMode> loadTransportMode() { return loadSetting(); }
  async::Future<void> setTransportMode(VpnTransportMode mode) { return setSetting(mode); }
};

extern const state::AsyncNotifierProvider<TransportModeSetting> transportModeProvider;

}  // namespace qv
