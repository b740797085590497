// The devices screen's derived figures and row texts, from answers as the service sends them.
#include "features/subscriptions/devices/screen/device_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "features/subscriptions/devices/screen/devices_texts.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The rows show local time: the whole process runs three hours east of UTC, set before any
// time is formatted.
[[maybe_unused]] const bool kMoscow = [] {
  // The last argument overwrites a zone already set in the environment, so the expected times do
  // not depend on the machine.
  setenv("TZ", "Europe/Moscow", 1);
  // Makes the C library read the changed `TZ`.
  tzset();
  return true;
}();

const DevicesTexts& en = kDevicesTexts.en;
const DevicesTexts& ru = kDevicesTexts.ru;

// Leaves the owner's limit and the shared count at their defaults; tests that need them set them
// on the returned answer.
DevicesListResponse answer(std::int64_t online, std::optional<std::int64_t> limit, std::int64_t remaining,
                           std::int64_t total, std::optional<double> cooldown = std::nullopt) {
  DevicesListResponse a;
  a.success = true;
  a.onlineCount = online;
  a.devicesLimit = limit;
  a.resetsRemaining = remaining;
  a.resetsTotal = total;
  a.cooldownHoursRemaining = cooldown;
  return a;
}

TEST(DevicesFiguresTest, FillsAndQuotaFromTheAnswer) {
  struct Case {
    const char* what;
    DevicesListResponse devices;
    double fill;
    bool full;
    double quotaFill;
    bool exhausted;
  };
  // Sets the owner's limit below the total limit to show which one divides: 2 online of 4 is 0.5,
  // whereas 2 of 5 would be 0.4.
  auto owned = answer(2, 5, 1, 3);
  owned.ownerDevicesLimit = 4;
  // The first case has no limit and no subscription to fall back on, so the limit is 0. The last
  // has 0 remaining of 0 total, which must not read as exhausted.
  const Case cases[] = {
      {"no limit anywhere: an empty bar, never full", answer(3, std::nullopt, 3, 3), 0, false, 1, false},
      {"every slot taken", answer(5, 5, 2, 3), 1, true, 2.0 / 3, false},
      {"more devices than slots still fills only the bar", answer(7, 5, 0, 3), 1, true, 0, true},
      {"the owner's share counts, not the whole limit", owned, 0.5, false, 1.0 / 3, false},
      {"no quota: nothing is exhausted", answer(1, 3, 0, 0), 1.0 / 3, false, 0, false},
  };
  for (const auto& c : cases) {
    const auto f = devicesFigures(DevicesScope::ownedKey, c.devices, std::nullopt, std::chrono::system_clock::now());
    // Thirds have no exact binary form, so the fills are compared with a tolerance of a few units
    // in the last place.
    EXPECT_DOUBLE_EQ(f.fill, c.fill) << c.what;
    EXPECT_EQ(f.full, c.full) << c.what;
    EXPECT_DOUBLE_EQ(f.quotaFill, c.quotaFill) << c.what;
    EXPECT_EQ(f.quotaExhausted, c.exhausted) << c.what;
  }
}

// With no limit in the answer, the subscription's 6 becomes the limit, and the owner's limit
// follows it because that field is missing as well.
TEST(DevicesFiguresTest, LimitFallsBackToTheSubscriptionAndSeatsCountNothingShared) {
  Subscription s;
  s.devicesCount = 6;
  s.isOwner = true;
  auto a = answer(2, std::nullopt, 3, 3);
  a.sharedDevices = 2;
  const auto now = std::chrono::system_clock::now();
  const auto owned = devicesFigures(DevicesScope::ownedKey, a, s, now);
  EXPECT_EQ(owned.limit, 6);
  EXPECT_EQ(owned.ownerLimit, 6);
  EXPECT_EQ(owned.shared, 2);
  // Same answer and subscription with only the scope changed, so the drop of `shared` from 2 to 0
  // comes from the scope.
  const auto seat = devicesFigures(DevicesScope::seat, a, s, now);
  EXPECT_EQ(seat.shared, 0);
  EXPECT_FALSE(seat.canManage) << "a seat never manages the owner's limit";
}

