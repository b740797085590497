#pragma once
// The owner's sharing rules without a screen: how a subscription's device slots divide between
// the owner, the participants and the invite being composed; what the seat bar and its legend
// draw; the status line; the invite's count, label and key; a participant's name and the bounds
// of a new device limit; and the invite link.
//
//   const SeatNumbers n = seatNumbers(info, state.inviteDeviceCount, state.createdInviteCode.has_value());
//   seatBar.setPainter(seatBarPainter(n.devicesCount, n.ownerUsed, info.reserved, n.givingNow, palette));
//   const auto bounds = participantLimitBounds(participant, info.available);   // none: no button

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/models/subscriptions/share_records.h"
#include "shell/l10n/bilingual.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/painters.h"

namespace qv {

// The seat summary's whole numbers for one ShareInfo and the composer's state.
struct SeatNumbers {
  std::int64_t devicesCount = 0;
  std::int64_t ownerUsed = 0;
  bool participantsFull = false;
  bool canInvite = false;
  std::int64_t givingNow = 0;
  std::int64_t ownerShare = 0;
  std::int64_t ownerLeft = 0;
  std::int64_t freeSlots = 0;
  std::int64_t sharedTotal = 0;
  bool operator==(const SeatNumbers&) const = default;
};

// `linkReady`: a created invite's link panel is open (nothing is being given then).
SeatNumbers seatNumbers(const ShareInfo& info, std::int64_t inviteDeviceCount, bool linkReady);

// The count the composer shows and sends: the chosen count within 1 … max(available, 1).
std::int64_t inviteCountShown(std::int64_t inviteDeviceCount, std::int64_t available);

// The bar of `total` slots: used, free, pending and shared cells, the marker before the given
// ones, grouped blocks above 30 slots. None for a total of 0 or less.
std::optional<SeatSlotsPainter> seatBarPainter(std::int64_t total, std::int64_t used, std::int64_t shared,
                                               std::int64_t pending, const AppPalette& palette);
// One slot of a kind, as the legend's square draws it.
SeatSlotsPainter legendSlotPainter(SlotKind kind, const AppPalette& palette);

struct LegendEntry {
  SlotKind kind;
  std::string text;
  bool operator==(const LegendEntry&) const = default;
};
// The legend in its order, each entry only for a number above 0.
std::vector<LegendEntry> seatLegend(const SeatNumbers& n, const ShareInfo& info, AppLanguage language);
// The status line under the legend; none while something is being given.
std::optional<std::string> seatStatusLine(const SeatNumbers& n, const ShareInfo& info, AppLanguage language);
// The notice in place of the composer when no invite can be made.
std::string shareNoticeText(const SeatNumbers& n, const ShareInfo& info, AppLanguage language);

// The label an invite is sent with: the text without surrounding white space, none when empty.
std::optional<std::string> inviteLabelToSend(std::string_view text);

// What an invite's key was made for: a different count or label is a different invite.
struct InvitePayload {
  std::int64_t deviceLimit = 0;
  std::optional<std::string> label;
  bool operator==(const InvitePayload&) const = default;
};
using InviteKeyHolder = IdempotencyKeyHolder<InvitePayload>;
// Whether a failed invite request may still have made the invite at the service (no answer, a
// 409, a 5xx): only then does a retry of the same payload keep its key.
bool inviteMayHaveBeenMade(const std::exception_ptr& failure);

// "Participant #<id>" unless the seat has a label that is not empty.
std::string participantDisplayName(const ParticipantInfo& participant, AppLanguage language);

struct ParticipantLimitBounds {
  std::int64_t current = 0;
  std::int64_t max = 0;
  bool operator==(const ParticipantLimitBounds&) const = default;
};
// None unless the seat is active, the free slots are known, and more than 1 can be chosen.
std::optional<ParticipantLimitBounds> participantLimitBounds(const ParticipantInfo& participant,
                                                             std::optional<std::int64_t> available);

// The account site's address, "/share/", and the code percent-encoded as a URI component.
std::string shareLinkFor(std::string_view site, std::string_view code);

// A service time as the local "d MMMM, HH:MM" of the language; the text itself when it does not
// read as a time.
std::string shareTimeText(const std::string& text, AppLanguage language);

}  // namespace qv
