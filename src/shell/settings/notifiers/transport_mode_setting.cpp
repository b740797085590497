/*
 * Stores the transport mode as a word: the codec's write goes through transportModeWord, its read
 * through transportModeFromWord.
 */
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {

std::string_view transportModeWord(VpnTransportMode mode) { return mode == VpnTransportMode::proxy ? "proxy" : "tun"; }

VpnTransportMode transportModeFromWord(const std::optional<std::string>& word) {
  return word && *word == "proxy" ? VpnTransportMode::proxy : VpnTransportMode::tun;
}

// The result always holds a value, because transportModeFromWord already turns an absent key into
// tun; nullopt is never returned.
std::optional<VpnTransportMode> TransportModeCodec::read(const prefs::PrefsStore& store, std::string_view key) {
  return transportModeFromWord(store.getString(key));
}

async::Future<bool> TransportModeCodec::write(prefs::PrefsStore& store, std::string_view key, VpnTransportMode mode) {
  return store.setString(key, std::string(transportModeWord(mode)));
}

const state::AsyncNotifierProvider<TransportModeSetting> transportModeProvider =
    state::asyncNotifierProvider<TransportModeSetting>();

}  // namespace qv
