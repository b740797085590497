#pragma once
// The fake Quorvane service: an HTTPS server on a free 127.0.0.1 port with a throwaway CA,
// answering like the service on the paths a test gives it, and holding a sign-in session of
// its own for the token endpoints.
//
//   test::FakeService service;                                   // https://127.0.0.1:<port>
//   auto pair = service.startSession(nowSeconds + 3600);         // a valid access/refresh pair
//   service.script("GET", "/api/web-subscriptions",              // answers in order, the last repeats
//                  {test::Reply::dropConnection(), test::Reply::json(200, R"({"subscriptions":[]})")});
//   ... the client under test, given service.baseUrl() and service.caFile() ...
//   EXPECT_EQ(service.countOf("/api/web-auth/refresh"), 1u);
//
// Built-in endpoints (later work adds its own through on() and script()):
//   POST /api/web-auth/refresh   rotates the pair: a known refresh token gets a new access JWT
//                                (with the chosen "exp") and a new refresh token; an unknown one
//                                401 with "x-auth-error-code". setRefreshMode() scripts refusals
//                                and a reply that carries a digest instead of a token.
//   GET  /api/web-auth/me        the user for a current access token issued here (its balances
//                                as setBalances() left them); 401 with
//                                "x-auth-error-code" for an expired or unknown one.
//   POST /api/web-auth/logout    forgets the refresh token of its {"refresh_token": …} body, so a
//                                later refresh with it is refused; 422 without one.
//   POST /api/web-auth/ws-ticket issues a one-time ticket {"ticket": …} for the realtime socket;
//                                scriptTicketFailures() puts refusals (a 429, …) before it.
//   GET  /sub/<token>/json      a subscription link's body, once serveSubscriptionLink() set it.
//   WS   /ws/user?ticket=…       upgrades only for a ticket issued and not used yet (403 else),
//                                answers "ping" frames with "pong", and plays the connection's
//                                script (scriptRealtime): frames, a close, a refusal, a held
//                                handshake. pushRealtime() sends a frame on the sockets open
//                                at that moment.
//
// Handlers run on the server's own thread; everything here is safe to call from the test.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/test_jwt.h"
#include "support/loopback_server.h"

namespace qv::test {

class FakeService {
 public:
  static constexpr std::string_view kRefreshPath = "/api/web-auth/refresh";
  static constexpr std::string_view kMePath = "/api/web-auth/me";
  static constexpr std::string_view kLogoutPath = "/api/web-auth/logout";
  static constexpr std::string_view kWsTicketPath = "/api/web-auth/ws-ticket";
  static constexpr std::string_view kWsUserPath = "/ws/user";

  // What one connection to the realtime socket does.
  struct WsScript {
    std::vector<std::string> frames;                   // text frames sent once it is open
    std::optional<std::pair<int, std::string>> close;  // then a close with this code and reason
    int refuse = 0;                                    // a status refusing the upgrade instead
    std::chrono::milliseconds handshakeDelay{0};       // the upgrade's answer held this long
    bool pong = true;                                  // "ping" frames answered with "pong"
  };

  struct Pair {
    std::string access;
    std::string refresh;
  };

  enum class RefreshMode {
    rotate,           // a known refresh token gets a new pair
    refuseWithCode,   // 401 with "x-auth-error-code": the session is over
    refuseForbidden,  // 403 with "x-auth-error-code"
    refuseDetail,     // 401 with a {"detail": …} body and no code
    forbiddenNoVerdict,  // 403 with {"message": …} only: no verdict on the session
    digest,           // 200 whose new refresh token is 64 hexadecimal digits
    serverError,      // 503
    malformed,        // 200 whose "expires_in" is a text
  };

  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string baseUrl() const;                     // "https://127.0.0.1:<port>"
  std::string url(std::string_view path) const;    // baseUrl() + path
  std::string caFile() const;
  std::uint16_t port() const { return server_.port(); }
  LoopbackServer& server() { return server_; }

  // A fixed answer, or a handler, for one method ("" for any) and path.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);
  // Answers in order, one per request; the last one answers every request after it.
  void script(std::string method, std::string path, std::vector<Reply> replies);

