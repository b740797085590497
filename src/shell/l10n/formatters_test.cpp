/*
 * Pins the exact strings and refusals of the formatters, mostly as tables of cases run through
 * shared assertions, and the reuse rule of idempotency keys. The time zone and the interface
 * language are process-wide, so the fixture resets both before each of its tests. Date tests
 * either pass now themselves or install a test clock, which keeps the results independent of the
 * day they run. The key test needs neither and stands outside the fixture.
 */
#include "shell/l10n/formatters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "platform/async/test_clock.h"
#include "shell/l10n/idempotency.h"

namespace qv {
namespace {

using namespace std::chrono;
using async::WallTime;

// Written as escapes because in an editor these two look like an ordinary space and hyphen.
const std::string kNbsp = "\u00A0";
const std::string kMinus = "\u2212";

class FormattersTest : public ::testing::Test {
 protected:
  // The zone is set before every test, not once, because LocalMidnightFollowsTheTimeZone leaves
  // another one behind; tzset makes the C library read the new value.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    resetUiIsEnglishForTests();
  }
  void TearDown() override { resetUiIsEnglishForTests(); }
};

// sys_days counts from the epoch in UTC, so the moment built here does not depend on the TZ
// variable.
WallTime utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm);
}

TEST_F(FormattersTest, MoneyInBothLanguages) {
  struct Case {
    double amount;
    std::string en;
    std::string ru;
    std::string shortEn;
  };
  // The rows cover the rounding edges: -0.001 rounds to zero and loses its sign, while 999.999
  // rounds up to "1000.00" and gains a group separator that its own integer part would not need.
  const Case cases[] = {
      {1234567.5, "1" + kNbsp + "234" + kNbsp + "567.50", "1" + kNbsp + "234" + kNbsp + "567,50",
       "1" + kNbsp + "234" + kNbsp + "567.50"},
      {-0.001, "0.00", "0,00", "0"},
      {-0.0, "0.00", "0,00", "0"},
      {-5, kMinus + "5.00", kMinus + "5,00", kMinus + "5"},
      {100, "100.00", "100,00", "100"},
      {100.5, "100.50", "100,50", "100.50"},
      {999.999, "1" + kNbsp + "000.00", "1" + kNbsp + "000,00", "1" + kNbsp + "000"},
      {0.1, "0.10", "0,10", "0.10"},
      {-1234.56, kMinus + "1" + kNbsp + "234.56", kMinus + "1" + kNbsp + "234,56", kMinus + "1" + kNbsp + "234.56"},
      {std::nan(""), "0.00", "0,00", "0"},
  };
  for (const auto& c : cases) {
    // The flag is read on each call, so one amount can be checked in both languages within a
    // single pass.
    setUiIsEnglish(true);
    EXPECT_EQ(formatMoney(c.amount), c.en) << c.amount;
    EXPECT_EQ(formatMoneyShort(c.amount), c.shortEn) << c.amount;
    setUiIsEnglish(false);
    EXPECT_EQ(formatMoney(c.amount), c.ru) << c.amount;
  }
  setUiIsEnglish(false);
  EXPECT_EQ(formatRubles(1500.25), "1" + kNbsp + "500,25 \u20BD");
  // The decimals come first because MoneyParts declares them first.
  EXPECT_EQ(splitMoney(-42.5), (MoneyParts{",50", kMinus + "42"}));
  setUiIsEnglish(true);
  EXPECT_EQ(formatRubles(0.5), "0.50 ₽");
}

