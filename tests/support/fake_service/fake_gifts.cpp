/*
 * Keeps a list of gifts in memory and answers requests to buy, list and activate them, recording
 * what arrived so a test can check it. The three handlers share one State with the test's setters
 * and getters, under its mutex. Purchases pass through a queue of scripted answers before the
 * default behaviour, and a purchase that takes effect changes what the list returns next.
 * Activation reads that same list but does not write to it.
 */
#include "support/fake_service/fake_gifts.h"

#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

struct FakeGifts::State {
  std::mutex mutex;
  nlohmann::json gifts = nlohmann::json::array();
  std::map<std::int64_t, double> prices;
  bool totals = true;
  std::optional<Reply> listAnswer;
  std::deque<CreateAnswer> createAnswers;
  // Kept by code and not used up, unlike the create answers, which serve one request apiece.
  std::map<std::string, Reply> activationAnswers;
  std::shared_ptr<ReplyGate::State> activationGate;
  std::shared_ptr<ReplyGate::State> purchaseGate;
  std::vector<Purchase> purchases;
  std::vector<std::string> activated;
  std::size_t listRequests = 0;
  std::int64_t nextId = 901;
};

namespace {

// Needs the mutex held and a body that is a JSON object, since value() throws on other types. The
// first purchase gets id 901 and the code "GIFT901". Optional members the buyer left out are
// stored as null, and a family without a set price costs 149.
nlohmann::json bought(FakeGifts::State& s, const nlohmann::json& body) {
  const std::int64_t id = s.nextId++;
  const std::int64_t tariff = body.value("tariff_id", std::int64_t{0});
  const auto price = s.prices.find(tariff);
  nlohmann::json gift{{"id", id},
                      {"gift_code", "GIFT" + std::to_string(id)},
                      {"tariff_id", tariff},
                      {"tariff_name", "Standard"},
                      {"tariff_type", "time_based"},
                      {"pricing_plan_id", body.value("pricing_plan_id", std::int64_t{0})},
                      {"duration", 30},
                      {"devices_count", body.contains("devices_count") ? body["devices_count"] : nlohmann::json()},
                      {"amount_paid", price == s.prices.end() ? 149.0 : price->second},
                      {"activated", false},
                      {"recipient_name", body.contains("recipient_name") ? body["recipient_name"] : nlohmann::json()},
                      {"message", body.contains("message") ? body["message"] : nlohmann::json()},
                      {"activated_at", nullptr},
                      {"created_at", "2026-03-06T09:30:00Z"}};
  // New purchases go to the front while addGift() appends, so a test's own gifts keep their order
  // behind the bought ones.
  s.gifts.insert(s.gifts.begin(), gift);
  return gift;
}

}  // namespace

