/*
 * Checks the subscription, device and sharing records against JSON samples kept as text. The first
 * test passes each record's sample, the keys it cannot do without and its reader to one shared
 * check; the later tests pin down what such a table cannot say, such as defaults, number
 * conversion, time offsets, copying, hidden secrets and the readers that unwrap whole answers. The
 * last one feeds altered input to the readers. The samples at the top are shared but constant, and
 * a test that needs a variant parses its own copy, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "service/errors/api_error.h"
#include "service/models/subscriptions/device_records.h"
#include "service/models/subscriptions/share_records.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"
#include "support/fake_service/record_checks.h"

namespace qv {
namespace {

using Json = nlohmann::json;
using test::checkRecord;
using test::fuzzReader;
using test::readAndUse;
using test::RecordSample;

// The nulls here are deliberate: the expected text form further down shows trafficLimitGb as null,
// so giving the field a value means changing that text too.
const char* kPlan = R"({"id": 11, "days": 30, "price": 199.0, "traffic_limit_gb": null, "base_devices": 3})";
// The second plan differs from the first in having a traffic limit and a null base_devices, so
// both fields are read once with a value and once without. Other tests break this second plan by
// its index 1, so keep at least two plans in the list.
const char* kTariff = R"({"id": 2, "name": "Standard", "tariff_type": "standard", "min_devices": 1, "max_devices": 10,
  "default_devices": 3, "device_price_per_day": 1.5, "traffic_limit_gb": null, "base_devices": 3, "is_trial": false,
  "pricing_plans": [{"id": 11, "days": 30, "price": 199.0, "traffic_limit_gb": null, "base_devices": 3},
                    {"id": 12, "days": 90, "price": 499.5, "traffic_limit_gb": 100, "base_devices": null}]})";
// Several tests lean on these values. The auto_renew of false is the opposite of the default, the
// link contains SECRET so that a leak into a text form can be searched for, and the nested tariff
// has exactly one plan. The times are milliseconds: 1735689600000 is the start of 2025 and
// 1767225600000 the start of 2026, both in UTC.
const char* kSubscription = R"({"id": 42, "client_id": "c-42", "email": "ivan@example.com", "created_at": 1735689600000,
  "expiry_time": 1767225600000, "key": "https://sub.quorvane.com/s/SECRETLINK", "server_id": "de-1", "tariff_id": 2,
  "tariff_name": "Standard", "tariff_type": "standard", "pricing_plan_id": 11, "devices_count": 3,
  "pending_devices_count": null, "note": "Home", "auto_renew": false, "is_active": true, "days_left": 12,
  "traffic_used_gb": 1.25, "traffic_limit_gb": null,
  "tariff_info": {"id": 2, "name": "Standard", "tariff_type": "standard", "min_devices": 1, "max_devices": 10,
    "default_devices": 3, "device_price_per_day": null, "traffic_limit_gb": null, "base_devices": null, "is_trial": false,
    "pricing_plans": [{"id": 11, "days": 30, "price": 199.0, "traffic_limit_gb": null, "base_devices": 3}]},
  "status": "active", "role": "owner", "is_owner": true, "can_manage": true})";

// Pastes the item in as it stands, so it must already be valid JSON. The total is fixed at 1,
// which is right for a single item only. The first piece is made a std::string because two
// character pointers cannot be joined with a plus sign.
std::string listOf(const char* item) {
  return std::string(R"({"subscriptions": [)") + item + "], \"total\": 1}";
}

TEST(SubscriptionRecordsTest, EveryRecordReadsWritesAndRefusesByItsTable) {
  // The braces hold the sample and the keys the record requires; the last argument is the reader
  // under test. When a field of a record becomes required or optional, its key list here has to
  // change with it.
  checkRecord<PricingPlan>({kPlan, {"id", "price"}}, PricingPlan::fromJson);
  checkRecord<Tariff>({kTariff, {"id", "name", "tariff_type", "min_devices", "max_devices", "default_devices"}},
                      parseTariff);
  checkRecord<Subscription>({kSubscription, {"id", "client_id", "email", "created_at", "expiry_time", "server_id", "is_active"}},
                            parseSubscription);
  // Kept in a named variable because the sample takes only a character pointer, and the text
  // behind it has to outlive the check. The trial, created, claim and previewResult strings below
  // are named for the same reason.
  const std::string list = listOf(kSubscription);
  checkRecord<SubscriptionsListResponse>({list.c_str(), {"subscriptions", "total"}}, SubscriptionsListResponse::fromJson);
  // The empty key list says that no field is required: such a record can be read even from an
  // empty object and then holds its defaults.
  checkRecord<DeviceInfo>({R"({"hwid": "HW1", "platform": "linux", "os_version": "12", "device_model": "Debian",
      "user_agent": "Quorvane-Linux/1.0", "updated_at": "2026-01-05T10:00:00Z"})", {}}, DeviceInfo::fromJson);
  checkRecord<DevicesListResponse>({R"({"success": true, "devices": [{"hwid": "HW1", "platform": null, "os_version": null,
      "device_model": null, "user_agent": null, "updated_at": "2026-01-05T13:00:00+03:00"}], "online_count": 1,
      "devices_limit": 3, "shared_devices": 1, "share_participants": 1, "owner_devices_limit": 2, "resets_remaining": 2,
      "resets_total": 3, "next_reset_available_at": "2026-02-01T00:00:00Z", "cooldown_hours_remaining": 12.5})",
      {"success", "devices", "online_count", "resets_remaining", "resets_total"}}, DevicesListResponse::fromJson);
  checkRecord<ResetDevicesResponse>({R"({"success": true, "message": "Reset", "resets_remaining": 1, "resets_used": 2,
      "resets_total": 3})", {"success", "message"}}, ResetDevicesResponse::fromJson);
  checkRecord<GenericSubscriptionResponse>({R"({"success": true, "message": "Home"})", {"success", "message"}},
                                           GenericSubscriptionResponse::fromJson);
  // The numbers fit together: 10 percent of a price of 199 is 19.9, and 1769904000000 milliseconds
  // is the same day as the date text, 2026-02-01.
  checkRecord<RenewSubscriptionResponse>({R"({"success": true, "message": "Renewed", "new_expiry_time": 1769904000000,
      "new_expiry_date": "2026-02-01", "balance_after": 100.5, "discount_percent": 10, "discount_amount": 19.9})",
      {"success", "message"}}, RenewSubscriptionResponse::fromJson);
  checkRecord<ChangeDevicesResponse>({R"({"success": true, "message": "ok", "price_difference": 12.5,
      "new_devices_count": 4, "scheduled_devices_count": null, "applies_at": 1769904000000, "balance_after": 50})",
      {"success", "message"}}, ChangeDevicesResponse::fromJson);
  checkRecord<AddTrafficResponse>({R"({"success": true, "message": "ok", "traffic_added_gb": 50,
      "new_traffic_limit_gb": 150, "balance_after": 10.0, "discount_percent": null, "discount_amount": null})",
      {"success", "message"}}, AddTrafficResponse::fromJson);
  // One device above the 3 included costs 1.5 a day, which makes 45 over 30 days, and 199 plus 45
  // is 244. Ten percent of that is 24.4, leaving 219.6. The whole numbers also show that amounts
  // held as doubles accept JSON integers.
  checkRecord<CalculatePriceResponse>({R"({"base_price": 199, "device_surcharge": 45, "total_price": 244,
      "base_devices": 3, "selected_devices": 4, "device_price_per_day": 1.5, "discount_percent": 10,
      "discounted_total": 219.6, "discount_amount": 24.4})",
      {"base_price", "device_surcharge", "total_price", "base_devices", "selected_devices"}},
      CalculatePriceResponse::fromJson);
  checkRecord<TrialStatus>({R"({"eligible": true, "days": 3, "devices": 1})", {"eligible"}}, TrialStatus::fromJson);
  const std::string trial = std::string(R"({"success": true, "message": "Trial on", "subscription": )") + kSubscription + "}";
  checkRecord<TrialSubscriptionResponse>({trial.c_str(), {"success", "message"}}, TrialSubscriptionResponse::fromJson);
  const std::string created = std::string(R"({"success": true, "message": "Bought", "subscription": )") + kSubscription +
                              R"(, "balance_after": 0.5, "discount_percent": 5, "discount_amount": 10})";
  checkRecord<CreateSubscriptionResponse>({created.c_str(), {"success", "message"}}, CreateSubscriptionResponse::fromJson);
  checkRecord<ShareInfo>({R"({"shareable": true, "shareable_reason": "", "devices_count": 5, "owner_in_use": 2,
      "reserved": 1, "available": 2, "current_participants": 1, "max_participants": 3, "owner_devices_unknown": false})",
      {"shareable", "devices_count", "owner_in_use", "reserved", "available", "current_participants", "max_participants"}},
      ShareInfo::fromJson);
  checkRecord<InviteInfo>({R"({"id": 5, "invite_code": "INVITESECRET", "device_limit": 2, "label": "Mom",
      "status": "pending", "expires_at": "2026-02-01T00:00:00Z", "created_at": "2026-01-01T00:00:00Z"})",
      {"id", "invite_code", "device_limit", "status", "expires_at"}}, InviteInfo::fromJson);
  checkRecord<CreateInviteResult>({R"({"success": true, "message": "", "invite_code": "INVITESECRET", "device_limit": 2,
      "label": null, "expires_at": "2026-02-01T00:00:00Z"})", {}}, CreateInviteResult::fromJson);
  checkRecord<ParticipantInfo>({R"({"seat_id": 7, "participant_web_user_id": 99, "status": "active", "device_limit": 2,
      "label": "Mom", "last_seen_at": "2026-01-02T00:00:00Z", "created_at": null})",
      {"seat_id", "participant_web_user_id", "status", "device_limit"}}, ParticipantInfo::fromJson);
  checkRecord<UpdateParticipantResult>({R"({"success": true, "message": "ok", "seat_id": 7, "device_limit": 3,
      "applied": false})", {}}, UpdateParticipantResult::fromJson);
  const char* seat = R"({"seat_id": 7, "status": "pending_revoke", "key": "https://sub.quorvane.com/s/SEATLINK",
      "device_limit": 2, "label": null, "expiry_time": 1767225600000})";
  checkRecord<SeatInfo>({seat, {"seat_id", "status", "device_limit"}}, SeatInfo::fromJson);
  const std::string claim = std::string(R"({"success": true, "message": "Joined", "seat": )") + seat + "}";
  checkRecord<ClaimResult>({claim.c_str(), {}}, ClaimResult::fromJson);
  const char* preview = R"({"device_limit": 2, "label": "Family", "expires_at": "2026-02-01T00:00:00Z", "tariff_name": null})";
  checkRecord<InvitePreview>({preview, {"device_limit", "expires_at"}}, InvitePreview::fromJson);
  const std::string previewResult = std::string(R"({"valid": true, "message": "", "invite": )") + preview + "}";
  checkRecord<InvitePreviewResult>({previewResult.c_str(), {}}, InvitePreviewResult::fromJson);
  checkRecord<ShareActionResult>({R"({"success": true, "message": "Left"})", {}}, ShareActionResult::fromJson);
}

TEST(SubscriptionRecordsTest, DefaultsNumbersAndTheRulesOfTheTable) {
  Json bare = Json::parse(kSubscription);
  // With these keys gone, the values checked below can come only from the reader's defaults.
  // Without the erasing, the status and role checks would pass on the sample's own text and prove
  // nothing.
  for (const char* key : {"auto_renew", "status", "role", "is_owner", "can_manage"}) bare.erase(key);
  const Subscription s = Subscription::fromJson(bare);
  EXPECT_TRUE(s.autoRenew);
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.role, "owner");
  EXPECT_TRUE(s.isOwner);
  EXPECT_TRUE(s.canManage);
  // A null has to act like a missing key here: the result is the default of true, not false and
  // not an error.
  bare["auto_renew"] = nullptr;
  EXPECT_TRUE(Subscription::fromJson(bare).autoRenew);

  Json numbers = Json::parse(kSubscription);
  // The fraction is cut off, not rounded: 3.7 becomes 3, where rounding would give 4. The next
  // line goes the other way, an integer read into a double.
  numbers["devices_count"] = 3.7;
  numbers["traffic_used_gb"] = 2;
  numbers["key"] = nullptr;
  const Subscription n = Subscription::fromJson(numbers);
  EXPECT_EQ(n.devicesCount, 3);
  EXPECT_EQ(n.trafficUsedGb, 2.0);
  EXPECT_EQ(n.key, std::nullopt);

  // One unreadable price plan makes the tariff, and with it the subscription, unreadable.
  Json plan = Json::parse(kTariff);
  // The plan is damaged in two ways, and each has its own error type: a missing key gives
  // JsonMissingError, a value of the wrong kind JsonTypeError.
  plan["pricing_plans"][1].erase("price");
  EXPECT_THROW(Tariff::fromJson(plan), json::JsonMissingError);
  plan["pricing_plans"][1] = "not an object";
  EXPECT_THROW(Tariff::fromJson(plan), json::JsonTypeError);
  Json tariffless = Json::parse(kTariff);
  // A null list is accepted and reads as no plans, unlike a list with a bad plan in it, which is
  // refused above.
  tariffless["pricing_plans"] = nullptr;
  EXPECT_TRUE(Tariff::fromJson(tariffless).pricingPlans.empty());

  // Times: "Z", an offset and none.
  Json devices = Json::parse(R"({"success": true, "devices": [], "online_count": 0, "resets_remaining": 1,
      "resets_total": 3, "next_reset_available_at": "2026-02-01T00:00:00Z"})");
  const auto withZ = DevicesListResponse::fromJson(devices);
  // The answer leaves out both sharing counts, so these zeros are defaults.
  EXPECT_EQ(withZ.sharedDevices, 0);
  EXPECT_EQ(withZ.shareParticipants, 0);
  EXPECT_EQ(writeApiTime(*withZ.nextResetAvailableAt), "2026-02-01T00:00:00.000Z");
  // Three in the morning at an offset of three hours is midnight in UTC, the same instant as
  // before, so the two values must compare equal.
  devices["next_reset_available_at"] = "2026-02-01T03:00:00+03:00";
  EXPECT_EQ(DevicesListResponse::fromJson(devices).nextResetAvailableAt, withZ.nextResetAvailableAt);
  // The field may be left out, but text that is there and is not a time is an error; it is not
  // quietly turned into an empty value.
  devices["next_reset_available_at"] = "soon";
  EXPECT_THROW(DevicesListResponse::fromJson(devices), json::JsonReadError);

  EXPECT_EQ(ClaimResult::fromJson(Json::object()), (ClaimResult{false, "", std::nullopt}));
  EXPECT_EQ(ShareActionResult::fromJson(Json::object()), (ShareActionResult{false, ""}));
  // Unlike the two records above, this one requires keys, so the same empty object is refused.
  EXPECT_THROW(ResetDevicesResponse::fromJson(Json::object()), json::JsonMissingError);

  // Two tariffs from one JSON are equal and hash alike, their plan lists being other objects.
  const Tariff a = Tariff::fromJson(Json::parse(kTariff));
  const Tariff b = Tariff::fromJson(Json::parse(kTariff));
  EXPECT_NE(&a.pricingPlans, &b.pricingPlans);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(std::hash<Tariff>{}(a), a.hash());
  // Records of two types with the same fields differ in their hashes.
  EXPECT_NE((ShareActionResult{true, "x"}).hash(), (GenericSubscriptionResponse{true, "x"}).hash());
}

TEST(SubscriptionRecordsTest, AWrittenSubscriptionReadsBackWithItsTariffAndPlans) {
  const Subscription s = Subscription::fromJson(Json::parse(kSubscription));
  ASSERT_TRUE(s.tariffInfo);
  ASSERT_EQ(s.tariffInfo->pricingPlans.size(), 1u);
  const std::string text = s.toJson().dump();
  EXPECT_NE(text.find(R"("pending_devices_count":null)"), std::string::npos);  // nulls are written
  EXPECT_NE(text.find("SECRETLINK"), std::string::npos);  // the stored list keeps the link
  // Goes through real text and a fresh parse, so a field that toJson drops or writes under another
  // key would show up as a difference.
  EXPECT_EQ(Subscription::fromJson(Json::parse(text)), s);

  // A copy with a new note and auto-renewal changes only those.
  const Subscription renamed = s.copyWith({.note = std::optional<std::string>("Work"), .autoRenew = true});
  EXPECT_EQ(renamed.note, "Work");
  EXPECT_TRUE(renamed.autoRenew);
  // Putting both old values back must give a record equal to the first one, which proves that the
  // copy touched no other field.
  EXPECT_EQ(renamed.copyWith({.note = s.note, .autoRenew = s.autoRenew}), s);
  // An empty optional passed as the note is a change to having no note, not a request to keep the
  // old one: "Home" is cleared here.
  EXPECT_EQ(s.copyWith({.note = std::optional<std::string>()}).note, std::nullopt);
}

TEST(SubscriptionRecordsTest, AnswerReadersAroundTheRecords) {
  // This answer has no "success" and the next one has a null "note", so each exercises one of the
  // two defaults.
  EXPECT_EQ(GenericSubscriptionResponse::fromNoteAnswer(Json::parse(R"({"note": "Home"})")),
            (GenericSubscriptionResponse{true, "Home"}));
  EXPECT_EQ(GenericSubscriptionResponse::fromNoteAnswer(Json::parse(R"({"success": false, "note": null})")),
            (GenericSubscriptionResponse{false, ""}));

  const auto tariffs = readTariffsAnswer(Json::parse(std::string(R"({"tariffs": [)") + kTariff + "]}"));
  ASSERT_EQ(tariffs.size(), 1u);
  // Covers a missing key, a value that is not a list and an answer that is not an object. All
  // three must end in the same exception and message. It is caught by hand because EXPECT_THROW
  // would check the type but not the text.
  for (const char* bad : {R"({})", R"({"tariffs": {}})", R"([])"}) {
    try {
      readTariffsAnswer(Json::parse(bad));
      // Reached only when nothing was thrown; without it, a reader that accepted bad input would
      // pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.message(), "tariffs missing in response");
    }
  }

  // Entries are judged one by one. "42" and "43" are kept under their numbers, while "x", which is
  // not a number, and "44", whose value is not an object, are left out without failing the rest.
  // Hence the expected size of 2.
  const auto batch = readDevicesBatch(Json::parse(R"({"devices": {
      "42": {"devices": [], "online_count": 0, "resets_remaining": 1, "resets_total": 3},
      "43": {"success": false, "devices": [], "online_count": 2, "resets_remaining": 0, "resets_total": 3},
      "x": {"devices": []}, "44": "not an object"}})"));
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_TRUE(batch.at(42).success);  // taken as true where the value lacks it
  EXPECT_FALSE(batch.at(43).success);
  // Skipping applies to single entries only: when "devices" itself is not an object, the whole
  // answer is refused.
  EXPECT_THROW(readDevicesBatch(Json::parse(R"({"devices": []})")), ApiServerException);

  // This reader is lenient where the tariff reader is strict: a value that is not a list counts as
  // no invites and raises nothing.
  EXPECT_TRUE(readInvitesAnswer(Json::parse(R"({"invites": "none"})")).empty());
  EXPECT_EQ(readParticipantsAnswer(Json::parse(R"({"participants": [{"seat_id": 1, "participant_web_user_id": 2,
      "status": "active", "device_limit": 1}]})")).size(), 1u);

  // A status has two spellings that must not be mixed up: the service's text with an underscore
  // and the name used in text forms. Text that is not known gives an empty optional, not an
  // exception.
  EXPECT_EQ(seatStatusFromText("pending_revoke"), SeatStatus::pendingRevoke);
  EXPECT_EQ(seatStatusWireValue(SeatStatus::pendingRevoke), "pending_revoke");
  EXPECT_EQ(toString(SeatStatus::pendingRevoke), "pendingRevoke");
  EXPECT_EQ(seatStatusFromText("gone"), std::nullopt);
}

TEST(SubscriptionRecordsTest, TextFormsNeverShowALinkOrAnInviteCode) {
  // The link, invite code or seat key in each of these samples contains SECRET, so one search
  // covers them all. The list and the claim check that hiding also works for a record nested in
  // another.
  const std::string forms[] = {
      Subscription::fromJson(Json::parse(kSubscription)).toString(),
      SubscriptionsListResponse::fromJson(Json::parse(listOf(kSubscription))).toString(),
      InviteInfo::fromJson(Json::parse(R"({"id": 5, "invite_code": "INVITESECRET", "device_limit": 2, "status": "pending",
          "expires_at": "2026-02-01T00:00:00Z"})")).toString(),
      CreateInviteResult::fromJson(Json::parse(R"({"invite_code": "INVITESECRET"})")).toString(),
      ClaimResult::fromJson(Json::parse(R"({"seat": {"seat_id": 7, "status": "active", "key": "SEATSECRET",
          "device_limit": 2}})")).toString(),
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(form.find("SECRET"), std::string::npos);
    // The mask has to be present as well, so a text form that merely dropped the field would fail.
    EXPECT_NE(form.find("***"), std::string::npos);
  }
  EXPECT_EQ(PricingPlan::fromJson(Json::parse(kPlan)).toString(),
            "PricingPlan(id: 11, days: 30, price: 199, trafficLimitGb: null, baseDevices: 3)");
  Json keyless = Json::parse(kSubscription);
  // With no link there is nothing to hide, so the text shows null instead of the mask and a reader
  // can tell the two cases apart.
  keyless["key"] = nullptr;
  EXPECT_NE(Subscription::fromJson(keyless).toString().find("key: null"), std::string::npos);
}

// The samples are starting points for fuzzReader, so they need not be complete answers; the tariff
// in the last one has only an id and lacks the other required keys.
TEST(SubscriptionRecordsTest, RandomizedAnswersNeverCrashAReader) {
  const std::string list = listOf(kSubscription);
  fuzzReader(kTariff, readAndUse<Tariff>());
  fuzzReader(kSubscription, readAndUse<Subscription>());
  fuzzReader(list.c_str(), readAndUse<SubscriptionsListResponse>());
  fuzzReader(R"({"success": true, "devices": [{"hwid": "HW1", "updated_at": "2026-01-05T10:00:00Z"}], "online_count": 1,
      "resets_remaining": 2, "resets_total": 3, "next_reset_available_at": "2026-02-01T00:00:00Z"})",
             readAndUse<DevicesListResponse>());
  fuzzReader(R"({"seat": {"seat_id": 7, "status": "active", "key": "k", "device_limit": 2}})", readAndUse<ClaimResult>());
  fuzzReader(R"({"valid": true, "invite": {"device_limit": 2, "expires_at": "x"}})", readAndUse<InvitePreviewResult>());
  // The batch and tariff readers are free functions that return containers, so they are wrapped in
  // lambdas. The cast to void marks the result as dropped on purpose, since only the reading
  // matters here.
  fuzzReader(R"({"devices": {"42": {"devices": [], "online_count": 0, "resets_remaining": 1, "resets_total": 3}}})",
             [](const Json& j) { (void)readDevicesBatch(j); });
  fuzzReader(R"({"tariffs": [{"id": 2}]})", [](const Json& j) { (void)readTariffsAnswer(j); });
}

}  // namespace
}  // namespace qv
