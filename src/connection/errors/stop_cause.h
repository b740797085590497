#pragma once
// Why a running session is detached from its core, and what follows its stop.

#include <string_view>

namespace qv {

enum class StopCause {
  userDisconnect,      // every stop made by stopping the session: disconnect, restart, sign-out
  nativeStop,          // the platform's own VPN service stopped the tunnel (not on this desktop)
  systemProxyFailure,  // the system proxy could not be pointed at the core
};

std::string_view toString(StopCause cause);

enum class AfterStop {
  nothing,    // the user's disconnect: the session stays down
  reconnect,  // a restart that applies a setting or a pick: a connect follows, the kill switch kept
  quit,       // the application quits once the core is down
};

std::string_view toString(AfterStop then);

}  // namespace qv
