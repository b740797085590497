#pragma once
// Why a running session is detached from its core.

#include <string_view>

namespace qv {

enum class StopCause {
  userDisconnect,      // every stop made by stopping the session: disconnect, restart, sign-out
  nativeStop,          // the platform's own VPN service stopped the tunnel (not on this desktop)
  systemProxyFailure,  // the system proxy could not be pointed at the core
};

std::string_view toString(StopCause cause);

}  // namespace qv
