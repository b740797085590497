/*
 * Answers the referral statistics, the invitee list and the bonus transfer from one state that the
 * test and the route handlers share. The constructor registers the handlers, and each keeps that
 * state alive through its own shared_ptr. A request passes the access check, is noted under the
 * mutex, then gets the answer the test put in place or, failing that, one built from the data. The
 * test's setters and getters take the same mutex, so they may run while requests come in.
 */
#include "support/fake_service/fake_referrals.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "support/fake_service/query_params.h"

namespace qv::test {

// Starts with usable statistics (code INVITE, 10 percent), so a test that sets nothing still gets
// a full answer.
struct FakeReferrals::State {
  mutable std::mutex mutex;
  nlohmann::json stats = FakeReferrals::stats("INVITE", 10);
  std::vector<nlohmann::json> invitees;
  // Overrides the list's length as "total", so the answer can announce more or fewer users than
  // the list holds.
  std::optional<std::int64_t> total;
  std::optional<Reply> statsReply;
  std::optional<Reply> invitedReply;
  std::vector<int> offsets;
  int statsRequests = 0;
  std::deque<Reply> convertScript;
  std::vector<std::string> convertKeys;
  std::vector<double> convertAmounts;
};

FakeReferrals::FakeReferrals(FakeService& service) : state_(std::make_shared<State>()) {
  auto s = state_;
  FakeService* svc = &service;
  service.on("GET", std::string(kStatsPath), [s, svc](const CapturedRequest& request) {
    // Checked before the lock and the counter: a request refused here leaves no trace in the
    // state, and the service's mutex is not taken while this one is held.
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    ++s->statsRequests;
    if (s->statsReply) return *s->statsReply;
    return Reply::json(200, s->stats.dump());
  });
  service.on("GET", std::string(kInvitedPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    // Negative values become 0, because the casts to std::size_t below would turn them into huge
    // numbers.
    const int limit = std::max(0, intParam(request, "limit", 20));
    const int offset = std::max(0, intParam(request, "offset", 0));
    std::lock_guard lock(s->mutex);
    s->offsets.push_back(offset);
    if (s->invitedReply) return *s->invitedReply;
    nlohmann::json items = nlohmann::json::array();
    // With 21 invitees and limit 20, offset 0 gives twenty items, offset 20 gives one and offset
    // 40 gives none, while "total" stays 21.
    for (std::size_t i = static_cast<std::size_t>(offset); i < s->invitees.size() && items.size() < static_cast<std::size_t>(limit); ++i) {
      items.push_back(s->invitees[i]);
    }
    const auto total = s->total.value_or(static_cast<std::int64_t>(s->invitees.size()));
    return Reply::json(200, nlohmann::json{{"items", items}, {"total", total}, {"limit", limit}, {"offset", offset}}.dump());
  });
  service.on("POST", std::string(kConvertPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no
    // object, so the amount counts as 0.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const double amount = body.is_object() && body.contains("amount") && body["amount"].is_number() ? body["amount"].get<double>() : 0;
    std::lock_guard lock(s->mutex);
    // Noted before the script is consulted, so a transfer that is scripted to fail still shows its
    // key and amount, and a retry can be compared with it.
    s->convertKeys.push_back(request.header("x-idempotency-key"));
    s->convertAmounts.push_back(amount);
    if (!s->convertScript.empty()) {
      Reply reply = std::move(s->convertScript.front());
      s->convertScript.pop_front();
      return reply;
    }
    // Written back into the statistics, so later answers build on it: a balance of 50 less 20
    // leaves 30.
    const double left = s->stats.value("current_bonus_balance", 0.0) - amount;
    s->stats["current_bonus_balance"] = left;
    return Reply::json(200, nlohmann::json{{"success", true}, {"new_bonus_balance", left}, {"new_balance", amount},
                                           {"converted_amount", amount}}.dump());
  });
}

// The referred amount is derived as ten times `earned`, whatever percentage is passed: earned 5
// gives 50.
nlohmann::json FakeReferrals::stats(std::string code, std::int64_t percentage, std::int64_t referrals, double balance,
                                    double earned) {
  return {{"referral_code", code},
          {"referral_link", "https://quorvane.example/r/" + code},
          {"total_referrals", referrals},
          {"total_referred_amount", earned * 10},
          {"total_bonus_earned", earned},
          {"current_bonus_balance", balance},
          {"bonus_percentage", percentage}};
}

nlohmann::json FakeReferrals::invitee(std::int64_t id, std::string username, std::string email, double payments,
                                      std::string registeredAt) {
  return {{"id", id},
          {"username", std::move(username)},
          {"email", std::move(email)},
          {"platform", "linux"},
          {"registered_at", std::move(registeredAt)},
          {"total_payments", payments}};
}

void FakeReferrals::setStats(nlohmann::json stats) {
  std::lock_guard lock(state_->mutex);
  state_->stats = std::move(stats);
}

void FakeReferrals::addInvitee(nlohmann::json user) {
  std::lock_guard lock(state_->mutex);
  state_->invitees.push_back(std::move(user));
}

// Numbers come from the list's size as it grows: with two invitees present, adding two gives user3
// and user4. It pushes directly because addInvitee would lock the same non-recursive mutex again.
void FakeReferrals::addInvitees(int count) {
  std::lock_guard lock(state_->mutex);
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::int64_t>(state_->invitees.size()) + 1;
    state_->invitees.push_back(invitee(n, "user" + std::to_string(n), "user" + std::to_string(n) + "@example.com", 0));
  }
}

// A total or a fixed answer set earlier stays in force.
void FakeReferrals::clearInvitees() {
  std::lock_guard lock(state_->mutex);
  state_->invitees.clear();
  state_->offsets.clear();
}

void FakeReferrals::setTotal(std::optional<std::int64_t> total) {
  std::lock_guard lock(state_->mutex);
  state_->total = total;
}

void FakeReferrals::answerStats(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->statsReply = std::move(reply);
}

void FakeReferrals::answerInvited(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->invitedReply = std::move(reply);
}

// Offsets as clamped by the handler: a request for -5 is listed as 0.
std::vector<int> FakeReferrals::invitedOffsets() const {
  std::lock_guard lock(state_->mutex);
  return state_->offsets;
}

// Replaces whatever is left of an earlier script; an empty vector brings the default back at once.
void FakeReferrals::scriptConvert(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->convertScript.assign(replies.begin(), replies.end());
}

std::vector<std::string> FakeReferrals::convertKeys() const {
  std::lock_guard lock(state_->mutex);
  return state_->convertKeys;
}

std::vector<double> FakeReferrals::convertAmounts() const {
  std::lock_guard lock(state_->mutex);
  return state_->convertAmounts;
}

int FakeReferrals::statsRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->statsRequests;
}

}  // namespace qv::test
