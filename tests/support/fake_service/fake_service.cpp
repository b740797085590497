/*
 * Plays the account service over a loopback HTTPS server: it issues token pairs, rotates them on
 * refresh, answers the user's profile and logout, and opens a websocket against tickets.
 * startSession creates a pair; its access token is then looked up by answerMe and acceptsAccess,
 * and its refresh token is traded in by answerRefresh. A websocket client first gets a ticket from
 * answerTicket and spends it in the handshake. Server handlers and the test's setters meet in
 * fields guarded by one mutex, and private helpers that read those fields without locking expect
 * the caller to hold it.
 */
#include "support/fake_service/fake_service.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace qv::test {

namespace {

// Gives an empty string unless the header starts with exactly "Bearer "; rfind from position 0
// compares the start and searches no further.
std::string bearerOf(const CapturedRequest& request) {
  const std::string value = request.header("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (value.rfind(kPrefix, 0) != 0) return {};
  return value.substr(kPrefix.size());
}

// The given headers replace those Reply::json may have set, also when none are given.
Reply jsonReply(int status, const nlohmann::json& body, HeaderList headers = {}) {
  Reply reply = Reply::json(status, body.dump());
  reply.headers = std::move(headers);
  return reply;
}

}  // namespace

// The handlers capture `this`, so the object has to stay at its address for as long as the server
// can call them.
FakeService::FakeService() : server_(LoopbackServer::Options{.https = true}) {
  server_.on("POST", std::string(kRefreshPath), [this](const CapturedRequest& r) { return answerRefresh(r); });
  server_.on("GET", std::string(kMePath), [this](const CapturedRequest& r) { return answerMe(r); });
  server_.on("POST", std::string(kLogoutPath), [this](const CapturedRequest& r) { return answerLogout(r); });
  server_.on("POST", std::string(kWsTicketPath), [this](const CapturedRequest& r) { return answerTicket(r); });
  WsRoute realtime;
  // Runs first for a handshake and picks the script that the delay, opened and text callbacks then
  // read from pendingScript_. There is one such slot, so a newer handshake replaces the script for
  // connections already open. The script is taken before the ticket is checked, so a handshake
  // with a bad ticket uses one up too.
  realtime.check = [this](const CapturedRequest& r) {
    std::lock_guard lock(mutex_);
    pendingScript_ = nextRealtimeScript();
    const auto ticket = r.params.find("ticket");
    // Erasing the ticket makes it good for one handshake: a second one with ticket-1 gets 403. The
    // script's own refusal counts after that.
    if (ticket == r.params.end() || validTickets_.erase(ticket->second) == 0) return 403;
    return pendingScript_.refuse;
  };
  realtime.delay = [this](const CapturedRequest&) {
    std::lock_guard lock(mutex_);
    return pendingScript_.handshakeDelay;
  };
  realtime.opened = [this](WsPeer& peer, const CapturedRequest&) {
    WsScript script;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the frames go out without the mutex, which other requests need in the
      // meantime.
      script = pendingScript_;
    }
    for (const auto& frame : script.frames) peer.sendText(frame);
    if (script.close) peer.close(script.close->first, script.close->second);
  };
  realtime.text = [this](WsPeer& peer, const std::string& text) {
    const auto frame = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON, and events other than a ping, are ignored without an answer.
    if (!frame.is_object() || frame.value("event", "") != "ping") return;
    bool pong = true;
    {
      std::lock_guard lock(mutex_);
      pong = pendingScript_.pong;
    }
    if (pong) peer.sendText(R"({"event":"pong","data":{}})");
  };
  server_.onWebsocket(std::string(kWsUserPath), std::move(realtime));
}

// Call with mutex_ held. The last script repeats once the list is used up: with two scripts the
// handshakes get the first, the second, the second and so on. With none set, a default WsScript
// applies.
FakeService::WsScript FakeService::nextRealtimeScript() {
  if (realtimeScripts_.empty()) return {};
  const std::size_t at = std::min(realtimeScriptAt_, realtimeScripts_.size() - 1);
  ++realtimeScriptAt_;
  return realtimeScripts_[at];
}

