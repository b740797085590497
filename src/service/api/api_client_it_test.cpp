// The service client against the fake Quorvane service (HTTPS on loopback with its own CA)
// and a real keyring, on the virtual clock: headers and identity, the refresh rules, the
// token's origin, the transport repeat and the conversion of answers.
#include "service/api/api_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/async/when_all.h"
#include "service/api/api_request.h"
#include "service/api/server_clock.h"
#include "service/api/session_end_hooks.h"
#include "service/device/device_identity.h"
#include "service/models/auth/user_info.h"
#include "service/models/subscriptions/subscription.h"
#include "shell/settings/package_info.h"
#include "support/fake_service/expect_failure.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// For steps that depend on real socket traffic, which advancing the virtual clock does not bring
// about. Gives up after 20 s.
void pumpUntil(const std::function<bool()>& done) { async::waitFor(done, 20s); }

// Whole seconds since the epoch, the unit of the exp claim in a JWT.
std::int64_t secondsOf(async::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

using test::expectFailure;

// Every test of this file shares one keyring (see SessionKeyring::forProcess); each starts
// with no stored pair.
void startWithoutAPair() {
  test::SessionKeyring::forProcess();
  async::runUntil(TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr).clearTokens());
}

// Runs one client against one fake service. Members are destroyed in reverse order, so the client
// goes before the store, the clock and the service that it uses; keep it declared last.
class ApiClientTest : public ::testing::Test {
 protected:
  FakeService service;
  async::TestClock clock;
  std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>(std::make_shared<KeyringSecureStorage>(), nullptr);
  // The two hooks raise separate counters, so a test can tell a refused session from a missing
  // one, and a sum of 0 shows that neither was reported.
  int revoked = 0;
  int vanished = 0;
  std::shared_ptr<ApiClient> client;

  void SetUp() override {
    startWithoutAPair();
    // The server clock reading is shared by the whole process and would otherwise carry over from
    // the test before.
    resetServerClockForTests();
    // Gives the fake the virtual time, so that expiries computed from now() mean the same on both
    // sides.
    service.setNow(now());
    ApiClient::Config config;
    // The third member is the extra CA file. The fake signs with its own CA, so without it the TLS
    // handshake would be refused.
    config.endpoint = {service.baseUrl(), service.baseUrl(), {service.caFile()}};
    config.userAgent = "Quorvane/1.0.0+1 (Linux)";
    config.identity = "Quorvane-Linux/1.0.0+1";
    config.tokens = tokens;
    config.onRevoked = [this] {
      ++revoked;
      return async::makeReady();
    };
    config.onVanished = [this] {
      ++vanished;
      return async::makeReady();
    };
    client = ApiClient::make(std::move(config));
  }

  std::int64_t now() const { return secondsOf(clock.now()); }
  void store(const TokenPair& pair) { async::runUntil(tokens->saveTokens(pair)); }
  void store(const FakeService::Pair& pair) { store(TokenPair{pair.access, pair.refresh}); }
  std::optional<TokenPair> stored() { return async::runUntil(tokens->readTokens()); }

  // 200 only for the access token the fake issued last; 401 otherwise.
  void guard(const std::string& path) {
    // The empty method makes the route answer GET and POST alike; the tests below use both.
    service.on("", path, [this](const test::CapturedRequest& r) {
      // The current pair is looked up on each call, so the route follows a refresh: the old token
      // is refused and the new one accepted without registering the route again.
      if (r.header("Authorization") == "Bearer " + service.currentPair().access) return Reply::json(200, R"({"ok":true})");
      auto reply = Reply::json(401, R"({"detail":"Token expired"})");
      // This code is what a caller later finds in ApiUnauthorizedException::code().
      reply.headers = {{"x-auth-error-code", "token_expired"}};
      return reply;
    });
  }
  // Lists the headers in the recorded order, so a refused first try and its repeat show up as two
  // entries, the old token before the new one.
  std::vector<std::string> bearersTo(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : service.requestsTo(path)) out.push_back(r.header("Authorization"));
    return out;
  }
};

