/*
 * Turns a share record and the composer's input into numbers, texts and drawing data, without
 * touching a widget or sending a request. seatNumbers is the base: its result goes into the
 * legend, the status line and the notice, and its counts are what the seat bar is drawn from.
 * Counts are clamped along the way, so inconsistent records still give a drawable result. The
 * remaining functions stand alone and prepare an invite's label and link, a participant's name and
 * limit bounds, and times for display.
 */
#include "features/subscriptions/sharing/screen/share_rules.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/billing/purchase/purchase_engine.h"
#include "features/subscriptions/sharing/screen/share_texts.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "service/models/common/api_time.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

// The lower bound wins when hi is below lo, a case std::clamp does not allow: clampTo(5, 0, -2) is
// 0. Callers rely on this when a total or a free count is negative.
std::int64_t clampTo(std::int64_t x, std::int64_t lo, std::int64_t hi) { return std::max(lo, std::min(x, hi)); }

std::string joined(std::string_view a, std::int64_t n, std::string_view b) {
  return fmt::format("{}{}{}", a, n, b);
}

// Takes an unsigned char and knows only ASCII white space, so bytes of multi-byte UTF-8 characters
// are never trimmed.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Example: 10 slots, 4 reserved, 6 available, 3 used by the owner and an invite for 2 being
// composed give givingNow 2, ownerShare 6, ownerLeft 4, freeSlots 1 and sharedTotal 6. The order
// matters, as each number builds on those before it.
SeatNumbers seatNumbers(const ShareInfo& info, std::int64_t inviteDeviceCount, bool linkReady) {
  SeatNumbers n;
  const std::int64_t total = info.devicesCount;
  n.devicesCount = total;
  // An unknown count is taken as 0, which makes the free slots look larger; seatStatusLine adds a
  // note in that case.
  n.ownerUsed = info.ownerDevicesUnknown ? 0 : info.ownerInUse;
  n.participantsFull = info.currentParticipants >= info.maxParticipants;
  n.canInvite = info.available > 0 && !n.participantsFull && info.shareable;
  n.givingNow = !linkReady && n.canInvite ? clampTo(inviteDeviceCount, 0, info.available) : 0;
  n.ownerShare = clampTo(total - info.reserved, 0, total);
  n.ownerLeft = clampTo(n.ownerShare - n.givingNow, 0, total);
  n.freeSlots = clampTo(n.ownerLeft - n.ownerUsed, 0, total);
  n.sharedTotal = info.reserved + n.givingNow;
  return n;
}

// Never below 1, even with nothing available, whereas givingNow in seatNumbers can be 0.
std::int64_t inviteCountShown(std::int64_t inviteDeviceCount, std::int64_t available) {
  return clampTo(inviteDeviceCount, 1, std::max<std::int64_t>(available, 1));
}

std::optional<SeatSlotsPainter> seatBarPainter(std::int64_t total, std::int64_t used, std::int64_t shared,
                                               std::int64_t pending, const AppPalette& palette) {
  if (total <= 0) return std::nullopt;
  // `shared` must not already include `pending`, since the two are added here. With total 10, used
  // 3, shared 4 and pending 2, given is 6 and the cells are 3 used, 1 free, 2 pending and 4
  // shared, with the marker at 4.
  const std::int64_t given = clampTo(clampTo(shared, 0, total) + clampTo(pending, 0, total), 0, total);
  const std::int64_t pendingShown = clampTo(pending, 0, given);
  // Given slots take precedence over used ones, so the cells always add up to the total: 5 slots
  // with 3 given and 4 used draw only 2 as used.
  const std::int64_t usedShown = clampTo(used, 0, total - given);
  // Starting from the legend's painter keeps the bar in the same colours as the legend; its single
  // entry is replaced below.
  SeatSlotsPainter painter = legendSlotPainter(SlotKind::used, palette);
  painter.entries = {{SlotKind::used, static_cast<int>(usedShown)},
                     {SlotKind::free, static_cast<int>(total - given - usedShown)},
                     {SlotKind::pending, static_cast<int>(pendingShown)},
                     {SlotKind::shared, static_cast<int>(given - pendingShown)}};
  painter.markerIndex = given < 1 ? 0 : static_cast<int>(total - given);
  painter.grouped = total > 30;
  return painter;
}

SeatSlotsPainter legendSlotPainter(SlotKind kind, const AppPalette& palette) {
  return SeatSlotsPainter{.entries = {{kind, 1}},
                          .markerIndex = 0,
                          .grouped = false,
                          .usedFill = palette.textPrimary,
                          .markerAndPending = palette.textMuted,
                          .hatch = palette.textFaint,
                          .outline = palette.borderStrong,
                          .sharedFill = palette.surfaceHigh};
}

