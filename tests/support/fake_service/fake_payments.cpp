#include "support/fake_service/fake_payments.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "support/fake_service/query_params.h"

namespace qv::test {

struct FakePayments::State {
  std::mutex mutex;
  nlohmann::json payments = nlohmann::json::array();
  std::deque<Reply> failures;
};

FakePayments::FakePayments(FakeService& service) : state_(std::make_shared<State>()) {
  auto s = state_;
  service.on("GET", std::string(kHistoryPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (!s->failures.empty()) {
      Reply reply = s->failures.front();
      s->failures.pop_front();
      return reply;
    }
    const int total = static_cast<int>(s->payments.size());
    const int limit = std::max(0, intParam(request, "limit", 20));
    const int offset = std::clamp(intParam(request, "offset", 0), 0, total);
    nlohmann::json page = nlohmann::json::array();
    for (int i = offset; i < std::min(total, offset + limit); ++i) page.push_back(s->payments[static_cast<std::size_t>(i)]);
    return Reply::json(200, nlohmann::json{{"payments", page}, {"total", total}}.dump());
  });
}

nlohmann::json FakePayments::payment(std::int64_t id, const std::string& status, double amount,
                                     const std::string& purpose) {
  return {{"id", id},
          {"amount", amount},
          {"payment_system", "card"},
          {"status", status},
          {"payment_purpose", purpose},
          {"transaction_type", "credit"},
          {"created_at", "2026-12-19T10:00:00Z"},
          {"completed_at", status == "success" ? nlohmann::json("2026-12-19T10:02:00Z") : nlohmann::json(nullptr)}};
}

void FakePayments::setPayments(nlohmann::json payments) {
  std::lock_guard lock(state_->mutex);
  state_->payments = std::move(payments);
}

void FakePayments::failNext(Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) state_->failures.push_back(reply);
}

void FakePayments::clearFailures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
}

}  // namespace qv::test