TEST_F(ApiClientTest, DueTokenTenRequestsOneRefreshAllWithTheNewToken) {
  // With 10 s left the token is inside the 30 s limit, so each of the ten requests would have
  // reason to refresh.
  store(service.startSession(now() + 10));
  // The renewed token lives for an hour. A short one would itself be due and switch early refresh
  // off.
  service.setNextAccessExpiry(now() + 3600);
  service.on("GET", "/api/ping", Reply::json(200, "{}"));
  std::vector<async::Future<http::Response>> calls;
  // All ten are started before the first is awaited, so that they overlap and have to share the
  // refresh.
  for (int i = 0; i < 10; ++i) calls.push_back(client->http().get("/api/ping"));
  for (auto& c : calls) EXPECT_EQ(async::runUntil(c, 20s).status, 200);

  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  const std::string fresh = "Bearer " + service.currentPair().access;
  // Ten equal entries also show that no request went out with the old token.
  EXPECT_EQ(bearersTo("/api/ping"), std::vector<std::string>(10, fresh));
  EXPECT_EQ(stored(), (TokenPair{service.currentPair().access, service.currentPair().refresh}));
  EXPECT_EQ(client->successfulRefreshes(), 1u);
}

TEST_F(ApiClientTest, ProactiveRefreshOnlyForATokenDueWithin30Seconds) {
  service.on("GET", "/api/ping", Reply::json(200, "{}"));
  service.setNextAccessExpiry(now() + 3600);
  // refreshed says whether a refresh is expected before the request, and with it which token the
  // request must carry.
  struct Case {
    const char* name;
    std::string access;
    bool refreshed;
  };
  // 29 s and 31 s sit on either side of the limit. Tokens without a readable numeric expiry do not
  // count as due and are sent as they are.
  const Case cases[] = {
      {"29 s left", test::makeTestJwtExpiringAt(now() + 29), true},
      {"already expired", test::makeTestJwtExpiringAt(now() - 100), true},
      {"31 s left", test::makeTestJwtExpiringAt(now() + 31), false},
      {"no exp", test::makeTestJwt({{"sub", "x"}}), false},
      {"exp not a number", test::makeTestJwt({{"exp", "soon"}}), false},
      {"not a three-part token", "opaque-access-token", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a refresh token that the fake accepts, combined with the access token under
    // test, so a refresh can succeed whatever the access token looks like.
    const auto session = service.startSession(now() + 3600);
    store(TokenPair{c.access, session.refresh});
    // Keeps the refresh count and the list of bearers to this one case.
    service.clearRequests();
    EXPECT_EQ(async::runUntil(client->http().get("/api/ping"), 20s).status, 200);
    EXPECT_EQ(service.countOf(FakeService::kRefreshPath), c.refreshed ? 1u : 0u);
    // After a refresh the fake's current pair is the renewed one; without a refresh the token from
    // the table must arrive unchanged.
    const std::string sent = c.refreshed ? service.currentPair().access : c.access;
    EXPECT_EQ(bearersTo("/api/ping"), std::vector<std::string>{"Bearer " + sent});
  }
}

TEST_F(ApiClientTest, AFreshTokenThatIsAlreadyDueEndsProactiveRefreshForTheProcess) {
  store(service.startSession(now() + 5));
  // 20 s is below the 30 s limit, so the token that comes back from the refresh is due the moment
  // it is stored.
  service.setNextAccessExpiry(now() + 20);  // the service hands out tokens that are due at once
  service.on("GET", "/api/ping", Reply::json(200, "{}"));
  async::runUntil(client->http().get("/api/ping"), 20s);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  EXPECT_TRUE(client->proactiveRefreshDisabled());
  async::runUntil(client->http().get("/api/ping"), 20s);
  async::runUntil(client->http().get("/api/ping"), 20s);
  // Two more requests with a due token leave the count at 1. Without the brake each of them would
  // post a refresh and the count would be 3.
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  // The refresh on 401 still works.
  guard("/api/guarded");
  // "stale" is no JWT and so does not count as due. The request goes out, the guard refuses it,
  // and only the path through 401 can renew the pair.
  store(TokenPair{"stale", service.currentPair().refresh});
  EXPECT_EQ(async::runUntil(client->http().get("/api/guarded"), 20s).status, 200);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 2u);
}

// The stored access token has no expiry to read, so no early refresh steps in and both calls meet
// their 401 first.
TEST_F(ApiClientTest, TwoConcurrent401sOneRefreshBothRepeated) {
  const auto session = service.startSession(now() + 3600);
  store(TokenPair{"stale-access", session.refresh});
  guard("/api/a");
  guard("/api/b");
  auto a = client->http().get("/api/a");
  // A POST is repeated here although TransportRetry would leave it alone: the server answered with
  // a refusal, so the connection was not lost.
  auto b = client->http().post("/api/b", http::JsonBody{{{"x", 1}}});
  EXPECT_EQ(async::runUntil(a, 20s).status, 200);
  EXPECT_EQ(async::runUntil(b, 20s).status, 200);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  const std::string fresh = "Bearer " + service.currentPair().access;
  // Exactly two tries for each path: the refused one and its repeat with the renewed token.
  EXPECT_EQ(bearersTo("/api/a"), (std::vector<std::string>{"Bearer stale-access", fresh}));
  EXPECT_EQ(bearersTo("/api/b"), (std::vector<std::string>{"Bearer stale-access", fresh}));
  EXPECT_EQ(revoked + vanished, 0);
}

