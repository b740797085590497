/*
 * Checks the billing records against sample bodies: payments, referrals, withdrawals and bonus
 * transfers. The constants below are the shared samples; the tests wrap them in lists or erase and
 * overwrite single keys to reach each rule. The first test runs the records through the common
 * table check, the next two pin down defaults and lenient reading, and the last two cover the text
 * forms and randomized input. Most readers tested are strict and throw, while the bonus transfer
 * reader and the withdrawal list readers fall back to zeros, counts or empty lists.
 */
#include <gtest/gtest.h>

#include "service/errors/api_error.h"
#include "service/models/billing/payment_records.h"
#include "service/models/billing/referral_records.h"
#include "service/models/billing/withdrawal_records.h"
#include "support/fake_service/record_checks.h"

namespace qv {
namespace {

using Json = nlohmann::json;
using test::checkRecord;
using test::fuzzReader;
using test::readAndUse;

// The text form test spells out these exact values, so an edit here has to be repeated there.
const char* kSystem = R"({"id": "card", "name": "Bank card", "min_amount": 100, "max_amount": 15000, "currency": "RUB",
  "commission": 2.5})";
// The two times use different notations on purpose: created_at ends in Z, while completed_at
// carries an offset that the reader has to subtract.
const char* kHistoryItem = R"({"id": 501, "amount": 299.0, "payment_system": "card", "status": "success",
  "payment_purpose": "renewal", "transaction_type": "credit", "tariff_id": 2, "pricing_plan_id": 11, "devices_count": 3,
  "created_at": "2026-01-10T12:00:00Z", "completed_at": "2026-01-10T12:01:30+03:00"})";
const char* kInvited = R"({"id": 9, "username": "petr", "email": "p@example.com", "platform": "android",
  "registered_at": "2025-12-01T08:00:00", "total_payments": 598.0})";
// The null max_amount stands for a method without an upper limit, which a later test expects to
// read as nullopt.
const char* kMethod = R"({"id": 1, "method_type": "card", "name_ru": "Карта", "name_en": "Card", "is_active": true,
  "min_amount": 500, "max_amount": null, "commission_type": "percent", "commission_fixed": 0, "commission_percentage": 3,
  "display_order": 1, "requires_wallet_validation": true})";
// The figures agree with the card method above: 3 percent of 1000 is 30, which leaves 970.
const char* kWithdrawal = R"({"id": 3, "request_code": "W-3", "method_id": 1, "wallet_address": "2200****0001",
  "bank_name": null, "amount": 1000, "commission": 30, "final_amount": 970, "status": "pending",
  "created_at": "2026-01-11T10:00:00Z", "processed_at": null, "completed_at": null})";

