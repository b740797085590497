/*
 * Checks the account records from JSON to value and back: coupons, gifts, news and the Telegram
 * link status. The samples at the top feed the table checks, the tests of defaults and errors, and
 * the randomised readers. Two manners of reading are pinned down here: most records refuse a
 * missing or malformed required field, while the gift list and the Telegram status fall back to
 * defaults for much of what they cannot use.
 */
#include <gtest/gtest.h>

#include "platform/async/test_clock.h"
#include "service/errors/api_error.h"
#include "service/models/account/gift_records.h"
#include "service/models/account/news_records.h"
#include "service/models/account/telegram_link.h"
#include "support/fake_service/record_checks.h"

namespace qv {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;
using test::checkRecord;
using test::fuzzReader;
using test::readAndUse;

// Carries every key of a gift, with null for some optional ones. The code's value is searched for
// in the text form later, so it must not turn up in another field.
const char* kGift = R"({"id": 4, "gift_code": "GIFTSECRET", "tariff_id": 2, "tariff_name": "Standard",
  "tariff_type": "standard", "pricing_plan_id": 11, "duration": 30, "devices_count": 3, "traffic_limit_gb": null,
  "amount_paid": 299, "activated": false, "recipient_name": "Mom", "message": "Happy birthday",
  "activated_at": null, "created_at": "2026-01-01T10:00:00Z"})";
// The nested author makes this sample cover a record within a record.
const char* kNews = R"({"id": 12, "title": "New servers", "content": "Two more countries.", "image_url": null,
  "is_published": true, "published_at": "2026-01-02T09:00:00Z", "created_at": "2026-01-01T09:00:00Z",
  "updated_at": "2026-01-02T09:00:00Z", "author": {"id": 1}})";

// Builds a UTC instant from calendar parts, for example utc(2026, 1, 5, 10) for 10:00 on 5
// January. The parts are not checked.
ApiTime utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return time_point_cast<microseconds>(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min));
}

// Each sample comes with the keys its reader requires, and these lists must follow the require
// calls in fromJson. A gift's "duration" is not listed, since it falls back to 0.
TEST(AccountRecordsTest, EveryRecordReadsWritesAndRefusesByItsTable) {
  checkRecord<ApplyCouponResponse>({R"({"success": true, "message": "Applied", "coupon_type": "discount", "amount": null,
      "new_balance": 150, "discount_percent": 20, "discount_days": 7})", {"success", "message"}},
      ApplyCouponResponse::fromJson);
  checkRecord<GiftInfo>({kGift, {"id", "gift_code", "activated", "created_at"}}, GiftInfo::fromJson);
  checkRecord<GiftActivateResult>({R"({"success": true, "message": "Activated", "subscription_id": 42,
      "subscription_name": "Standard", "is_new_subscription": true})", {"success", "message"}}, GiftActivateResult::fromJson);
  checkRecord<NewsAuthor>({R"({"id": 1})", {"id"}}, NewsAuthor::fromJson);
  checkRecord<NewsItem>({kNews, {"id", "title", "content", "is_published", "created_at", "updated_at"}}, NewsItem::fromJson);
  // The news sample is set into the list as text, so the items are read through the list's own
  // reader.
  const std::string list = std::string(R"({"success": true, "news": [)") + kNews +
                           R"(], "total": 1, "limit": 20, "offset": 0, "has_more": false})";
  checkRecord<NewsListResponse>({list.c_str(), {"success", "news", "total", "limit", "offset", "has_more"}},
                                NewsListResponse::fromJson);
}

