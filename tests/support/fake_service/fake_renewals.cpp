/*
 * Simulates renewals, traffic packs and the auto-renewal switch for subscriptions held in another
 * fake's list. Each served id gets three routes, whose handlers look for a scripted answer first
 * and otherwise change the record in the list, after charging the service's wallet where the
 * action costs something. The script queues belong to the endpoint kind, not to an id, so the next
 * request of that kind for whichever served subscription takes the next answer. Request histories
 * are read from the service's own log.
 */
#include "support/fake_service/fake_renewals.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace qv::test {

struct FakeRenewals::State {
  std::mutex mutex;
  std::deque<Reply> renewAnswers, trafficAnswers, autoRenewAnswers;
};

namespace {

// Takes the oldest scripted answer, or nothing when the queue is empty. The lock ends with the
// call, so the handlers do their default work without it.
std::optional<Reply> scripted(std::mutex& mutex, std::deque<Reply>& answers) {
  std::lock_guard lock(mutex);
  if (answers.empty()) return std::nullopt;
  Reply reply = answers.front();
  answers.pop_front();
  return reply;
}

// Takes the charge from the fake's wallet; false when the wallet cannot cover it.
bool pay(FakeService& service, double charge, bool useBonus) {
  auto [balance, bonus] = service.balances();
  double fromBonus = 0;
  // Bonuses go first, up to the whole charge: charge 700 with balance 600 and bonus 150 takes 150
  // from the bonus and 550 from the balance, leaving 50 and 0.
  if (useBonus) fromBonus = std::min(bonus, std::max(0.0, charge));
  // The small margin absorbs rounding in doubles: 0.3 less 0.1 is stored slightly under 0.2 and
  // must still pay a charge of 0.2.
  if (balance + fromBonus + 1e-9 < charge) return false;
  service.setBalances(balance - (charge - fromBonus), bonus - fromBonus);
  return true;
}

std::vector<FakeRenewals::Request> requestsOf(const FakeService& service, const std::string& path) {
  std::vector<FakeRenewals::Request> out;
  for (const auto& r : service.requestsTo(path)) out.push_back({r.body, r.header("x-idempotency-key")});
  return out;
}

}  // namespace

FakeRenewals::FakeRenewals(FakeService& service, FakeSubscriptions& subscriptions)
    : service_(service), subscriptions_(subscriptions), state_(std::make_shared<State>()) {}

std::string FakeRenewals::renewPath(std::int64_t id) {
  return std::string(FakeSubscriptions::kListPath) + std::to_string(id) + "/renew";
}
std::string FakeRenewals::trafficPath(std::int64_t id) {
  return std::string(FakeSubscriptions::kListPath) + std::to_string(id) + "/traffic";
}
std::string FakeRenewals::autoRenewPath(std::int64_t id) {
  return std::string(FakeSubscriptions::kListPath) + std::to_string(id) + "/auto-renew";
}

// The handlers copy the terms and hold pointers to the service and the list, not to this object.
// The list must therefore outlive the last request, while the FakeRenewals itself need not.
void FakeRenewals::serve(std::int64_t id, Terms terms) {
  auto s = state_;
  auto* owner = &service_;
  auto* list = &subscriptions_;
  service_.on("POST", renewPath(id), [s, owner, list, id, terms](const CapturedRequest& request) {
    // Returns before the wallet or the record is touched, so a scripted answer, even a successful
    // one, changes nothing.
    if (auto reply = scripted(s->mutex, s->renewAnswers)) return *reply;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!pay(*owner, terms.charge, body.is_object() && body.value("use_bonus", false))) {
      return Reply::json(402, R"({"detail":"Insufficient balance"})");
    }
    nlohmann::json record = list->recordOf(id);
    if (!record.is_object()) return Reply::json(404, R"({"detail":"Subscription not found"})");
    // Expiry is in milliseconds and moves on from the stored value, not from the current time.
    // Thirty days are 2,592,000,000 ms, more than 32 bits hold, hence the 64-bit `days`.
    const std::int64_t expiry = record.value("expiry_time", std::int64_t{0}) + terms.days * 86'400'000;
    record["expiry_time"] = expiry;
    list->replaceRecord(record);
    return Reply::json(200, nlohmann::json{{"success", true},
                                           {"message", "Renewed"},
                                           {"new_expiry_time", expiry},
                                           {"balance_after", owner->balances().first}}
                                .dump());
  });
  service_.on("POST", trafficPath(id), [s, owner, list, id, terms](const CapturedRequest& request) {
    if (auto reply = scripted(s->mutex, s->trafficAnswers)) return *reply;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!pay(*owner, terms.charge, body.is_object() && body.value("use_bonus", false))) {
      return Reply::json(402, R"({"detail":"Insufficient balance"})");
    }
    nlohmann::json record = list->recordOf(id);
    if (!record.is_object()) return Reply::json(404, R"({"detail":"Subscription not found"})");
    // A missing or null limit counts as 0, so a pack of 50 makes it 50; a limit of 100 becomes
    // 150.
    const auto& limit = record["traffic_limit_gb"];
    const std::int64_t now = (limit.is_number() ? limit.get<std::int64_t>() : 0) + terms.gigabytes;
    record["traffic_limit_gb"] = now;
    list->replaceRecord(record);
    nlohmann::json answer{{"success", true}, {"message", "Traffic added"}, {"traffic_added_gb", terms.gigabytes}};
    // Without this key the record has still been raised; just the answer keeps quiet about it.
    if (terms.answerNewLimit) answer["new_traffic_limit_gb"] = now;
    return Reply::json(200, answer.dump());
  });
  service_.on("PATCH", autoRenewPath(id), [s, list, id](const CapturedRequest& request) {
    if (auto reply = scripted(s->mutex, s->autoRenewAnswers)) return *reply;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Strict on the type: 1 or "true" gets the 422 and the record stays as it was.
    if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
      return Reply::json(422, R"({"detail":"enabled is required"})");
    }
    nlohmann::json record = list->recordOf(id);
    if (!record.is_object()) return Reply::json(404, R"({"detail":"Subscription not found"})");
    record["auto_renew"] = body["enabled"];
    list->replaceRecord(record);
    return Reply::json(200, nlohmann::json{{"auto_renew", body["enabled"]}}.dump());
  });
}

// Appends to the queue, so two calls with one reply each cover two requests; what is still waiting
// is kept.
void FakeRenewals::answerRenewWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->renewAnswers.push_back(std::move(r));
}
void FakeRenewals::answerTrafficWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->trafficAnswers.push_back(std::move(r));
}
void FakeRenewals::answerAutoRenewWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->autoRenewAnswers.push_back(std::move(r));
}

std::vector<FakeRenewals::Request> FakeRenewals::renewRequests(std::int64_t id) const {
  return requestsOf(service_, renewPath(id));
}
std::vector<FakeRenewals::Request> FakeRenewals::trafficRequests(std::int64_t id) const {
  return requestsOf(service_, trafficPath(id));
}
// A body that is not JSON comes back as a discarded value instead of throwing, so the list keeps
// one entry per request.
std::vector<nlohmann::json> FakeRenewals::autoRenewBodies(std::int64_t id) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : service_.requestsTo(autoRenewPath(id))) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
  return out;
}

}  // namespace qv::test
