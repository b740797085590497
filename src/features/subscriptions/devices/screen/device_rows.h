#pragma once
// What the devices screen derives from one devices answer, without a display: the figures of
// the count, the bars and the removal quota, a row's title, subtitle, summary and icon, the
// state of its Disconnect control, and the texts of the quota.
//
//   const DevicesFigures f = devicesFigures(DevicesScope::ownedKey, answer, subscription, now);
//   if (f.quotaExhausted) ...                      // every Disconnect is disabled
//   deviceTitle(device, t);                        // "Pixel 8", else the platform, else "Unknown device"

#include <cstdint>
#include <optional>
#include <string>

#include "features/subscriptions/api/removal_quota.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/clock.h"
#include "service/models/subscriptions/device_records.h"

namespace qv {

struct DevicesTexts;

struct DevicesFigures {
  std::int64_t online = 0;
  std::int64_t limit = 0;
  std::int64_t ownerLimit = 0;
  std::int64_t shared = 0;  // only an owner's devices count slots given away
  double fill = 0;
  bool full = false;
  double quotaFill = 0;
  bool quotaExhausted = false;
  std::optional<double> cooldown;
  bool canManage = false;
};
DevicesFigures devicesFigures(DevicesScope scope, const DevicesListResponse& devices,
                              const std::optional<Subscription>& subscription, async::WallTime now);

std::string deviceTitle(const DeviceInfo& device, const DevicesTexts& t);
std::string deviceSubtitle(const DeviceInfo& device, const DevicesTexts& t);
// "Mozilla/5.0 (X11; Linux x86_64)" -> "Mozilla 5.0"; none when nothing is left of it.
std::optional<std::string> userAgentSummary(const std::optional<std::string>& userAgent);

enum class PlatformIcon { television, smartphone, router, tablet, otherDevice, laptop };
PlatformIcon platformIcon(const std::optional<std::string>& platform);
// The icon font's name of it ("tv", "smartphone", …).
std::string_view platformIconName(PlatformIcon icon);

// "05 Mar, 14:07" in local time, month abbreviations of the locale.
std::string deviceUpdatedText(ApiTime updatedAt, std::string_view locale);

// A row's Disconnect control: one removal at a time, none while the quota is used up.
struct DisconnectLook {
  bool busy = false;
  bool enabled = false;
  bool operator==(const DisconnectLook&) const = default;
};
DisconnectLook disconnectLook(const std::optional<std::string>& busyHwid, const std::optional<std::string>& rowHwid,
                              bool quotaExhausted);

// The muted line under the quota bar, when there is one.
std::optional<std::string> removalQuotaLine(const DevicesFigures& figures, const DevicesTexts& t);
// The failure toast of a refused removal: the refusal's own wait, else the list's cooldown.
std::string removalQuotaText(const RemovalQuotaException& exception, std::optional<double> listCooldownHours,
                             const DevicesTexts& t);

}  // namespace qv