// Each call pairs a sample with the keys its record cannot do without. Keys that have a default or
// may be empty stay off the list, such as currency and commission in the first call. A new
// required field belongs in both the sample and the list.
TEST(BillingRecordsTest, EveryRecordReadsWritesAndRefusesByItsTable) {
  checkRecord<PaymentSystemInfo>({kSystem, {"id", "name", "min_amount", "max_amount"}}, PaymentSystemInfo::fromJson);
  // The first piece is made a std::string because two plain character pointers cannot be joined
  // with a plus sign.
  const std::string systems = std::string(R"({"systems": [)") + kSystem + "]}";
  checkRecord<AvailablePaymentSystemsResponse>({systems.c_str(), {"systems"}}, AvailablePaymentSystemsResponse::fromJson);
  // The id, link and message are not listed, since an answer may come without them.
  checkRecord<CreatePaymentResponse>({R"({"success": true, "payment_id": 501, "payment_url": "https://pay.example/x",
      "amount": 299, "payment_system": "card", "message": null})", {"success", "amount", "payment_system"}},
      CreatePaymentResponse::fromJson);
  checkRecord<PaymentHistoryItem>({kHistoryItem, {"id", "amount", "payment_system", "status", "payment_purpose", "created_at"}},
                                  PaymentHistoryItem::fromJson);
  const std::string history = std::string(R"({"payments": [)") + kHistoryItem + R"(], "total": 1})";
  checkRecord<PaymentHistoryResponse>({history.c_str(), {"payments", "total"}}, PaymentHistoryResponse::fromJson);
  // The sample is consistent: 10 percent of 1200.5 is 120.05.
  checkRecord<ReferralStats>({R"({"referral_code": "IVAN7", "referral_link": "https://my.quorvane.com/r/IVAN7",
      "total_referrals": 4, "total_referred_amount": 1200.5, "total_bonus_earned": 120.05, "current_bonus_balance": 20,
      "bonus_percentage": 10})", {"referral_code", "referral_link", "total_referrals", "total_referred_amount",
      "total_bonus_earned", "current_bonus_balance", "bonus_percentage"}}, ReferralStats::fromJson);
  checkRecord<InvitedUser>({kInvited, {"id", "username", "email", "platform", "registered_at", "total_payments"}},
                           InvitedUser::fromJson);
  const std::string invited = std::string(R"({"items": [)") + kInvited + R"(], "total": 1, "limit": 20, "offset": 0})";
  checkRecord<InvitedListResponse>({invited.c_str(), {"items", "total", "limit", "offset"}}, InvitedListResponse::fromJson);
  checkRecord<WithdrawalMethod>({kMethod, {"id", "method_type", "name_ru", "name_en", "is_active", "min_amount",
      "commission_type", "commission_fixed", "commission_percentage", "display_order", "requires_wallet_validation"}},
      WithdrawalMethod::fromJson);
  checkRecord<WithdrawalRequest>({kWithdrawal, {"id", "request_code", "method_id", "wallet_address", "amount",
      "commission", "final_amount", "status", "created_at"}}, WithdrawalRequest::fromJson);
  // The two active_request fields are unlisted because an account may have no open request.
  checkRecord<WithdrawalSummary>({R"({"bonus_balance": 120, "total_withdrawn": 1000, "has_active_request": true,
      "active_request_id": 3, "active_request_status": "pending", "withdrawal_enabled": true, "min_bonus_balance": 500})",
      {"bonus_balance", "total_withdrawn", "has_active_request", "withdrawal_enabled", "min_bonus_balance"}},
      WithdrawalSummary::fromJson);
  checkRecord<CommissionPreview>({R"({"amount": 1000, "commission": 30, "final_amount": 970, "min_amount": 500,
      "max_amount": 50000})", {"amount", "commission", "final_amount", "min_amount"}}, CommissionPreview::fromJson);
}