TEST(AccountRecordsTest, DefaultsAndTheAnswersOwnRules) {
  EXPECT_EQ(ApplyCouponResponse::fromJson(Json::parse(R"({"success": true, "message": "ok"})")).couponType, "balance");
  Json gift = Json::parse(kGift);
  gift.erase("duration");
  EXPECT_EQ(GiftInfo::fromJson(gift).duration, 0);
  // A date that is there but unreadable and a date that is missing raise different errors, so both
  // are tried on the same gift.
  gift["created_at"] = "last week";
  EXPECT_THROW(GiftInfo::fromJson(gift), json::JsonReadError);
  gift.erase("created_at");
  EXPECT_THROW(GiftInfo::fromJson(gift), json::JsonMissingError);

  Json activated = Json::parse(kGift);
  activated["activated"] = true;
  // The outer braces hold one pair that starts with a string, which nlohmann::json reads as an
  // object; the inner braces hold three objects and become an array.
  Json answer = {{"gifts", {Json::parse(kGift), activated, activated}}};
  // Without totals in the answer, the counts come from the list: three gifts, two of them
  // activated. The sum spent is not worked out from the gifts' 299 each, so it stays empty.
  const GiftListAnswer totals = readGiftListAnswer(answer);
  EXPECT_EQ(totals.total, 3);
  EXPECT_EQ(totals.activatedCount, 2);
  EXPECT_EQ(totals.totalSpent, std::nullopt);
  // Numbers in the answer win over the list even when they disagree with it: 10 against three
  // gifts, and 1.9, cut to 1, against two activated.
  answer["total"] = 10;
  answer["activated_count"] = 1.9;
  answer["total_spent"] = 897;
  EXPECT_EQ(readGiftListAnswer(answer).total, 10);
  EXPECT_EQ(readGiftListAnswer(answer).activatedCount, 1);
  EXPECT_EQ(readGiftListAnswer(answer).totalSpent, 897.0);
  // A "gifts" value that is no array gives an empty list, not an error.
  EXPECT_TRUE(readGiftListAnswer(Json::parse(R"({"gifts": "none"})")).gifts.empty());
  // The catch is written out because the message is checked as well as the type; ADD_FAILURE is
  // reached only when nothing was thrown.
  try {
    readCreatedGiftAnswer(Json::object());
    ADD_FAILURE();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "Malformed gift create response");
  }
  EXPECT_EQ(readCreatedGiftAnswer(Json{{"gift", Json::parse(kGift)}}).id, 4);
  try {
    // A null "news" counts as no item, just as a missing one does.
    readNewsItemAnswer(Json::parse(R"({"news": null})"));
    ADD_FAILURE();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "Malformed response");
  }

  const std::string list = std::string(R"({"success": true, "news": [)") + kNews +
                           R"(], "total": 1, "limit": 20, "offset": 0, "has_more": false})";
  // Two separate reads of one text must be equal and hash alike, nested items included.
  const auto a = NewsListResponse::fromJson(Json::parse(list));
  const auto b = NewsListResponse::fromJson(Json::parse(list));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The code must be gone from the text form while its field name stays, with stars for the value.
  EXPECT_EQ(GiftInfo::fromJson(Json::parse(kGift)).toString().find("GIFTSECRET"), std::string::npos);
  EXPECT_NE(GiftInfo::fromJson(Json::parse(kGift)).toString().find("giftCode: ***"), std::string::npos);
}