TEST_F(FormattersTest, PlainAmountsAndFieldInput) {
  EXPECT_EQ(trimZeroCents(12), "12");
  EXPECT_EQ(trimZeroCents(12.5), "12.50");
  EXPECT_EQ(trimZeroCents(1234567), "1234567");
  EXPECT_EQ(trimZeroCents(-0.001), "0");
  // Russian is switched on to show that trimZeroCents ignores the flag and keeps the point.
  setUiIsEnglish(false);
  EXPECT_EQ(trimZeroCents(12.5), "12.50");

  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // A digit on one side of the separator is enough, so ",5" and "12." are numbers, while a lone
  // separator is not. Surrounding blanks are trimmed, but one inside, as in "1 2", is refused.
  const Case cases[] = {{"12,5", 12.5}, {"12.5", 12.5}, {" 100 ", 100.0}, {"0,05", 0.05}, {"", std::nullopt},
                        {"abc", std::nullopt}, {"1,2,3", std::nullopt}, {"12р", std::nullopt}, {"inf", std::nullopt},
                        {"nan", std::nullopt}, {"-3", -3.0},
                        // A strict decimal: no exponent, hexadecimal, sign other than a leading minus.
                        {"1e6", std::nullopt}, {"1E2", std::nullopt}, {"0x10", std::nullopt}, {"0x1p4", std::nullopt},
                        {"infinity", std::nullopt}, {"+5", std::nullopt}, {"5-", std::nullopt}, {"--5", std::nullopt},
                        {"1.2.3", std::nullopt}, {"1 2", std::nullopt}, {",", std::nullopt}, {"-", std::nullopt},
                        {"-,", std::nullopt}, {",5", 0.5}, {"12.", 12.0}, {"-0,5", -0.5}, {"0012", 12.0}};
  for (const auto& c : cases) EXPECT_EQ(parseDecimalInput(c.text), c.value) << c.text;
}

TEST_F(FormattersTest, ByteSizes) {
  struct Case {
    std::int64_t bytes;
    const char* en;
    const char* ru;
  };
  // 1023 and 1024 sit on either side of the first unit change. The largest count becomes 2^63 as a
  // double, and five divisions by 1024 leave 2^63 / 2^50 = 8192 in the last unit.
  const Case cases[] = {
      {-5, "0 B", "0 Б"},
      {0, "0 B", "0 Б"},
      {1023, "1023 B", "1023 Б"},
      {1024, "1.0 KB", "1,0 КБ"},
      {1536, "1.5 KB", "1,5 КБ"},
      {1048575, "1.0 MB", "1,0 МБ"},
      {5LL * 1024 * 1024 * 1024, "5.0 GB", "5,0 ГБ"},
      {std::numeric_limits<std::int64_t>::max(), "8192.0 PB", "8192,0 ПБ"},
  };
  for (const auto& c : cases) {
    setUiIsEnglish(true);
    EXPECT_EQ(formatByteSize(c.bytes), c.en) << c.bytes;
    // The table's language wins over the interface's of the moment.
    EXPECT_EQ(formatByteSize(c.bytes, *appLRu()), c.ru) << c.bytes;
    setUiIsEnglish(false);
    EXPECT_EQ(formatByteSize(c.bytes), c.ru) << c.bytes;
    EXPECT_EQ(formatByteSize(c.bytes, *appLEn()), c.en) << c.bytes;
  }
  // The loop left the interface in Russian, so the one-argument form writes a comma, and only for
  // the first point.
  EXPECT_EQ(localizeDecimalPoint("1.2.3"), "1,2.3");
}

TEST_F(FormattersTest, DatesWithMonthNamesOfTheLocale) {
  const auto now = utc(2026, 3, 10, 12);
  EXPECT_EQ(dateText(utc(2026, 3, 5), "en", now), "5 March");
  EXPECT_EQ(dateText(utc(2026, 3, 5), "ru", now), "5 марта");
  EXPECT_EQ(dateText(utc(2025, 12, 31), "en", now), "31 December 2025");
  EXPECT_EQ(dateText(utc(2025, 12, 31), "ru", now), "31 декабря 2025");
  // The type is written in full because the variable being declared already hides the short name
  // seconds inside its own initialiser.
  const auto seconds = duration_cast<std::chrono::seconds>(utc(2026, 1, 7, 9, 5).time_since_epoch()).count();
  EXPECT_EQ(dateTextFromEpochSeconds(seconds, "ru", now), "7 января");
  EXPECT_EQ(dateTimeText(seconds, "en", now), "7 January, 09:05");
  // The same moment seen from 2027 gains its year, although it is less than a year old.
  EXPECT_EQ(dateTimeText(seconds, "ru", utc(2027, 1, 1)), "7 января 2026, 09:05");
}