// Starts from a subscription that meets the conditions, then takes one away at a time, so each
// refusal has a single cause.
TEST(DevicesFiguresTest, ManagingNeedsAnAdjustableFamilyOfAnOwnedSubscription) {
  Tariff family;
  family.id = 4;
  family.tariffType = "standard";
  family.minDevices = 1;
  family.maxDevices = 10;
  family.devicePricePerDay = 1.5;
  Subscription s;
  s.id = 7;
  s.isOwner = true;
  s.devicesCount = 3;
  s.tariffInfo = family;
  const auto now = std::chrono::system_clock::now();
  // Ten days ahead of the same `now` that is passed to the figures, converted to the milliseconds
  // `expiryTime` holds.
  s.expiryTime = std::chrono::duration_cast<std::chrono::milliseconds>((now + 240h).time_since_epoch()).count();
  const auto a = answer(1, 3, 3, 3);
  EXPECT_TRUE(devicesFigures(DevicesScope::ownedKey, a, s, now).canManage);
  EXPECT_FALSE(devicesFigures(DevicesScope::ownedKey, a, std::nullopt, now).canManage) << "no subscription known";
  // Only ownership changes here; the family, count and expiry still qualify.
  s.isOwner = false;
  EXPECT_FALSE(devicesFigures(DevicesScope::ownedKey, a, s, now).canManage);
}

TEST(DeviceRowsTest, TitleSubtitleAndIconOfARow) {
  struct Case {
    DeviceInfo device;
    const char* title;
    const char* subtitle;
    PlatformIcon icon;
  };
  // "Android TV" matches two icon groups and must take the television. An empty platform is
  // skipped in both title and subtitle, so the user agent alone forms the subtitle. ChromeOS
  // matches no group and gets the fallback icon, though its name is still shown as sent.
  const Case cases[] = {
      {{.platform = "android"}, "android", "android", PlatformIcon::smartphone},
      {{.platform = "Android TV"}, "Android TV", "Android TV", PlatformIcon::television},
      {{.platform = "Windows", .osVersion = "11", .deviceModel = "ThinkPad"}, "ThinkPad", "Windows · 11",
       PlatformIcon::laptop},
      {{.platform = "", .userAgent = "Mozilla/5.0 (X11; Linux x86_64)"}, "Unknown device", "Mozilla 5.0",
       PlatformIcon::otherDevice},
      {{}, "Unknown device", "VLESS client", PlatformIcon::otherDevice},
      {{.platform = "iPhone", .osVersion = "17.2", .userAgent = "Quor/2.1.0 (iPhone; iOS 17)"}, "iPhone",
       "iPhone · 17.2 · Quor 2.1.0", PlatformIcon::smartphone},
      {{.platform = "OpenWrt"}, "OpenWrt", "OpenWrt", PlatformIcon::router},
      {{.platform = "iPad"}, "iPad", "iPad", PlatformIcon::tablet},
      {{.platform = "macOS"}, "macOS", "macOS", PlatformIcon::laptop},
      {{.platform = "ChromeOS"}, "ChromeOS", "ChromeOS", PlatformIcon::otherDevice},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceTitle(c.device, en), c.title) << c.device.toString();
    EXPECT_EQ(deviceSubtitle(c.device, en), c.subtitle) << c.device.toString();
    EXPECT_EQ(platformIcon(c.device.platform), c.icon) << c.device.toString();
  }
  // A device with no fields at all reaches both fallbacks, here checked in Russian.
  EXPECT_EQ(deviceTitle({}, ru), "Неизвестное устройство");
  EXPECT_EQ(deviceSubtitle({}, ru), "VLESS-клиент");
}

TEST(DeviceRowsTest, UserAgentSummaries) {
  // The first four inputs leave no words: missing, empty, only spaces before the semicolon, and
  // slashes that turn into spaces. The tab case shows that other whitespace separates words and
  // that the third word is dropped. The last two sit around the limit: 45 letters plus " 1" is 47
  // units and is cut to 39 with an ellipsis, while exactly 40 stays whole.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ;something", std::nullopt},
      {"/ /", std::nullopt},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Mozilla 5.0"},
      {"  okhttp/4.12.0", "okhttp 4.12.0"},
      {"Quorvane", "Quorvane"},
      {"Go-http-client/1.1\tplus", "Go-http-client 1.1"},
      {std::string(45, 'a') + "/1", std::string(39, 'a') + "…"},
      {std::string(40, 'b'), std::string(40, 'b')},
  };
  for (const auto& [ua, expected] : cases) EXPECT_EQ(userAgentSummary(ua), expected) << ua.value_or("(none)");
}

TEST(DeviceRowsTest, UpdatedTimeInLocalTimeAndTheLocaleMonths) {
  // The instant is 11:07 UTC, which the process's zone turns into 14:07. The cast gives it the
  // microsecond precision that the function takes.
  const auto at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::sys_days{std::chrono::March / 5 / 2026} + 11h + 7min);
  EXPECT_EQ(deviceUpdatedText(at, "en"), "05 Mar, 14:07");
  // The month's short form, including its full stop, comes from the locale's data, while the order
  // of day, month and time stays fixed.
  EXPECT_EQ(deviceUpdatedText(at, "ru"), "05 мар., 14:07");
}

