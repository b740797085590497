/*
 * Plays the account deletion, e-mail change and avatar endpoints through one handler,
 * State::handle, which picks its branch by path and, where a path serves two methods, by method.
 * Deletion runs from start to confirm; an e-mail change runs from start through the current
 * address's code and the new address to the new address's code. Open flows live in a map keyed by
 * the token the client sends back, and an e-mail change gets a new token at each step forward.
 * Mailed codes are just recorded, for tests to read with lastCode. Changes the user's profile
 * should show are passed on with patchUser.
 */
#include "support/fake_service/fake_account_security.h"

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <variant>

namespace qv::test {

namespace {

enum class FlowKind { deletion, emailChange };
// A deletion uses `code` alone; an e-mail change goes through the other three in the order
// written.
enum class FlowStage { code, currentCode, newEmail, newCode };

struct Flow {
  FlowKind kind;
  FlowStage stage;
  std::string code;
  int attemptsLeft = 3;
  // Empty until the new address has been accepted.
  std::string newEmail;
};

Reply answer(int status, const nlohmann::json& body, HeaderList headers = {}) {
  Reply r = Reply::json(status, body.dump());
  r.headers = std::move(headers);
  return r;
}

// A 400 with the reason in "detail". Fields of `extra` are merged in, as with the "attempts_left"
// of a wrong code.
Reply refusal(const std::string& code, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json body = {{"detail", code}};
  body.update(extra);
  return answer(400, body);
}

// Malformed or non-object bodies become an empty object, so the readers below can look up keys
// without checking the type first.
nlohmann::json bodyOf(const CapturedRequest& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

std::string textOf(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// True just for a literal JSON true at that pointer. A missing path, 1 or "true" gives false, so a
// test's preview may leave the key out.
bool flag(const nlohmann::json& body, const char* pointer) {
  const nlohmann::json::json_pointer at(pointer);
  return body.contains(at) && body[at] == true;
}

}  // namespace

// Held by shared pointer and captured by the handlers. The mutex guards what changes after
// construction; the helper methods below expect it to be held already, as `handle` does.
struct FakeAccountSecurity::State {
  FakeService* service = nullptr;
  std::mutex mutex;
  nlohmann::json preview = FakeAccountSecurity::preview("immediate");
  std::string password = "secret-pass1";
  int resendSeconds = 60;
  int attempts = 3;
  // What the replies show as the destination, separate from `email`, where the code really goes.
  std::optional<std::string> codeSentTo = std::string("i***@example.com");
  std::optional<nlohmann::json> confirmAnswer;
  std::map<std::string, std::deque<Reply>> failures;
  std::map<std::string, Flow> flows;
  // Shared by flow tokens and avatar URLs, so numbers run across both: "del-1", then "mail-2",
  // then an avatar ending in "7-3.webp".
  std::size_t serial = 0;
  std::string lastCode, lastMailedTo;
  std::size_t mailed = 0;
  bool scheduled = false;
  bool deleted = false;
  // Taken from the sample user, so the first comparison with the current address agrees with the
  // profile the service serves.
  std::string email = FakeService::sampleUser()["email"].get<std::string>();
  std::optional<std::string> avatar;
  std::mt19937 random{std::random_device{}()};

  // Sends nothing: it notes the code and the address for the tests and returns the code for the
  // flow. Built as text, so leading zeros survive.
  std::string mail(const std::string& to) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (int i = 0; i < 6; ++i) code.push_back(static_cast<char>('0' + digit(random)));
    lastCode = code;
    lastMailedTo = to;
    ++mailed;
    return code;
  }

  // Optional fields are left out rather than sent as null. The 600 seconds are just stated; flows
  // are not timed out.
  Reply step(const std::string& token, const std::string& name, std::optional<std::string> sentTo, bool withResend) {
    nlohmann::json body = {{"flow_token", token}, {"step", name}, {"expires_in", 600}};
    if (sentTo) body["code_sent_to"] = *sentTo;
    if (withResend) body["resend_available_in"] = resendSeconds;
    return answer(200, body);
  }

  std::string newToken(const char* prefix) { return std::string(prefix) + std::to_string(++serial); }

  // The flow of the body's token at the stage, or the refusal that ends the request.
  std::variant<Flow*, Reply> flowAt(const nlohmann::json& body, FlowKind kind, std::initializer_list<FlowStage> stages) {
    // A missing token reads as "", which matches no flow because tokens carry a prefix and a
    // number.
    auto found = flows.find(textOf(body, "flow_token"));
    // An unknown token, a flow of the other kind and a wrong stage share one refusal, so a client
    // cannot skip a step or use a deletion token for an e-mail change.
    if (found == flows.end() || found->second.kind != kind) return refusal("flow_invalid");
    for (FlowStage s : stages) {
      // Points into the map. It stays good while other flows are added, but not after this one is
      // erased.
      if (found->second.stage == s) return &found->second;
    }
    return refusal("flow_invalid");
  }

  // A wrong code: one attempt less, and the flow ends with the last.
  Reply wrongCode(const std::string& token, Flow& flow) {
    --flow.attemptsLeft;
    if (flow.attemptsLeft <= 0) {
      // This destroys `flow`, so it must not be touched afterwards; `token` has to be the caller's
      // own copy. With 3 attempts the replies are 2 left, 1 left, then this, and later requests
      // get "flow_invalid".
      flows.erase(token);
      return refusal("code_attempts_exceeded");
    }
    return refusal("code_invalid", {{"attempts_left", flow.attemptsLeft}});
  }

  // Keeps the flag and the user's profile in agreement; cancelling writes null there. The same
  // "not_before" text stands in the deletion status and the confirm reply, so change them
  // together.
  void scheduleInMe(bool on) {
    scheduled = on;
    service->patchUser({{"deletion_scheduled", on ? nlohmann::json{{"requested_at", "2026-12-28T10:00:00Z"},
                                                                   {"not_before", "2027-02-20T00:00:00Z"}}
                                                 : nlohmann::json(nullptr)}});
  }

  Reply handle(const std::string& path, const CapturedRequest& request) {
    // Comes before the queued failures, so an unauthenticated request does not use one up.
    if (!service->acceptsAccess(request)) return FakeService::notAuthenticated();
    // Held to the end of the request, so steps sent at the same time are handled one after
    // another.
    std::lock_guard lock(mutex);
    // Queued by path, not by method: a reply for the deletion path goes to whichever of GET and
    // DELETE comes first.
    if (auto queued = failures.find(path); queued != failures.end() && !queued->second.empty()) {
      Reply reply = queued->second.front();
      queued->second.pop_front();
      return reply;
    }
    const nlohmann::json body = bodyOf(request);
    if (path == kDeletionPath && request.method == "GET") {
      // A copy, so the scheduled status is laid over the answer without altering the preview a
      // test has set.
      nlohmann::json p = preview;
      if (scheduled) {
        p["status"] = "scheduled";
        p["scheduled"] = {{"not_before", "2027-02-20T00:00:00Z"}};
      }
      return answer(200, p);
    }
    if (path == kDeletionPath && request.method == "DELETE") {
      if (!scheduled) return refusal("nothing_to_cancel");
      scheduleInMe(false);
      return Reply::text(204, "");
    }
    if (path == kDeletionStartPath || path == kEmailStartPath) {
      const bool deletion = path == kDeletionStartPath;
      // Only a deletion is stopped by this blocker, and it is reported before the password is
      // looked at.
      if (deletion && flag(preview, "/blockers/password_required")) return refusal("password_required");
      if (textOf(body, "password") != password) return refusal("password_invalid");
      const std::string token = newToken(deletion ? "del-" : "mail-");
      // A second start adds a flow beside the first and does not end it; lastCode then gives the
      // code of the newer one.
      flows[token] = Flow{deletion ? FlowKind::deletion : FlowKind::emailChange,
                          deletion ? FlowStage::code : FlowStage::currentCode, mail(email), attempts, ""};
      return step(token, deletion ? "code" : "verify_current", codeSentTo, true);
    }
    if (path == kDeletionResendPath || path == kEmailResendPath) {
      const bool deletion = path == kDeletionResendPath;
      // An e-mail change can ask again at the two stages that wait for a code, but not while the
      // new address is awaited.
      auto at = deletion ? flowAt(body, FlowKind::deletion, {FlowStage::code})
                         : flowAt(body, FlowKind::emailChange, {FlowStage::currentCode, FlowStage::newCode});
      if (auto* refused = std::get_if<Reply>(&at)) return *refused;
      Flow& flow = *std::get<Flow*>(at);
      // The token stays the same, the old code stops working and the attempts are refilled. The
      // wait in the reply is not enforced here.
      flow.code = mail(flow.stage == FlowStage::newCode ? flow.newEmail : email);
      flow.attemptsLeft = attempts;
      return answer(200, {{"resend_available_in", resendSeconds}});
    }
    if (path == kDeletionConfirmPath) {
      auto at = flowAt(body, FlowKind::deletion, {FlowStage::code});
      if (auto* refused = std::get_if<Reply>(&at)) return *refused;
      // Copied because the flow is erased by key further down.
      const std::string token = textOf(body, "flow_token");
      Flow& flow = *std::get<Flow*>(at);
      if (textOf(body, "code") != flow.code) return wrongCode(token, flow);
      const bool forfeited = flag(preview, "/balance/forfeited");
      // Asked after the code proved right. The refusal costs no attempt and keeps the flow, so the
      // client can repeat the same code with the acknowledgement set to true.
      if (forfeited && !(body.contains("acknowledge_balance_forfeit") && body["acknowledge_balance_forfeit"] == true)) {
        return refusal("balance_ack_required");
      }
      // From here the token is spent, whichever reply follows.
      flows.erase(token);
      // A prepared body replaces the outcome as well as the text: nothing is scheduled and the
      // account is not marked deleted.
      if (confirmAnswer) return answer(200, *confirmAnswer);
      // value() throws unless the preview is an object, so setPreview needs one. A mode other than
      // "deferred" deletes at once.
      if (preview.value("mode", "") == "deferred") {
        scheduleInMe(true);
        return answer(200, {{"scheduled", true}, {"not_before", "2027-02-20T00:00:00Z"}});
      }
      deleted = true;
      return answer(200, {{"deleted", true}});
    }
    if (path == kEmailVerifyCurrentPath) {
      auto at = flowAt(body, FlowKind::emailChange, {FlowStage::currentCode});
      if (auto* refused = std::get_if<Reply>(&at)) return *refused;
      const std::string token = textOf(body, "flow_token");
      Flow& flow = *std::get<Flow*>(at);
      if (textOf(body, "code") != flow.code) return wrongCode(token, flow);
      // Copied before the erase, which would destroy the original. The old token is then refused,
      // so this step cannot be replayed.
      Flow next = flow;
      next.stage = FlowStage::newEmail;
      flows.erase(token);
      const std::string nextToken = newToken("mail-");
      flows[nextToken] = next;
      // No code goes out at this step, so it names no address and allows no resend.
      return step(nextToken, "new_email", std::nullopt, false);
    }
    if (path == kEmailNewPath) {
      auto at = flowAt(body, FlowKind::emailChange, {FlowStage::newEmail});
      if (auto* refused = std::get_if<Reply>(&at)) return *refused;
      const std::string token = textOf(body, "flow_token");
      const std::string address = textOf(body, "new_email");
      // These refusals leave the flow as it was, and the client can try another address with the
      // same token.
      if (address == email) return refusal("email_same_as_current");
      // A light check: "a@b" passes, while an empty address fails for want of an '@'.
      if (address.find('@') == std::string::npos || address.find(' ') != std::string::npos) return refusal("email_invalid");
      Flow next = *std::get<Flow*>(at);
      next.stage = FlowStage::newCode;
      next.newEmail = address;
      next.code = mail(address);
      // The new address's code starts with a full budget, whatever was lost on the current one's.
      next.attemptsLeft = attempts;
      flows.erase(token);
      const std::string nextToken = newToken("mail-");
      flows[nextToken] = next;
      // Shows the address in full, not the codeSentTo setting.
      return step(nextToken, "verify_new", address, true);
    }
    if (path == kEmailVerifyNewPath) {
      auto at = flowAt(body, FlowKind::emailChange, {FlowStage::newCode});
      if (auto* refused = std::get_if<Reply>(&at)) return *refused;
      const std::string token = textOf(body, "flow_token");
      Flow& flow = *std::get<Flow*>(at);
      if (textOf(body, "code") != flow.code) return wrongCode(token, flow);
      // Read from the flow before it is erased. Codes mailed from now on for a new flow go to this
      // address.
      email = flow.newEmail;
      flows.erase(token);
      service->patchUser({{"email", email}});
      return answer(200, {{"email", email}});
    }
    if (path == kAvatarPath && request.method == "PUT") {
      // One part, as the service's form reader wants it; anything else is no image to it.
      if (request.parts.size() != 1 || request.parts[0].name != "file" || request.parts[0].filename != "avatar.png" ||
          request.parts[0].contentType != "image/png")
        return refusal("invalid_image");
      avatar = request.parts[0].body;
      // The rising number gives a replaced picture a new URL, so a client can tell it from the old
      // one.
      const std::string url = "/uploads/avatars/7-" + std::to_string(++serial) + ".webp";
      service->patchUser({{"avatar_url", url}});
      return answer(200, {{"avatar_url", url}});
    }
    if (path == kAvatarPath && request.method == "DELETE") {
      // Succeeds without a stored picture too.
      avatar.reset();
      service->patchUser({{"avatar_url", nullptr}});
      return Reply::text(204, "");
    }
    // Reached when a route has been registered without a branch above.
    return answer(404, {{"detail", "Not Found"}});
  }
};

FakeAccountSecurity::FakeAccountSecurity(FakeService& service) : state_(std::make_shared<State>()) {
  state_->service = &service;
  auto s = state_;
  // A new endpoint needs a row here and a branch in State::handle.
  const std::pair<const char*, std::string_view> routes[] = {
      {"GET", kDeletionPath},           {"DELETE", kDeletionPath},   {"POST", kDeletionStartPath},
      {"POST", kDeletionResendPath},    {"POST", kDeletionConfirmPath}, {"POST", kEmailStartPath},
      {"POST", kEmailVerifyCurrentPath}, {"POST", kEmailNewPath},   {"POST", kEmailVerifyNewPath},
      {"POST", kEmailResendPath},       {"PUT", kAvatarPath},        {"DELETE", kAvatarPath},
  };
  for (const auto& [method, path] : routes) {
    // The path is bound into the handler, so `handle` compares the registered path and not the
    // text of the request.
    const std::string p(path);
    service.on(method, p, [s, p](const CapturedRequest& request) { return s->handle(p, request); });
  }
}

// An account with nothing in the way of deletion. The model itself reads the mode, the password
// blocker and the forfeited balance from it; tests adjust the result and hand it to setPreview.
nlohmann::json FakeAccountSecurity::preview(const std::string& mode) {
  return {{"status", "active"},
          {"mode", mode},
          {"blockers", {{"staff", false}, {"withdrawal_pending", false}, {"password_required", false}}},
          {"blocking_subscriptions", nlohmann::json::array()},
          {"balance", {{"balance", 0}, {"bonus_balance", 0}, {"forfeited", false}}},
          {"linked_telegram", false}};
}

nlohmann::json FakeAccountSecurity::blocking(const std::string& title, std::optional<std::string> expiresAt,
                                             const std::string& kind) {
  nlohmann::json item = {{"kind", kind}, {"title", title}};
  if (expiresAt) item["expires_at"] = *expiresAt;
  return item;
}

// Replaces the whole preview, which also steers the start and confirm steps, not just the GET.
void FakeAccountSecurity::setPreview(nlohmann::json preview) {
  std::lock_guard lock(state_->mutex);
  state_->preview = std::move(preview);
}

std::optional<std::string> FakeAccountSecurity::avatar() const {
  std::lock_guard lock(state_->mutex);
  return state_->avatar;
}

// Needs no lock because nothing changes the password after construction. The reference points into
// the shared state.
const std::string& FakeAccountSecurity::password() const { return state_->password; }

void FakeAccountSecurity::setResendSeconds(int seconds) {
  std::lock_guard lock(state_->mutex);
  state_->resendSeconds = seconds;
}

// Applies at the next start, resend or accepted new address; open flows keep the count they have.
void FakeAccountSecurity::setAttempts(int attempts) {
  std::lock_guard lock(state_->mutex);
  state_->attempts = attempts;
}

// Changes what the replies show, not where codes go. None leaves the field out.
void FakeAccountSecurity::setCodeSentTo(std::optional<std::string> address) {
  std::lock_guard lock(state_->mutex);
  state_->codeSentTo = std::move(address);
}

// Sent with status 200 for later confirmations until none is set, which gives the model its say
// again.
void FakeAccountSecurity::setConfirmAnswer(std::optional<nlohmann::json> body) {
  std::lock_guard lock(state_->mutex);
  state_->confirmAnswer = std::move(body);
}

// Queues `count` copies behind those already waiting; zero adds nothing. The path must match a
// registered one exactly to be found.
void FakeAccountSecurity::failNext(std::string_view path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) state_->failures[std::string(path)].push_back(reply);
}

std::string FakeAccountSecurity::lastCode() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastCode;
}

std::string FakeAccountSecurity::lastMailedTo() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastMailedTo;
}

// Counts resent codes as well as first ones.
std::size_t FakeAccountSecurity::codesMailed() const {
  std::lock_guard lock(state_->mutex);
  return state_->mailed;
}

bool FakeAccountSecurity::deletionScheduled() const {
  std::lock_guard lock(state_->mutex);
  return state_->scheduled;
}

// Set by an immediate confirmation and not reset afterwards; a deferred one shows in
// deletionScheduled instead.
bool FakeAccountSecurity::accountDeleted() const {
  std::lock_guard lock(state_->mutex);
  return state_->deleted;
}

std::string FakeAccountSecurity::email() const {
  std::lock_guard lock(state_->mutex);
  return state_->email;
}

}  // namespace qv::test