  // Every request that arrived, in order.
  std::vector<CapturedRequest> requests() const { return server_.requests(); }
  std::vector<CapturedRequest> requestsTo(std::string_view path) const;
  std::size_t countOf(std::string_view path) const { return requestsTo(path).size(); }
  void clearRequests() { server_.clearRequests(); }

  // --- the session the token endpoints know ---

  // Issues a pair whose access token expires at `accessExp` (seconds since the epoch) and
  // makes it the current one.
  Pair startSession(std::int64_t accessExp);
  // The "exp" of the access tokens that later refreshes issue.
  void setNextAccessExpiry(std::int64_t accessExp);
  void setRefreshMode(RefreshMode mode);
  // Answers of the refresh endpoint wait this long first.
  void setRefreshDelay(std::chrono::milliseconds delay);
  // The next `count` refresh requests lose their connection before any answer.
  void dropNextRefreshes(std::size_t count);
  // The fake's present, for "me" (default: the real clock).
  void setNow(std::int64_t epochSeconds);
  // The pair the last successful refresh issued (or startSession).
  Pair currentPair() const;
  std::size_t refreshesAnswered() const;
  std::size_t logoutsAnswered() const;

  // Each later connection to the realtime socket takes the next script; the last repeats.
  // Without any, a connection stays open and silent (answering pings).
  void scriptRealtime(std::vector<WsScript> scripts);
  // Sends {"event": event, "data": data} on every realtime socket open now; returns once it
  // is sent, with the number of sockets it reached.
  std::size_t pushRealtime(const std::string& event, const nlohmann::json& data);
  // The ticket endpoint answers these first, one per request, then issues tickets again.
  void scriptTicketFailures(std::vector<Reply> replies);
  std::size_t ticketsIssued() const;
  // The handshakes that reached the realtime socket (upgraded or not).
  std::vector<CapturedRequest> realtimeHandshakes() const;

  // The user "me" answers with.
  static nlohmann::json sampleUser();
  // The balance and bonus balance "me" answers with from now on (sampleUser's until set).
  void setBalances(double balance, double bonusBalance);
  // The figures "me" answers with now: {balance, bonus balance}.
  std::pair<double, double> balances() const;
  // Later "me" answers carry the sample user with the patches given so far merged in (JSON merge
  // patch: a null member gives that field back its sample value): the account's changes show in
  // the next read.
  void patchUser(const nlohmann::json& patch);
  // Whether the request carries a current access token issued here, as the account's endpoints
  // of every area require.
  bool acceptsAccess(const CapturedRequest& request) const;
  // The service's answer to a request without one: 401 with "x-auth-error-code".
  static Reply notAuthenticated();

  // A subscription link "https://127.0.0.1:<port>/sub/<token>" as guest mode pastes it: its
  // body lists the share-link `rows` (one a line) under the title; returns the link.
  std::string serveSubscriptionLink(std::string_view token, std::string rows, std::string title = "Home");

 private:
  Reply answerRefresh(const CapturedRequest& request);
  Reply answerMe(const CapturedRequest& request);
  Reply answerLogout(const CapturedRequest& request);
  Reply answerTicket(const CapturedRequest& request);
  WsScript nextRealtimeScript();
  std::int64_t nowSeconds() const;

  LoopbackServer server_;
  mutable std::mutex mutex_;
  Pair current_;
  std::set<std::string> validRefresh_;
  std::vector<std::pair<std::string, std::int64_t>> issuedAccess_;  // token, exp
  std::int64_t nextAccessExp_ = 0;
  RefreshMode mode_ = RefreshMode::rotate;
  std::chrono::milliseconds refreshDelay_{0};
  std::size_t refreshDrops_ = 0;
  std::optional<std::int64_t> now_;
  std::optional<std::pair<double, double>> balances_;
  std::size_t serial_ = 0;
  std::size_t refreshesAnswered_ = 0;
  std::size_t logouts_ = 0;
  std::set<std::string> validTickets_;
  std::size_t ticketsIssued_ = 0;
  std::vector<Reply> ticketFailures_;
  std::vector<WsScript> realtimeScripts_;
  std::size_t realtimeScriptAt_ = 0;
  WsScript pendingScript_;  // the script of the handshake under way
  nlohmann::json userPatch_ = nlohmann::json::object();
};

}  // namespace qv::test