TEST_F(FormattersTest, ShortDateTimesAbbreviateTheMonthAndShowTheYearOnlyWhenItDiffers) {
  struct Case {
    WallTime time;
    const char* locale;
    WallTime now;
    std::string text;
  };
  const auto now = utc(2026, 3, 10, 12);
  // Only the years are compared, so 31 December 2026 goes without a year even though it lies
  // months after now. The Russian abbreviations carry a full stop where the locale has one, and
  // "мая" has none.
  const Case cases[] = {
      {utc(2026, 1, 7, 9, 5), "en", now, "7 Jan, 09:05"},
      {utc(2026, 12, 31, 23, 59), "en", now, "31 Dec, 23:59"},
      {utc(2025, 12, 31, 0, 0), "en", now, "31 Dec 2025, 00:00"},
      {utc(2026, 5, 2, 18, 30), "en", now, "2 May, 18:30"},
      {utc(2026, 1, 7, 9, 5), "ru", now, "7 янв., 09:05"},
      {utc(2025, 5, 2, 18, 30), "ru", now, "2 мая 2025, 18:30"},
      {utc(2026, 1, 7, 21, 5), "en", utc(2027, 1, 1), "7 Jan 2026, 21:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateTimeShortText(c.time, c.locale, c.now), c.text) << c.locale << " " << c.text;
  }
}

TEST_F(FormattersTest, DatesDefaultToTheCurrentClock) {
  // The calls below pass no now, so they take it from this clock.
  async::TestClock clock(utc(2026, 6, 1));
  EXPECT_EQ(dateText(utc(2026, 2, 1), "en"), "1 February");
  EXPECT_EQ(dateText(utc(2025, 2, 1), "en"), "1 February 2025");
  // 366 days after 1 June 2026 is 2 June 2027, enough to make 2026 a past year.
  clock.advance(hours(24 * 366));
  EXPECT_EQ(dateText(utc(2026, 2, 1), "en"), "1 February 2026");
  EXPECT_EQ(relativeTimeText(*appLEn(), clock.now() - minutes(5)), "5 min ago");
}

TEST_F(FormattersTest, RelativeTimes) {
  const auto now = utc(2026, 3, 10, 12);
  struct Case {
    async::Duration age;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  // Each unit is tested at its edges: 59 and 60 seconds, 59 minutes 59 seconds, 23 hours 59
  // minutes. One second short of seven days is 167 whole hours, and 167 / 24 gives 6 days; exactly
  // seven days is already outside the window.
  const Case cases[] = {
      {-hours(3), "just now", "только что"},
      {seconds(59), "just now", "только что"},
      {seconds(60), "1 min ago", "1 мин назад"},
      {minutes(59) + seconds(59), "59 min ago", "59 мин назад"},
      {minutes(61), "1h ago", "1 ч назад"},
      {hours(23) + minutes(59), "23h ago", "23 ч назад"},
      {hours(25), "1d ago", "1 дн назад"},
      {hours(24 * 7) - seconds(1), "6d ago", "6 дн назад"},
      {hours(24 * 7), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativeTimeText(*appLEn(), now - c.age, kRelativeTimeWindow, now), c.en);
    EXPECT_EQ(relativeTimeText(*appLRu(), now - c.age, kRelativeTimeWindow, now), c.ru);
  }
  // The window is checked before the units, so two hours against a one-hour window gives no text
  // rather than "2h ago".
  EXPECT_EQ(relativeTimeText(*appLEn(), now - hours(2), hours(1), now), std::nullopt);
}

TEST_F(FormattersTest, DayLabelsAndGroups) {
  // The first of the month makes yesterday cross a month boundary, to 28 February.
  const auto now = utc(2026, 3, 1, 8);
  EXPECT_EQ(dayGroupLabel(*appLEn(), utc(2026, 3, 1), "en", now), "Today");
  EXPECT_EQ(dayGroupLabel(*appLRu(), utc(2026, 2, 28), "ru", now), "Вчера");
  EXPECT_EQ(dayGroupLabel(*appLEn(), utc(2026, 2, 28), "en", now), "Yesterday");
  EXPECT_EQ(dayGroupLabel(*appLRu(), utc(2026, 2, 27), "ru", now), "27 февраля");

  struct Item {
    int id;
    WallTime at;
    bool operator==(const Item&) const = default;
  };
  // Item 4 returns to 1 March after an item of 28 February, so it opens a third group with the
  // same day as the first.
  const std::vector<Item> items{{1, utc(2026, 3, 1, 23, 59)}, {2, utc(2026, 3, 1, 0, 0)}, {3, utc(2026, 2, 28, 12)},
                                {4, utc(2026, 3, 1, 5)}};
  const auto groups = groupByDay(items, [](const Item& item) { return item.at; });
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].day, utc(2026, 3, 1));
  EXPECT_EQ(groups[0].items, (std::vector<Item>{items[0], items[1]}));
  EXPECT_EQ(groups[1].items, std::vector<Item>{items[2]});
  EXPECT_EQ(groups[2].items, std::vector<Item>{items[3]});  // only consecutive items share a group
  EXPECT_TRUE(groupByDay(std::vector<Item>{}, [](const Item& item) { return item.at; }).empty());
}

