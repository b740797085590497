/*
 * Holds what the launch connect shares with its callers: the session check, the skip log line and
 * the provider that builds the port.
 */
#include "connection/launch_connect/auto_connect_port.h"

#include <fmt/format.h>

#include "auth/session/session_controller.h"
#include "shell/log/app_log.h"

namespace qv {

bool isSignedInOrGuest(state::ProviderContainer& container) {
  // A session without a value counts as not signed in, instead of being waited for.
  const auto auth = container.read(sessionProvider);
  if (!auth.hasValue()) return false;
  const auto kind = auth.value().kind();
  return kind == AuthKind::signedIn || kind == AuthKind::guest;
}

void logAutoConnectSkipped(std::string_view reason) {
  appLogWrite("vpn", fmt::format("{}{}", kAutoConnectSkipPrefix, reason), AppLogLevel::info);
}

const state::Provider<std::shared_ptr<AutoConnectPort>> autoConnectPortProvider =
    state::provider(makeLaunchAutoConnect);

}  // namespace qv