TEST_F(ApiClientTest, A401AfterTheRepeatIsTheCallersAndNoSecondRefresh) {
  // The token is good for an hour, so the one refresh counted below can come only from the 401.
  store(service.startSession(now() + 3600));
  auto always = Reply::json(401, R"({"detail":"nope"})");
  // This route refuses whatever token arrives, so the successful refresh cannot help the repeat.
  service.on("GET", "/api/locked", always);
  const auto e = expectFailure<http::HttpError>(client->http().get("/api/locked"));
  EXPECT_EQ(e.status(), 401);
  // The flag shows that the caller receives the error of the repeat and not that of the first try.
  EXPECT_TRUE(e.request().flag(kAuthRetriedFlag));
  // The first try and one repeat. A second 401 that started another refresh would raise both
  // counts.
  EXPECT_EQ(service.countOf("/api/locked"), 2u);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
}

TEST_F(ApiClientTest, RefusedRefreshClearsThePairAndCallsTheRevokedHookOnce) {
  const auto session = service.startSession(now() + 3600);
  store(TokenPair{"stale-access", session.refresh});
  guard("/api/a");
  service.setRefreshMode(FakeService::RefreshMode::refuseWithCode);
  // runApiRequest turns the HTTP error into an API exception. The reader's return value does not
  // matter, because the call fails before there is a body to read.
  auto call = runApiRequest(client->http().get("/api/a"), [](const nlohmann::json&) { return 0; });
  const auto e = expectFailure<ApiUnauthorizedException>(call);
  EXPECT_EQ(e.code(), "token_expired");  // the first error goes on
  EXPECT_EQ(revoked, 1);
  EXPECT_EQ(vanished, 0);
  // Auth clears the pair when the refresh ends in authFailed; refreshTokens alone leaves the store
  // as it is.
  EXPECT_EQ(stored(), std::nullopt);
  // A refused refresh gives no new token, so the request is not repeated.
  EXPECT_EQ(service.countOf("/api/a"), 1u);
}

// With nothing stored the request leaves without a token and is refused. refreshTokens then ends
// in noSession before it posts, which is why the refresh count stays at 0.
TEST_F(ApiClientTest, A401WithoutAStoredPairCallsTheVanishedHook) {
  guard("/api/a");
  EXPECT_EQ(expectFailure<http::HttpError>(client->http().get("/api/a")).status(), 401);
  EXPECT_EQ(vanished, 1);
  EXPECT_EQ(revoked, 0);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 0u);
  EXPECT_EQ(service.requestsTo("/api/a").at(0).hasHeader("Authorization"), false);
}

TEST_F(ApiClientTest, DigestReplyWritesNothingAndPausesRefreshFor60Seconds) {
  const auto session = service.startSession(now() + 3600);
  const TokenPair before{"stale-access", session.refresh};
  store(before);
  guard("/api/a");
  // In this mode the refresh is answered with success, but the token store rejects what it is
  // given.
  service.setRefreshMode(FakeService::RefreshMode::digest);
  EXPECT_EQ(expectFailure<http::HttpError>(client->http().get("/api/a")).status(), 401);
  // The rejected save leaves the earlier pair in place, so the session can still be renewed once
  // the pause is over.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);

  // Within the pause a 401 gets no refresh and the service is not asked.
  clock.advance(59s);
  // Called directly and not through refreshSingleFlight, which shows that the pause is checked
  // inside the refresh itself.
  EXPECT_EQ(async::runUntil(client->refreshTokens()), RefreshOutcome::transientFailure);
  EXPECT_EQ(expectFailure<http::HttpError>(client->http().get("/api/a")).status(), 401);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  // Nor does a due token start a proactive one.
  EXPECT_FALSE(client->shouldRefreshProactively(test::makeTestJwtExpiringAt(now() + 5)));

  // 59 s and 1 s make the full 60 s. The deadline itself no longer belongs to the pause, so the
  // next 401 may refresh.
  clock.advance(1s);
  service.setRefreshMode(FakeService::RefreshMode::rotate);
  EXPECT_EQ(async::runUntil(client->http().get("/api/a"), 20s).status, 200);
  // The rejected refresh and this one; the attempts within the pause added nothing.
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 2u);
  EXPECT_EQ(revoked + vanished, 0);
}