TEST(DeviceRowsTest, OneRemovalAtATimeAndNoneOnceTheQuotaIsUsedUp) {
  struct Case {
    std::optional<std::string> busy, row;
    bool exhausted;
    DisconnectLook look;
  };
  // The rows cover no removal running, this row's removal running, and another row's. In the last
  // two the row has no id: it is disabled while "a" is being removed, but with nothing running two
  // missing ids must not count as a match, or the row would look busy.
  const Case cases[] = {
      {std::nullopt, "a", false, {.busy = false, .enabled = true}},
      {std::nullopt, "a", true, {.busy = false, .enabled = false}},
      {"a", "a", false, {.busy = true, .enabled = false}},
      {"a", "b", false, {.busy = false, .enabled = false}},
      {"a", std::nullopt, false, {.busy = false, .enabled = false}},
      {std::nullopt, std::nullopt, false, {.busy = false, .enabled = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disconnectLook(c.busy, c.row, c.exhausted), c.look)
        << c.busy.value_or("-") << " " << c.row.value_or("-") << " " << c.exhausted;
  }
}

TEST(DeviceRowsTest, QuotaLineUnderTheBar) {
  struct Case {
    DevicesListResponse devices;
    std::optional<std::string> en, ru;
  };
  // The wait and the exhausted quota are independent: 2.5 hours with 0 of 3 left names the next
  // removal, while 70 hours with 2 left only says when the quota refreshes. A cooldown of 0 reads
  // the same as none. A full quota without a cooldown gives no line.
  const Case cases[] = {
      {answer(1, 3, 0, 3, 2.5), "Removal quota exhausted. Next removal available in 2.5 h.",
       "Лимит удалений исчерпан. Следующее удаление будет доступно через 2.5 ч."},
      {answer(1, 3, 2, 3, 70), "Quota refreshes in 70.0 h.", "Лимит обновится через 70.0 ч."},
      {answer(1, 3, 0, 3), "Removal quota exhausted. Try again later.", "Лимит удалений исчерпан. Попробуйте позже."},
      {answer(1, 3, 0, 3, 0), "Removal quota exhausted. Try again later.", "Лимит удалений исчерпан. Попробуйте позже."},
      {answer(1, 3, 3, 3), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Goes through `devicesFigures` instead of filling the figures by hand, so the test also
    // covers how the answer's quota fields reach the text.
    const auto f = devicesFigures(DevicesScope::ownedKey, c.devices, std::nullopt, std::chrono::system_clock::now());
    EXPECT_EQ(removalQuotaLine(f, en), c.en) << c.devices.toString();
    EXPECT_EQ(removalQuotaLine(f, ru), c.ru) << c.devices.toString();
  }
}

TEST(DeviceRowsTest, RefusalTextPrefersTheServicesWait) {
  // Builds a refusal with or without its own wait; the message "refused" does not appear in the
  // expected texts.
  const auto refusal = [](std::optional<std::chrono::seconds> after) { return RemovalQuotaException("refused", after); };
  // Both waits are present and the refusal's 5400 seconds win over the list's 9 hours.
  EXPECT_EQ(removalQuotaText(refusal(5400s), 9.0, en), "Removal quota exhausted. Next removal available in 1.5 h.");
  EXPECT_EQ(removalQuotaText(refusal(7200s), std::nullopt, en), "Removal quota exhausted. Next removal available in 2 h.");
  // Without a wait in the refusal, the list's 2.25 hours is used. It is exactly halfway between
  // two decimals and rounds to the even digit, giving 2.2.
  EXPECT_EQ(removalQuotaText(refusal(std::nullopt), 2.25, en),
            "Removal quota exhausted. Next removal available in 2.2 h.");
  EXPECT_EQ(removalQuotaText(refusal(std::nullopt), std::nullopt, en), "Removal quota exhausted. Try again later.");
  // A zero cooldown is no usable wait and gives the same text as a missing one.
  EXPECT_EQ(removalQuotaText(refusal(std::nullopt), 0.0, ru), "Лимит удалений исчерпан. Попробуйте позже.");
  EXPECT_EQ(removalQuotaText(refusal(5400s), std::nullopt, ru),
            "Лимит удалений исчерпан. Следующее удаление будет доступно через 1.5 ч.");
}

}  // namespace
}  // namespace qv
