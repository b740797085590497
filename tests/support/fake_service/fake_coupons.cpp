/*
 * Registers one POST handler that looks the submitted code up in a table the test fills and
 * answers from the entry it finds. The handler and the methods that fill the table share one state
 * object under one mutex, so codes can be listed or changed between requests. Access is checked
 * first, and a request turned away there is not recorded.
 */
#include "support/fake_service/fake_coupons.h"

#include <map>
#include <mutex>
#include <optional>

namespace qv::test {

struct FakeCoupons::State {
  std::mutex mutex;
  struct Code {
    nlohmann::json answer;
    double credit = 0;
    std::optional<Reply> reply;
    std::shared_ptr<ReplyGate::State> gate;
  };
  std::map<std::string, Code> codes;
  std::vector<std::string> received;
};

FakeCoupons::FakeCoupons(FakeService& service) : state_(std::make_shared<State>()) {
  // The handler holds its own shared pointer, so the table lives on for as long as the handler
  // does.
  auto s = state_;
  FakeService* svc = &service;
  service.on("POST", std::string(kApplyPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    // With exceptions off, a malformed body parses to a discarded value, which is no object and so
    // is recorded as an empty code.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string code =
        body.is_object() && body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>() : "";
    std::lock_guard lock(s->mutex);
    s->received.push_back(code);
    const auto found = s->codes.find(code);
    Reply reply = Reply::json(400, nlohmann::json{{"detail", kUnknownCodeDetail}}.dump());
    if (found != s->codes.end()) {
      const State::Code& entry = found->second;
      // A set reply wins over the stored answer and skips the credit below.
      if (entry.reply) {
        reply = *entry.reply;
      } else if (!entry.answer.is_null()) {
        if (entry.credit != 0) {
          const auto [balance, bonus] = svc->balances();
          svc->setBalances(balance + entry.credit, bonus);
        }
        reply = Reply::json(200, entry.answer.dump());
      }
      // The credit is booked before the reply is held, so the balance has risen while the gate is
      // still closed. A code that was only held gets the 400, held as well.
      if (entry.gate) reply.gate = entry.gate;
    }
    return reply;
  });
}

void FakeCoupons::addCredit(std::string code, double amount, bool typed) {
  nlohmann::json answer{{"success", true}, {"message", "Balance topped up by " + std::to_string(static_cast<int>(amount)) + " ₽"},
                        {"amount", amount}};
  if (typed) answer["coupon_type"] = "balance";
  std::lock_guard lock(state_->mutex);
  auto& entry = state_->codes[std::move(code)];
  entry.answer = std::move(answer);
  entry.credit = amount;
}

void FakeCoupons::addDiscount(std::string code, int percent, int days) {
  nlohmann::json answer{{"success", true},
                        {"message", "Discount " + std::to_string(percent) + "% applied"},
                        {"coupon_type", "discount"},
                        {"discount_percent", percent},
                        {"discount_days", days}};
  std::lock_guard lock(state_->mutex);
  state_->codes[std::move(code)].answer = std::move(answer);
}

void FakeCoupons::answer(std::string code, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->codes[std::move(code)].reply = std::move(reply);
}

void FakeCoupons::hold(std::string code, const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->codes[std::move(code)].gate = gate.state();
}

std::vector<std::string> FakeCoupons::codesReceived() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace qv::test
