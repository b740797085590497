/*
 * Keeps a table of pairing requests by user code and answers lookups and approvals from it, so an
 * approval shows in the next lookup. Both handlers first want a bearer header, then use up a
 * scripted reply if one is queued, and only then read the table. The code and token endpoints have
 * no handler here and answer from replies scripted on the service. The static functions build such
 * replies for a test to pass in.
 */
#include "support/fake_service/fake_device_pairing.h"

#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

struct FakeDevicePairing::State {
  struct Request {
    std::optional<std::string> name;
    std::optional<std::string> requestedAt;
    std::string status;
  };
  std::mutex mutex;
  std::map<std::string, Request> requests;
  // Taken from the front, one per request; once the queue is empty the handler goes back to the
  // table.
  std::deque<Reply> lookups;
  std::deque<Reply> approvalReplies;
  std::vector<nlohmann::json> approvals;
};

namespace {

Reply json(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

// Only the prefix is tested. The token is not compared with a session, so anything after "Bearer "
// passes.
bool hasBearer(const CapturedRequest& request) { return request.header("authorization").rfind("Bearer ", 0) == 0; }

Reply unauthorized() {
  Reply reply = json(401, {{"detail", "Not authenticated"}});
  reply.headers.push_back({"x-auth-error-code", "token_missing"});
  return reply;
}

}  // namespace

FakeDevicePairing::FakeDevicePairing(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  auto s = state_;
  service_.on("GET", std::string(kApprovePath), [s](const CapturedRequest& request) {
    if (!hasBearer(request)) return unauthorized();
    std::lock_guard lock(s->mutex);
    if (!s->lookups.empty()) {
      Reply reply = s->lookups.front();
      s->lookups.pop_front();
      return reply;
    }
    const auto param = request.params.find("user_code");
    // A lookup without the parameter ends like one for an unknown code, with 404.
    const auto it = param == request.params.end() ? s->requests.end() : s->requests.find(param->second);
    if (it == s->requests.end()) return json(404, {{"detail", "Unknown code"}});
    // The name and the time are sent as null when the request has none, so the members are present
    // either way.
    nlohmann::json body{{"device_name", nullptr}, {"requested_at", nullptr}, {"status", it->second.status}};
    if (it->second.name) body["device_name"] = *it->second.name;
    if (it->second.requestedAt) body["requested_at"] = *it->second.requestedAt;
    return json(200, body);
  });
  service_.on("POST", std::string(kApprovePath), [s](const CapturedRequest& request) {
    if (!hasBearer(request)) return unauthorized();
    std::lock_guard lock(s->mutex);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Stored before the outcome is decided, so approvals that end in a scripted reply, a 404 or a
    // 409 are listed too.
    s->approvals.push_back(body);
    // A scripted reply leaves the table alone: after a scripted 409 the request is still
    // "pending", and the next POST can approve it.
    if (!s->approvalReplies.empty()) {
      Reply reply = s->approvalReplies.front();
      s->approvalReplies.pop_front();
      return reply;
    }
    const std::string code = body.is_object() ? body.value("user_code", "") : "";
    const auto it = s->requests.find(code);
    if (it == s->requests.end()) return json(404, {{"detail", "Unknown code"}});
    // A code can be approved once: the first POST turns "pending" into "approved" and gets 200,
    // the second gets this 409.
    if (it->second.status != "pending") return json(409, {{"detail", "Already used"}});
    it->second.status = "approved";
    return json(200, {{"success", true}});
  });
  scriptPolls({pollError("authorization_pending")});
}

void FakeDevicePairing::addRequest(const std::string& userCode, std::optional<std::string> name,
                                   std::optional<std::string> requestedAt, std::string status) {
  std::lock_guard lock(state_->mutex);
  // Adding a known code again replaces its whole entry, status included, so an approved request
  // can be made pending again.
  state_->requests[userCode] = {std::move(name), std::move(requestedAt), std::move(status)};
}

void FakeDevicePairing::scriptLookups(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  // Replies left over from an earlier call are dropped, not queued behind; an empty list clears
  // the queue.
  state_->lookups.assign(replies.begin(), replies.end());
}

void FakeDevicePairing::scriptApprovals(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->approvalReplies.assign(replies.begin(), replies.end());
}

std::vector<nlohmann::json> FakeDevicePairing::approvals() const {
  std::lock_guard lock(state_->mutex);
  return state_->approvals;
}

// Handed straight to the service, so neither the mutex nor the bearer check of the approve
// handlers plays a part.
void FakeDevicePairing::scriptCodes(std::vector<Reply> replies) { service_.script("POST", std::string(kCodePath), std::move(replies)); }

void FakeDevicePairing::scriptPolls(std::vector<Reply> replies) {
  service_.script("POST", std::string(kTokenPath), std::move(replies));
}

Reply FakeDevicePairing::refusal(int status, std::optional<std::string> deviceError) {
  Reply reply = json(status, {{"detail", "Refused"}});
  // Without an error the header is left out altogether, not sent empty.
  if (deviceError) reply.headers.push_back({"x-device-error", *deviceError});
  return reply;
}

Reply FakeDevicePairing::deviceCode(const std::string& deviceCode, const std::string& userCode,
                                    const std::string& complete, int expiresIn, int interval) {
  return json(200, {{"device_code", deviceCode},
                    {"user_code", userCode},
                    {"verification_uri", "https://my.quorvane.com/device"},
                    {"verification_uri_complete", complete},
                    {"expires_in", expiresIn},
                    {"interval", interval}});
}

Reply FakeDevicePairing::pollError(const std::string& error, int status) { return json(status, {{"error", error}}); }

Reply FakeDevicePairing::guestGrant(const std::string& link) {
  return json(200, {{"grant", "guest"}, {"subscription_url", link}});
}

Reply FakeDevicePairing::signIn(const FakeService::Pair& pair, std::optional<std::int64_t> subscriptionId) {
  // The user is the sample user whichever pair is given; only the tokens differ.
  nlohmann::json body{{"success", true},
                      {"access_token", pair.access},
                      {"refresh_token", pair.refresh},
                      {"expires_in", 3600},
                      {"user", FakeService::sampleUser()}};
  if (subscriptionId) body["subscription_id"] = *subscriptionId;
  return json(200, body);
}

}  // namespace qv::test
