/*
 * Plays the withdrawal endpoints over a shared State, with the bonus balance kept in the service
 * itself. A request is checked for access first, then takes a scripted reply if one waits, and
 * otherwise is answered from the State. Creating a request lowers the bonus, marks the summary as
 * having an active request and puts the new record in the history, so later reads agree with it.
 * Commission previews have one route per method, registered when the method is added.
 */
#include "support/fake_service/fake_withdrawals.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::test {

struct FakeWithdrawals::State {
  mutable std::mutex mutex;
  std::vector<nlohmann::json> methods;
  // The bonus_balance here is only a placeholder, since each summary answer overwrites it with the
  // service's own bonus.
  nlohmann::json summary = {{"bonus_balance", 0.0},        {"total_withdrawn", 0.0},       {"has_active_request", false},
                            {"active_request_id", nullptr}, {"active_request_status", nullptr}, {"withdrawal_enabled", true},
                            {"min_bonus_balance", 500.0}};
  std::vector<nlohmann::json> history;
  // One queue of replies per endpoint; previews for all methods share a single queue.
  std::deque<Reply> methodsScript, summaryScript, historyScript, previewScript, createScript;
  std::vector<PreviewAsked> previews;
  std::vector<nlohmann::json> createBodies;
  std::vector<std::string> createKeys;
  // The first created request gets id 100 and so the code "W-100".
  std::int64_t nextId = 100;
};

namespace {

// Takes the front reply, or gives nullopt when the script has run out and the default answer
// applies. The caller must hold the State's mutex.
std::optional<Reply> next(std::deque<Reply>& script) {
  if (script.empty()) return std::nullopt;
  Reply reply = std::move(script.front());
  script.pop_front();
  return reply;
}

// Gives a pointer into the vector, so it is valid only while the mutex is held and no method is
// added. With duplicate ids the first one added wins.
const nlohmann::json* methodById(const std::vector<nlohmann::json>& methods, std::int64_t id) {
  for (const auto& m : methods) {
    if (m.value("id", std::int64_t{-1}) == id) return &m;
  }
  return nullptr;
}

}  // namespace

FakeWithdrawals::FakeWithdrawals(FakeService& service) : service_(&service), state_(std::make_shared<State>()) {
  auto s = state_;
  // The handlers capture the service and the State but not this object, so they do not depend on
  // its lifetime.
  FakeService* svc = &service;
  service.on("GET", std::string(kMethodsPath), [s, svc](const CapturedRequest& request) {
    // Checked before the script, so a request without valid access uses up no scripted reply.
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    if (auto reply = next(s->methodsScript)) return *reply;
    return Reply::json(200, nlohmann::json{{"methods", s->methods}}.dump());
  });
  service.on("GET", std::string(kSummaryPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    if (auto reply = next(s->summaryScript)) return *reply;
    nlohmann::json summary = s->summary;
    // Read at request time, so a created withdrawal or a setBalances call shows at once, and
    // patching bonus_balance has no effect on the answer.
    summary["bonus_balance"] = svc->balances().second;
    return Reply::json(200, summary.dump());
  });
  service.on("GET", std::string(kHistoryPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    if (auto reply = next(s->historyScript)) return *reply;
    // The whole history is sent without paging, so total equals the number of items.
    return Reply::json(200, nlohmann::json{{"items", s->history}, {"total", s->history.size()}}.dump());
  });
  service.on("POST", std::string(kCreatePath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(s->mutex);
    // Body and key are stored together and before the script is looked at, so the same index in
    // both lists means the same request, and scripted refusals are recorded too.
    s->createBodies.push_back(body);
    s->createKeys.push_back(request.header("x-idempotency-key"));
    if (auto reply = next(s->createScript)) return *reply;
    // One active request at a time: another is refused until the test patches has_active_request
    // back to false.
    if (s->summary.value("has_active_request", false)) return Reply::json(400, R"({"detail": "Active request exists"})");
    const double amount = body.value("amount", 0.0);
    const auto [balance, bonus] = svc->balances();
    // Only the bonus part pays: with a bonus of 1000 and an amount of 600, 400 is left and the
    // main balance stays as it was.
    svc->setBalances(balance, bonus - amount);
    // Starts from the standard record, whose sample method and wallet are then replaced by what
    // the body sent.
    nlohmann::json created = FakeWithdrawals::request(s->nextId++, "pending", amount, body.value("bank_name", ""));
    created["method_id"] = body.value("method_id", 0);
    created["wallet_address"] = body.value("wallet_address", "");
    // An absent bank name must read as null in the answer, not as the empty string used to build
    // the record.
    if (!body.contains("bank_name")) created["bank_name"] = nullptr;
    s->summary["has_active_request"] = true;
    s->summary["active_request_id"] = created["id"];
    s->summary["active_request_status"] = "pending";
    // New requests go to the front, so the latest one created is listed first.
    s->history.insert(s->history.begin(), created);
    return Reply::json(201, nlohmann::json{{"request", created}}.dump());
  });
}

