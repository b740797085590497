/*
 * Turns one devices answer into the plain values and strings the devices screen shows, with no
 * widgets involved. `devicesFigures` comes first: it settles the limits, bar fills and quota
 * state, and `removalQuotaLine` then words the quota from that result. The row functions work on
 * single fields of a device and treat an empty string like a missing one. Nothing here keeps
 * state, and the current time is passed in by the caller.
 */
#include "features/subscriptions/devices/screen/device_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "features/subscriptions/devices/device_limit_range.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "platform/intl/intl.h"
#include "platform/text/text.h"

namespace qv {
namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// Plain case-sensitive substring search, so callers must lowercase the text first.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

std::string oneDecimal(double hours) { return fmt::format("{:.1f}", hours); }

}  // namespace

DevicesFigures devicesFigures(DevicesScope scope, const DevicesListResponse& devices,
                              const std::optional<Subscription>& subscription, async::WallTime now) {
  DevicesFigures f;
  f.online = devices.onlineCount;
  // The answer's own limit wins, then the subscription's device count, then 0, which means no
  // limit is known.
  f.limit = devices.devicesLimit.value_or(subscription && subscription->devicesCount ? *subscription->devicesCount : 0);
  f.ownerLimit = devices.ownerDevicesLimit.value_or(f.limit);
  f.shared = scope == DevicesScope::ownedKey ? devices.sharedDevices : 0;
  // A limit below 1 gives an empty bar instead of a division by zero. Going over the limit is
  // capped: 7 online of 5 fills the bar to 1.
  f.fill = f.ownerLimit < 1 ? 0 : std::clamp(static_cast<double>(f.online) / static_cast<double>(f.ownerLimit), 0.0, 1.0);
  f.full = f.ownerLimit >= 1 && f.online >= f.ownerLimit;
  f.quotaFill = devices.resetsTotal < 1
                    ? 0
                    : std::clamp(static_cast<double>(devices.resetsRemaining) / static_cast<double>(devices.resetsTotal),
                                 0.0, 1.0);
  // Requires a quota to exist: 0 remaining of 0 total is not exhausted, while 0 of 3 is.
  f.quotaExhausted = devices.resetsTotal >= 1 && devices.resetsRemaining == 0;
  f.cooldown = devices.cooldownHoursRemaining;
  // Reads `f.shared`, so it must come after that field is set. A scope other than `ownedKey` or an
  // unknown subscription ends the check before the rules are asked.
  f.canManage = scope == DevicesScope::ownedKey && subscription && canManageDeviceLimit(*subscription, now, f.shared);
  return f;
}

std::string deviceTitle(const DeviceInfo& device, const DevicesTexts& t) {
  if (present(device.deviceModel)) return *device.deviceModel;
  if (present(device.platform)) return *device.platform;
  return std::string(t.unknownDevice);
}