void FakeService::scriptRealtime(std::vector<WsScript> scripts) {
  std::lock_guard lock(mutex_);
  realtimeScripts_ = std::move(scripts);
  realtimeScriptAt_ = 0;
}

std::size_t FakeService::pushRealtime(const std::string& event, const nlohmann::json& data) {
  return server_.wsSendText(std::string(kWsUserPath), nlohmann::json{{"event", event}, {"data", data}}.dump());
}

// Replaces the failures still waiting. Each one answers a single ticket request, after which
// tickets are issued again.
void FakeService::scriptTicketFailures(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  ticketFailures_ = std::move(replies);
}

std::size_t FakeService::ticketsIssued() const {
  std::lock_guard lock(mutex_);
  return ticketsIssued_;
}

std::vector<CapturedRequest> FakeService::realtimeHandshakes() const {
  std::vector<CapturedRequest> out;
  // The websocket flag keeps out plain requests to the same path.
  for (auto& r : server_.requests())
    if (r.websocket && r.path == kWsUserPath) out.push_back(r);
  return out;
}

Reply FakeService::answerTicket(const CapturedRequest&) {
  std::lock_guard lock(mutex_);
  if (!ticketFailures_.empty()) {
    Reply failure = ticketFailures_.front();
    ticketFailures_.erase(ticketFailures_.begin());
    return failure;
  }
  // Counted up before use, so the first is ticket-1; requests answered with a scripted failure
  // neither raise the number nor create a ticket.
  const std::string ticket = "ticket-" + std::to_string(++ticketsIssued_);
  validTickets_.insert(ticket);
  return Reply::json(200, nlohmann::json{{"ticket", ticket}}.dump());
}

FakeService::~FakeService() = default;

