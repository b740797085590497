// The realtime channel against the fake Quorvane service: a one-time ticket, then the socket
// at "/ws/user" with the ticket and the "Origin"; the events published (the keep-alive answer
// not), the close codes, the 429 pause, the back-off waits on the virtual clock with a fixed
// random source, a stop during a held handshake, and the typing frame.
#include "service/realtime/realtime_client.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "service/api/fake_service_client_testing.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// Gives each test a signed-in session, a client with its random source fixed at 0 (the low end of
// every back-off window) and `seen`, which gathers its events. The client's timers follow the
// virtual clock while the fake service answers in real time, so a test advances `clock` for waits
// and pumps the loop for network effects.
class RealtimeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SessionKeyring::forProcess();
    // Service and client must agree on the time, or the session's expiry one hour ahead would mean
    // different things to them.
    service.setNow(seconds());
    const auto pair = service.startSession(seconds() + 3600);
    // Saved before any client starts, because the ticket request has to carry the session's
    // authorization.
    async::runUntil(tokens->saveTokens({pair.access, pair.refresh}), 20s);
    api = test::fakeServiceClient(service, tokens);
    makeClient(0.0);
  }
  void TearDown() override {
    subscriptions.clear();
    client.reset();
    async::runUntil(tokens->clearTokens(), 20s);
  }
  void makeClient(double r) {
    // The assignment destroys the previous client, which disposes it. `seen` is not cleared, so
    // events of successive clients add up in it.
    client = std::make_unique<RealtimeClient>(api, [r] { return r; }, clock);
    subscriptions.clear();
    subscriptions.push_back(client->events().listen([this](const RealtimeEvent& e) { seen.push_back(e); }));
  }
  std::int64_t seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  }
  // The loop wakes every 10 ms: what the server thread changed is seen without a wake-up of
  // this thread's own.
  static bool eventually(const std::function<bool()>& done) { return test::pumpUntil(done, 20s); }
  void startAndWait() { async::runUntil(client->start(), 30s); }
  std::size_t ticketRequests() const { return service.countOf(FakeService::kWsTicketPath); }
  std::vector<std::string> framesFromClient() {
    std::vector<std::string> out;
    for (const auto& [binary, payload] : service.server().wsMessagesReceived())
      if (!binary) out.push_back(payload);
    return out;
  }

  FakeService service;
  // Declared before `client`, which holds it by reference, so that it is destroyed after it.
  async::TestClock clock;
  std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>(std::make_shared<KeyringSecureStorage>(), nullptr);
  std::shared_ptr<ApiClient> api;
  std::unique_ptr<RealtimeClient> client;
  std::vector<RealtimeEvent> seen;
  std::vector<async::Subscription> subscriptions;
};

TEST_F(RealtimeClientTest, ATicketThenTheSocketPublishesEventsButNotThePong) {
  // Six frames lead to three events. "not json" and "[1,2]" are dropped, the pong is kept back,
  // and the frame with a number for its name and a list for its data arrives as "unknown" with an
  // empty object.
  service.scriptRealtime({{.frames = {R"({"event":"new_message","data":{"id":1}})", R"({"event":5,"data":[1]})",
                                      "not json", "[1,2]", R"({"event":"pong","data":{}})",
                                      R"({"event":"balance_changed"})"}}});
  std::vector<RealtimeEvent> second;
  // Joined before the start, since the broadcast stream does not replay.
  auto late = client->events().listen([&](const RealtimeEvent& e) { second.push_back(e); });
  EXPECT_EQ(client->mode(), RealtimeMode::idle);
  startAndWait();
  EXPECT_EQ(client->mode(), RealtimeMode::active);
  ASSERT_TRUE(client->channelOpen());
  // The pong stands before the last event in the script, so once the third event is in, the pong
  // has been handled and stable() can be checked without another wait.
  ASSERT_TRUE(eventually([&] { return seen.size() >= 3; }));
  const std::vector<RealtimeEvent> expected{
      {"new_message", nlohmann::json{{"id", 1}}}, {"unknown", nlohmann::json::object()},
      {"balance_changed", nlohmann::json::object()}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(second, expected);
  EXPECT_TRUE(client->stable());  // the pong proved the connection

  const auto handshakes = service.realtimeHandshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].params.at("ticket"), "ticket-1");
  EXPECT_EQ(handshakes[0].header("Origin"), service.baseUrl());
  const auto tickets = service.requestsTo(FakeService::kWsTicketPath);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].method, "POST");
  EXPECT_FALSE(tickets[0].header("Authorization").empty());

  // A listener that comes late misses what came before.
  std::vector<RealtimeEvent> third;
  auto latest = client->events().listen([&](const RealtimeEvent& e) { third.push_back(e); });
  async::runUntil(async::makeReady(), 1s);
  EXPECT_TRUE(third.empty());
}