TEST_F(FormattersTest, LocalMidnightFollowsTheTimeZone) {
  ::setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, no daylight saving
  ::tzset();
  // 20:00 UTC is 05:00 on 2 March in Tokyo, and that day began there at 15:00 UTC on 1 March.
  EXPECT_EQ(localMidnight(utc(2026, 3, 1, 20)), utc(2026, 3, 1, 15));
  // 14:00 UTC is still 23:00 on 1 March in Tokyo, whose midnight was 15:00 UTC the day before.
  EXPECT_EQ(localMidnight(utc(2026, 3, 1, 14)), utc(2026, 2, 28, 15));
}

TEST_F(FormattersTest, LeadingFlags) {
  struct Case {
    std::string name;
    std::optional<std::string> flag;
    std::string rest;
  };
  // A name that is only a flag keeps it in rest as well, so there is still a name to show. The
  // pirate and Scottish flags are runs of several code points that must stay whole, and an emoji
  // at the end of a name is left alone.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"Germany", std::nullopt, "Germany"},
      {"🇩🇪 Frankfurt", "🇩🇪", "Frankfurt"},
      {"🇩🇪", "🇩🇪", "🇩🇪"},
      {"🏴‍☠️  Pirate  ", "🏴‍☠️", "Pirate"},
      {"⚡Fast", "⚡", "Fast"},
      {"🏴󠁧󠁢󠁳󠁣󠁴󠁿 Scotland", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", "Scotland"},
      {"Paris 🇫🇷", std::nullopt, "Paris 🇫🇷"},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLeadingFlag(c.name), (LeadingFlag{c.flag, c.rest})) << c.name;
}

TEST_F(FormattersTest, SafeHttpsLinks) {
  struct Case {
    std::string url;
    bool safe;
  };
  const Case cases[] = {
      {"https://pay.example.com/checkout?id=42", true},
      {"https://example.com", true},
      {"HTTPS://example.com/", true},
      {"http://example.com", false},
      {"https://example.com/a b", false},
      {"https://user:pw@example.com/", false},
      {"https://user@example.com/", false},
      {"https:///path-only", false},
      {"https:example.com", false},
      {"javascript:alert(1)", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\t", false},
      {"", false},
      {"https://example.com/" + std::string(492, 'a'), true},  // 512 characters
      {"https://example.com/" + std::string(493, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeHttpsUrl(c.url), c.safe) << c.url;
}

TEST(IdempotencyKeys, SamePayloadSameKeyChangedPayloadNewKey) {
  const auto key = newIdempotencyKey();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(newIdempotencyKey(), key);

  IdempotencyKeyHolder<std::string> holder;
  const auto first = idempotencyKeyFor(holder, std::string("plan=1"));
  EXPECT_EQ(idempotencyKeyFor(holder, std::string("plan=1")), first);
  const auto second = idempotencyKeyFor(holder, std::string("plan=2"));
  EXPECT_NE(second, first);
  // The holder remembers only the latest payload, so going back to "plan=1" after "plan=2" makes a
  // third key instead of finding the first.
  const auto third = idempotencyKeyFor(holder, std::string("plan=1"));
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

}  // namespace
}  // namespace qv
