#include <gtest/gtest.h>

#include <ctime>

#include "shell/l10n/app_l.h"
#include "ui/settings/geo/geo_card_texts.h"

namespace qv {
namespace {

std::time_t secondsOf(async::WallTime t) { return std::chrono::system_clock::to_time_t(t); }

TEST(GeoTagDate, ReadsTheTwelveDigitsAsAMomentInUtc) {
  struct Case {
    const char* tag;
    std::optional<std::time_t> expected;
  };
  const Case cases[] = {
      {"202512011230", 1764592200},  // 2025-12-01 12:30 UTC
      {"202602280000", 1772236800},  // 2026-02-28 00:00 UTC
      {"20251201123", std::nullopt},
      {"2025120112300", std::nullopt},
      {"2025-12-01 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto date = geoTagDate(c.tag);
    ASSERT_EQ(date.has_value(), c.expected.has_value()) << c.tag;
    if (date) {
      EXPECT_EQ(secondsOf(*date), *c.expected) << c.tag;
    }
  }
}

TEST(GeoCardSubtitle, NamesTheSetInUseWithTheDateOfItsTag) {
  const std::string en(geoCardTexts.en.subtitle);
  const std::string ru(geoCardTexts.ru.subtitle);
  struct Case {
    GeoDatabaseSet set;
    bool russian;
    std::string expected;
  };
  // The Russian date ends in "г." (after a narrow no-break space), which closes the sentence.
  const Case cases[] = {
      {{"/opt/q", "202512011230", std::nullopt}, false, en + " Now: built-in databases of Dec 1, 2025."},
      {{"/d/202602281745", "202512011230", "202602281745"}, false, en + " Now: updated databases of Feb 28, 2026."},
      // A downloaded set beside an unknown bundled version still names its own tag.
      {{"/d/202602281745", std::nullopt, "202602281745"}, false, en + " Now: updated databases of Feb 28, 2026."},
      {{"/opt/q", "202512011230", std::nullopt}, true, ru + " Сейчас: встроенные базы от 1 дек. 2025\u202Fг."},
      {{"/d/202602281745", "202512011230", "202602281745"}, true, ru + " Сейчас: обновлённые базы от 28 февр. 2026\u202Fг."},
      // No version, or one that is not a release tag: the fixed sentence alone.
      {{"/opt/q", std::nullopt, std::nullopt}, false, en},
      {{"/opt/q", "dev-build", std::nullopt}, false, en},
  };
  for (const Case& c : cases) {
    const GeoCardTexts& texts = c.russian ? geoCardTexts.ru : geoCardTexts.en;
    EXPECT_EQ(geoCardSubtitle(c.set, texts, c.russian ? "ru" : "en"), c.expected) << c.set.toString();
  }
}

TEST(GeoCardTexts, FollowTheInterfaceLanguage) {
  EXPECT_EQ(geoCardTexts.pick(*appLEn()).title, "Update routing databases");
  EXPECT_EQ(geoCardTexts.pick(*appLRu()).title, "Обновлять базы маршрутизации");
}

}  // namespace
}  // namespace qv
