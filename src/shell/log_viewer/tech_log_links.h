#pragma once
// What the technical log viewer reads of its neighbours and hands to them.
//
// The connection controller, the sign-in area and the support area will publish these facts
// under their own providers. Until they land, the viewer reads its own small providers here,
// which the root (and tests) set: a disconnected tunnel, a signed-out user and no pending
// support request at start.

#include <functional>
#include <optional>
#include <string>

#include "connection/errors/vpn_status.h"
#include "platform/state/state.h"

namespace qv {

// The label of the diagnostics report the support chat attaches when it opens.
inline constexpr const char* kTechLogSupportLabel = "Tech log";

inline const auto techLogVpnStatusProvider = state::stateProvider([](state::Ref&) { return kDisconnectedStatus; });
// Signed in with an account (a guest session is not).
inline const auto techLogSignedInProvider = state::stateProvider([](state::Ref&) { return false; });
// The label a screen sets before it opens "/support"; the support chat takes and clears it.
inline const auto techLogPendingSupportDiagnosticsProvider =
    state::stateProvider([](state::Ref&) { return std::optional<std::string>{}; });

// Whether the status counts as a connected tunnel for the viewer's status line.
inline bool techLogTunnelConnected(const VpnStatus& status) { return status.status == ConnectionStatus::connected; }

}  // namespace qv