TEST(TelegramLinkTest, LenientStatusAndBotLink) {
  async::TestClock clock;
  // Taken once and later compared exactly with an expiry worked out during reading, so the test
  // relies on a clock that does not move by itself.
  const ApiTime now = time_point_cast<microseconds>(clock.now());
  const TelegramLinkStatus empty = TelegramLinkStatus::fromJson(Json::object());
  EXPECT_FALSE(empty.isLinked);
  EXPECT_EQ(empty.tgId, std::nullopt);
  EXPECT_EQ(empty.tgUsername, std::nullopt);
  EXPECT_EQ(empty.tgLinkedAt, std::nullopt);
  EXPECT_FALSE(empty.pendingRequest);
  EXPECT_FALSE(empty.needsPassword);

  // Values of the wrong type count as absent: the string "true" and the number 1 are not booleans,
  // and "soon" is no pending request. A fractional id is cut to 42, and a blank name is none.
  const auto odd = TelegramLinkStatus::fromJson(Json::parse(R"({"is_linked": "true", "tg_id": 42.9,
      "tg_username": "   ", "needs_password": 1, "pending_request": "soon"})"));
  EXPECT_FALSE(odd.isLinked);
  EXPECT_EQ(odd.tgId, 42);
  EXPECT_EQ(odd.tgUsername, std::nullopt);
  EXPECT_FALSE(odd.needsPassword);
  EXPECT_FALSE(odd.pendingRequest);
  // An id given as a string is not converted, whereas a name only loses the spaces around it.
  EXPECT_EQ(TelegramLinkStatus::fromJson(Json::parse(R"({"tg_id": "42", "tg_username": " ivan "})")).tgId, std::nullopt);
  EXPECT_EQ(TelegramLinkStatus::fromJson(Json::parse(R"({"tg_username": " ivan "})")).tgUsername, "ivan");

  struct Case {
    const char* text;
    // Empty when the text must be refused as a date.
    std::optional<ApiTime> expected;
  };
  const Case times[] = {
      {"2026-01-05T10:00:00", utc(2026, 1, 5, 10)},        // no zone: UTC
      {"2026-01-05T10:00:00+03:00", utc(2026, 1, 5, 7)},   // the instant three hours earlier
      {"2026-01-05T10:00:00+0300", utc(2026, 1, 5, 7)},
      {"2026-01-05T10:00:00Z", utc(2026, 1, 5, 10)},
      {"2026-01-05T10:00:00.250Z", utc(2026, 1, 5, 10) + milliseconds(250)},
      {"2026-01-05", std::nullopt},                        // a bare date gets "Z" and no longer parses
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : times) {
    SCOPED_TRACE(c.text);
    // A bad date leaves only its own field empty; the rest of the status is still read.
    const auto status = TelegramLinkStatus::fromJson(Json{{"is_linked", true}, {"tg_linked_at", c.text}});
    EXPECT_TRUE(status.isLinked);
    EXPECT_EQ(status.tgLinkedAt, c.expected);
  }
  EXPECT_EQ(parseApiDate(Json(5)), std::nullopt);

  // A pending request may lack its link and its expiry: the link is then empty and the expiry is
  // ten minutes from now.
  const auto pending = TelegramLinkStatus::fromJson(Json::parse(R"({"pending_request": {"tg_id": 7}})"));
  ASSERT_TRUE(pending.pendingRequest);
  EXPECT_EQ(pending.pendingRequest->botLink, "");
  EXPECT_EQ(pending.pendingRequest->expiresAt, now + minutes(10));
  EXPECT_EQ(pending.pendingRequest->tgId, 7);
  // The leniency ends inside the request: a value that is no object is ignored, but an object
  // whose link is a number throws.
  EXPECT_THROW(TelegramLinkStatus::fromJson(Json::parse(R"({"pending_request": {"bot_link": 5}})")), json::JsonTypeError);
  const auto link = TelegramBotLink::fromJson(Json::parse(R"({"bot_link": "https://t.me/bot?start=x",
      "expires_at": "2026-01-05T10:00:00Z"})"));
  EXPECT_EQ(link.expiresAt, utc(2026, 1, 5, 10));

  // Identity, not value, equality.
  const auto first = TelegramLinkStatus::fromJson(Json::parse(R"({"is_linked": true, "tg_id": 1})"));
  const auto second = TelegramLinkStatus::fromJson(Json::parse(R"({"is_linked": true, "tg_id": 1})"));
  // Both hold the same fields, yet only an object compared with itself is equal.
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(first == first);
  // The copy takes the new request and keeps the other fields; the source stays as it was.
  const auto replaced = first.copyWithPendingRequest(link);
  EXPECT_TRUE(replaced.pendingRequest);
  EXPECT_EQ(replaced.tgId, 1);
  EXPECT_FALSE(first.pendingRequest);
  // The text form is the bare type name and shows none of the fields.
  EXPECT_EQ(first.toString(), "TelegramLinkStatus");
}

TEST(AccountRecordsTest, RandomizedAnswersNeverCrashAReader) {
  fuzzReader(kGift, readAndUse<GiftInfo>());
  const std::string list = std::string(R"({"success": true, "news": [)") + kNews +
                           R"(], "total": 1, "limit": 20, "offset": 0, "has_more": false})";
  fuzzReader(list.c_str(), readAndUse<NewsListResponse>());
  // One answer carries both "gifts" and "gift", so the same text serves both gift readers.
  const std::string gifts = std::string(R"({"gifts": [)") + kGift + R"(], "total": 1, "gift": )" + kGift + "}";
  fuzzReader(gifts.c_str(), [](const Json& j) {
    (void)readGiftListAnswer(j);
    (void)readCreatedGiftAnswer(j);
  });
  // The sample holds a date with an offset, a UTC date and a nested request, so that the
  // randomised answers start from one that exercises each of them.
  fuzzReader(R"({"is_linked": true, "tg_id": 42, "tg_username": "ivan", "tg_linked_at": "2026-01-05T10:00:00+03:00",
      "pending_request": {"bot_link": "https://t.me/b", "expires_at": "2026-01-05T10:00:00Z", "tg_id": 42},
      "needs_password": false})",
             [](const Json& j) { (void)TelegramLinkStatus::fromJson(j, ApiTime{}); });
}

}  // namespace
}  // namespace qv