TEST_F(ApiClientTest, RefreshOutcomesByTheServicesAnswer) {
  struct Case {
    const char* name;
    FakeService::RefreshMode mode;
    RefreshOutcome outcome;
  };
  // Both 401 and 403 end the session when a code or a detail text comes with them. A 403 with only
  // a message, a 503 and an unreadable body say nothing certain about the token and count as
  // transient.
  const Case cases[] = {
      {"rotated", FakeService::RefreshMode::rotate, RefreshOutcome::success},
      {"401 with a code", FakeService::RefreshMode::refuseWithCode, RefreshOutcome::authFailed},
      {"403 with a code", FakeService::RefreshMode::refuseForbidden, RefreshOutcome::authFailed},
      {"401 with a detail", FakeService::RefreshMode::refuseDetail, RefreshOutcome::authFailed},
      {"403 with a message only", FakeService::RefreshMode::forbiddenNoVerdict, RefreshOutcome::transientFailure},
      {"503", FakeService::RefreshMode::serverError, RefreshOutcome::transientFailure},
      {"a member of the wrong type", FakeService::RefreshMode::malformed, RefreshOutcome::transientFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts a session of its own, so a pair that the previous row rotated or refused has
    // no influence.
    store(service.startSession(now() + 3600));
    service.setRefreshMode(c.mode);
    EXPECT_EQ(async::runUntil(client->refreshTokens(), 20s), c.outcome);
  }
  async::runUntil(tokens->clearTokens());
  // The mode of the last row is still set but plays no part: without a pair the refresh returns
  // before it posts.
  EXPECT_EQ(async::runUntil(client->refreshTokens(), 20s), RefreshOutcome::noSession);
}

TEST_F(ApiClientTest, RefreshWhoseFirstPostLostItsConnectionIsPostedOnceMoreAfter400ms) {
  store(service.startSession(now() + 3600));
  service.dropNextRefreshes(1);
  auto refreshing = client->refreshSingleFlight();
  EXPECT_TRUE(client->refreshRunning());
  // The second call joins the run in progress. The count of 1 below confirms that it sent no POST
  // of its own.
  EXPECT_EQ(client->refreshSingleFlight().isReady(), false);  // the same call in flight
  // Until the client has seen the loss and waits its 400 ms (the soonest of its timers then).
  pumpUntil([&] {
    // The count shows that the server saw the first POST, the timer that the client has noticed
    // the loss. Advancing the clock before the timer exists would leave the later pause at its
    // full 400 ms.
    return service.countOf(FakeService::kRefreshPath) == 1 &&
           clock.nextTimerIn() == std::optional(async::Duration(400ms));
  });
  // 399 ms must not be enough and 1 ms more must be, which pins the pause to exactly 400 ms.
  clock.advance(399ms);
  async::runPending();
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 1u);
  clock.advance(1ms);
  EXPECT_EQ(async::runUntil(refreshing, 20s), RefreshOutcome::success);
  // Both POSTs belong to one run, so a caller sees a single outcome and does not notice the
  // repeat.
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 2u);
  EXPECT_FALSE(client->refreshRunning());
}

