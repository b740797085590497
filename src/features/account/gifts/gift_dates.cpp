/*
 * Formats a time with one fixed day, short month and year pattern, whatever the locale.
 */
#include "features/account/gifts/gift_dates.h"

#include "platform/intl/intl.h"

namespace qv {

std::string formatGiftDate(std::chrono::system_clock::time_point time, std::string_view locale) {
  return intl::formatDatePattern(time, "d MMM y", locale);
}

}  // namespace qv