FakeGifts::FakeGifts(FakeService& service) : state_(std::make_shared<State>()) {
  auto s = state_;
  FakeService* svc = &service;
  service.on("POST", std::string(kGiftsPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // Recorded before a scripted answer is looked at, so an attempt that is refused or lost still
    // shows in purchases() with its key.
    s->purchases.push_back({body, request.body, request.header("X-Idempotency-Key")});
    std::optional<CreateAnswer> scripted;
    if (!s->createAnswers.empty()) {
      scripted = s->createAnswers.front();
      s->createAnswers.pop_front();
      // Not applied means no gift is created and no id is used up; the next purchase gets the id
      // this one would have had.
      if (!scripted->applied) return scripted->reply;
    }
    const nlohmann::json gift = bought(*s, body);
    // The gift is in the list by now, though the buyer sees the scripted reply. Scripted replies
    // leave before the purchase gate is set, so holdPurchases() affects the default 201 alone.
    if (scripted) return scripted->reply;
    Reply reply = Reply::json(201, nlohmann::json{{"gift", gift}}.dump());
    if (s->purchaseGate) reply.gate = s->purchaseGate;
    return reply;
  });
  service.on("GET", std::string(kGiftsPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    // Counted before the fixed answer is checked, so overridden lists count too; requests refused
    // for access do not.
    ++s->listRequests;
    if (s->listAnswer) return *s->listAnswer;
    nlohmann::json answer{{"gifts", s->gifts}};
    if (s->totals) {
      std::int64_t activated = 0;
      double spent = 0;
      // Summed afresh for each request. Two gifts paid 149, one of them activated, give a total of
      // 2, an activated count of 1 and 298 spent. A gift whose amount is no number still counts in
      // the total.
      for (const auto& g : s->gifts) {
        activated += g.value("activated", false) ? 1 : 0;
        if (g.contains("amount_paid") && g["amount_paid"].is_number()) spent += g["amount_paid"].get<double>();
      }
      answer["total"] = s->gifts.size();
      answer["activated_count"] = activated;
      answer["total_spent"] = spent;
    }
    return Reply::json(200, answer.dump());
  });
  service.on("POST", std::string(kActivatePath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string code = body.is_object() && body.contains("gift_code") && body["gift_code"].is_string()
                                 ? body["gift_code"].get<std::string>()
                                 : "";
    // A body without a string code is recorded as an empty one, so the number of entries matches
    // the number of accepted requests.
    s->activated.push_back(code);
    Reply reply = Reply::json(404, nlohmann::json{{"detail", kNotFoundDetail}}.dump());
    // A code's own answer wins over a listed gift, which lets a test make a listed code fail.
    if (const auto own = s->activationAnswers.find(code); own != s->activationAnswers.end()) {
      reply = own->second;
    } else {
      for (const auto& g : s->gifts) {
        if (g.value("gift_code", "") != code) continue;
        // The gift's record is left as it was: the list still shows it as before, and a repeated
        // activation gets the same 200.
        reply = Reply::json(200, nlohmann::json{{"success", true},
                                                {"message", "Gift " + code + " activated: Standard for 30 days"},
                                                {"subscription_id", 77},
                                                {"subscription_name", "Standard"},
                                                {"is_new_subscription", true}}
                                     .dump());
      }
    }
    // Set last, so it holds whichever reply was chosen, the 404 included.
    if (s->activationGate) reply.gate = s->activationGate;
    return reply;
  });
}

// Builds a record without storing it; pass it to addGift() to have it listed. The activation time
// is filled in when the gift is activated and null otherwise.
nlohmann::json FakeGifts::gift(std::int64_t id, std::string code, bool activated, std::string createdAt) {
  return {{"id", id},
          {"gift_code", std::move(code)},
          {"tariff_id", 1},
          {"tariff_name", "Standard"},
          {"tariff_type", "time_based"},
          {"pricing_plan_id", 11},
          {"duration", 30},
          {"devices_count", 2},
          {"traffic_limit_gb", nullptr},
          {"amount_paid", 149},
          {"activated", activated},
          {"recipient_name", nullptr},
          {"message", nullptr},
          {"activated_at", activated ? nlohmann::json("2026-03-07T12:00:00Z") : nlohmann::json()},
          {"created_at", std::move(createdAt)}};
}

void FakeGifts::addGift(nlohmann::json gift) {
  std::lock_guard lock(state_->mutex);
  state_->gifts.push_back(std::move(gift));
}

void FakeGifts::setPrice(std::int64_t tariffId, double price) {
  std::lock_guard lock(state_->mutex);
  state_->prices[tariffId] = price;
}

void FakeGifts::setTotals(bool withTotals) {
  std::lock_guard lock(state_->mutex);
  state_->totals = withTotals;
}

void FakeGifts::answerList(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->listAnswer = std::move(reply);
}

// Appends to answers still waiting, so several calls add up and are used in order, one per
// purchase.
void FakeGifts::answerCreateWith(std::vector<CreateAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  for (auto& a : answers) state_->createAnswers.push_back(std::move(a));
}

void FakeGifts::answerActivation(std::string code, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->activationAnswers[std::move(code)] = std::move(reply);
}

// Later activation replies carry this gate until another call replaces it.
void FakeGifts::holdActivations(const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->activationGate = gate.state();
}

void FakeGifts::holdPurchases(const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->purchaseGate = gate.state();
}

// Returns a copy taken under the lock, so the caller can read it while requests go on. Locking
// works in a const method because constness does not pass through the shared_ptr.
std::vector<FakeGifts::Purchase> FakeGifts::purchases() const {
  std::lock_guard lock(state_->mutex);
  return state_->purchases;
}

std::vector<std::string> FakeGifts::codesActivated() const {
  std::lock_guard lock(state_->mutex);
  return state_->activated;
}

std::size_t FakeGifts::listRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->listRequests;
}

}  // namespace qv::test
