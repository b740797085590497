/*
 * Reads the service's coupon and gift answers into plain records, and writes those back as JSON, a
 * hash and a text form. Each record's fromJson first insists on an object, then throws for a
 * missing required field and leaves an optional one empty or at its default. The two readers at
 * the end take a whole answer: the one for a bought gift refuses an answer without a gift object,
 * while the list reader fills in missing counts from the gifts themselves. A new field has to be
 * added to fromJson, toJson, hash and toString alike, or it is silently lost in one of them.
 */
#include "service/models/account/gift_records.h"

#include "service/errors/api_error.h"

namespace qv {

// Only "success" and "message" are required, so an answer that carries no coupon details still
// reads.
ApplyCouponResponse ApplyCouponResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ApplyCouponResponse");
  ApplyCouponResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  // An answer that leaves the type out is taken as a balance coupon.
  r.couponType = json::stringOr(json, "coupon_type", "balance");
  r.amount = json::optNumber(json, "amount");
  r.newBalance = json::optNumber(json, "new_balance");
  r.discountPercent = records::optInt(json, "discount_percent");
  r.discountDays = records::optInt(json, "discount_days");
  return r;
}

// Every key is written in this fixed order, with null for an empty optional, so the output has the
// same shape whatever the answer held.
nlohmann::ordered_json ApplyCouponResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["coupon_type"] = couponType;
  out["amount"] = records::orNull(amount);
  out["new_balance"] = records::orNull(newBalance);
  out["discount_percent"] = records::orNull(discountPercent);
  out["discount_days"] = records::orNull(discountDays);
  return out;
}

// Takes in the same fields as the defaulted comparison in the header; a value that equality
// ignores must not go in, or equal records could hash apart.
std::size_t ApplyCouponResponse::hash() const { return hashFields<ApplyCouponResponse>(success, message, couponType, amount, newBalance, discountPercent, discountDays); }

// Uses the member names, not the JSON keys: "couponType" here, "coupon_type" in toJson.
std::string ApplyCouponResponse::toString() const {
  return DataString("ApplyCouponResponse")
      .field("success", success)
      .field("message", message)
      .field("couponType", couponType)
      .field("amount", amount)
      .field("newBalance", newBalance)
      .field("discountPercent", discountPercent)
      .field("discountDays", discountDays)
      .str();
}

// The id, the code, the activated flag and the creation time must be there; a gift lacking one of
// them throws.
GiftInfo GiftInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "GiftInfo");
  GiftInfo r;
  r.id = records::requireInt(json, "id");
  r.giftCode = json::requireString(json, "gift_code");
  r.tariffId = records::optInt(json, "tariff_id");
  r.tariffName = json::optString(json, "tariff_name");
  r.tariffType = json::optString(json, "tariff_type");
  r.pricingPlanId = records::optInt(json, "pricing_plan_id");
  // A missing duration becomes 0 and is then written as 0, so a reader of the record cannot tell
  // the two apart.
  r.duration = records::intOr(json, "duration", 0);
  r.devicesCount = records::optInt(json, "devices_count");
  r.trafficLimitGb = records::optInt(json, "traffic_limit_gb");
  r.amountPaid = json::optNumber(json, "amount_paid");
  r.activated = json::requireBool(json, "activated");
  r.recipientName = json::optString(json, "recipient_name");
  r.message = json::optString(json, "message");
  // A gift not yet activated has null here, so only the creation time below is required.
  r.activatedAt = optApiTime(json, "activated_at");
  r.createdAt = requireApiTime(json, "created_at");
  return r;
}

// The gift code is written in full here, unlike in the text form, so that the JSON reads back into
// the same gift.
nlohmann::ordered_json GiftInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["gift_code"] = giftCode;
  out["tariff_id"] = records::orNull(tariffId);
  out["tariff_name"] = records::orNull(tariffName);
  out["tariff_type"] = records::orNull(tariffType);
  out["pricing_plan_id"] = records::orNull(pricingPlanId);
  out["duration"] = duration;
  out["devices_count"] = records::orNull(devicesCount);
  out["traffic_limit_gb"] = records::orNull(trafficLimitGb);
  out["amount_paid"] = records::orNull(amountPaid);
  out["activated"] = activated;
  out["recipient_name"] = records::orNull(recipientName);
  out["message"] = records::orNull(message);
  // The optional time goes through a helper that takes an empty value; the required one below is
  // always written as a time.
  out["activated_at"] = apiTimeJson(activatedAt);
  out["created_at"] = writeApiTime(createdAt);
  return out;
}