TEST_F(ApiClientTest, NoRequestOffTheApiOriginCarriesTheTokenOrRefreshes) {
  store(service.startSession(now() + 5));  // due: an API request would refresh it first
  // A second fake on another port gives an address that differs from the API's in the port alone.
  FakeService other;
  for (auto* s : {&service, &other}) s->on("", "/api/elsewhere", Reply::json(401, R"({"detail":"no"})"));
  const std::string path = "/api/elsewhere";
  // This reaches the same server, but an origin is compared by its host as written, so localhost
  // is not 127.0.0.1.
  const std::string hostUrl = "https://localhost:" + std::to_string(service.port()) + path;
  const std::string portUrl = other.url(path);
  // Host and port are those of the API; only the user part differs, and that is enough to keep the
  // token off.
  const std::string userUrl = "https://user@127.0.0.1:" + std::to_string(service.port()) + path;
  for (const auto& url : {hostUrl, portUrl, userUrl}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(expectFailure<http::HttpError>(client->http().get(url)).status(), 401);
  }
  // Another scheme on the API's port: the server speaks TLS only, so nothing is answered.
  http::Request plain;
  plain.path = "http://127.0.0.1:" + std::to_string(service.port()) + path;
  // A POST, because a lost GET would wait its 400 ms on the virtual clock, which nothing advances
  // here.
  plain.method = "POST";
  expectFailure<http::HttpError>(client->http().fetch(plain));

  std::vector<test::CapturedRequest> seen = service.requestsTo(path);
  for (auto& r : other.requestsTo(path)) seen.push_back(r);
  // One request for each of the three HTTPS addresses, two at the service and one at the other
  // fake. The plain HTTP request must not appear.
  ASSERT_EQ(seen.size(), 3u);
  // rfind from position 0 tests whether the header starts with "Bearer". The header itself may be
  // there, since an address with a user part can lead to another scheme.
  for (const auto& r : seen) EXPECT_EQ(r.header("Authorization").rfind("Bearer", 0), std::string::npos);
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 0u);
  EXPECT_EQ(revoked + vanished, 0);
  // A call marked as without the session carries nothing either.
  service.on("POST", "/api/web-auth/login", Reply::json(401, R"({"detail":"Wrong password"})"));
  // Here a 401 means a wrong password and not an expired session, so it must reach the caller
  // without a refresh.
  EXPECT_EQ(expectFailure<http::HttpError>(
                client->http().post("/api/web-auth/login", http::JsonBody{{{"email", "a"}}}, unauthenticatedOptions()))
                .status(),
            401);
  EXPECT_FALSE(service.requestsTo("/api/web-auth/login").at(0).hasHeader("Authorization"));
  EXPECT_EQ(service.countOf(FakeService::kRefreshPath), 0u);
}

TEST_F(ApiClientTest, ALostGetIsRepeatedOnceAfter400ms) {
  // The answers are served in order: the first request loses its connection and the second gets
  // the list.
  service.script("GET", "/api/list", {Reply::dropConnection(), Reply::json(200, R"({"items":[]})")});
  auto listing = client->http().get("/api/list");
  // Waits until the loss has reached the client and its pause is running; only then does moving
  // the clock measure the pause.
  pumpUntil([&] { return service.countOf("/api/list") == 1 && clock.nextTimerIn() == std::optional(async::Duration(400ms)); });
  clock.advance(399ms);
  async::runPending();
  EXPECT_EQ(service.countOf("/api/list"), 1u);
  clock.advance(1ms);
  const auto response = async::runUntil(listing, 20s);
  EXPECT_EQ(response.status, 200);
  // The response is that of the repeat, and its request still carries the mark that prevents a
  // further one.
  EXPECT_TRUE(response.request.flag(kTransportRetriedFlag));
  EXPECT_EQ(service.countOf("/api/list"), 2u);
}

TEST_F(ApiClientTest, LostWritesTimedOutGetsAndASecondLossAreNotRepeated) {
  // The route drops each connection, so a repeated write would show as an extra request.
  service.on("", "/api/write", Reply::dropConnection());
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    http::Request request;
    request.method = method;
    request.path = "/api/write";
    const auto e = expectFailure<http::HttpError>(client->http().fetch(request));
    EXPECT_EQ(e.kind(), http::HttpErrorKind::connectionError);
  }
  // 1 s is well past the 400 ms pause, so a planned repeat would have been sent by now. The count
  // of 4 is one request for each method.
  clock.advance(1s);
  async::runPending();
  EXPECT_EQ(service.countOf("/api/write"), 4u);

  service.on("GET", "/api/silent", Reply::never());
  auto waiting = client->http().get("/api/silent");
  // The request has to reach the server before the clock moves, so that the wait for an answer is
  // what runs out.
  pumpUntil([&] { return service.countOf("/api/silent") == 1; });
  // The client's receive time-out is 15 s. It ends in receiveTimeout, which is not a
  // connectionError, and so the GET is not repeated.
  clock.advance(15s);
  EXPECT_EQ(expectFailure<http::HttpError>(waiting).kind(), http::HttpErrorKind::receiveTimeout);
  clock.advance(1s);
  async::runPending();
  EXPECT_EQ(service.countOf("/api/silent"), 1u);

  // The third answer would succeed. It is there to catch a second repeat, which would turn the
  // expected failure into a 200.
  service.script("GET", "/api/flaky", {Reply::dropConnection(), Reply::dropConnection(), Reply::json(200, "{}")});
  auto flaky = client->http().get("/api/flaky");
  pumpUntil([&] { return service.countOf("/api/flaky") == 1 && clock.nextTimerIn() == std::optional(async::Duration(400ms)); });
  clock.advance(400ms);
  const auto second = expectFailure<http::HttpError>(flaky);
  // The error comes from the repeat, whose flag made TransportRetry pass it on.
  EXPECT_TRUE(second.request().flag(kTransportRetriedFlag));
  EXPECT_EQ(service.countOf("/api/flaky"), 2u);
}

