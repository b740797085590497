/*
 * Derives what the screens say about a subscription from its raw fields: status, figures left,
 * progress, colours, texts and notices. subscriptionStatus is the base most of the others build
 * on; subscriptionUsage and subscriptionProgress add the numbers, and the meta line and notice
 * functions turn these into words and palette roles. Plans split into traffic plans, judged by
 * gigabytes, and the rest, judged by days. The functions keep no state, but daysLeftOf reads the
 * clock when the service gave no figure, so its answer can change between calls.
 */
#include "features/subscriptions/rules/subscription_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "features/subscriptions/state/subscription_rules.h"
#include "platform/async/clock.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/plural.h"

namespace qv {

namespace {

// A double, so that a plan's length in days keeps its fraction when the progress share is
// computed.
constexpr double kDayMs = 86'400'000.0;

struct StatusTexts {
  std::string_view active, expiring, expired, free;
  std::string_view seatConnecting, seatRevoking, seatError, seatActive;
  std::string_view ofLimit;  // "{remaining} of {limit} GB"
  std::string_view used;     // "{used} GB used"
  PluralForms days;
  std::string_view ownerHasNotRenewed, ended, almostOut, endsSoonOwnerRenews, autoRenewOff, willRenew;
};

const Bilingual<StatusTexts> kStatusTexts{
    .en = {.active = "Active",
           .expiring = "Expiring soon",
           .expired = "Expired",
           .free = "Free",
           .seatConnecting = "Connecting…",
           .seatRevoking = "Revoking…",
           .seatError = "Error",
           .seatActive = "Active",
           .ofLimit = "{} of {} GB",
           .used = "{} GB used",
           .days = {.one = "{n} day", .other = "{n} days"},
           .ownerHasNotRenewed = "The owner hasn't renewed this subscription yet",
           .ended = "This subscription has ended — renew it to connect again",
           .almostOut = "You're almost out of traffic",
           .endsSoonOwnerRenews = "This subscription ends soon — only the owner can renew it",
           .autoRenewOff = "Auto-renewal is off — renew manually to keep access",
           .willRenew = "Will renew automatically from your balance"},
    .ru = {.active = "Активна",
           .expiring = "Скоро истечёт",
           .expired = "Истекла",
           .free = "Бесплатная",
           .seatConnecting = "Подключается…",
           .seatRevoking = "Отзывается…",
           .seatError = "Ошибка",
           .seatActive = "Активен",
           .ofLimit = "{} из {} ГБ",
           .used = "{} ГБ использовано",
           .days = {.one = "{n} день", .few = "{n} дня", .many = "{n} дней", .other = "{n} дня"},
           .ownerHasNotRenewed = "Владелец ещё не продлил эту подписку",
           .ended = "Подписка закончилась — продлите, чтобы снова подключаться",
           .almostOut = "Трафик почти закончился",
           .endsSoonOwnerRenews = "Подписка скоро закончится — продлить её может владелец",
           .autoRenewOff = "Автопродление выключено — продлите вручную, чтобы не потерять доступ",
           .willRenew = "Продлится автоматически с баланса"},
};

// An absent limit reads as 0 here; code that must tell the two apart, as the free check does,
// looks at the optional itself.
std::int64_t limitOf(const Subscription& s) { return s.trafficLimitGb.value_or(0); }
double usedOf(const Subscription& s) { return s.trafficUsedGb.value_or(0.0); }

// Halves away from zero, as the percent figures round.
int roundedPercent(double share) { return static_cast<int>(std::round(100.0 * share)); }

// Keeps a usage phrase such as "4.0 of 50 GB" on one line. Going byte by byte is sound in UTF-8,
// because a space byte never occurs inside a longer character. Each replacement takes two bytes
// instead of one, hence the spare room in the reserve.
std::string withNoBreakSpaces(std::string text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == ' ') {
      out += "\u00A0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string toString(SubStatus status) {
  switch (status) {
    case SubStatus::active: return "SubStatus.active";
    case SubStatus::expiring: return "SubStatus.expiring";
    case SubStatus::expired: return "SubStatus.expired";
    case SubStatus::free: return "SubStatus.free";
  }
  // Reached just for a value outside the enumerators, which a cast could produce.
  return "SubStatus.active";
}

std::string toString(SubProgressTone tone) {
  switch (tone) {
    case SubProgressTone::ok: return "SubProgressTone.ok";
    case SubProgressTone::warn: return "SubProgressTone.warn";
    case SubProgressTone::danger: return "SubProgressTone.danger";
  }
  return "SubProgressTone.ok";
}

std::string seatStatusName(SeatStatus status) { return "SeatStatus." + std::string(toString(status)); }

// The order decides: a traffic plan with a limit of 0 is free even when it is inactive, and an
// inactive plan is expired whatever days or gigabytes it has left.
SubStatus subscriptionStatus(const Subscription& s) {
  const bool traffic = isTrafficBasedSubscription(s);
  // Only a limit of exactly 0 is free: an absent one says nothing.
  if (traffic && s.trafficLimitGb == std::optional<std::int64_t>(0)) return SubStatus::free;
  if (!s.isActive) return SubStatus::expired;
  if (!traffic) {
    // The service's figure only: a computed one would disagree with its other screens.
    return s.daysLeft && *s.daysLeft <= 3 ? SubStatus::expiring : SubStatus::active;
  }
  // With 46 of 50 GB used the share left is 0.08, which is expiring; with 40 used it is 0.2, which
  // is active. Use beyond the limit makes the share negative and so also expiring. An absent limit
  // becomes 0 and skips the division.
  const auto limit = static_cast<double>(limitOf(s));
  if (limit > 0 && (limit - usedOf(s)) / limit <= 0.1) return SubStatus::expiring;
  return SubStatus::active;
}

// A status text that is not recognised counts as an active seat.
SeatStatus seatStatusOf(const Subscription& s) { return seatStatusFromText(s.status).value_or(SeatStatus::active); }

bool isProvisioning(const Subscription& s) { return seatStatusOf(s) == SeatStatus::provisioning; }

// Compares the raw text on purpose of strictness: an unrecognised status, which seatStatusOf would
// read as active, does not open the devices.
bool canOpenSeatDevices(const Subscription& s) {
  return !s.isOwner && s.status == "active" && !isTrafficBasedSubscription(s);
}

bool needsRenewReminder(const Subscription& s) {
  if (isProvisioning(s)) return false;
  const auto status = subscriptionStatus(s);
  return status == SubStatus::expiring || status == SubStatus::expired;
}

// The service's figure wins whenever it is present; the expiry time, in milliseconds since the
// epoch, is the fallback, and one below 1 means the days are unknown.
std::optional<std::int64_t> daysLeftOf(const Subscription& s) {
  if (s.daysLeft) return s.daysLeft;
  if (s.expiryTime < 1) return std::nullopt;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(async::currentClock().now().time_since_epoch()).count();
  // Rounds down to whole milliseconds also before the epoch, where integer division rounds towards
  // zero: -1500 microseconds become -2, not -1.
  const std::int64_t now = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
  const std::int64_t diff = s.expiryTime - now;
  if (diff <= 0) return 0;
  // Rounds up, so a started day counts whole: 1 ms left is 1 day, and 86,400,001 ms are 2.
  return (diff + 86'400'000 - 1) / 86'400'000;
}

SubscriptionUsage subscriptionUsage(const Subscription& s) {
  SubscriptionUsage usage;
  usage.expired = subscriptionStatus(s) == SubStatus::expired;
  usage.usedGb = usedOf(s);
  if (isTrafficBasedSubscription(s)) {
    const std::int64_t limit = limitOf(s);
    // The limit and the remainder are set together or not at all, and usageRemainingText relies on
    // that. The remainder stops at 0: 55 used of 50 leaves 0, not -5.
    if (limit >= 1) {
      usage.limitGb = limit;
      usage.remainingGb = std::max(0.0, static_cast<double>(limit) - usage.usedGb);
    }
  } else {
    // An expired plan shows 0 days even if the service still sends a positive figure.
    usage.daysLeft = usage.expired ? std::optional<std::int64_t>(0) : daysLeftOf(s);
  }
  return usage;
}

// The percentage is the share that is left, not the share used. Without a usable limit, or without
// a positive span between creation and expiry, there is no progress at all.
std::optional<SubscriptionProgress> subscriptionProgress(const Subscription& s) {
  if (isTrafficBasedSubscription(s)) {
    const auto limit = static_cast<double>(limitOf(s));
    if (limit <= 0) return std::nullopt;
    // With 46 of 50 GB used the share is 0.08, shown as 8 percent in the warn tone; with 49.5 used
    // it is 0.01 and the tone is danger.
    const double share = std::clamp(1.0 - usedOf(s) / limit, 0.0, 1.0);
    const SubProgressTone tone =
        share <= 0.02 ? SubProgressTone::danger : (share <= 0.1 ? SubProgressTone::warn : SubProgressTone::ok);
    return SubscriptionProgress{roundedPercent(share), tone};
  }
  if (s.createdAt == 0 || s.expiryTime == 0 || s.expiryTime - s.createdAt <= 0) return std::nullopt;
  const double total = static_cast<double>(s.expiryTime - s.createdAt) / kDayMs;
  const auto left = daysLeftOf(s).value_or(0);
  const double share = std::clamp(static_cast<double>(left) / total, 0.0, 1.0);
  // Few days count as danger whatever the share. The ok tone needs both more than 7 days and more
  // than a tenth of the span: 30 days left of 365 is about 8 percent and stays at warn, as do 5
  // days of 30.
  SubProgressTone tone = SubProgressTone::warn;
  if (left <= 2) {
    tone = SubProgressTone::danger;
  } else if (left > 7 && share > 0.1) {
    tone = SubProgressTone::ok;
  }
  return SubscriptionProgress{roundedPercent(share), tone};
}

// The danger tone is tested before the expiring status, because both can hold: a day plan with 2
// days left is expiring, yet its progress is danger and the text turns to the danger colour. With
// 3 days left it gets the warning colour.
PaletteRole usageColourRole(const Subscription& s) {
  const auto status = subscriptionStatus(s);
  if (status == SubStatus::expired) return &AppPalette::danger;
  const auto progress = subscriptionProgress(s);
  if (progress && progress->tone == SubProgressTone::danger) return &AppPalette::danger;
  if (status == SubStatus::expiring) return &AppPalette::warning;
  return &AppPalette::textMuted;
}

Argb usageColour(const AppPalette& palette, const Subscription& s) { return palette.*usageColourRole(s); }

std::string formatGb(double value, bool compact, AppLanguage language) {
  // Compact drops the decimal from 10 upwards: 46 gives "46", while 9.5 keeps its digit and reads
  // "9,5" in Russian.
  const int digits = compact && value >= 10 ? 0 : 1;
  std::string text = fmt::format("{:.{}f}", value, digits);
  if (language != AppLanguage::en) std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string formatGb(double value, bool compact) {
  // Formatted as English first, so that the text has a plain point for localizeDecimalPoint to
  // work on.
  return localizeDecimalPoint(formatGb(value, compact, AppLanguage::en));
}

std::optional<std::string> usageRemainingText(const AppL& appL, const Subscription& s) {
  const AppLanguage language = appLanguageOf(appL);
  const StatusTexts& t = kStatusTexts.pick(language);
  const auto usage = subscriptionUsage(s);
  // Checked before the kind of plan, so an expired traffic plan says that it has expired and not
  // how many gigabytes remain.
  if (usage.expired) return std::string(t.expired);
  if (isTrafficBasedSubscription(s)) {
    if (!usage.limitGb) return std::nullopt;
    return fmt::format(fmt::runtime(t.ofLimit), formatGb(*usage.remainingGb, true, language), *usage.limitGb);
  }
  if (!usage.daysLeft) return std::nullopt;
  return pluralText(appL.localeName(), *usage.daysLeft, t.days);
}

// Falls back to the amount used for a traffic plan without a positive limit. A day plan with
// unknown days gives an empty text, which hasMetaLine and usageSpan take as nothing to show.
std::string usageText(const AppL& appL, const Subscription& s) {
  std::string text;
  if (auto remaining = usageRemainingText(appL, s)) {
    text = std::move(*remaining);
  } else if (isTrafficBasedSubscription(s)) {
    const AppLanguage language = appLanguageOf(appL);
    text = fmt::format(fmt::runtime(kStatusTexts.pick(language).used), formatGb(usedOf(s), false, language));
  }
  return withNoBreakSpaces(std::move(text));
}

// A name of nothing but whitespace counts as absent; otherwise the name is returned without the
// whitespace around it.
std::optional<std::string> tariffNameOrNull(const Subscription& s) {
  if (!s.tariffName) return std::nullopt;
  const auto& name = *s.tariffName;
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = name.find_last_not_of(" \t\r\n\f\v");
  return name.substr(first, last - first + 1);
}

bool hasMetaLine(const AppL& appL, const Subscription& s) {
  return tariffNameOrNull(s).has_value() || !usageText(appL, s).empty();
}

std::optional<MetaSpan> usageSpan(const AppL& appL, const Subscription& s) {
  auto text = usageText(appL, s);
  if (text.empty()) return std::nullopt;
  const PaletteRole colour = usageColourRole(s);
  // Muted usage keeps the default weight; the warning and danger colours come with weight 600.
  const bool muted = colour == static_cast<PaletteRole>(&AppPalette::textMuted);
  return MetaSpan{std::move(text), colour, muted ? std::nullopt : std::optional<int>(600)};
}

std::vector<MetaSpan> metaLineSpans(const AppL& appL, const Subscription& s) {
  std::vector<MetaSpan> spans;
  const auto name = tariffNameOrNull(s);
  auto usage = usageSpan(appL, s);
  if (name) spans.push_back(MetaSpan{*name, std::nullopt, std::nullopt});
  // The separator needs a part on both sides, so a lone name or a lone usage text stands without
  // it.
  if (name && usage) spans.push_back(MetaSpan{std::string(kMetaSeparator), std::nullopt, std::nullopt});
  if (usage) spans.push_back(std::move(*usage));
  return spans;
}

std::optional<std::string> seatStatusText(SeatStatus status, AppLanguage language) {
  const StatusTexts& t = kStatusTexts.pick(language);
  switch (status) {
    case SeatStatus::provisioning: return std::string(t.seatConnecting);
    case SeatStatus::pendingRevoke: return std::string(t.seatRevoking);
    case SeatStatus::failed: return std::string(t.seatError);
    case SeatStatus::active:
    case SeatStatus::revoked: return std::string(t.seatActive);
  }
  return std::nullopt;
}

// For somebody who is not the owner, an unfinished or failed seat hides the plan's own status. An
// owner's badge ignores the seat state, so a provisioning plan of the owner with 20 days left
// reads as active.
StatusBadge subscriptionStatusBadge(const Subscription& s, AppLanguage language) {
  const SeatStatus seat = seatStatusOf(s);
  if (!s.isOwner && (seat == SeatStatus::provisioning || seat == SeatStatus::pendingRevoke || seat == SeatStatus::failed)) {
    const PaletteRole colour = seat == SeatStatus::provisioning ? &AppPalette::warning : &AppPalette::danger;
    return StatusBadge{colour, seatStatusText(seat, language).value_or(std::string())};
  }
  const StatusTexts& t = kStatusTexts.pick(language);
  switch (subscriptionStatus(s)) {
    case SubStatus::active: return StatusBadge{&AppPalette::success, std::string(t.active)};
    case SubStatus::expiring: return StatusBadge{&AppPalette::warning, std::string(t.expiring)};
    case SubStatus::expired: return StatusBadge{&AppPalette::danger, std::string(t.expired)};
    case SubStatus::free: return StatusBadge{&AppPalette::textMuted, std::string(t.free)};
  }
  return StatusBadge{&AppPalette::success, std::string(t.active)};
}

// Tells whether automatic renewal can be offered at all, not whether it is on; callers look at
// autoRenew separately. A trial is recognised by either the tariff type or the tariff's own flag.
bool offersAutoRenewal(const Subscription& s) {
  const bool trialTariff = s.tariffInfo && s.tariffInfo->isTrial;
  return s.isActive && s.isOwner && s.canManage && !isTrafficBasedSubscription(s) &&
         s.tariffType != std::optional<std::string>("trial") && !trialTariff;
}

bool almostOutOfTraffic(const Subscription& s) {
  if (!isTrafficBasedSubscription(s)) return false;
  const auto limit = static_cast<double>(limitOf(s));
  // Wider than the 0.1 limit of the expiring status: with 43 of 50 GB used the share left is 0.14,
  // so the plan is almost out of traffic while its status is still active.
  return limit > 0 && (limit - usedOf(s)) / limit < 0.15;
}

// An expiring plan that will renew by itself needs nobody's attention. A plan that is neither
// expiring nor expired still does when its traffic is almost out. A provisioning seat of a
// non-owner is left out in the end.
bool needsAttention(const Subscription& s) {
  const auto status = subscriptionStatus(s);
  if (status == SubStatus::expiring) {
    if (offersAutoRenewal(s) && s.autoRenew) return false;
  } else if (status != SubStatus::expired && !almostOutOfTraffic(s)) {
    return false;
  }
  return !(!s.isOwner && isProvisioning(s));
}

std::optional<SubscriptionNotice> subscriptionNoticeFor(const AppL& appL, const Subscription& s) {
  if (!s.isOwner && isProvisioning(s)) return std::nullopt;
  const StatusTexts& t = kStatusTexts.pick(appL);
  const auto status = subscriptionStatus(s);
  if (status == SubStatus::expired) {
    if (!s.isOwner) return SubscriptionNotice{std::string(t.ownerHasNotRenewed), "schedule", &AppPalette::danger};
    return SubscriptionNotice{std::string(t.ended), "error_outline", &AppPalette::danger};
  }
  // Traffic plans leave here, before the rules about days. An expiring one has at most a tenth
  // left, which also counts as almost out, so it gets the traffic notice.
  if (isTrafficBasedSubscription(s)) {
    if (almostOutOfTraffic(s)) return SubscriptionNotice{std::string(t.almostOut), "data_usage", &AppPalette::warning};
    return std::nullopt;
  }
  if (status != SubStatus::expiring) return std::nullopt;
  const bool offered = offersAutoRenewal(s);
  // What remains is a day plan with at most 3 days left. A non-owner is pointed to the owner, an
  // owner who could switch renewal on is told that it is off, and one without that option, such as
  // on a trial, sees the number of days.
  if (!offered || !s.autoRenew) {
    std::string text;
    if (!s.isOwner) {
      text = t.endsSoonOwnerRenews;
    } else if (offered) {
      text = t.autoRenewOff;
    } else {
      text = appL.accessEndsInDays(daysLeftOf(s).value_or(0));
    }
    return SubscriptionNotice{std::move(text), "schedule", &AppPalette::warning};
  }
  // No colour is set here, since nothing has to be done by the user: the plan is offered automatic
  // renewal and has it on.
  return SubscriptionNotice{std::string(t.willRenew), "autorenew", std::nullopt};
}

}  // namespace qv
