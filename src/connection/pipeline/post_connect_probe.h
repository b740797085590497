#pragma once
// The session health probe a connect starts once its core is up, and where its verdict goes: the
// session's exit health and dial fault, the verdict on the location it runs on (which the latency
// sweep's quarantine follows), and the recovery limiter's unhealthy mark. A dead verdict that
// blames the location is only logged: no automatic switch to another location is made here.
//
//   container.read(sessionHealthHooksProvider).startPostConnectProbe(request);   // the pipeline does this

#include "connection/pipeline/session_health_hooks.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/session_health/post_connect_verdict.h"

namespace qv {

// The verdict's hooks for the attempt the request describes, acting on the container's providers.
PostConnectVerdictContext postConnectVerdictContext(state::ProviderContainer& container,
                                                    const PostConnectProbeRequest& request);

// Probes the session and records the verdict; never fails.
async::Future<void> runPostConnectProbe(state::ProviderContainer& container, PostConnectProbeRequest request);

}  // namespace qv
