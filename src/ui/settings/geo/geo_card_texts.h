#pragma once
// The texts of the geo databases card and the status sentence under its switch. They live
// here until the application's text tables carry them.

#include <optional>
#include <string>
#include <string_view>

#include "core/config/geo/geo_database_set.h"
#include "platform/async/clock.h"
#include "shell/l10n/bilingual.h"

namespace qv {

struct GeoCardTexts {
  std::string_view title;
  std::string_view subtitle;
  std::string_view builtInPrefix;  // followed by the date and a full stop
  std::string_view updatedPrefix;
};

extern const Bilingual<GeoCardTexts> geoCardTexts;

// The moment a release tag names (year, month, day, hour, minute, read as UTC); none when the
// text is not a release tag.
std::optional<async::WallTime> geoTagDate(std::string_view tag);

// The row's subtitle: the fixed sentence, and when the set's version (its downloaded tag,
// else the bundled one) is a release tag, a blank and "Now: … of <date>." with the date in the
// locale's "yMMMd" form (a date that ends in an abbreviation's full stop gets no second one).
std::string geoCardSubtitle(const GeoDatabaseSet& set, const GeoCardTexts& texts, std::string_view locale);

}  // namespace qv
