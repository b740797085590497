#include "features/diagnostics/realtime/realtime_report.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(RealtimeReportTest, Lines) {
  const async::WallTime at{std::chrono::seconds(1766192523)};  // 2025-12-20 01:02:03 UTC
  struct Row {
    const char* name;
    RealtimeReport report;
    const char* text;
  };
  const Row rows[] = {
      {"never asked for", {}, "Realtime channel: not started\n"},
      {"made, idle", {.made = true}, "Realtime channel: idle, closed\nRealtime attempts: 0\nRealtime last close: none\n"},
      {"open",
       {.made = true, .mode = RealtimeMode::active, .open = true, .attempts = 0},
       "Realtime channel: active, open\nRealtime attempts: 0\nRealtime last close: none\n"},
      {"taken over",
       {.made = true, .mode = RealtimeMode::yielded, .lastClose = RealtimeClose{at, 4003, "new_connection"}},
       "Realtime channel: yielded, closed\nRealtime attempts: 0\n"
       "Realtime last close: 4003 \"new_connection\" at 2025-12-20 01:02:03 UTC\n"},
      {"lost, rate-limited",
       {.made = true, .mode = RealtimeMode::active, .attempts = 3, .lastClose = RealtimeClose{at, std::nullopt, std::nullopt},
        .rateLimitedFor = 120s},
       "Realtime channel: active, closed\nRealtime attempts: 3\nRealtime last close: no code at 2025-12-20 01:02:03 UTC\n"
       "Realtime rate-limited: 120 s more\n"},
      {"a reason cannot forge a line",
       {.made = true, .mode = RealtimeMode::stopped, .lastClose = RealtimeClose{at, 4001, "bad\nRealtime channel: \"ok\"\\"}},
       "Realtime channel: stopped, closed\nRealtime attempts: 0\n"
       "Realtime last close: 4001 \"bad\\x0aRealtime channel: \\\"ok\\\"\\\\\" at 2025-12-20 01:02:03 UTC\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(realtimeReportText(row.report), row.text) << row.name;
}

}  // namespace
}  // namespace qv
