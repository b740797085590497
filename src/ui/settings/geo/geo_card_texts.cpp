#include "ui/settings/geo/geo_card_texts.h"

#include <ctime>

#include "platform/intl/intl.h"
namespace qv {

const Bilingual<GeoCardTexts> geoCardTexts{
    .en = {
        .title = "Update routing databases",
        .subtitle = "The site and IP lists behind geosite: and geoip: rules. A new version applies from the next connection.",
        .builtInPrefix = "Now: built-in databases of ",
        .updatedPrefix = "Now: updated databases of ",
    },
    .ru = {
        .title = "Обновлять базы маршрутизации",
        .subtitle = "Списки сайтов и IP-адресов для правил geosite: и geoip:. Новая версия применяется при следующем подключении.",
        .builtInPrefix = "Сейчас: встроенные базы от ",
        .updatedPrefix = "Сейчас: обновлённые базы от ",
    },
};

std::optional<async::WallTime> geoTagDate(std::string_view tag) {
  if (!isGeoReleaseTag(tag)) return std::nullopt;
  auto field = [&](std::size_t at, std::size_t length) { return std::stoi(std::string(tag.substr(at, length))); };
  std::tm parts{};
  parts.tm_year = field(0, 4) - 1900;
  parts.tm_mon = field(4, 2) - 1;
  parts.tm_mday = field(6, 2);
  parts.tm_hour = field(8, 2);
  parts.tm_min = field(10, 2);
  // Out-of-range fields roll over into the next unit, as a calendar date of those numbers would.
  const std::time_t seconds = timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds);
}

std::string geoCardSubtitle(const GeoDatabaseSet& set, const GeoCardTexts& texts, std::string_view locale) {
  std::string subtitle(texts.subtitle);
  const std::optional<std::string>& version = set.activeTag ? set.activeTag : set.builtInVersion;
  if (!version) return subtitle;
  const auto date = geoTagDate(*version);
  if (!date) return subtitle;
  subtitle += ' ';
  subtitle += set.activeTag ? texts.updatedPrefix : texts.builtInPrefix;
  // The tag's fields were read as UTC, so they are shown in UTC: the date the tag names.
  const std::string shown = intl::formatDateSkeleton(*date, "yMMMd", locale, std::string("UTC"));
  subtitle += shown;
  // Russian dates end in the abbreviation "г.", which already closes the sentence.
  if (shown.empty() || shown.back() != '.') subtitle += '.';
  return subtitle;
}

}  // namespace qv
