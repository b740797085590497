/*
 * Checks the status line against a table of hand-built reports, each with the exact text it must
 * give. No client, service or clock takes part, so a failure here points to the formatting and not
 * to how a report is read.
 */
#include "features/diagnostics/realtime/realtime_report.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(RealtimeStatusLine, Lines) {
  // A whole second, so that the offsets in the rows show up in the fraction: 512 ms gives ".512Z",
  // 7 µs gives ".000007Z" and no offset gives ".000Z".
  const async::WallTime at{std::chrono::seconds(1766192523)};  // 2025-12-20 01:02:03 UTC
  // Ten characters over the limit, so the expected line has 60 of them.
  const std::string seventy(70, 'r');
  struct Row {
    const char* name;
    RealtimeReport report;
    std::string line;
  };
  // Fields that a row leaves out keep the report's defaults: idle, no socket, no attempts and no
  // close.
  const Row rows[] = {
      {"made, idle", {}, "Realtime: mode=idle socket=down attempt=0 lastClose=none"},
      {"open", {.mode = RealtimeMode::active, .open = true}, "Realtime: mode=active socket=up attempt=0 lastClose=none"},
      {"taken over",
       {.mode = RealtimeMode::yielded, .lastClose = RealtimeClose{at + 512ms, 4003, "new_connection"}},
       "Realtime: mode=yielded socket=down attempt=0 lastClose=4003 new_connection at 2025-12-20T01:02:03.512Z"},
      {"lost without a code or reason, rate-limited",
       {.mode = RealtimeMode::active, .attempts = 3, .lastClose = RealtimeClose{at, std::nullopt, std::nullopt},
        .rateLimitedUntil = at + 120s + 7us},
       "Realtime: mode=active socket=down attempt=3 lastClose=- at 2025-12-20T01:02:03.000Z "
       "rateLimitedUntil=2025-12-20T01:04:03.000007Z"},
      {"an empty reason is left out",
       {.mode = RealtimeMode::stopped, .lastClose = RealtimeClose{at, 1000, ""}},
       "Realtime: mode=stopped socket=down attempt=0 lastClose=1000 at 2025-12-20T01:02:03.000Z"},
      {"a long reason keeps its first 60 characters",
       {.mode = RealtimeMode::stopped, .lastClose = RealtimeClose{at, 4003, seventy}},
       "Realtime: mode=stopped socket=down attempt=0 lastClose=4003 " + std::string(60, 'r') +
           " at 2025-12-20T01:02:03.000Z"},
      {"a reason cannot forge a line",
       {.mode = RealtimeMode::stopped, .lastClose = RealtimeClose{at, 4001, "bad\nRealtime: mode=active\r"}},
       "Realtime: mode=stopped socket=down attempt=0 lastClose=4001 bad\\nRealtime: mode=active\\r at "
       "2025-12-20T01:02:03.000Z"},
  };
  // EXPECT goes on after a mismatch, so one run tries all the rows, and the name tells which one
  // failed.
  for (const auto& row : rows) EXPECT_EQ(realtimeStatusLine(row.report), row.line) << row.name;
}

}  // namespace
}  // namespace qv
