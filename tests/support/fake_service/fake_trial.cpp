/*
 * Serves the trial's status and activation from a shared State, where queued replies go before the
 * default behaviour. A default activation writes a record into the subscriptions fake and then
 * turns the status ineligible, so a second one is refused until setStatus makes the account
 * eligible again. Both counters include requests that took a queued reply.
 */
#include "support/fake_service/fake_trial.h"

#include <deque>
#include <mutex>

namespace qv::test {

struct FakeTrial::State {
  std::mutex mutex;
  nlohmann::json status{{"eligible", true}};
  std::deque<Reply> statusAnswers;
  std::deque<Reply> activationAnswers;
  std::size_t statusReads = 0;
  std::size_t activations = 0;
};

FakeTrial::FakeTrial(FakeService& service, FakeSubscriptions& subscriptions) : state_(std::make_shared<State>()) {
  auto s = state_;
  service.on("GET", std::string(kStatusPath), [s](const CapturedRequest&) {
    std::lock_guard lock(s->mutex);
    ++s->statusReads;
    if (!s->statusAnswers.empty()) {
      Reply reply = s->statusAnswers.front();
      s->statusAnswers.pop_front();
      return reply;
    }
    return Reply::json(200, s->status.dump());
  });
  // Kept as a plain pointer, so the subscriptions object must outlive the activation route.
  auto* list = &subscriptions;
  service.on("POST", std::string(kActivatePath), [s, list](const CapturedRequest&) {
    std::lock_guard lock(s->mutex);
    ++s->activations;
    if (!s->activationAnswers.empty()) {
      Reply reply = s->activationAnswers.front();
      s->activationAnswers.pop_front();
      return reply;
    }
    // A status without "eligible" counts as not eligible. This refusal is a 200 with success
    // false, not an HTTP error.
    if (!s->status.value("eligible", false)) {
      return Reply::json(200, R"({"success":false,"message":"Trial already used"})");
    }
    nlohmann::json record = list->subscription(kTrialId);
    record["tariff_type"] = "trial";
    record["tariff_name"] = "Trial";
    // The device count follows the status: {"devices", 2} gives 2, and without it the record gets
    // 3.
    record["devices_count"] = s->status.value("devices", std::int64_t{3});
    list->addSubscription(record);
    // Replaces the whole status, so days and devices disappear from later status answers too.
    s->status = nlohmann::json{{"eligible", false}};
    return Reply::json(200, nlohmann::json{{"success", true}, {"message", "Trial activated"}, {"subscription", record}}.dump());
  });
}

void FakeTrial::setStatus(nlohmann::json status) {
  std::lock_guard lock(state_->mutex);
  state_->status = std::move(status);
}

// Adds behind replies still waiting; once they run out, the set status is answered again.
void FakeTrial::answerStatusWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->statusAnswers.push_back(std::move(r));
}

void FakeTrial::answerActivationWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->activationAnswers.push_back(std::move(r));
}

std::size_t FakeTrial::statusReads() const {
  std::lock_guard lock(state_->mutex);
  return state_->statusReads;
}

std::size_t FakeTrial::activations() const {
  std::lock_guard lock(state_->mutex);
  return state_->activations;
}

}  // namespace qv::test