TEST_F(ApiClientTest, AnswersBecomeValuesOrApiExceptions) {
  service.on("GET", "/api/me-like", Reply::json(200, FakeService::sampleUser().dump()));
  service.on("GET", "/api/validation",
             Reply::json(422, R"({"detail": [{"msg": "a"}, {"loc": 1}, {"msg": 2}, {"msg": "b"}]})"));
  // The id is a text where a number is expected, so a 200 still fails; the exception keeps the
  // status 200 and names the reading error.
  service.on("GET", "/api/wrong-type", Reply::json(200, R"({"id": "seven"})"));
  // The same empty body serves two checks: requestJsonObject refuses it, while runApiRequest hands
  // the reader a null value.
  service.on("GET", "/api/empty", Reply::text(200, ""));
  auto down = Reply::json(503, R"({"detail":"Service unavailable"})");
  // The header carries a code, yet the exception for a 503 is expected to have none.
  down.headers = {{"x-auth-error-code", "x"}};
  service.on("GET", "/api/down", down);

  const UserInfo me = async::runUntil(requestJsonObject(client->http().get("/api/me-like"), UserInfo::fromJson), 20s);
  EXPECT_EQ(me.id, 7);
  EXPECT_EQ(me.bonusBalance, 20.0);

  const auto validation = expectFailure<ApiClientException>(
      requestJsonObject(client->http().get("/api/validation"), UserInfo::fromJson));
  EXPECT_EQ(validation.message(), "a; b");
  EXPECT_EQ(validation.status(), 422);

  const auto malformed = expectFailure<ApiServerException>(
      requestJsonObject(client->http().get("/api/wrong-type"), UserInfo::fromJson));
  EXPECT_EQ(malformed.message(), "Malformed response: JsonTypeError");
  EXPECT_EQ(malformed.status(), 200);

  const auto empty =
      expectFailure<ApiServerException>(requestJsonObject(client->http().get("/api/empty"), UserInfo::fromJson));
  EXPECT_EQ(empty.message(), "Empty response");
  EXPECT_EQ(empty.status(), 200);

  const auto server = expectFailure<ApiServerException>(
      runApiRequest(client->http().get("/api/down"), [](const nlohmann::json&) { return 1; }));
  EXPECT_EQ(server.status(), 503);
  EXPECT_EQ(server.code(), std::nullopt);

  // An ApiException of the reader's own passes as it is; a plain runApiRequest allows no body.
  const auto own = expectFailure<ApiClientException>(runApiRequest(
      client->http().get("/api/me-like"), [](const nlohmann::json&) -> int { throw ApiClientException("mine", 409); }));
  EXPECT_EQ(own.status(), 409);
  EXPECT_EQ(async::runUntil(runApiRequest(client->http().get("/api/empty"),
                                          [](const nlohmann::json& body) { return body.is_null(); }),
                            20s),
            true);
}

TEST_F(ApiClientTest, AListWithOneUnreadableSubscriptionFailsTheCallAsMalformed) {
  // The second subscription lacks "is_active": the whole answer is lost, not just that one.
  service.on("GET", "/api/web-subscriptions/", Reply::json(200, R"({"subscriptions": [
      {"id": 1, "client_id": "c1", "email": "a@b.c", "created_at": 0, "expiry_time": 0, "server_id": "s", "is_active": true},
      {"id": 2, "client_id": "c2", "email": "a@b.c", "created_at": 0, "expiry_time": 0, "server_id": "s"}],
      "total": 2})"));
  const auto e = expectFailure<ApiServerException>(
      requestJsonObject(client->http().get("/api/web-subscriptions/"), SubscriptionsListResponse::fromJson));
  EXPECT_EQ(e.message(), "Malformed response: JsonMissingError");
  EXPECT_EQ(e.status(), 200);
  // The kind is server although the status is 200: an answer that cannot be read counts as the
  // server's failure.
  EXPECT_EQ(e.kind(), ApiErrorKind::server);
}