// The code counts here and in equality, so two gifts that differ only in their code are unequal
// although their text forms match.
std::size_t GiftInfo::hash() const { return hashFields<GiftInfo>(id, giftCode, tariffId, tariffName, tariffType, pricingPlanId, duration, devicesCount, trafficLimitGb, amountPaid, activated, recipientName, message, activatedAt, createdAt); }

// The code's value is replaced by a fixed mark, which keeps it out of whatever prints the record.
// Any new secret field needs the same treatment.
std::string GiftInfo::toString() const {
  return DataString("GiftInfo")
      .field("id", id)
      .field("giftCode", records::kHiddenSecret)
      .field("tariffId", tariffId)
      .field("tariffName", tariffName)
      .field("tariffType", tariffType)
      .field("pricingPlanId", pricingPlanId)
      .field("duration", duration)
      .field("devicesCount", devicesCount)
      .field("trafficLimitGb", trafficLimitGb)
      .field("amountPaid", amountPaid)
      .field("activated", activated)
      .field("recipientName", recipientName)
      .field("message", message)
      .field("activatedAt", activatedAt)
      .field("createdAt", createdAt)
      .str();
}

// The subscription's id and name may be missing whatever "success" says, so callers must check
// them before use.
GiftActivateResult GiftActivateResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "GiftActivateResult");
  GiftActivateResult r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.subscriptionId = records::optInt(json, "subscription_id");
  r.subscriptionName = json::optString(json, "subscription_name");
  // An answer that does not say so is taken to concern an existing subscription.
  r.isNewSubscription = json::boolOr(json, "is_new_subscription", false);
  return r;
}

nlohmann::ordered_json GiftActivateResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["subscription_id"] = records::orNull(subscriptionId);
  out["subscription_name"] = records::orNull(subscriptionName);
  out["is_new_subscription"] = isNewSubscription;
  return out;
}

std::size_t GiftActivateResult::hash() const { return hashFields<GiftActivateResult>(success, message, subscriptionId, subscriptionName, isNewSubscription); }

std::string GiftActivateResult::toString() const {
  return DataString("GiftActivateResult")
      .field("success", success)
      .field("message", message)
      .field("subscriptionId", subscriptionId)
      .field("subscriptionName", subscriptionName)
      .field("isNewSubscription", isNewSubscription)
      .str();
}

GiftInfo readCreatedGiftAnswer(const nlohmann::json& answer) {
  // Null covers both an answer that is no object and one without the key, so the single test below
  // handles every malformed shape.
  const auto* gift = answer.is_object() ? json::member(answer, "gift") : nullptr;
  if (!gift || !gift->is_object()) throw ApiServerException("Malformed gift create response");
  // A gift object with bad fields passes the test above and raises the JSON errors of fromJson
  // instead of the service error.
  return GiftInfo::fromJson(*gift);
}

// With three gifts, two of them activated, and no counts in the answer, the result is a total of 3
// and an activated count of 2.
GiftListAnswer readGiftListAnswer(const nlohmann::json& answer) {
  GiftListAnswer list;
  list.gifts = records::looseListOf<GiftInfo>(answer, "gifts");
  std::int64_t activated = 0;
  // Counted before the answer's own number is looked at, since it is the fallback handed to
  // wholeOr below.
  for (const auto& gift : list.gifts) activated += gift.activated ? 1 : 0;
  // The answer's total is kept even when it differs from the number of gifts read, such as 10 with
  // three gifts.
  list.total = records::wholeOr(answer, "total", static_cast<std::int64_t>(list.gifts.size()));
  list.activatedCount = records::wholeOr(answer, "activated_count", activated);
  // The sum has no fallback: it is never added up from the gifts, and anything but a number leaves
  // it empty, which is not the same as 0.
  const auto* spent = answer.is_object() ? json::member(answer, "total_spent") : nullptr;
  if (spent && spent->is_number()) list.totalSpent = spent->get<double>();
  return list;
}

}  // namespace qv
