/*
 * Prices and books changes to a subscription's device count, using the record in the fake
 * subscriptions and the wallet in the fake service. Each served id gets one handler for the change
 * and one for dropping a scheduled decrease. Both check access, log the request and hand out a
 * queued answer if one waits; only without one do they touch the record or the wallet.
 */
#include "support/fake_service/fake_device_limits.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

namespace qv::test {

struct FakeDeviceLimits::State {
  std::mutex mutex;
  // Shared by all served ids and both methods: a queued answer goes to whichever request comes
  // first, a DELETE included.
  std::deque<Reply> next;
  std::vector<Request> requests;
};

namespace {

// Members that don't apply are sent as null rather than left out; the handlers fill in the ones
// that do.
nlohmann::json changeAnswer(bool success, const std::string& message) {
  return {{"success", success},         {"message", message},       {"price_difference", nullptr},
          {"new_devices_count", nullptr}, {"scheduled_devices_count", nullptr}, {"applies_at", nullptr},
          {"balance_after", nullptr}};
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FakeDeviceLimits::FakeDeviceLimits(FakeService& service, FakeSubscriptions& subscriptions)
    : service_(service), subscriptions_(subscriptions), state_(std::make_shared<State>()) {}

std::string FakeDeviceLimits::devicesPath(std::int64_t id) {
  return std::string(FakeSubscriptions::kListPath) + std::to_string(id) + "/devices";
}

void FakeDeviceLimits::serve(std::int64_t id) {
  auto s = state_;
  auto* service = &service_;
  auto* subscriptions = &subscriptions_;
  service_.on("POST", devicesPath(id), [s, service, subscriptions, id](const CapturedRequest& request) {
    if (!service->acceptsAccess(request)) return FakeService::notAuthenticated();
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    {
      // The lock covers only the log and the queue, and is released before the calls into the
      // service and the subscriptions.
      std::lock_guard lock(s->mutex);
      s->requests.push_back({"POST", body, request.header("X-Idempotency-Key")});
      if (!s->next.empty()) {
        Reply r = s->next.front();
        s->next.pop_front();
        return r;
      }
    }
    if (!body.is_object() || !body.contains("new_devices_count")) return Reply::json(422, R"({"detail":"bad body"})");
    const std::int64_t wanted = body["new_devices_count"].get<std::int64_t>();
    const nlohmann::json record = subscriptions->recordOf(id);
    if (!record.is_object()) return Reply::json(404, R"({"detail":"Subscription not found"})");
    const std::int64_t current = record.value("devices_count", std::int64_t{0});
    nlohmann::json answer = changeAnswer(true, "");
    if (wanted > current) {
      double perDay = 0;
      // Without a numeric day price the rate stays 0 and the raise costs nothing.
      if (record.contains("tariff_info") && record["tariff_info"].is_object() &&
          record["tariff_info"].value("device_price_per_day", nlohmann::json()).is_number()) {
        perDay = record["tariff_info"]["device_price_per_day"].get<double>();
      }
      // Parts of a day count, and an expiry already past gives 0 days instead of a negative price.
      const double days = std::max(0.0, static_cast<double>(record.value("expiry_time", std::int64_t{0}) - nowMs()) / 86'400'000.0);
      // Rounded to two decimals: going from 3 to 5 devices at 3.33 a day with 10.3 days left is 2
      // * 3.33 * 10.3 = 68.598, charged as 68.6.
      const double price = std::round(static_cast<double>(wanted - current) * perDay * days * 100) / 100;
      auto [balance, bonus] = service->balances();
      // Bonuses are spent first, up to the price: with 20 in bonuses and a price of 68.6, the
      // balance pays 48.6.
      const double fromBonus = body.value("use_bonus", false) ? std::min(bonus, price) : 0;
      // The 0.005 of slack keeps a floating-point error from refusing a wallet that holds exactly
      // the price. The refusal comes before the wallet or the record is changed.
      if (balance + fromBonus + 0.005 < price) return Reply::json(402, R"({"detail":"Insufficient balance"})");
      service->setBalances(balance - (price - fromBonus), bonus - fromBonus);
      subscriptions->editSubscription(id, [wanted](nlohmann::json& r) {
        r["devices_count"] = wanted;
        // A raise also drops a decrease scheduled earlier.
        r["pending_devices_count"] = nullptr;
      });
      answer["price_difference"] = price;
      answer["new_devices_count"] = wanted;
    } else {
      // Also reached when the wanted count equals the current one. "devices_count" stays as it is
      // and nothing is charged.
      subscriptions->editSubscription(id, [wanted](nlohmann::json& r) { r["pending_devices_count"] = wanted; });
      answer["scheduled_devices_count"] = wanted;
      answer["applies_at"] = record.value("expiry_time", std::int64_t{0});
    }
    return Reply::json(200, answer.dump());
  });
  service_.on("DELETE", devicesPath(id) + "/schedule", [s, service, subscriptions, id](const CapturedRequest& request) {
    if (!service->acceptsAccess(request)) return FakeService::notAuthenticated();
    {
      std::lock_guard lock(s->mutex);
      s->requests.push_back({"DELETE", nullptr, request.header("X-Idempotency-Key")});
      if (!s->next.empty()) {
        Reply r = s->next.front();
        s->next.pop_front();
        return r;
      }
    }
    // Cleared without looking whether a decrease was pending, so a repeated DELETE succeeds too.
    subscriptions->editSubscription(id, [](nlohmann::json& r) { r["pending_devices_count"] = nullptr; });
    return Reply::json(200, changeAnswer(true, "").dump());
  });
}

void FakeDeviceLimits::refuseNext(std::string message, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // The refusal travels with status 200, so a client can tell it from a success only by the body.
  for (std::size_t i = 0; i < count; ++i) state_->next.push_back(Reply::json(200, changeAnswer(false, message).dump()));
}

void FakeDeviceLimits::answerNextWith(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->next.push_back(std::move(reply));
}

std::vector<FakeDeviceLimits::Request> FakeDeviceLimits::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace qv::test