TEST_F(ApiClientTest, EveryDatedAnswerRenewsTheServerClockReading) {
  service.on("GET", "/api/ping", Reply::json(200, "{}"));
  service.on("GET", "/api/gone", Reply::json(404, R"({"detail":"gone"})"));
  // SetUp has reset the reading, so the first value can come only from the ping below.
  EXPECT_EQ(serverClock(), std::nullopt);
  async::runUntil(client->http().get("/api/ping"), 20s);
  ASSERT_TRUE(serverClock());
  EXPECT_EQ(serverClock()->localTime, clock.now());
  // The server dates its answers with the real time; the device runs on the virtual clock.
  const auto realNow = std::chrono::system_clock::now();
  // The offset is local time minus server time, so subtracting it from the real difference leaves
  // about zero. The 5 s allow for the Date header, which holds whole seconds, and for a slow run.
  EXPECT_LT(std::chrono::abs(clock.now() - realNow - serverClock()->offset), 5s);

  // Moves the local time far enough that the second reading cannot be mistaken for the first.
  clock.advance(1h);
  expectFailure<http::HttpError>(client->http().get("/api/gone"));  // an error with an answer counts too
  EXPECT_EQ(serverClock()->localTime, clock.now());
}

// --- construction through the container: the identity ---

class MemoryHwidStore : public HwidStore {
 public:
  // Reads give none until the read with the given number, then `id`; writes are refused.
  MemoryHwidStore(std::string id, int foundFromRead) : id_(std::move(id)), foundFrom_(foundFromRead) {}
  std::string label() const override { return "memory"; }
  async::Future<std::optional<std::string>> read() override {
    ++reads;
    // The read is counted before it is compared: with 1 the first read finds the id, with 4 the
    // reads 1 to 3 find none.
    if (reads >= foundFrom_) return async::makeReady(std::optional<std::string>(id_));
    return async::makeReady(std::optional<std::string>());
  }
  async::Future<bool> write(std::string) override { return async::makeReady(false); }
  // Public, so that a test can wait for a particular attempt.
  int reads = 0;

 private:
  std::string id_;
  int foundFrom_;
};

// A small file tree with its own os-release, so that the system name and version in the identity
// do not depend on the machine that runs the test.
struct FixtureRoot {
  std::filesystem::path dir;
  FixtureRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-osroot-XXXXXX").string();
    // mkdtemp writes the directory's name over the X characters, so it needs a buffer it may
    // change, which pattern.data() gives.
    dir = mkdtemp(pattern.data());
    std::filesystem::create_directories(dir / "etc");
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // anything reads it. It yields the "Ubuntu; Linux 24.04" part of the identity.
    std::ofstream(dir / "etc/os-release") << "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n";
  }
  ~FixtureRoot() { std::filesystem::remove_all(dir); }
};

// Builds the client the way the application does, through apiClientProvider. The container is
// declared last and so destroyed first, while the service and the file tree that it uses still
// exist.
struct BuiltClient {
  FakeService service;
  FixtureRoot root;
  std::shared_ptr<MemoryHwidStore> hwid;
  std::unique_ptr<state::ProviderContainer> container;

  explicit BuiltClient(int hwidFoundFromRead, std::vector<state::Override> more = {})
      : hwid(std::make_shared<MemoryHwidStore>("HW1234567890", hwidFoundFromRead)) {
    startWithoutAPair();
    // Copies for the override below, which then holds the store and the path itself and needs no
    // pointer to this object.
    auto store = hwid;
    auto osRoot = root.dir;
    std::vector<state::Override> overrides{
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.2.3", "45", ""}),
        apiEndpointProvider.overrideWithValue(ApiEndpoint{service.baseUrl(), service.baseUrl(), {service.caFile()}}),
        deviceIdentityProvider.overrideWith([store, osRoot](state::Ref&) {
          return std::make_shared<DeviceIdentityService>([] { return std::optional<std::string>("1.2.3"); },
                                                         std::make_shared<DeviceInfoReader>(osRoot),
                                                         std::vector<std::shared_ptr<HwidStore>>{store});
        }),
    };
    for (auto& o : more) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    service.on("", "/api/ping", Reply::json(200, "{}"));
  }
  std::shared_ptr<ApiClient> client() { return async::runUntil(container->read(apiClientProvider.future()), 20s); }
};