// Joins whatever is present in a fixed order, for example "iPhone · 17.2 · Quor 2.1.0", and falls
// back to the generic client text only when all three parts are missing.
std::string deviceSubtitle(const DeviceInfo& device, const DevicesTexts& t) {
  std::vector<std::string> parts;
  if (present(device.platform)) parts.push_back(*device.platform);
  if (present(device.osVersion)) parts.push_back(*device.osVersion);
  if (auto summary = userAgentSummary(device.userAgent)) parts.push_back(*summary);
  if (parts.empty()) return std::string(t.vlessClient);
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::optional<std::string> userAgentSummary(const std::optional<std::string>& userAgent) {
  if (!present(userAgent)) return std::nullopt;
  // When there is no semicolon, `find` returns `npos` and `substr` keeps the whole string.
  std::string head = userAgent->substr(0, userAgent->find(';'));
  std::replace(head.begin(), head.end(), '/', ' ');
  std::istringstream words(head);
  std::vector<std::string> kept;
  // The size is tested before reading, so extraction stops after two words: "Mozilla/5.0 (X11"
  // becomes "Mozilla 5.0". Reading by words also drops leading spaces and tabs.
  for (std::string word; kept.size() < 2 && words >> word;) kept.push_back(word);
  if (kept.empty()) return std::nullopt;
  std::string summary = fmt::format("{}", fmt::join(kept, " "));
  // Length is counted in UTF-16 units. Cutting to 39 leaves room for the ellipsis, so the result
  // stays within 40, and a text of exactly 40 is left whole.
  if (text::utf16Length(summary) > 40) summary = std::string(text::cutToUtf16(summary, 39)) + "…";
  return summary;
}

// The order of the tests decides: "tv" comes before "android" so that "Android TV" is a
// television. Lowercasing with a fixed "en" keeps the match independent of the interface language.
PlatformIcon platformIcon(const std::optional<std::string>& platform) {
  const std::string p = intl::toLower(platform.value_or(""), "en");
  if (containsAny(p, {"tv"})) return PlatformIcon::television;
  if (containsAny(p, {"ios", "iphone", "android"})) return PlatformIcon::smartphone;
  if (containsAny(p, {"router", "openwrt", "keenetic"})) return PlatformIcon::router;
  if (containsAny(p, {"tablet", "ipad"})) return PlatformIcon::tablet;
  if (!containsAny(p, {"mac", "windows", "linux", "desktop", "laptop"})) return PlatformIcon::otherDevice;
  return PlatformIcon::laptop;
}

std::string_view platformIconName(PlatformIcon icon) {
  switch (icon) {
    case PlatformIcon::television: return "tv";
    case PlatformIcon::smartphone: return "smartphone";
    case PlatformIcon::router: return "router";
    case PlatformIcon::tablet: return "tablet_mac";
    case PlatformIcon::otherDevice: return "devices_other";
    case PlatformIcon::laptop: return "laptop";
  }
  // Reached only for a value outside the enumerators. With no `default` in the switch, compilers
  // can warn about a newly added icon.
  return "devices_other";
}

std::string deviceUpdatedText(ApiTime updatedAt, std::string_view locale) {
  const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(updatedAt);
  return intl::formatDatePattern(at, "dd MMM", locale) + ", " + intl::formatDatePattern(at, "HH:mm", locale);
}

// While one removal runs, its own row is busy and the others are blocked. A row without an id
// never matches, so it is blocked during a removal too, but with none running it depends on the
// quota alone.
DisconnectLook disconnectLook(const std::optional<std::string>& busyHwid, const std::optional<std::string>& rowHwid,
                              bool quotaExhausted) {
  const bool busy = busyHwid && rowHwid && *busyHwid == *rowHwid;
  const bool blocked = (!busyHwid || busy) ? quotaExhausted : true;
  return {.busy = busy, .enabled = !busy && !blocked};
}

std::optional<std::string> removalQuotaLine(const DevicesFigures& f, const DevicesTexts& t) {
  // A cooldown of zero counts as no wait, so an exhausted quota then gets the "later" text instead
  // of "0.0 h".
  const bool cooling = f.cooldown && *f.cooldown > 0;
  if (cooling && f.quotaExhausted) {
    return fmt::format("{}{}{}", t.exhaustedNextBefore, oneDecimal(*f.cooldown), t.exhaustedNextAfter);
  }
  if (cooling) return fmt::format("{}{}{}", t.refreshesBefore, oneDecimal(*f.cooldown), t.refreshesAfter);
  if (f.quotaExhausted) return std::string(t.exhaustedLater);
  return std::nullopt;
}

std::string removalQuotaText(const RemovalQuotaException& exception, std::optional<double> listCooldownHours,
                             const DevicesTexts& t) {
  std::optional<double> hours = listCooldownHours;
  // The refusal's wait is in seconds and replaces the list's hours: 5400 becomes 1.5.
  if (exception.retryAfter()) hours = static_cast<double>(exception.retryAfter()->count()) / 3600.0;
  if (!hours || *hours <= 0) return std::string(t.exhaustedLater);
  // Whole hours lose the decimal, so 7200 seconds reads "2" and not "2.0", unlike the quota line,
  // which keeps one decimal throughout.
  const std::string h = *hours == std::floor(*hours) ? fmt::format("{:.0f}", *hours) : oneDecimal(*hours);
  return fmt::format("{}{}{}", t.exhaustedNextBefore, h, t.exhaustedNextAfter);
}

}  // namespace qv