std::string FakeService::baseUrl() const {
  std::string base = server_.url("/");
  // Paths begin with a slash, so keeping this one would double it in url().
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string FakeService::url(std::string_view path) const { return baseUrl() + std::string(path); }

// The link returned and the route served differ: for token "abc" the link ends in /sub/abc, while
// the rows are answered at /sub/abc/json. The title travels as the file name in the
// content-disposition header.
std::string FakeService::serveSubscriptionLink(std::string_view token, std::string rows, std::string title) {
  const std::string link = url("/sub/" + std::string(token));
  Reply body = Reply::text(200, std::move(rows));
  body.headers = {{"content-disposition", "attachment; filename=\"" + title + "\""}};
  server_.on("GET", "/sub/" + std::string(token) + "/json", body);
  return link;
}
std::string FakeService::caFile() const { return server_.caFile(); }

void FakeService::on(std::string method, std::string path, Reply reply) {
  server_.on(std::move(method), std::move(path), std::move(reply));
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  server_.on(std::move(method), std::move(path), std::move(handler));
}

// Answers in order and then repeats the last reply: 503 and 200 give 503, 200, 200 and so on. The
// sequence is shared with the handler because it must live on after this call, and it has its own
// mutex, apart from the session's.
void FakeService::script(std::string method, std::string path, std::vector<Reply> replies) {
  struct Sequence {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  auto sequence = std::make_shared<Sequence>();
  sequence->replies = std::move(replies);
  // Keeps the list non-empty, since size() - 1 below would wrap around for an empty one.
  if (sequence->replies.empty()) sequence->replies.push_back(Reply::text(404, "no reply scripted"));
  server_.on(std::move(method), std::move(path), [sequence](const CapturedRequest&) {
    std::lock_guard lock(sequence->mutex);
    const std::size_t i = std::min(sequence->next, sequence->replies.size() - 1);
    ++sequence->next;
    return sequence->replies[i];
  });
}

std::vector<CapturedRequest> FakeService::requestsTo(std::string_view path) const {
  std::vector<CapturedRequest> out;
  for (auto& r : server_.requests()) {
    // Compares the path alone, so requests of different methods to it come back together.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// The serial goes into both tokens, so two sessions with the same expiry still get different
// pairs. Pairs issued earlier stay valid.
FakeService::Pair FakeService::startSession(std::int64_t accessExp) {
  std::lock_guard lock(mutex_);
  ++serial_;
  current_ = {makeTestJwtExpiringAt(accessExp, "user-7-" + std::to_string(serial_)), "refresh-" + std::to_string(serial_)};
  validRefresh_.insert(current_.refresh);
  issuedAccess_.emplace_back(current_.access, accessExp);
  // 0 means not set: refreshed tokens then take the first session's expiry, unless
  // setNextAccessExpiry was called before.
  if (nextAccessExp_ == 0) nextAccessExp_ = accessExp;
  return current_;
}

void FakeService::setNextAccessExpiry(std::int64_t accessExp) {
  std::lock_guard lock(mutex_);
  nextAccessExp_ = accessExp;
}

void FakeService::setRefreshMode(RefreshMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void FakeService::setRefreshDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  refreshDelay_ = delay;
}

// Sets the number still to drop; it does not add to what is left.
void FakeService::dropNextRefreshes(std::size_t count) {
  std::lock_guard lock(mutex_);
  refreshDrops_ = count;
}

// From here on the service's clock stands still at this value until the next call, which lets a
// test expire tokens without waiting.
void FakeService::setNow(std::int64_t epochSeconds) {
  std::lock_guard lock(mutex_);
  now_ = epochSeconds;
}

FakeService::Pair FakeService::currentPair() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::size_t FakeService::refreshesAnswered() const {
  std::lock_guard lock(mutex_);
  return refreshesAnswered_;
}

// Reads now_ without locking: acceptsAccess and answerMe call it with mutex_ held, and locking
// again would deadlock.
std::int64_t FakeService::nowSeconds() const {
  if (now_) return *now_;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

nlohmann::json FakeService::sampleUser() {
  return {{"id", 7},
          {"username", "ivan"},
          {"email", "ivan@example.com"},
          {"is_verified", true},
          {"balance", 150.5},
          {"bonus_balance", 20},
          {"created_at", "2025-06-01T10:00:00Z"},
          {"last_login", nullptr},
          {"avatar_url", nullptr}};
}

void FakeService::setBalances(double balance, double bonusBalance) {
  std::lock_guard lock(mutex_);
  balances_ = std::make_pair(balance, bonusBalance);
}

// Until setBalances is called these are the sample user's 150.5 and 20. A balance given through
// patchUser is not seen here.
std::pair<double, double> FakeService::balances() const {
  std::lock_guard lock(mutex_);
  if (balances_) return *balances_;
  const nlohmann::json user = sampleUser();
  return {user["balance"].get<double>(), user["bonus_balance"].get<double>()};
}

// Patches add up by JSON merge rules. A null removes what an earlier patch set for that key, so
// the sample's value shows again.
void FakeService::patchUser(const nlohmann::json& patch) {
  std::lock_guard lock(mutex_);
  userPatch_.merge_patch(patch);
}

Reply FakeService::answerRefresh(const CapturedRequest& request) {
  std::lock_guard lock(mutex_);
  // A dropped connection is left out of refreshesAnswered, while refusals count as answers.
  if (refreshDrops_ > 0) {
    --refreshDrops_;
    return Reply::dropConnection();
  }
  ++refreshesAnswered_;
  Reply reply;
  const HeaderList code = {{"x-auth-error-code", "refresh_token_invalid"}};
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string offered =
      body.is_object() && body.contains("refresh_token") && body["refresh_token"].is_string()
          ? body["refresh_token"].get<std::string>()
          : std::string();
  // Apart from rotate, the modes leave the session as it is, so the current pair still works once
  // the mode is set back.
  switch (mode_) {
    case RefreshMode::refuseWithCode:
      reply = jsonReply(401, {{"detail", "Refresh token revoked"}}, code);
      break;
    case RefreshMode::refuseForbidden:
      reply = jsonReply(403, {{"message", "Forbidden"}}, code);
      break;
    case RefreshMode::refuseDetail:
      reply = jsonReply(401, {{"detail", "Invalid refresh token"}});
      break;
    case RefreshMode::forbiddenNoVerdict:
      reply = jsonReply(403, {{"message", "Try again later"}});
      break;
    case RefreshMode::serverError:
      reply = jsonReply(503, {{"detail", "Service unavailable"}});
      break;
    case RefreshMode::malformed:
      // A success status with a body a client cannot use: "expires_in" is text, not a number.
      reply = jsonReply(200, {{"success", true}, {"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", "soon"}});
      break;
    case RefreshMode::digest:
      // This pair is not recorded as issued, so its access token is refused by answerMe and its
      // refresh token by a later rotate.
      reply = jsonReply(200, {{"success", true},
                              {"access_token", makeTestJwtExpiringAt(nextAccessExp_, "digest")},
                              {"refresh_token", std::string(64, 'f')},
                              {"expires_in", 3600}});
      break;
    case RefreshMode::rotate:
      if (!validRefresh_.count(offered)) {
        reply = jsonReply(401, {{"detail", "Unknown refresh token"}}, code);
        break;
      }
      // A refresh token is spent by its use: after refresh-1 has brought refresh-2, offering
      // refresh-1 again gets the 401. The old access token stays accepted until it expires.
      validRefresh_.erase(offered);
      ++serial_;
      current_ = {makeTestJwtExpiringAt(nextAccessExp_, "user-7-" + std::to_string(serial_)),
                  "refresh-" + std::to_string(serial_)};
      validRefresh_.insert(current_.refresh);
      issuedAccess_.emplace_back(current_.access, nextAccessExp_);
      reply = jsonReply(200, {{"success", true},
                              {"access_token", current_.access},
                              {"refresh_token", current_.refresh},
                              {"expires_in", 3600}});
      break;
  }
  // Applies to refusals as well as successes, but not to dropped connections, which returned
  // earlier.
  reply.delay = refreshDelay_;
  return reply;
}

// Takes mutex_, so it must not be called with it held. A token is refused from its expiry second
// on: with expiry 1000 it passes at 999 and fails at 1000. Tokens this service did not issue fail
// whatever they claim.
bool FakeService::acceptsAccess(const CapturedRequest& request) const {
  std::lock_guard lock(mutex_);
  const std::string token = bearerOf(request);
  for (const auto& [issued, exp] : issuedAccess_) {
    if (issued == token) return exp > nowSeconds();
  }
  return false;
}

Reply FakeService::notAuthenticated() {
  return jsonReply(401, {{"detail", "Not authenticated"}}, {{"x-auth-error-code", "token_invalid"}});
}

Reply FakeService::answerMe(const CapturedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string token = bearerOf(request);
  for (const auto& [issued, exp] : issuedAccess_) {
    if (issued != token) continue;
    if (exp > nowSeconds()) {
      nlohmann::json user = sampleUser();
      // Order matters: the patch overrides the sample, and balances that were set override both,
      // so a charge shows in the profile even if the patch names a balance.
      user.merge_patch(userPatch_);
      if (balances_) {
        user["balance"] = balances_->first;
        user["bonus_balance"] = balances_->second;
      }
      return jsonReply(200, user);
    }
    // An issued token past its expiry gets its own code, so a client can tell it from an unknown
    // one, which falls through to token_invalid.
    return jsonReply(401, {{"detail", "Token expired"}}, {{"x-auth-error-code", "token_expired"}});
  }
  return jsonReply(401, {{"detail", "Not authenticated"}}, {{"x-auth-error-code", "token_invalid"}});
}

Reply FakeService::answerLogout(const CapturedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
    return jsonReply(422, {{"detail", "refresh_token required"}});
  }
  // Erasing an unknown token does nothing, so such a logout still succeeds and is counted. Access
  // tokens are not withdrawn.
  validRefresh_.erase(body["refresh_token"].get<std::string>());
  ++logouts_;
  return jsonReply(200, {{"success", true}});
}

std::size_t FakeService::logoutsAnswered() const {
  std::lock_guard lock(mutex_);
  return logouts_;
}

}  // namespace qv::test