TEST(ApiClientBuildTest, EveryRequestCarriesTheFiveHeaders) {
  // The id is found on the first read, so the identity is complete from the start and no late task
  // runs.
  BuiltClient built(1);
  auto client = built.client();
  EXPECT_EQ(built.client(), client);  // one client for every reader
  async::runUntil(client->http().get("/api/ping"), 20s);
  // This call skips Auth and must still carry all five: they are defaults of the HTTP client and
  // do not depend on the session.
  async::runUntil(client->http().post("/api/ping", http::JsonBody{{{"a", 1}}}, unauthenticatedOptions()), 20s);
  for (const auto& r : built.service.requestsTo("/api/ping")) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(r.header("User-Agent"), "Quorvane/1.2.3+45 (Linux)");
    EXPECT_EQ(r.header("X-Forwarded-User-Agent"), "Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04; install:HW1234567890)");
    EXPECT_EQ(r.header("X-Client"), "app");
    EXPECT_EQ(r.header("X-Client-Features"), "assistant, plan_shapes");
    // Exactly one value, so no second User-Agent is sent beside the configured one.
    EXPECT_EQ(r.headerCount("User-Agent"), 1u);
  }
}

TEST(ApiClientBuildTest, AHardwareIdFoundOnTheThirdLateAttemptReachesOnlyLaterRequests) {
  // Declared before the client is built, so that the pauses of the late identity task run on the
  // virtual clock.
  async::TestClock clock;
  BuiltClient built(4);  // the construction and the first two retries find nothing
  auto client = built.client();
  // Sends a fresh request and returns the identity that the service received with it, not what the
  // client has configured.
  auto identityOf = [&] {
    async::runUntil(client->http().get("/api/ping"), 20s);
    return built.service.requestsTo("/api/ping").back().header("X-Forwarded-User-Agent");
  };
  const std::string without = "Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04)";
  EXPECT_EQ(identityOf(), without);
  clock.advance(5s);
  // The next pause starts only after this read, so the clock must not move on before it has
  // happened. The reads fall at 0, 5, 15 and 35 s.
  pumpUntil([&] { return built.hwid->reads == 2; });
  clock.advance(10s);
  pumpUntil([&] { return built.hwid->reads == 3; });
  EXPECT_EQ(identityOf(), without);
  clock.advance(19s);
  async::runPending();
  EXPECT_EQ(built.hwid->reads, 3);  // 34 s after the start: the third attempt is still ahead
  clock.advance(1s);
  pumpUntil([&] { return built.hwid->reads == 4; });
  // The fourth read comes a little before the identity is replaced, so the header itself is
  // awaited before the next request is sent.
  pumpUntil([&] {
    return client->http().options().headers.get("X-Forwarded-User-Agent") ==
           std::optional<std::string>("Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04; install:HW1234567890)");
  });
  EXPECT_EQ(identityOf(), "Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04; install:HW1234567890)");
  // Found: no further attempts.
  clock.advance(10min);
  async::runPending();
  EXPECT_EQ(built.hwid->reads, 4);
}

TEST(ApiClientBuildTest, TheContainersHooksAreCalledWhenTheSessionEnds) {
  async::TestClock clock;
  int revokedCalls = 0;
  int vanishedCalls = 0;
  // The counters hang on the container's providers and not on the client's configuration, which
  // covers the lookup that buildApiClient puts into its hooks.
  BuiltClient built(1, {onSessionRevokedProvider.overrideWithValue(SessionHook([&] { ++revokedCalls; })),
                        onSessionVanishedProvider.overrideWithValue(SessionHook([&] { ++vanishedCalls; }))});
  auto client = built.client();
  built.service.on("GET", "/api/a", Reply::json(401, R"({"detail":"x"})"));
  // Nothing is stored yet, so this 401 ends in noSession and only the vanished hook is called.
  expectFailure<http::HttpError>(client->http().get("/api/a"));
  EXPECT_EQ(vanishedCalls, 1);

  auto session = built.service.startSession(secondsOf(clock.now()) + 3600);
  // Stored through the client's own token store. "stale" is no JWT, so the request is sent first
  // and the refresh starts from its 401.
  async::runUntil(client->tokenStore().saveTokens({"stale", session.refresh}));
  built.service.setRefreshMode(FakeService::RefreshMode::refuseWithCode);
  expectFailure<http::HttpError>(client->http().get("/api/a"));
  EXPECT_EQ(revokedCalls, 1);
  // Still 1 from the first part: a refused session calls only the revoked hook.
  EXPECT_EQ(vanishedCalls, 1);
  EXPECT_EQ(async::runUntil(client->tokenStore().readTokens()), std::nullopt);
}

}  // namespace
}  // namespace qv