TEST_F(RealtimeClientTest, PingsEveryTwentyFiveSecondsAndThePongResetsTheCounter) {
  startAndWait();
  ASSERT_TRUE(client->channelOpen());
  // An open socket alone is not yet stable; that takes a pong or 60 s.
  EXPECT_FALSE(client->stable());
  // Fires the first ping while staying short of the 60 s mark, so only the pong can make the
  // connection stable below.
  clock.advance(25s);
  ASSERT_TRUE(eventually([&] { return !framesFromClient().empty(); }));
  EXPECT_EQ(framesFromClient().front(), R"({"event":"ping","data":{}})");
  EXPECT_TRUE(eventually([&] { return client->stable(); }));

  // Typing goes out as one frame, "event" first.
  client->sendTypingEvent({{"ticket_id", 7}, {"is_typing", true}});
  EXPECT_TRUE(eventually([&] { return framesFromClient().size() >= 2; }));
  // The inner object is a plain nlohmann::json, which sorts its keys, hence "is_typing" before
  // "ticket_id" although it was given second.
  EXPECT_EQ(framesFromClient().back(), R"({"event":"typing","data":{"is_typing":true,"ticket_id":7}})");
}

TEST_F(RealtimeClientTest, TheTakeOverCloseYieldsUntilResumeAndAnyOtherReasonStops) {
  struct Case {
    int code;
    const char* reason;
    RealtimeMode after;
    bool reconnectPending;
  };
  // The trailing space in the second row shows that the reason is compared exactly. The last row
  // has a code other than 4003, so its reason plays no part.
  const Case cases[] = {
      {4003, "new_connection", RealtimeMode::yielded, false},
      {4003, "new_connection ", RealtimeMode::stopped, false},
      {4003, "banned", RealtimeMode::stopped, false},
      {4000, "restart", RealtimeMode::active, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reason);
    makeClient(0.0);
    // The first connection is closed with the case's code; the second entry leaves the next one
    // open for the row that connects again after resume().
    service.scriptRealtime({{.close = std::make_pair(k.code, std::string(k.reason))}, {}});
    startAndWait();
    // start() ends once the socket is open, and the close arrives later, so both the empty channel
    // and the recorded close are awaited.
    ASSERT_TRUE(eventually([&] { return !client->channelOpen() && client->lastClose(); }));
    EXPECT_EQ(client->mode(), k.after);
    // The virtual clock stands still here, so a scheduled reconnect stays pending and can be
    // observed.
    EXPECT_EQ(client->reconnectPending(), k.reconnectPending);
    EXPECT_EQ(client->lastClose()->code, k.code);
    EXPECT_EQ(client->lastClose()->reason, k.reason);
    const std::size_t asked = ticketRequests();
    client->resume();
    if (k.after == RealtimeMode::yielded) {
      // Back in front: connects again with the counter at zero.
      ASSERT_TRUE(eventually([&] { return client->channelOpen(); }));
      EXPECT_EQ(client->mode(), RealtimeMode::active);
      EXPECT_EQ(client->attempts(), 0);
      EXPECT_EQ(ticketRequests(), asked + 1);
    } else if (k.after == RealtimeMode::stopped) {
      async::runUntil(async::makeReady(), 1s);
      // resume() leaves a stopped client alone, so the number of ticket requests does not move.
      EXPECT_EQ(ticketRequests(), asked);
      EXPECT_EQ(client->mode(), RealtimeMode::stopped);
    }
    client->stop();
  }
}

TEST_F(RealtimeClientTest, A429KeepsTheTicketRequestAwayForItsRetryAfter) {
  auto tooMany = Reply::json(429, R"({"detail":"slow down"})");
  // With r = 0 the back-off alone would wait 1 s, so a quiet 119 s can only come from this header.
  tooMany.headers = {{"retry-after", "120"}};
  service.scriptTicketFailures({tooMany});
  startAndWait();
  EXPECT_EQ(ticketRequests(), 1u);
  ASSERT_TRUE(client->rateLimitedUntil());
  EXPECT_TRUE(client->reconnectPending());
  // Starts and resumes within the pause ask for nothing.
  startAndWait();
  client->resume();
  clock.advance(119s);
  // One second before the deadline an explicit start still finds the pause running and its timer
  // armed, and returns without a request.
  async::runUntil(client->start(), 30s);
  EXPECT_EQ(ticketRequests(), 1u);
  // Exactly 120 s after the refusal the deadline no longer lies in the future, so the timer's
  // connect() goes through with the second request.
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return client->channelOpen(); }));
  EXPECT_EQ(ticketRequests(), 2u);
}

