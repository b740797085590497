/*
 * Keeps one account's Telegram link as a small state that tests move through the public methods
 * and three HTTP handlers read or change. A handler checks the access token first, then takes the
 * state's mutex; status reads and link requests next use up a queued reply if there is one, and
 * otherwise the model answers. The state sits behind a shared pointer that the handlers copy, so
 * they stay valid after the FakeAccountImport object is gone.
 */
#include "support/fake_service/fake_account_import.h"

#include <deque>
#include <mutex>

namespace qv::test {

struct FakeAccountImport::State {
  mutable std::mutex mutex;
  bool linked = false;
  std::optional<std::int64_t> tgId;
  std::optional<std::string> username;
  std::optional<std::string> linkedAt;
  struct Pending {
    std::string botLink;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> tgId;
  };
  std::optional<Pending> pending;
  std::optional<std::string> password;
  bool announcePassword = false;
  std::optional<std::string> expiry;
  std::string botLinkBase = std::string(kBotLinkBase);
  int made = 0;
  std::deque<Reply> requestRefusals;
  std::deque<Reply> statusAnswers;
  std::vector<std::optional<std::string>> passwords;
  std::size_t statusReads = 0;
  std::size_t cancels = 0;

  // Call with the mutex held: it does not lock, and std::mutex cannot be taken twice by one
  // thread. Absent values are written as null here, whereas pendingJson leaves its optional fields
  // out.
  nlohmann::json statusJson() const {
    nlohmann::json out{{"is_linked", linked}, {"needs_password", announcePassword && password.has_value()}};
    out["tg_id"] = tgId ? nlohmann::json(*tgId) : nlohmann::json();
    out["tg_username"] = username ? nlohmann::json(*username) : nlohmann::json();
    out["tg_linked_at"] = linkedAt ? nlohmann::json(*linkedAt) : nlohmann::json();
    out["pending_request"] = pending ? pendingJson(*pending) : nlohmann::json();
    return out;
  }
  static nlohmann::json pendingJson(const Pending& p) {
    nlohmann::json out{{"bot_link", p.botLink}};
    if (p.expiresAt) out["expires_at"] = *p.expiresAt;
    if (p.tgId) out["tg_id"] = *p.tgId;
    return out;
  }
};

namespace {

Reply jsonAnswer(int status, const nlohmann::json& body, HeaderList headers = {}) {
  Reply reply = Reply::json(status, body.dump());
  reply.headers = std::move(headers);
  return reply;
}

}  // namespace

FakeAccountImport::FakeAccountImport(FakeService& service) : state_(std::make_shared<State>()) {
  auto s = state_;
  FakeService* svc = &service;
  service.on("GET", std::string(kStatusPath), [s, svc](const CapturedRequest& request) {
    // A request turned away here is not counted and uses up no queued reply.
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    // Counted before the queue is looked at, so reads answered by a queued reply count as well.
    ++s->statusReads;
    if (!s->statusAnswers.empty()) {
      Reply reply = s->statusAnswers.front();
      s->statusAnswers.pop_front();
      return reply;
    }
    return jsonAnswer(200, s->statusJson());
  });
  service.on("POST", std::string(kRequestPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Stays empty when the field is missing, is not a string or the body is not JSON. An empty
    // string counts as a password that was given, so it is judged wrong rather than missing.
    std::optional<std::string> password;
    if (body.is_object() && body.contains("password") && body["password"].is_string()) {
      password = body["password"].get<std::string>();
    }
    std::lock_guard lock(s->mutex);
    // Recorded ahead of the refusals below, so tests see the passwords of refused requests too.
    s->passwords.push_back(password);
    if (!s->requestRefusals.empty()) {
      Reply reply = s->requestRefusals.front();
      s->requestRefusals.pop_front();
      return reply;
    }
    // Checked before the password: a linked account gets 409 whatever password was sent.
    if (s->linked) return jsonAnswer(409, {{"detail", "Telegram is already linked"}});
    if (s->password) {
      if (!password) {
        return jsonAnswer(403, {{"detail", "Password required"}}, {{"x-auth-error-code", "link_password_required"}});
      }
      if (*password != *s->password) return jsonAnswer(400, {{"detail", "password_invalid"}});
    }
    // The counter rises just for requests that succeed, so the first link ends in 1 and the next
    // in 2, even if refusals came between. A new request replaces the pending one, and the
    // Telegram id noted for the old one goes with it.
    State::Pending pending{s->botLinkBase + std::to_string(++s->made), s->expiry, std::nullopt};
    s->pending = pending;
    return jsonAnswer(200, State::pendingJson(pending));
  });
  service.on("DELETE", std::string(kRequestPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    // Counts attempts to cancel, including those that get the 404 below.
    ++s->cancels;
    if (!s->pending) return jsonAnswer(404, {{"detail", "No pending request"}});
    s->pending.reset();
    return jsonAnswer(200, {{"ok", true}});
  });
}

// With `announce` false the status keeps "needs_password" false, and a client learns of the
// password from the 403. Unlinking does not lift the requirement.
void FakeAccountImport::requirePassword(std::string password, bool announce) {
  std::lock_guard lock(state_->mutex);
  state_->password = std::move(password);
  state_->announcePassword = announce;
}

// The text is passed on as it stands and is not compared with a clock, so a pending request does
// not lapse by itself. One already pending keeps its old value.
void FakeAccountImport::setRequestExpiry(std::optional<std::string> expiresAt) {
  std::lock_guard lock(state_->mutex);
  state_->expiry = std::move(expiresAt);
}

void FakeAccountImport::setBotLinkBase(std::string base) {
  std::lock_guard lock(state_->mutex);
  state_->botLinkBase = std::move(base);
}

// The link is used verbatim, without the base or a number, and the counter of made requests does
// not move.
void FakeAccountImport::setPending(std::string botLink, std::optional<std::string> expiresAt,
                                   std::optional<std::int64_t> tgId) {
  std::lock_guard lock(state_->mutex);
  state_->pending = State::Pending{std::move(botLink), std::move(expiresAt), tgId};
}

// Does nothing when no request is pending.
void FakeAccountImport::botOpened(std::int64_t tgId) {
  std::lock_guard lock(state_->mutex);
  if (state_->pending) state_->pending->tgId = tgId;
}

// Needs no pending request, so a test can start from a linked account. The fields change under one
// lock, and a status read cannot see half of the move.
void FakeAccountImport::confirm(std::int64_t tgId, std::optional<std::string> username,
                                std::optional<std::string> linkedAt) {
  std::lock_guard lock(state_->mutex);
  state_->pending.reset();
  state_->linked = true;
  state_->tgId = tgId;
  state_->username = std::move(username);
  state_->linkedAt = std::move(linkedAt);
}

// Unlike the DELETE this does not count as a cancel, and an existing link stays in place.
void FakeAccountImport::decline() {
  std::lock_guard lock(state_->mutex);
  state_->pending.reset();
}

// The password, the expiry text, the queued replies and the counters survive this.
void FakeAccountImport::unlink() {
  std::lock_guard lock(state_->mutex);
  state_->pending.reset();
  state_->linked = false;
  state_->tgId.reset();
  state_->username.reset();
  state_->linkedAt.reset();
}

// Appended behind replies still waiting. A queued reply is sent before the linked and password
// checks, and its request makes no pending link.
void FakeAccountImport::refuseNextRequests(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& reply : replies) state_->requestRefusals.push_back(std::move(reply));
}

void FakeAccountImport::answerNextStatusReads(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& reply : replies) state_->statusAnswers.push_back(std::move(reply));
}

// Reads the model directly: it takes no queued reply and adds nothing to statusReads.
nlohmann::json FakeAccountImport::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->statusJson();
}

std::vector<std::optional<std::string>> FakeAccountImport::passwordsReceived() const {
  std::lock_guard lock(state_->mutex);
  return state_->passwords;
}

std::size_t FakeAccountImport::statusReads() const {
  std::lock_guard lock(state_->mutex);
  return state_->statusReads;
}

std::size_t FakeAccountImport::cancels() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancels;
}

}  // namespace qv::test