nlohmann::json FakeWithdrawals::method(std::int64_t id, std::string type, std::string nameRu, std::string nameEn,
                                       double minAmount, double percentage, double fixed, bool active) {
  return {{"id", id},
          {"method_type", std::move(type)},
          {"name_ru", std::move(nameRu)},
          {"name_en", std::move(nameEn)},
          {"is_active", active},
          {"min_amount", minAmount},
          {"max_amount", nullptr},
          {"commission_type", "mixed"},
          {"commission_fixed", fixed},
          {"commission_percentage", percentage},
          {"display_order", id},
          {"requires_wallet_validation", false}};
}

// The commission is 0, so final_amount equals amount; a test that needs other figures edits the
// returned object.
nlohmann::json FakeWithdrawals::request(std::int64_t id, std::string status, double amount, std::string bankName,
                                        std::string createdAt) {
  return {{"id", id},
          {"request_code", "W-" + std::to_string(id)},
          {"method_id", 1},
          {"wallet_address", "+79001234567"},
          {"bank_name", std::move(bankName)},
          {"amount", amount},
          {"commission", 0.0},
          {"final_amount", amount},
          {"status", std::move(status)},
          {"created_at", std::move(createdAt)},
          {"processed_at", nullptr},
          {"completed_at", nullptr}};
}

// The id is read before the move takes the object's content. The lock ends before the route is
// registered, so the service is not called with the State's mutex held.
void FakeWithdrawals::addMethod(nlohmann::json method) {
  const std::int64_t id = method.value("id", std::int64_t{0});
  {
    std::lock_guard lock(state_->mutex);
    state_->methods.push_back(std::move(method));
  }
  servePreview(id);
}

// Method 7 gets its route at the methods path plus "/7/commission". The method is looked up again
// on each request, so the answer uses the stored values.
void FakeWithdrawals::servePreview(std::int64_t id) {
  auto s = state_;
  FakeService* svc = service_;
  service_->on("GET", std::string(kMethodsPath) + "/" + std::to_string(id) + "/commission",
               [s, svc, id](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    const auto amountParam = request.params.find("amount");
    // A missing amount is recorded as empty text and then counts as 0, which falls below any
    // positive minimum.
    const std::string amountText = amountParam == request.params.end() ? "" : amountParam->second;
    std::lock_guard lock(s->mutex);
    s->previews.push_back({id, amountText});
    if (auto reply = next(s->previewScript)) return *reply;
    const nlohmann::json* m = methodById(s->methods, id);
    if (!m) return Reply::json(404, R"({"detail": "Method not found"})");
    const double amount = std::strtod(amountText.c_str(), nullptr);
    // An amount equal to the minimum is accepted.
    if (amount < m->value("min_amount", 0.0)) {
      return Reply::json(400, nlohmann::json{{"detail", "Amount is below the minimum"}}.dump());
    }
    // For an amount of 1000 at 2.5 percent plus a fixed 30, the commission is 25 + 30 = 55 and the
    // final amount 945.
    const double commission = amount * m->value("commission_percentage", 0.0) / 100 + m->value("commission_fixed", 0.0);
    // The limits are read through a const object, so a method written by hand must contain both
    // min_amount and max_amount, even if null.
    return Reply::json(200, nlohmann::json{{"amount", amount},
                                           {"commission", commission},
                                           {"final_amount", amount - commission},
                                           {"min_amount", (*m)["min_amount"]},
                                           {"max_amount", (*m)["max_amount"]}}
                                .dump());
  });
}


// Follows JSON merge patch rules: keys not named stay, and a null removes its key instead of
// storing null.
void FakeWithdrawals::patchSummary(const nlohmann::json& patch) {
  std::lock_guard lock(state_->mutex);
  state_->summary.merge_patch(patch);
}

// Appends at the end, unlike a created request, so add records in the order the answer should list
// them.
void FakeWithdrawals::addHistory(nlohmann::json request) {
  std::lock_guard lock(state_->mutex);
  state_->history.push_back(std::move(request));
}

// Replaces what was left of the script instead of adding to it, as the other script setters do; an
// empty list returns to the default answers.
void FakeWithdrawals::scriptMethods(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->methodsScript.assign(replies.begin(), replies.end());
}

void FakeWithdrawals::scriptSummary(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->summaryScript.assign(replies.begin(), replies.end());
}

void FakeWithdrawals::scriptHistory(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->historyScript.assign(replies.begin(), replies.end());
}

void FakeWithdrawals::scriptPreview(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->previewScript.assign(replies.begin(), replies.end());
}

// A scripted create answer leaves the balance, summary and history untouched, even if its status
// is a success.
void FakeWithdrawals::scriptCreate(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->createScript.assign(replies.begin(), replies.end());
}

// Returns a copy, with each amount as the text that was sent, so a test can check its exact
// formatting.
std::vector<FakeWithdrawals::PreviewAsked> FakeWithdrawals::previewsAsked() const {
  std::lock_guard lock(state_->mutex);
  return state_->previews;
}

std::vector<nlohmann::json> FakeWithdrawals::createBodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->createBodies;
}

std::vector<std::string> FakeWithdrawals::createKeys() const {
  std::lock_guard lock(state_->mutex);
  return state_->createKeys;
}

}  // namespace qv::test
