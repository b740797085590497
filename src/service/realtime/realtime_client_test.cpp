// The realtime channel's rules that need no socket: frames read as events, the close codes,
// the back-off windows, the "retry-after" reading and the socket address.
#include "service/realtime/realtime_client.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each member falls back by itself, as the last row shows: no name, but the data is kept.
TEST(RealtimeEvent, TakesTextEventsAndObjectData) {
  const struct {
    const char* frame;
    const char* event;
    const char* data;
  } cases[] = {
      {R"({"event":"new_message","data":{"id":3}})", "new_message", R"({"id":3})"},
      {R"({"event":5,"data":[1]})", "unknown", "{}"},
      {R"({"event":"new_message"})", "new_message", "{}"},
      {R"({"data":{"a":1}})", "unknown", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    const RealtimeEvent e = RealtimeEvent::fromJson(nlohmann::json::parse(c.frame));
    EXPECT_EQ(e.event, c.event) << c.frame;
    EXPECT_EQ(e.data, nlohmann::json::parse(c.data)) << c.frame;
  }
}

TEST(RealtimeClose, OnlyTheExactTakeOverReasonYields) {
  EXPECT_EQ(closeActionFor(4003, std::string("new_connection")), WsCloseAction::yieldToNewer);
  EXPECT_EQ(closeActionFor(4003, std::string("new_connection ")), WsCloseAction::stop);
  // 4003 without a reason is still final; only the exact text yields.
  EXPECT_EQ(closeActionFor(4003, std::nullopt), WsCloseAction::stop);
  EXPECT_EQ(closeActionFor(4000, std::string("new_connection")), WsCloseAction::reconnect);
  EXPECT_EQ(closeActionFor(1000, std::nullopt), WsCloseAction::reconnect);
  // No code at all, as after a broken connection, reconnects.
  EXPECT_EQ(closeActionFor(std::nullopt, std::nullopt), WsCloseAction::reconnect);
}

TEST(RealtimeBackoff, FiveFailuresWaitWithinTheirWindows) {
  using std::chrono::microseconds;
  // From the second window on, the ends are 0.7 and 1.3 times the base. The base doubles from 4 s
  // to 16 s, and the last would be 32 s but is capped at 30 s, hence 21 to 39 s.
  const std::pair<microseconds, microseconds> windows[] = {
      {1s, 8s}, {2800ms, 5200ms}, {5600ms, 10400ms}, {11200ms, 20800ms}, {21s, 39s}};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(realtimeBackoff(n, 0.0), windows[n].first) << n;
    EXPECT_EQ(realtimeBackoff(n, 1.0), windows[n].second) << n;
    const auto mid = realtimeBackoff(n, 0.5);
    EXPECT_GT(mid, windows[n].first) << n;
    EXPECT_LT(mid, windows[n].second) << n;
  }
  // A late attempt stays in the last window: 30 s times 1.3.
  EXPECT_EQ(realtimeBackoff(40, 1.0), 39s);
  EXPECT_EQ(realtimeBackoff(0, 7.0), 8s);  // clamped into [0, 1]
  // 1,000,000 + 7,000,000 × 0.1234567 is 1,864,196.9, which rounds to this value.
  EXPECT_EQ(realtimeBackoff(0, 0.1234567), microseconds(1'864'197));
}

TEST(RealtimeRetryAfter, SecondsClampedWithSixtyForAnythingElse) {
  // "0" is raised to 1 s and large numbers are lowered to 600 s, even one too long for a 64-bit
  // integer. "1.5" fails at the dot and falls back to 60 s.
  const std::pair<std::optional<std::string_view>, std::chrono::seconds> cases[] = {
      {"120", 120s}, {" 45 ", 45s}, {"0", 1s}, {"3600", 600s}, {"900", 600s}, {"-5", 60s},
      {"soon", 60s}, {"", 60s},     {"1.5", 60s}, {std::nullopt, 60s}, {"99999999999999999999", 600s},
  };
  for (const auto& [value, wait] : cases) EXPECT_EQ(parseRetryAfter(value), wait) << value.value_or("(none)");
}

TEST(RealtimeSocketUrl, WssUnlessPlainHttpOnADevelopmentHost) {
  // The second row loses its trailing slashes and its query. Plain "ws" needs both http and a
  // local host: http on a public host is raised to wss, and https on localhost stays wss.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://api.quorvane.com", "t1", "wss://api.quorvane.com/ws/user?ticket=t1"},
      {"https://api.quorvane.com/base//?x=1", "t1", "wss://api.quorvane.com/base/ws/user?ticket=t1"},
      {"http://127.0.0.1:8080", "a b&c", "ws://127.0.0.1:8080/ws/user?ticket=a%20b%26c"},
      {"http://api.quorvane.com", "t", "wss://api.quorvane.com/ws/user?ticket=t"},
      {"https://localhost:9443/", "t", "wss://localhost:9443/ws/user?ticket=t"},
  };
  for (const auto& [base, ticket, url] : cases) EXPECT_EQ(realtimeSocketUrl(ticket, base), url) << base;
}

}  // namespace
}  // namespace qv