TEST_F(RealtimeClientTest, FiveFailuresInARowWaitWithinTheirWindows) {
  // r = 0 waits the low end of each window, r = 1 the high end.
  for (double r : {0.0, 1.0}) {
    SCOPED_TRACE(r);
    makeClient(r);
    // The counts below start from zero in each pass.
    service.clearRequests();
    // Five refusals, then the sixth request gets a ticket. A 503 sets no pause, so the back-off
    // alone decides the waits.
    service.scriptTicketFailures(std::vector<Reply>(5, Reply::json(503, "{}")));
    // The row is chosen by r and the column by the failure. For n = 2 the base is 8000 ms, which
    // gives 5600 ms at r = 0 and 10400 ms at r = 1.
    const std::chrono::milliseconds waits[2][5] = {{1000ms, 2800ms, 5600ms, 11200ms, 21000ms},
                                                   {8000ms, 5200ms, 10400ms, 20800ms, 39000ms}};
    startAndWait();
    for (int n = 0; n < 5; ++n) {
      ASSERT_EQ(ticketRequests(), static_cast<std::size_t>(n + 1)) << n;
      ASSERT_TRUE(eventually([&] { return client->reconnectPending(); }));
      // Stops 1 ms short of the wait, so that the last millisecond alone must set off the request.
      clock.advance(waits[r > 0.5][n] - 1ms);
      async::runUntil(async::makeReady(), 50ms);
      EXPECT_EQ(ticketRequests(), static_cast<std::size_t>(n + 1)) << "too early, failure " << n;
      clock.advance(1ms);
      ASSERT_TRUE(eventually([&] { return ticketRequests() == static_cast<std::size_t>(n + 2); })) << n;
      // The attempt has to finish before the clock moves again; otherwise the next advance could
      // pass before the new timer is armed.
      ASSERT_TRUE(eventually([&] { return client->reconnectPending() || client->channelOpen(); }));
    }
    ASSERT_TRUE(eventually([&] { return client->channelOpen(); }));
    client->stop();
  }
}

TEST_F(RealtimeClientTest, ARefusedUpgradeOrABadTicketReconnectsByBackOff) {
  service.scriptRealtime({{.refuse = 503}});
  startAndWait();
  EXPECT_FALSE(client->channelOpen());
  EXPECT_TRUE(client->reconnectPending());
  // The ticket came through and the upgrade failed, yet this counts as one failed attempt just
  // like a failed ticket request.
  EXPECT_EQ(client->attempts(), 1);
  EXPECT_EQ(client->mode(), RealtimeMode::active);
  ASSERT_EQ(service.realtimeHandshakes().size(), 1u);

  // A ticket answer without a ticket is a failure too.
  makeClient(0.0);
  service.scriptTicketFailures({Reply::json(200, R"({"ticket":""})")});
  startAndWait();
  EXPECT_TRUE(client->reconnectPending());
  // Still the one handshake of the first client: an empty ticket never gets as far as a socket.
  EXPECT_EQ(service.realtimeHandshakes().size(), 1u);
}

TEST_F(RealtimeClientTest, AStopDuringTheHandshakeClosesTheLateSocket) {
  service.scriptRealtime({{.handshakeDelay = 400ms}});
  auto starting = client->start();
  // Waits until the service has seen the upgrade request, so the stop falls inside the 400 ms for
  // which the answer is held.
  ASSERT_TRUE(eventually([&] { return service.realtimeHandshakes().size() == 1; }));
  client->stop();
  // The future of start() completes even though the client was stopped in the meantime.
  async::runUntil(starting, 30s);
  EXPECT_EQ(client->mode(), RealtimeMode::stopped);
  EXPECT_FALSE(client->channelOpen());
  // An attempt given up because of a stop is not a failure, so nothing is scheduled.
  EXPECT_FALSE(client->reconnectPending());
  // The server's side of that socket goes too.
  EXPECT_TRUE(eventually(
      [&] { return service.server().wsConnections() == 1 && service.server().wsOpenConnections() == 0; }));
  // A typing frame with no channel sends nothing and raises nothing.
  client->sendTypingEvent({{"ticket_id", 1}, {"is_typing", false}});
  EXPECT_TRUE(framesFromClient().empty());
  client->resume();
  // The one request is that of the start; resume() after a stop adds none.
  EXPECT_EQ(ticketRequests(), 1u);
}

TEST_F(RealtimeClientTest, ResumeNeverStartsAClientThatWasNotStartedAndDisposalEndsTheStream) {
  client->resume();
  async::runUntil(async::makeReady(), 200ms);
  EXPECT_EQ(ticketRequests(), 0u);
  EXPECT_EQ(client->mode(), RealtimeMode::idle);
  bool ended = false;
  // The third callback runs when the stream ends, which dispose() brings about by closing the
  // controller.
  auto watching = client->events().listen([](const RealtimeEvent&) {}, nullptr, [&] { ended = true; });
  startAndWait();
  ASSERT_TRUE(client->channelOpen());
  client->dispose();
  EXPECT_TRUE(eventually([&] { return ended; }));
  EXPECT_FALSE(client->channelOpen());
  // On a disposed client start() completes at once, so the count stays at the one request made
  // before.
  async::runUntil(client->start(), 5s);
  EXPECT_EQ(ticketRequests(), 1u);
}

}  // namespace
}  // namespace qv