TEST(BillingRecordsTest, DefaultsNumbersTimesAndTheAnswersOwnRules) {
  // Two ways to reach a default in one body: currency is absent and commission is null.
  const auto system = PaymentSystemInfo::fromJson(Json::parse(R"({"id": "sbp", "name": "SBP", "min_amount": 10,
      "max_amount": 100000, "commission": null})"));
  EXPECT_EQ(system.currency, "RUB");
  EXPECT_EQ(system.commission, 0.0);

  // This copy is changed step by step and used again further down, so the order of the edits
  // matters.
  Json item = Json::parse(kHistoryItem);
  item.erase("transaction_type");
  item.erase("completed_at");
  const auto bare = PaymentHistoryItem::fromJson(item);
  EXPECT_EQ(bare.transactionType, "credit");
  EXPECT_EQ(bare.completedAt, std::nullopt);
  // "+03:00": three hours before the same wall-clock time in UTC.
  const auto full = PaymentHistoryItem::fromJson(Json::parse(kHistoryItem));
  EXPECT_EQ(writeApiTime(*full.completedAt), "2026-01-10T09:01:30.000Z");
  // The two keys erased above have fallbacks, so the unreadable date is the sole reason for this
  // refusal.
  item["created_at"] = "not a date";
  EXPECT_THROW(PaymentHistoryItem::fromJson(item), json::JsonReadError);
  Json page = Json::parse(R"({"payments": [], "total": 1})");
  // The good entry goes first, which shows that an entry already read does not rescue the page.
  page["payments"].push_back(Json::parse(kHistoryItem));
  page["payments"].push_back(item);  // one bad entry loses the whole page
  EXPECT_THROW(PaymentHistoryResponse::fromJson(page), json::JsonReadError);

  // A fractional count is cut, not rounded: 12.9 becomes 12 and not 13.
  Json stats = Json::parse(R"({"referral_code": "A", "referral_link": "L", "total_referrals": 12.9,
      "total_referred_amount": 0, "total_bonus_earned": 0, "current_bonus_balance": 0, "bonus_percentage": 10})");
  EXPECT_EQ(ReferralStats::fromJson(stats).totalReferrals, 12);
  // An absent key raises JsonMissingError, so the test can tell it from the unreadable date above,
  // which raised JsonReadError.
  stats.erase("bonus_percentage");
  EXPECT_THROW(ReferralStats::fromJson(stats), json::JsonMissingError);

  // No limit must stay distinct from a limit of zero.
  EXPECT_EQ(WithdrawalMethod::fromJson(Json::parse(kMethod)).maxAmount, std::nullopt);
  Json method = Json::parse(kMethod);
  method.erase("requires_wallet_validation");
  EXPECT_THROW(WithdrawalMethod::fromJson(method), json::JsonMissingError);

  // Without a total the reader falls back to the number of items, here 0.
  const auto emptyHistory = readWithdrawalHistoryAnswer(Json::parse(R"({"items": []})"));
  EXPECT_TRUE(emptyHistory.items.empty());
  EXPECT_EQ(emptyHistory.total, 0);
  // A total that is not a number is replaced by the item count. The same withdrawal is listed
  // twice and counts as 2, so duplicates are kept.
  const auto counted = readWithdrawalHistoryAnswer(Json::parse(std::string(R"({"items": [)") + kWithdrawal + "," +
                                                               kWithdrawal + R"(], "total": "many"})"));
  EXPECT_EQ(counted.total, 2);
  // Null in place of the method list means no methods and is no error.
  EXPECT_TRUE(readWithdrawalMethodsAnswer(Json::parse(R"({"methods": null})")).empty());
  EXPECT_EQ(readWithdrawalMethodsAnswer(Json::parse(std::string(R"({"methods": [)") + kMethod + "]}")).size(), 1u);
  EXPECT_EQ(readCreatedWithdrawalAnswer(Json::parse(std::string(R"({"request": )") + kWithdrawal + "}")).id, 3);
  // A try block is used because the message is checked too. The array stands where an object is
  // required; if nothing is thrown, ADD_FAILURE fails the test, and an exception of another type
  // escapes and fails it as well.
  try {
    readCreatedWithdrawalAnswer(Json::parse(R"({"request": []})"));
    ADD_FAILURE();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "Malformed withdrawal response");
  }

  const std::string systems = std::string(R"({"systems": [)") + kSystem + "]}";
  // The body is parsed twice so that two separate objects are compared, not one with itself.
  const auto a = AvailablePaymentSystemsResponse::fromJson(Json::parse(systems));
  const auto b = AvailablePaymentSystemsResponse::fromJson(Json::parse(systems));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());

  // A purpose has two spellings: the service's text with underscores and the member name in camel
  // case. The text "gift" is valid in a history entry but has no member, so it gives nullopt.
  EXPECT_EQ(paymentPurposeFromText("device_upgrade"), PaymentPurpose::deviceUpgrade);
  EXPECT_EQ(paymentPurposeText(PaymentPurpose::addTraffic), "add_traffic");
  EXPECT_EQ(toString(PaymentPurpose::addTraffic), "addTraffic");
  EXPECT_EQ(paymentPurposeFromText("gift"), std::nullopt);
}

