/*
 * Prices and sells plans from a tariff list the test sets, with the service holding the balances
 * and FakeSubscriptions receiving what was bought. Quote and purchase both go through price(), so
 * the amount charged follows the same rules as the amount quoted. A purchase then checks the
 * funds, lowers the balances and adds the subscription through addBought. Prepared answers can
 * stand in for the tariff list, a quote or a purchase. The service and the subscriptions object
 * are held by address and must outlive the requests.
 */
#include "support/fake_service/fake_plans.h"

#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

namespace qv::test {

struct FakePlans::State {
  std::mutex mutex;
  nlohmann::json tariffs = nlohmann::json::array();
  std::optional<Reply> tariffsAnswer;
  std::size_t tariffsRequests = 0;
  double perDevice = 50;
  int discountPercent = 0;
  std::deque<Reply> quoteAnswers;
  std::deque<CreateAnswer> createAnswers;
  std::int64_t nextId = 501;
  std::int64_t lastId = 0;
};

namespace {

// The two optional values are set together, and only when there is a discount; quoteJson tests one
// and reads both.
struct Priced {
  double base = 0, surcharge = 0, total = 0;
  std::optional<double> discounted, discountAmount;
  std::int64_t baseDevices = 1, devices = 1;
};

// The pointer leads into the given list, so it is good only while the state's mutex is held and
// the tariffs are not replaced. The same goes for findPlan.
const nlohmann::json* findTariff(const nlohmann::json& tariffs, std::int64_t id) {
  for (const auto& t : tariffs) {
    if (t.is_object() && t.value("id", std::int64_t{0}) == id) return &t;
  }
  return nullptr;
}

const nlohmann::json* findPlan(const nlohmann::json& tariff, std::int64_t id) {
  if (!tariff.contains("pricing_plans") || !tariff["pricing_plans"].is_array()) return nullptr;
  for (const auto& p : tariff["pricing_plans"]) {
    if (p.value("id", std::int64_t{0}) == id) return &p;
  }
  return nullptr;
}

// The price of a body naming a family, a plan and a device count; none when they are unknown.
std::optional<Priced> price(const FakePlans::State& s, const nlohmann::json& body) {
  // A body that failed to parse arrives as a discarded value, is not an object and ends here, so
  // the caller answers it like an unknown plan, with 404.
  if (!body.is_object() || !body.contains("tariff_id") || !body.contains("pricing_plan_id")) return std::nullopt;
  const auto* tariff = findTariff(s.tariffs, body["tariff_id"].get<std::int64_t>());
  if (!tariff) return std::nullopt;
  const auto* plan = findPlan(*tariff, body["pricing_plan_id"].get<std::int64_t>());
  if (!plan) return std::nullopt;
  Priced p;
  // The included device count comes from the tariff, not from the plan's own "base_devices", and
  // is 1 when the tariff has no number there. It is also the device count for a body that names
  // none.
  p.baseDevices = tariff->contains("base_devices") && (*tariff)["base_devices"].is_number() ? (*tariff)["base_devices"].get<std::int64_t>() : 1;
  p.devices = body.contains("devices_count") ? body["devices_count"].get<std::int64_t>() : p.baseDevices;
  p.base = (*plan)["price"].get<double>();
  // Only devices beyond the included ones cost extra: 3 devices with 1 included at 50 each add
  // 100, so a plan of 149 totals 249. Fewer devices than included give 0, not a reduction.
  p.surcharge = static_cast<double>(std::max<std::int64_t>(0, p.devices - p.baseDevices)) * s.perDevice;
  p.total = p.base + p.surcharge;
  if (s.discountPercent > 0) {
    // Total times percent is the discount in hundredths, so rounding here gives whole hundredths.
    // For 199.99 at 15 percent, 2999.85 rounds to 3000, the discount is 30.00 and 169.99 is left
    // to pay.
    p.discountAmount = std::round(p.total * s.discountPercent) / 100.0;
    p.discounted = p.total - *p.discountAmount;
  }
  return p;
}

nlohmann::json quoteJson(const Priced& p, int percent) {
  nlohmann::json answer{{"base_price", p.base},       {"device_surcharge", p.surcharge}, {"total_price", p.total},
                        {"base_devices", p.baseDevices}, {"selected_devices", p.devices}, {"device_price_per_day", nullptr}};
  // Without a discount these three keys are absent rather than null or zero.
  if (p.discounted) {
    answer["discount_percent"] = percent;
    answer["discounted_total"] = *p.discounted;
    answer["discount_amount"] = *p.discountAmount;
  }
  return answer;
}

// The subscription a paid purchase of that body adds to the list.
nlohmann::json addBought(FakePlans::State& s, FakeSubscriptions& list, const nlohmann::json& body) {
  // The caller must hold the state's mutex, and the body must have "tariff_id" and
  // "pricing_plan_id", because reading a missing key with [] on a const json is undefined.
  // Balances are not touched here; that is left to the purchase handler.
  const std::int64_t id = s.nextId++;
  s.lastId = id;
  nlohmann::json record = list.subscription(id);
  record["tariff_id"] = body["tariff_id"];
  record["pricing_plan_id"] = body["pricing_plan_id"];
  record["devices_count"] = body.value("devices_count", std::int64_t{1});
  // A tariff missing from the list does not stop the purchase; the record then keeps the name and
  // type that subscription() gave it.
  if (const auto* tariff = findTariff(s.tariffs, body["tariff_id"].get<std::int64_t>())) {
    record["tariff_name"] = (*tariff)["name"];
    record["tariff_type"] = (*tariff)["tariff_type"];
  }
  list.addSubscription(record);
  return record;
}

}  // namespace

FakePlans::FakePlans(FakeService& service, FakeSubscriptions& subscriptions)
    : service_(service), subscriptions_(&subscriptions), state_(std::make_shared<State>()) {
  auto s = state_;
  service.on("GET", std::string(kTariffsPath), [s](const CapturedRequest&) {
    std::lock_guard lock(s->mutex);
    // Counted before the prepared answer is looked at, so replaced answers count too.
    ++s->tariffsRequests;
    if (s->tariffsAnswer) return *s->tariffsAnswer;
    return Reply::json(200, nlohmann::json{{"tariffs", s->tariffs}}.dump());
  });
  service.on("POST", std::string(kQuotePath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    // A prepared quote goes out whatever the body says; the body can still be read through
    // quoteBodies.
    if (!s->quoteAnswers.empty()) {
      Reply reply = s->quoteAnswers.front();
      s->quoteAnswers.pop_front();
      return reply;
    }
    const auto priced = price(*s, nlohmann::json::parse(request.body, nullptr, false));
    if (!priced) return Reply::json(404, R"({"detail":"Tariff or pricing plan not found"})");
    return Reply::json(200, quoteJson(*priced, s->discountPercent).dump());
  });
  auto* owner = &service;
  auto* list = &subscriptions;
  service.on("POST", std::string(kCreatePath), [s, owner, list](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    std::optional<CreateAnswer> scripted;
    if (!s->createAnswers.empty()) {
      // The script entry is used up first. If it is not "applied", its reply goes out with no
      // price check and no change to balances or subscriptions. If it is, the purchase runs as
      // usual and the reply replaces the success answer at the end, so a test can have a purchase
      // take effect behind an error reply. A 404 or 402 on the way is sent instead of the scripted
      // reply.
      scripted = s->createAnswers.front();
      s->createAnswers.pop_front();
      if (!scripted->applied) return scripted->reply;
    }
    const auto priced = price(*s, body);
    if (!priced) return Reply::json(404, R"({"detail":"Tariff or pricing plan not found"})");
    const double toPay = priced->discounted.value_or(priced->total);
    auto [balance, bonus] = owner->balances();
    double fromBonus = 0;
    // The bonus covers just what the balance lacks, and only if the body asks for it. To pay 249
    // with a balance of 200 and a bonus of 100, it gives 49, leaving a balance of 0 and a bonus of
    // 51.
    if (body.value("use_bonus", false)) fromBonus = std::min(bonus, std::max(0.0, toPay - balance));
    // The small tolerance keeps a floating-point rounding error from refusing an exact payment.
    // This check comes before setBalances, so a refused purchase costs nothing.
    if (balance + fromBonus + 1e-9 < toPay) return Reply::json(402, R"({"detail":"Insufficient balance"})");
    owner->setBalances(balance - (toPay - fromBonus), bonus - fromBonus);
    const nlohmann::json record = addBought(*s, *list, body);
    if (scripted) return scripted->reply;
    return Reply::json(200, nlohmann::json{{"success", true},
                                           {"message", "Subscription created"},
                                           {"subscription", record},
                                           {"balance_after", owner->balances().first}}
                                .dump());
  });
}

nlohmann::json FakePlans::periodPlan(std::int64_t id, std::int64_t days, double price) {
  return {{"id", id}, {"days", days}, {"price", price}, {"traffic_limit_gb", nullptr}, {"base_devices", 1}};
}

nlohmann::json FakePlans::trafficPlan(std::int64_t id, std::int64_t gigabytes, double price) {
  return {{"id", id}, {"days", nullptr}, {"price", price}, {"traffic_limit_gb", gigabytes}, {"base_devices", 1}};
}

// Plan ids derive from the tariff id: tariff 2 gets plans 21 to 24. The "device_price_per_day"
// here is only shown to the client; the surcharge in a quote comes from setPerDevice.
nlohmann::json FakePlans::periodTariff(std::int64_t id, const std::string& name) {
  return {{"id", id},
          {"name", name},
          {"tariff_type", "standard"},
          {"min_devices", 1},
          {"max_devices", 5},
          {"default_devices", 1},
          {"device_price_per_day", 1.5},
          {"base_devices", 1},
          {"is_trial", false},
          {"pricing_plans", nlohmann::json::array({periodPlan(id * 10 + 1, 30, 149), periodPlan(id * 10 + 2, 90, 399),
                                                   periodPlan(id * 10 + 3, 180, 749), periodPlan(id * 10 + 4, 360, 1399)})}};
}

nlohmann::json FakePlans::trafficTariff(std::int64_t id, const std::string& name) {
  return {{"id", id},
          {"name", name},
          {"tariff_type", "traffic_based"},
          {"min_devices", 1},
          {"max_devices", 1},
          {"default_devices", 1},
          {"base_devices", 1},
          {"is_trial", false},
          {"pricing_plans", nlohmann::json::array({trafficPlan(id * 10 + 1, 50, 199), trafficPlan(id * 10 + 2, 100, 349)})}};
}

// A negative base means the base equals the total. The numbers are sent as given, with no check
// that base and surcharge add up, and the result is meant for answerQuotesWith.
Reply FakePlans::quoteReply(double total, double base, double surcharge) {
  return Reply::json(200, nlohmann::json{{"base_price", base < 0 ? total : base},
                                         {"device_surcharge", surcharge},
                                         {"total_price", total},
                                         {"base_devices", 1},
                                         {"selected_devices", 1}}
                              .dump());
}

void FakePlans::setTariffs(nlohmann::json families) {
  std::lock_guard lock(state_->mutex);
  state_->tariffs = std::move(families);
  // Setting tariffs also ends an answer given by answerTariffsWith, which otherwise repeats for
  // each request instead of being used up.
  state_->tariffsAnswer.reset();
}

void FakePlans::answerTariffsWith(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->tariffsAnswer = std::move(reply);
}

std::size_t FakePlans::tariffsRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->tariffsRequests;
}

