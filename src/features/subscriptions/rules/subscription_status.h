#pragma once
// How every screen classifies a subscription: its display status, its seat's state when it is
// shared with the user, what is left of it (days or gigabytes, and as a share), the colour the
// usage is written in, and the short texts that say so. Pure functions of one Subscription;
// only daysLeftOf reads the wall clock (the current clock, so tests move it).
//
//   const SubStatus status = subscriptionStatus(s);               // active, expiring, expired, free
//   const auto [colour, text] = subscriptionStatusBadge(s, appL);  // the pill of the cards
//   const std::string usage = usageText(appL, s);                  // "3.1 GB used", "12 days"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "service/models/subscriptions/share_records.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/app_palette.h"

namespace qv {

// A role of the AppPalette (&AppPalette::danger): the colour follows the theme it is drawn in.
using PaletteRole = Argb AppPalette::*;

// The status chips switch on the index: keep the order.
enum class SubStatus { active = 0, expiring = 1, expired = 2, free = 3 };
// "SubStatus.expiring".
std::string toString(SubStatus status);

enum class SubProgressTone { ok, warn, danger };
// "SubProgressTone.warn".
std::string toString(SubProgressTone tone);
// "SeatStatus.pendingRevoke".
std::string seatStatusName(SeatStatus status);

struct SubscriptionUsage {
  bool expired = false;
  std::optional<std::int64_t> daysLeft;  // time plans only
  std::optional<std::int64_t> limitGb;   // traffic plans with a limit of 1 GB or more
  std::optional<double> remainingGb;     // with limitGb; never below 0
  double usedGb = 0;
  bool operator==(const SubscriptionUsage&) const = default;
};

struct SubscriptionProgress {
  int percent = 0;  // 0 to 100
  SubProgressTone tone = SubProgressTone::ok;
  bool operator==(const SubscriptionProgress&) const = default;
};

SubStatus subscriptionStatus(const Subscription& s);
// The member whose wire value equals `status` exactly; active for anything else.
SeatStatus seatStatusOf(const Subscription& s);
bool isProvisioning(const Subscription& s);
// A participant's "Active devices": not owned, the raw status "active", not a traffic plan.
bool canOpenSeatDevices(const Subscription& s);
// A participant's "Remind to renew": expiring or expired, unless the seat is still provisioning.
bool needsRenewReminder(const Subscription& s);
// The service's daysLeft when it sent one, else whole days to expiryTime rounded up (1 ms
// left is 1 day, none left 0); none without an expiry.
std::optional<std::int64_t> daysLeftOf(const Subscription& s);
SubscriptionUsage subscriptionUsage(const Subscription& s);
std::optional<SubscriptionProgress> subscriptionProgress(const Subscription& s);
PaletteRole usageColourRole(const Subscription& s);
Argb usageColour(const AppPalette& palette, const Subscription& s);

// One decimal, or none for a compact value of 10 or more; the decimal point in the interface
// language (uiIsEnglish), or in the one given.
std::string formatGb(double value, bool compact = false);
std::string formatGb(double value, bool compact, AppLanguage language);

// "Expired", "46 of 50 GB", "12 days"; none for a traffic plan without a limit or a time plan
// without a term.
std::optional<std::string> usageRemainingText(const AppL& appL, const Subscription& s);
// usageRemainingText, else "3.1 GB used" for a traffic plan, else ""; every blank a no-break
// space, so that it never wraps inside itself.
std::string usageText(const AppL& appL, const Subscription& s);
std::optional<std::string> tariffNameOrNull(const Subscription& s);
bool hasMetaLine(const AppL& appL, const Subscription& s);

// One styled piece of the meta line: the text, its colour (none: the line's own) and weight
// (none: the line's own).
struct MetaSpan {
  std::string text;
  std::optional<PaletteRole> colour;
  std::optional<int> weight;
  bool operator==(const MetaSpan&) const = default;
};
inline constexpr std::string_view kMetaSeparator = "  \u00B7  ";
std::optional<MetaSpan> usageSpan(const AppL& appL, const Subscription& s);
// The tariff name, the separator (between two present pieces) and the usage span.
std::vector<MetaSpan> metaLineSpans(const AppL& appL, const Subscription& s);

struct StatusBadge {
  PaletteRole colour;
  std::string text;
  bool operator==(const StatusBadge&) const = default;
};
StatusBadge subscriptionStatusBadge(const Subscription& s, AppLanguage language);
// The display text of a seat's state; none for no text.
std::optional<std::string> seatStatusText(SeatStatus status, AppLanguage language);

bool offersAutoRenewal(const Subscription& s);
bool almostOutOfTraffic(const Subscription& s);
bool needsAttention(const Subscription& s);

struct SubscriptionNotice {
  std::string text;
  std::string icon;  // a material symbol's name
  std::optional<PaletteRole> colour;
  bool operator==(const SubscriptionNotice&) const = default;
};
std::optional<SubscriptionNotice> subscriptionNoticeFor(const AppL& appL, const Subscription& s);

}  // namespace qv
