#pragma once
// The settings of the local mixed proxy inbound (the list's localProxy entries). The
// configuration builder and the connection controller read them when a connection starts, so a
// change applies from the next connection.
//
// The password lives in the keyring under the same name as its old settings key; a password
// found in the settings file moves there and leaves the file. Without a usable keyring it stays
// in the file (one warning per run).

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/config/build_inputs.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/prefs_access.h"

namespace qv {

inline constexpr std::int64_t kLocalProxyMinPort = 1024;
inline constexpr std::int64_t kLocalProxyMaxPort = 65535;
// Without the characters that read alike (l, o, B, I, O, 0, 1).
inline constexpr std::string_view kProxyCredentialAlphabet = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";

struct ProxyCredentials {
  std::string user;  // "quorvane_" + 6 characters
  std::string pass;  // 16 characters
};
// Each character drawn on its own from the alphabet by the system's secure random source.
ProxyCredentials generateProxyCredentials();

bool isLocalProxyPort(std::int64_t port);

class LocalProxySettingsNotifier final : public state::AsyncNotifier<LocalProxySettings> {
 public:
  // Generates and stores a credential pair when either is missing, then reads the rest.
  async::Future<LocalProxySettings> build() override;

  async::Future<void> setLocalProxyEnabled(bool enabled);
  // False (and nothing changes) outside 1024..65535.
  async::Future<bool> setLocalProxyPort(std::int64_t port);
  async::Future<void> setLocalProxyAuth(bool auth);
  // Turning network access on also turns the username and password on.
  async::Future<void> setLocalProxyLan(bool lan);
  async::Future<void> regenerateProxyCredentials();

 private:
  using Change = std::function<LocalProxySettings(LocalProxySettings)>;
  using Write = std::function<async::Future<void>(prefs::PrefsStore&, const LocalProxySettings&)>;
  // Takes the current value (loading it first when none is published), publishes the changed
  // copy at once, then runs the store write.
  async::Future<void> updateLocalProxySettings(Change change, Write write);
};

extern const state::AsyncNotifierProvider<LocalProxySettingsNotifier> localProxySettingsProvider;

// Sign-out: the keys of the settings file and the password in the keyring that the list gives
// to the wipe's local-proxy step (a keyring that cannot be reached is passed over: the file was
// then the password's place), then the next read loads afresh, with new credentials.
async::Future<void> forgetLocalProxySettings(state::ProviderContainer& container);

}  // namespace qv