void FakePlans::setPerDevice(double perDevice) {
  std::lock_guard lock(state_->mutex);
  state_->perDevice = perDevice;
}

void FakePlans::setDiscountPercent(int percent) {
  std::lock_guard lock(state_->mutex);
  // Applies to quotes and purchases from the next request on; 0 or less means no discount.
  state_->discountPercent = percent;
}

void FakePlans::answerQuotesWith(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& r : replies) state_->quoteAnswers.push_back(std::move(r));
}

std::vector<nlohmann::json> FakePlans::quoteBodies() const {
  std::vector<nlohmann::json> bodies;
  // Read from the requests the service captured, so quotes with prepared answers are included. An
  // unreadable body stays in the list as a discarded value, which keeps positions in step with the
  // requests.
  for (const auto& request : service_.requestsTo(kQuotePath)) bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
  return bodies;
}

void FakePlans::answerCreateWith(std::vector<CreateAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  for (auto& a : answers) state_->createAnswers.push_back(std::move(a));
}

std::vector<FakePlans::Purchase> FakePlans::purchases() const {
  std::vector<Purchase> out;
  for (const auto& request : service_.requestsTo(kCreatePath)) {
    // Other methods on the same path are not purchases. Refused POSTs are still listed, since this
    // shows what was sent and not what was sold.
    if (request.method != "POST") continue;
    out.push_back({nlohmann::json::parse(request.body, nullptr, false), request.header("x-idempotency-key")});
  }
  return out;
}

void FakePlans::completePaidPurchase(const nlohmann::json& paymentBody) {
  std::lock_guard lock(state_->mutex);
  // For a plan paid by an outside payment: the subscription is added without a price check and
  // without lowering the balances. It takes its id from the same sequence as purchases, so
  // lastBoughtId reports it too.
  addBought(*state_, *subscriptions_, paymentBody);
}

std::int64_t FakePlans::lastBoughtId() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastId;
}

}  // namespace qv::test