std::vector<LegendEntry> seatLegend(const SeatNumbers& n, const ShareInfo& info, AppLanguage language) {
  const ShareTexts& t = kShareTexts.pick(language);
  std::vector<LegendEntry> entries;
  const auto add = [&](SlotKind kind, std::string_view text, std::int64_t count) {
    if (count > 0) entries.push_back({kind, joined(text, count, "")});
  };
  add(SlotKind::used, t.legendUsed, n.ownerUsed);
  add(SlotKind::free, t.legendFree, n.freeSlots);
  add(SlotKind::pending, t.legendPending, n.givingNow);
  add(SlotKind::shared, t.legendShared, info.reserved);
  return entries;
}

std::optional<std::string> seatStatusLine(const SeatNumbers& n, const ShareInfo& info, AppLanguage language) {
  if (n.givingNow != 0) return std::nullopt;
  const ShareTexts& t = kShareTexts.pick(language);
  std::vector<std::string> parts;
  // With something reserved, the sentence gives the owner's share of the total, such as 6 of 10.
  // Otherwise it says what is available to participants, or that nothing is.
  if (info.reserved < 1 && info.available < 1) {
    parts.emplace_back(t.noFreeDevices);
  } else if (info.reserved < 1) {
    parts.push_back(joined(t.availableToParticipants, info.available, ""));
  } else {
    parts.push_back(fmt::format("{}{}{}{}{}", t.whileConnectedBefore, n.ownerShare, t.whileConnectedOf,
                                n.devicesCount, t.whileConnectedAfter));
  }
  if (info.ownerDevicesUnknown) parts.emplace_back(t.deviceCheckUnavailable);
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::string shareNoticeText(const SeatNumbers& n, const ShareInfo& info, AppLanguage language) {
  const ShareTexts& t = kShareTexts.pick(language);
  // A full participant list is named before missing slots when both apply. For a subscription that
  // cannot be shared, the service's own reason is preferred to the general text.
  if (info.shareable) return std::string(n.participantsFull ? t.participantLimitReached : t.noFreeSlots);
  return info.shareableReason.empty() ? std::string(t.notShareable) : info.shareableReason;
}

std::optional<std::string> inviteLabelToSend(std::string_view text) {
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && isBlank(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && isBlank(static_cast<unsigned char>(text[to - 1]))) --to;
  if (from == to) return std::nullopt;
  return std::string(text.substr(from, to - from));
}

bool inviteMayHaveBeenMade(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // Rethrowing is how the exception behind the pointer becomes readable. The decision is the one
    // used for purchases, so a change there also changes when an invite keeps its key.
    return isAmbiguousPurchaseError(error);
  } catch (...) {
    // Not a failure of the request itself: nothing reached the service.
    return false;
  }
}

std::string participantDisplayName(const ParticipantInfo& participant, AppLanguage language) {
  if (participant.label && !participant.label->empty()) return *participant.label;
  return joined(kShareTexts.pick(language).participantNumber, participant.participantWebUserId, "");
}

std::optional<ParticipantLimitBounds> participantLimitBounds(const ParticipantInfo& participant,
                                                             std::optional<std::int64_t> available) {
  if (participant.status != "active" || !available) return std::nullopt;
  // The participant's own slots stay selectable on top of the free ones: limit 3 with 2 free gives
  // a maximum of 5. A negative free count adds nothing, so the maximum stays 3.
  std::int64_t max = *available < 0 ? participant.deviceLimit : participant.deviceLimit + *available;
  max = clampTo(max, 1, 100);
  // Limit 1 with nothing free ends here, as there would be no other value to pick. `current` is
  // passed on unclamped, so it can exceed `max`.
  if (max == 1) return std::nullopt;
  return ParticipantLimitBounds{.current = participant.deviceLimit, .max = max};
}

std::string shareLinkFor(std::string_view site, std::string_view code) {
  std::string link(site);
  while (!link.empty() && link.back() == '/') link.pop_back();
  // Trailing slashes were removed above, so the joined address has exactly one before "share".
  link += "/share/";
  // The characters a URI component keeps as they are; every other byte is written as %XX.
  static constexpr std::string_view kKept = "-_.!~*'()";
  for (const char ch : code) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kKept.find(ch) != kKept.npos) {
      link += ch;
    } else {
      // Encoding goes byte by byte, so a UTF-8 character becomes several groups: "é" is written
      // %C3%A9, and a slash in the code becomes %2F and cannot start a new path segment.
      link += fmt::format("%{:02X}", c);
    }
  }
  return link;
}

std::string shareTimeText(const std::string& text, AppLanguage language) {
  const auto time = parseIso8601(text);
  if (!time) return text;
  // Fractions of a second are dropped, which the displayed hours and minutes do not need.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
  return dateTimeText(seconds, kShareTexts.pick(language).locale);
}

}  // namespace qv
