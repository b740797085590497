#pragma once
// What the diagnostics report says of the realtime channel: its mode, whether a socket is
// open, the attempts since the last good connection, the last close and how long the service
// still holds back new tickets. Reading it never makes the channel.
//
//   out += realtimeReportText(readRealtimeReport(container));

#include <chrono>
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/state/state.h"
#include "service/realtime/realtime_client.h"

namespace qv {

struct RealtimeReport {
  bool made = false;  // false: nothing in this run has asked for the channel yet
  RealtimeMode mode = RealtimeMode::idle;
  bool open = false;
  int attempts = 0;
  std::optional<RealtimeClose> lastClose;
  // Left of the service's pause after a refused ticket, rounded up to whole seconds.
  std::optional<std::chrono::seconds> rateLimitedFor;
};

// The channel of the container as it is now, without making it when it does not exist yet or
// is still being made.
RealtimeReport readRealtimeReport(state::ProviderContainer& container, async::Clock& clock = async::currentClock());
RealtimeReport realtimeReportOf(const RealtimeClient& client, async::Clock& clock = async::currentClock());

// The report's lines, each ending in a new line; a close reason comes quoted with its
// control characters escaped, so it cannot forge a line of its own.
std::string realtimeReportText(const RealtimeReport& report);

}  // namespace qv
