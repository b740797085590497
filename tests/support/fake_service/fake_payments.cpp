/*
 * Serves payment creation, the list of payment systems and the payment history out of one locked
 * state shared with the handlers. Each of the three routes has its own queue of prepared replies,
 * used up from the front before the normal answer returns. Creating a payment only hands out an id
 * and a link; the history does not change until the test calls markPaid or setPayments. A test of
 * the whole path therefore creates, reads lastCreatedId and then marks that id paid.
 */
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
  std::deque<Reply> createAnswers;
  std::deque<Reply> systemsFailures;
  std::int64_t nextId = 9001;
  std::int64_t lastId = 0;
  nlohmann::json systems = nlohmann::json::array({FakePayments::system("card")});
};

FakePayments::FakePayments(FakeService& service) : service_(&service), state_(std::make_shared<State>()) {
  auto s = state_;
  // Built once here, while payPageUrl asks the service again on each call. The two agree as long
  // as the service's base address is the same at both moments.
  const std::string payBase = service.url(kPayPagePrefix);
  service.on("POST", std::string(kCreatePath), [s, payBase](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    // A prepared answer goes out before the body is even parsed. It uses up no id, so
    // lastCreatedId still names the last payment really made.
    if (!s->createAnswers.empty()) {
      Reply reply = s->createAnswers.front();
      s->createAnswers.pop_front();
      return reply;
    }
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("amount") || !body.contains("payment_system")) {
      return Reply::json(422, R"({"detail":"amount and payment_system are required"})");
    }
    // The first payment gets 9001 and leaves 9002 for the next. A body refused with 422 above does
    // not reach this step, so it leaves no gap in the ids.
    const std::int64_t id = s->nextId++;
    s->lastId = id;
    const nlohmann::json answer{{"success", true},
                                {"payment_id", id},
                                {"payment_url", payBase + std::to_string(id)},
                                {"amount", body["amount"]},
                                {"payment_system", body["payment_system"]},
                                {"message", nullptr}};
    return Reply::json(200, answer.dump());
  });
  service.on("GET", std::string(kSystemsPath), [s](const CapturedRequest&) {
    std::lock_guard lock(s->mutex);
    if (!s->systemsFailures.empty()) {
      Reply reply = s->systemsFailures.front();
      s->systemsFailures.pop_front();
      return reply;
    }
    return Reply::json(200, nlohmann::json{{"systems", s->systems}}.dump());
  });
  service.on("GET", std::string(kHistoryPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (!s->failures.empty()) {
      Reply reply = s->failures.front();
      s->failures.pop_front();
      return reply;
    }
    const int total = static_cast<int>(s->payments.size());
    const int limit = std::max(0, intParam(request, "limit", 20));
    // Keeps the start index within the list: with 3 payments, limit 2 and offset 2, the loop runs
    // from 2 to min(3, 4) and sends one entry. An offset past the end gives an empty page that
    // still carries the total.
    const int offset = std::clamp(intParam(request, "offset", 0), 0, total);
    nlohmann::json page = nlohmann::json::array();
    for (int i = offset; i < std::min(total, offset + limit); ++i) page.push_back(s->payments[static_cast<std::size_t>(i)]);
    return Reply::json(200, nlohmann::json{{"payments", page}, {"total", total}}.dump());
  });
}

// Only the status "success" gets a completion time; other statuses carry null. The creation time
// is fixed, so use entry() where dates or the payment system matter.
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

// Drops the queued history replies only; those waiting for creation or for the systems list stay.
void FakePayments::clearFailures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
}

}  // namespace qv::test

namespace qv::test {

void FakePayments::answerCreateWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  // Added behind answers still waiting, so a second call extends the script rather than replacing
  // it.
  for (auto& r : replies) state_->createAnswers.push_back(std::move(r));
}

std::int64_t FakePayments::lastCreatedId() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastId;
}

std::string FakePayments::payPageUrl(std::int64_t id) const { return service_->url(kPayPagePrefix) + std::to_string(id); }

void FakePayments::markPaid(std::int64_t id, double amount) {
  std::lock_guard lock(state_->mutex);
  // Inserted at the front so that the first page shows it. The id is not checked against created
  // payments, and an entry already there with the same id stays as well. Calling payment() under
  // the lock is fine, as it touches no state.
  state_->payments.insert(state_->payments.begin(), payment(id, "success", amount, "subscription"));
}

nlohmann::json FakePayments::system(const std::string& id, double minAmount, double maxAmount, double commission,
                                    const std::string& name) {
  // A given name wins, then the special case for "card", then the id itself: system("card") shows
  // "Bank card" and system("x1") shows "x1".
  const std::string shown = !name.empty() ? name : id == "card" ? "Bank card" : id;
  return {{"id", id}, {"name", shown}, {"min_amount", minAmount}, {"max_amount", maxAmount},
          {"currency", "RUB"}, {"commission", commission}};
}

// The entry is always a successful one, completed at the moment it was created; for a pending or
// failed payment use payment() with its status.
nlohmann::json FakePayments::entry(std::int64_t id, const std::string& purpose, const std::string& transactionType,
                                   double amount, const std::string& system, const std::string& createdAt) {
  return {{"id", id},
          {"amount", amount},
          {"payment_system", system},
          {"status", "success"},
          {"payment_purpose", purpose},
          {"transaction_type", transactionType},
          {"created_at", createdAt},
          {"completed_at", createdAt}};
}

void FakePayments::failSystemsNext(Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) state_->systemsFailures.push_back(reply);
}

void FakePayments::setSystems(nlohmann::json systems) {
  std::lock_guard lock(state_->mutex);
  // The list is replaced as a whole, including the default "card" system. Queued systems replies
  // still go out first.
  state_->systems = std::move(systems);
}

}  // namespace qv::test
