#pragma once
// The cheap first half of the readiness wait: does anything accept a TCP connection on the
// core's API port yet.

#include "core/config/plan/core_launch_plan.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

// Connects to 127.0.0.1 and the API port within `limit` and closes the connection at once.
// Fails on refusal (async::GioError) or when the limit passes (async::TimeoutError).
async::Future<void> probeCoreApiPort(CoreApiTcpAddress apiAddress, async::Duration limit);

}  // namespace qv
