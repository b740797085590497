#pragma once
// What the diagnostics say of the realtime channel: its mode, whether a socket is open, the
// reconnect attempts, the last close and the end of the service's pause on new tickets, as the
// one status line of the self-test's realtime step and of the report. Reading it never makes
// the channel.
//
//   if (auto client = existingRealtimeClient(container)) line = realtimeStatusLine(*client);
//   // "Realtime: mode=active socket=up attempt=0 lastClose=none"

#include <memory>
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/state/state.h"
#include "service/realtime/realtime_client.h"

namespace qv {

// The client as it is now.
struct RealtimeReport {
  RealtimeMode mode = RealtimeMode::idle;
  bool open = false;
  int attempts = 0;
  std::optional<RealtimeClose> lastClose;
  // The end of the service's pause after a refused ticket, as a wall time; none when unset.
  std::optional<async::WallTime> rateLimitedUntil;
};

// The container's realtime client when something in this run has made it; none while it is
// not made or still being made. Never makes it.
std::shared_ptr<RealtimeClient> existingRealtimeClient(state::ProviderContainer& container);
RealtimeReport realtimeReportOf(const RealtimeClient& client, async::Clock& clock = async::currentClock());

// "Realtime: mode=<mode> socket=up|down attempt=<n> lastClose=<close>[ rateLimitedUntil=<UTC>]",
// the close being "none" or its code ("-" without one), its reason (its first 60 characters,
// control characters escaped, so that a reason cannot forge a line) and " at " its UTC time.
std::string realtimeStatusLine(const RealtimeReport& report);
std::string realtimeStatusLine(const RealtimeClient& client, async::Clock& clock = async::currentClock());

}  // namespace qv
