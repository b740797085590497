#pragma once
// What the technical log viewer reads of its neighbours and hands to them.
//
// The sign-in state comes from the session controller and the pending support request goes to
// the support area's own provider. The tunnel's status comes through a provider of the
// viewer's own, a disconnected tunnel until the start-up binds it to the connection
// controller's status (shell/startup/integration_bindings.cpp): the viewer's tests set it
// directly, with no controller behind it.

#include <functional>
#include <optional>
#include <string>

#include "auth/session/session_controller.h"
#include "connection/errors/vpn_status.h"
#include "features/support/state/support_state.h"
#include "platform/state/state.h"

namespace qv {

// The label of the diagnostics report the support chat attaches when it opens.
inline constexpr const char* kTechLogSupportLabel = "Tech log";

extern const state::NotifierProvider<state::StateController<VpnStatus>> techLogVpnStatusProvider;
// Signed in with an account (a guest session is not).
extern const state::Provider<bool> techLogSignedInProvider;
// The label a screen sets before it opens "/support"; the support chat takes and clears it.
inline const auto& techLogPendingSupportDiagnosticsProvider = pendingSupportDiagnosticsProvider;

// Whether the status counts as a connected tunnel for the viewer's status line.
inline bool techLogTunnelConnected(const VpnStatus& status) { return status.status == ConnectionStatus::connected; }

}  // namespace qv