TEST(BillingRecordsTest, ABonusTransferAnswerIsReadLeniently) {
  struct Case {
    const char* body;
    BonusConversion read;
  };
  // The rows go from a full answer through a partial one and wrong value types to bodies that are
  // not objects. The quoted "37.5" is not converted and true does not count as 1; both read as 0.
  const Case cases[] = {
      {R"({"new_bonus_balance": 37.5, "new_balance": 412, "converted_amount": 12.5})", {37.5, 412, 12.5}},
      {R"({"converted_amount": 12})", {0, 0, 12}},
      {R"({"new_bonus_balance": "37.5", "new_balance": null, "converted_amount": true})", {0, 0, 0}},
      {"null", {0, 0, 0}},
      {"[1, 2]", {0, 0, 0}},
      {R"("done")", {0, 0, 0}},
  };
  // The body is appended to the message so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(BonusConversion::fromJson(Json::parse(c.body)), c.read) << c.body;
  EXPECT_EQ(BonusConversion({1, 2, 3}).toString(), "BonusConversion(newBonusBalance: 1, newBalance: 2, convertedAmount: 3)");
  // 1.5 is exact in binary, so plain equality is enough after the round trip.
  EXPECT_EQ(BonusConversion::fromJson(BonusConversion({1.5, 2, 3}).toJson()), BonusConversion({1.5, 2, 3}));
}

TEST(BillingRecordsTest, TextForm) {
  EXPECT_EQ(PaymentSystemInfo::fromJson(Json::parse(kSystem)).toString(),
            "PaymentSystemInfo(id: card, name: Bank card, minAmount: 100, maxAmount: 15000, currency: RUB, commission: 2.5)");
  const std::string systems = std::string(R"({"systems": [)") + kSystem + "," + kSystem + "]}";
  const std::string list = AvailablePaymentSystemsResponse::fromJson(Json::parse(systems)).toString();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(list.rfind("AvailablePaymentSystemsResponse(systems: [PaymentSystemInfo(id: card", 0), 0u);
  // Finds the joint between the two entries, proving that the second one is printed too.
  EXPECT_NE(list.find("), PaymentSystemInfo("), std::string::npos);

  // The payment link carries the provider's token: its text form hides it, the writer keeps it.
  const auto created = CreatePaymentResponse::fromJson(Json::parse(
      R"({"success": true, "payment_id": 501, "payment_url": "https://pay.example/x?token=s3cr3t", "amount": 299, "payment_system": "card"})"));
  EXPECT_EQ(created.toString(),
            "CreatePaymentResponse(success: true, paymentId: 501, paymentUrl: ***, amount: 299, paymentSystem: card, message: null)");
  EXPECT_EQ(created.toJson()["payment_url"], "https://pay.example/x?token=s3cr3t");
  // A missing link prints as null and not as stars, so the text still tells whether a link came.
  const auto linkless = CreatePaymentResponse::fromJson(Json::parse(R"({"success": false, "amount": 1, "payment_system": "card"})"));
  EXPECT_NE(linkless.toString().find("paymentUrl: null"), std::string::npos);
}

// The samples are valid bodies that serve as the starting point for the random changes; the
// results are not compared with anything.
TEST(BillingRecordsTest, RandomizedAnswersNeverCrashAReader) {
  const std::string history = std::string(R"({"payments": [)") + kHistoryItem + R"(], "total": 1})";
  fuzzReader(history.c_str(), readAndUse<PaymentHistoryResponse>());
  const std::string invited = std::string(R"({"items": [)") + kInvited + R"(], "total": 1, "limit": 20, "offset": 0})";
  fuzzReader(invited.c_str(), readAndUse<InvitedListResponse>());
  fuzzReader(kMethod, readAndUse<WithdrawalMethod>());
  fuzzReader(kWithdrawal, readAndUse<WithdrawalRequest>());
  const std::string systems = std::string(R"({"systems": [)") + kSystem + "]}";
  fuzzReader(systems.c_str(), readAndUse<AvailablePaymentSystemsResponse>());
  // One body holds the parts both withdrawal readers look for, so a single run can exercise the
  // two of them.
  const std::string wrapped = std::string(R"({"items": [)") + kWithdrawal + R"(], "total": 1, "request": )" + kWithdrawal + "}";
  // The results are dropped on purpose. When the first reader throws, the second does not see that
  // input.
  fuzzReader(wrapped.c_str(), [](const Json& j) {
    (void)readWithdrawalHistoryAnswer(j);
    (void)readCreatedWithdrawalAnswer(j);
  });
}

}  // namespace
}  // namespace qv
