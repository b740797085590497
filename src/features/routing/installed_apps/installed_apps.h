#pragma once
// The applications installed on the device, as the platform's VPN channel lists them. Only the
// other platforms' hosts answer; here the call fails for want of a handler, and the Linux
// application scan takes its place.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/state/state.h"

namespace qv {

struct InstalledApp {
  std::string package;  // empty when absent
  std::string name;     // empty when absent
  std::optional<std::vector<std::uint8_t>> icon;  // image bytes

  bool operator==(const InstalledApp&) const = default;
  std::size_t hash() const { return hashFields<InstalledApp>(package, name, icon); }
  std::string toString() const;
};

inline constexpr const char* kVpnChannel = "com.quorvane.app/vpn";

// The host does not serve the channel (or there is no engine at all), or refused.
class InstalledAppsUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The host's answer is not a list of applications (an icon that is no base64, say).
class InstalledAppsAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Asks "listInstalledApps" with icons. Each map of the answer gives one application ("package",
// "name", a base64 "icon"); a null answer is the empty list. Fails when nothing answers, the
// host refuses, or the answer cannot be read.
async::Future<std::vector<InstalledApp>> listInstalledAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                      bool includeSystem);

// Asks "resolveApps" for the labels and icons of the packages: package → application, a later
// row of the same package replacing an earlier one, rows without a package passed over. A host
// that does not serve the channel, or refuses, answers the empty map; an answer that cannot be
// read fails with InstalledAppsAnswerError. No packages: the empty map without a call.
async::Future<std::map<std::string, InstalledApp>> resolveAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                        std::vector<std::string> packages);

// The engine's messenger the VPN channel goes through; none outside the engine.
extern const state::Provider<engine::BinaryMessenger*> vpnChannelMessengerProvider;

// The channel's list for includeSystem; dropped when unwatched, so a screen opened again asks
// again.
class InstalledAppsNotifier : public state::AsyncNotifier<std::vector<InstalledApp>> {
 public:
  explicit InstalledAppsNotifier(bool includeSystem) : includeSystem_(includeSystem) {}
  async::Future<std::vector<InstalledApp>> build() override;

 private:
  bool includeSystem_;
};
extern const state::Family<state::AsyncNotifierProvider<InstalledAppsNotifier>, bool> installedAppsProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::InstalledApp);
