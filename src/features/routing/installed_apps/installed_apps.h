#pragma once
// The applications installed on the device, as the platform's VPN channel lists them. Only a
// television build has a host that answers; elsewhere the call fails.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

struct InstalledApp {
  std::string id;    // package id
  std::string name;
  std::optional<std::vector<std::uint8_t>> icon;  // image bytes
  bool operator==(const InstalledApp&) const = default;
};

inline constexpr const char* kVpnChannel = "com.quorvane.app/vpn";

// The host does not serve the channel (or there is no engine at all).
class InstalledAppsUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Asks "listInstalledApps" with icons; an answer without a list is the empty list, rows that
// are no map or have no id are skipped. Fails when nothing answers or the host refuses.
async::Future<std::vector<InstalledApp>> listInstalledAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                      bool includeSystem);

// The engine's messenger the VPN channel goes through; none outside the engine.
extern const state::Provider<engine::BinaryMessenger*> vpnChannelMessengerProvider;

}  // namespace qv
