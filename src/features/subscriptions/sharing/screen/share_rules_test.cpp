// The sharing rules without a screen: the seat numbers and what the bar, the legend and the
// status line make of them, the composer's count and label, the key's fate after a failure, the
// participant's name and limit bounds, the counted texts, and the invite link.
#include "features/subscriptions/sharing/screen/share_rules.h"

#include <gtest/gtest.h>

#include "features/subscriptions/sharing/screen/share_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/plural.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

// Builds a ShareInfo from bare numbers so that a case fits on one line. The first four arguments
// share one type and are told apart by order alone: paid devices, used by the owner, reserved,
// available. The defaults describe a shareable subscription with one of three participants and a
// known device count.
ShareInfo info(std::int64_t devices, std::int64_t inUse, std::int64_t reserved, std::int64_t available,
               std::int64_t participants = 1, std::int64_t maxParticipants = 3, bool unknown = false,
               bool shareable = true) {
  return ShareInfo{.shareable = shareable,
                   .devicesCount = devices,
                   .ownerInUse = inUse,
                   .reserved = reserved,
                   .available = available,
                   .currentParticipants = participants,
                   .maxParticipants = maxParticipants,
                   .ownerDevicesUnknown = unknown};
}

// Drops each entry's kind and keeps the order, so a case can compare the legend as plain strings;
// the kind is checked on its own.
std::vector<std::string> texts(const std::vector<LegendEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// Pins the arithmetic of the summary. With 5 devices, 2 in use, 1 reserved and 1 being composed,
// the owner's share is 5 - 1 = 4, what is left is 4 - 1 = 3, free is 3 - 2 = 1 and the shared
// total is 1 + 1 = 2. An open link panel takes nothing more off, and an unknown device count makes
// the owner's use 0. With 5 reserved out of 3 the share stops at 0, while the shared total still
// says 5.
TEST(SeatNumbers, DivideTheSlotsBetweenOwnerParticipantsAndTheInvite) {
  struct Case {
    const char* name;
    ShareInfo info;
    std::int64_t count;
    bool linkReady;
    SeatNumbers expected;
  };
  // Members a case leaves out are still compared, at their defaults. That is how "participants
  // full" and "not shareable" demand that no invite is possible and nothing is being given, though
  // slots are free.
  const Case cases[] = {
      {"composing one of two free", info(5, 2, 1, 2), 1, false,
       {.devicesCount = 5, .ownerUsed = 2, .canInvite = true, .givingNow = 1, .ownerShare = 4, .ownerLeft = 3,
        .freeSlots = 1, .sharedTotal = 2}},
      {"unknown devices, link panel open", info(5, 2, 1, 2, 1, 3, true), 1, true,
       {.devicesCount = 5, .ownerUsed = 0, .canInvite = true, .givingNow = 0, .ownerShare = 4, .ownerLeft = 4,
        .freeSlots = 4, .sharedTotal = 1}},
      {"more reserved than paid for", info(3, 0, 5, 0), 1, false,
       {.devicesCount = 3, .ownerShare = 0, .ownerLeft = 0, .freeSlots = 0, .sharedTotal = 5}},
      {"a count above what is free gives what is free", info(6, 0, 0, 3), 5, false,
       {.devicesCount = 6, .canInvite = true, .givingNow = 3, .ownerShare = 6, .ownerLeft = 3, .freeSlots = 3,
        .sharedTotal = 3}},
      {"participants full", info(6, 1, 2, 3, 3, 3), 1, false,
       {.devicesCount = 6, .ownerUsed = 1, .participantsFull = true, .ownerShare = 4, .ownerLeft = 4,
        .freeSlots = 3, .sharedTotal = 2}},
      {"not shareable", info(4, 1, 0, 3, 0, 3, false, false), 2, false,
       {.devicesCount = 4, .ownerUsed = 1, .ownerShare = 4, .ownerLeft = 4, .freeSlots = 3}},
  };
  for (const auto& c : cases) {
    // The case's name is printed on a failure, since the numbers alone would not say which rule
    // broke.
    EXPECT_EQ(seatNumbers(c.info, c.count, c.linkReady), c.expected) << c.name;
  }
}

// Entries with a count of zero are left out of the legend: once the link is ready and the devices
// are unknown, just the free and the already given lines remain. The order is used, free, pending,
// shared.
TEST(SeatSummaryTexts, LegendAndStatusLineInBothLanguages) {
  const auto composing = info(5, 2, 1, 2);
  const auto n = seatNumbers(composing, 1, false);
  EXPECT_EQ(texts(seatLegend(n, composing, AppLanguage::en)),
            (std::vector<std::string>{"Connected by you — 2", "Free — 1", "You're giving away — 1",
                                      "Already given away — 1"}));
  EXPECT_EQ(seatLegend(n, composing, AppLanguage::en).front().kind, SlotKind::used);
  // While an invite is being composed and the devices are known there is nothing to add, so the
  // line is absent and not an empty string.
  EXPECT_EQ(seatStatusLine(n, composing, AppLanguage::en), std::nullopt);

  const auto unknown = info(5, 2, 1, 2, 1, 3, true);
  const auto ready = seatNumbers(unknown, 1, true);
  EXPECT_EQ(texts(seatLegend(ready, unknown, AppLanguage::en)),
            (std::vector<std::string>{"Free — 4", "Already given away — 1"}));
  // Two messages joined by a middle dot: the number left to the owner, 4 of 5, and the note that
  // the device check gave no result.
  EXPECT_EQ(seatStatusLine(ready, unknown, AppLanguage::en),
            "While participants are connected you can use 4 of 5 devices. · device check unavailable");
  EXPECT_EQ(seatStatusLine(ready, unknown, AppLanguage::ru),
            "Пока участники подключены, вам доступно 4 из 5 устройств. · проверка устройств недоступна");

  struct Line {
    ShareInfo info;
    const char* en;
    const char* ru;
  };
  const Line lines[] = {
      {info(4, 1, 0, 0, 0, 3, false, false), "No free devices", "Свободных устройств нет"},
      {info(4, 1, 0, 3, 3, 3), "Available to participants: 3", "Свободно для участников: 3"},
  };
  // Neither case can invite, the first for want of shareability and free slots, the second because
  // 3 of 3 participants are taken. The line then speaks of what is available, with a sentence of
  // its own for zero.
  for (const auto& l : lines) {
    const auto numbers = seatNumbers(l.info, 1, false);
    EXPECT_EQ(seatStatusLine(numbers, l.info, AppLanguage::en), l.en);
    EXPECT_EQ(seatStatusLine(numbers, l.info, AppLanguage::ru), l.ru);
  }
  // With no devices at all the four counts are zero, so the legend has no entries and the screen
  // can leave it out.
  EXPECT_TRUE(seatLegend(seatNumbers(info(0, 0, 0, 0), 1, false), info(0, 0, 0, 0), AppLanguage::en).empty());
}

// A full participant list is told apart from a lack of free slots, and both from a subscription
// that cannot be shared.
TEST(ShareNotice, SaysWhyNoInviteCanBeMade) {
  struct Case {
    ShareInfo info;
    std::string en;
  };
  // Same numbers as the case without a reason, so the two differ just in the sentence: a reason
  // that came with the info replaces the built-in one.
  auto withReason = info(4, 1, 0, 3, 0, 3, false, false);
  withReason.shareableReason = "Sharing needs a paid plan";
  const Case cases[] = {
      {info(6, 1, 2, 3, 3, 3), "Participant limit reached"},
      {info(4, 4, 0, 0), "No free slots: every device is either in use by you or already given away. Free up a slot "
                         "or raise your device limit."},
      {info(4, 1, 0, 3, 0, 3, false, false), "This subscription can't be shared right now"},
      {withReason, "Sharing needs a paid plan"},
  };
  for (const auto& c : cases) EXPECT_EQ(shareNoticeText(seatNumbers(c.info, 1, false), c.info, AppLanguage::en), c.en);
  // Default seat numbers carry no full-list flag, so the sentence has to come from the info's own
  // shareable flag.
  EXPECT_EQ(shareNoticeText({}, info(4, 1, 0, 3, 0, 3, false, false), AppLanguage::ru),
            "Этой подпиской сейчас нельзя поделиться");
}

// The marker stands after the owner's part, at used plus free: 2 + 1 = 3 for the first case and 1
// + 20 = 21 for the wide one. Unlike the legend, the bar keeps its zero entries, so there are four
// in a fixed order. Grouping starts above 30 slots: 30 is still drawn singly, 31 is not.
TEST(SeatBar, SegmentsMarkerAndWideness) {
  const AppPalette& p = AppPalette::light();
  using K = SlotKind;
  using E = SeatSlotsPainter::Entry;
  struct Case {
    std::int64_t total, used, shared, pending;
    std::vector<E> entries;
    int marker;
    bool grouped;
  };
  const Case cases[] = {
      {5, 2, 1, 1, {{K::used, 2}, {K::free, 1}, {K::pending, 1}, {K::shared, 1}}, 3, false},
      {5, 0, 0, 0, {{K::used, 0}, {K::free, 5}, {K::pending, 0}, {K::shared, 0}}, 0, false},
      // More given than there is: the bar is all given, nothing used, marker at the start.
      {4, 3, 5, 2, {{K::used, 0}, {K::free, 0}, {K::pending, 2}, {K::shared, 2}}, 0, false},
      {31, 1, 10, 0, {{K::used, 1}, {K::free, 20}, {K::pending, 0}, {K::shared, 10}}, 21, true},
      {30, 1, 10, 0, {{K::used, 1}, {K::free, 19}, {K::pending, 0}, {K::shared, 10}}, 20, false},
  };
  for (const auto& c : cases) {
    const auto painter = seatBarPainter(c.total, c.used, c.shared, c.pending, p);
    // Stops the test here when there is no painter, as the lines below dereference it.
    ASSERT_TRUE(painter) << c.total;
    EXPECT_EQ(painter->entries, c.entries) << c.total;
    EXPECT_EQ(painter->markerIndex, c.marker) << c.total;
    EXPECT_EQ(painter->grouped, c.grouped) << c.total;
  }
  // A total of zero or less leaves nothing to draw, so callers must expect a null painter.
  EXPECT_FALSE(seatBarPainter(0, 0, 0, 0, p));
  EXPECT_FALSE(seatBarPainter(-1, 0, 0, 0, p));
}

// The count is held between 1 and what is available, and the lower bound wins when the two cross:
// 5 of 3 gives 3, but 2 of 0 or of -4 gives 1. std::clamp alone would not do, since its bounds may
// not cross. A label is trimmed at both ends, keeps its inner spaces, and counts as absent when
// nothing remains.
TEST(InviteComposer, CountAndLabelAsSent) {
  EXPECT_EQ(inviteCountShown(1, 1), 1);
  EXPECT_EQ(inviteCountShown(5, 3), 3);
  EXPECT_EQ(inviteCountShown(0, 3), 1);
  EXPECT_EQ(inviteCountShown(2, 0), 1);
  EXPECT_EQ(inviteCountShown(2, -4), 1);
  EXPECT_EQ(inviteLabelToSend("   "), std::nullopt);
  EXPECT_EQ(inviteLabelToSend(""), std::nullopt);
  EXPECT_EQ(inviteLabelToSend(" Bro "), "Bro");
  EXPECT_EQ(inviteLabelToSend("\tДля брата \n"), "Для брата");
}

// The key survives where the request may have reached the service: a lost connection, a timeout
// while waiting, a 5xx or a 409. A 422 is a plain refusal, a connect timeout means nothing was
// sent, and a local error never left the program.
TEST(InviteKey, KeptOnlyForAnAnswerThatMayHaveMadeTheInvite) {
  // Takes the error by its own type, because make_exception_ptr stores the static type of its
  // argument; a base class parameter would slice the kind and status away.
  const auto of = [](auto error) { return std::make_exception_ptr(error); };
  EXPECT_TRUE(inviteMayHaveBeenMade(of(ApiNetworkException("reset", ApiErrorKind::noConnection))));
  EXPECT_TRUE(inviteMayHaveBeenMade(of(ApiNetworkException("slow", ApiErrorKind::timeout))));
  EXPECT_TRUE(inviteMayHaveBeenMade(of(ApiServerException("down", 502))));
  EXPECT_TRUE(inviteMayHaveBeenMade(of(ApiClientException("busy", 409))));
  EXPECT_FALSE(inviteMayHaveBeenMade(of(ApiClientException("bad", 422))));
  EXPECT_FALSE(inviteMayHaveBeenMade(of(ApiNetworkException("never reached", ApiErrorKind::connectTimeout))));
  EXPECT_FALSE(inviteMayHaveBeenMade(of(std::runtime_error("local"))));

  // The holder the screen keeps: the same payload reuses its key, another payload takes a new one.
  InviteKeyHolder holder;
  // The label is part of the payload: the same count without "Bro" must get another key. That call
  // comes last because it changes what the holder keeps.
  const auto first = idempotencyKeyFor(holder, InvitePayload{2, "Bro"});
  EXPECT_EQ(idempotencyKeyFor(holder, InvitePayload{2, "Bro"}), first);
  EXPECT_NE(idempotencyKeyFor(holder, InvitePayload{2, std::nullopt}), first);
  EXPECT_EQ(first.size(), 32u);
}

// An empty label is treated like a missing one and falls back to the numbered name.
TEST(Participants, DisplayNameAndLimitBounds) {
  ParticipantInfo p{.seatId = 7, .participantWebUserId = 4242, .status = "active", .deviceLimit = 3};
  EXPECT_EQ(participantDisplayName(p, AppLanguage::en), "Participant #4242");
  EXPECT_EQ(participantDisplayName(p, AppLanguage::ru), "Участник #4242");
  p.label = "";
  EXPECT_EQ(participantDisplayName(p, AppLanguage::en), "Participant #4242");
  p.label = "Pavel";
  EXPECT_EQ(participantDisplayName(p, AppLanguage::en), "Pavel");

  struct Case {
    const char* status;
    std::int64_t limit;
    std::optional<std::int64_t> available;
    std::optional<ParticipantLimitBounds> expected;
  };
  // Bounds are the current limit and the highest one allowed, which is the current plus what is
  // available: 2 + 3 = 5. A negative availability counts as 0, and 98 + 10 stops at 100. A limit
  // of 1 with nothing available leaves no choice, hence no bounds, while 3 with nothing available
  // can still be lowered. Unknown availability or a status other than the exact, lower-case
  // "active" also gives none.
  const Case cases[] = {
      {"active", 3, 0, ParticipantLimitBounds{3, 3}},
      {"active", 1, 0, std::nullopt},
      {"active", 2, -2, ParticipantLimitBounds{2, 2}},
      {"active", 1, -2, std::nullopt},
      {"active", 98, 10, ParticipantLimitBounds{98, 100}},
      {"active", 2, 3, ParticipantLimitBounds{2, 5}},
      {"active", 3, std::nullopt, std::nullopt},
      {"provisioning", 3, 4, std::nullopt},
      {"pending_revoke", 3, 4, std::nullopt},
      {"failed", 3, 4, std::nullopt},
      {"Active", 3, 4, std::nullopt},
  };
  for (const auto& c : cases) {
    ParticipantInfo seat{.seatId = 1, .status = c.status, .deviceLimit = c.limit};
    EXPECT_EQ(participantLimitBounds(seat, c.available), c.expected) << c.status << " " << c.limit;
  }
}

// Russian picks its form by the last digits: 1 and 21 share one, 2 and 3 another, 5 and 11 a
// third. The lowering message needs the genitive after "больше", so there 2 and 3 read like 5 and
// just 1 and 21 stand apart. 21 and 11 are the cases that catch a rule looking at the last digit
// only or at n == 1.
TEST(ShareTexts, CountedFormsByLanguage) {
  const auto& en = kShareTexts.en;
  const auto& ru = kShareTexts.ru;
  EXPECT_EQ(pluralText("en", 1, en.handOver), "Hand over 1 device");
  EXPECT_EQ(pluralText("en", 2, en.handOver), "Hand over 2 devices");
  EXPECT_EQ(pluralText("en", 1, en.toParticipant), "To participant — 1 device");
  struct Ru {
    std::int64_t n;
    const char* handOver;
    const char* lower;
  };
  const Ru cases[] = {
      {1, "Передать 1 устройство", "Если у участника подключено больше 1 устройства, давно не активные отключатся."},
      {2, "Передать 2 устройства", "Если у участника подключено больше 2 устройств, давно не активные отключатся."},
      {3, "Передать 3 устройства", "Если у участника подключено больше 3 устройств, давно не активные отключатся."},
      {5, "Передать 5 устройств", "Если у участника подключено больше 5 устройств, давно не активные отключатся."},
      {11, "Передать 11 устройств", "Если у участника подключено больше 11 устройств, давно не активные отключатся."},
      {21, "Передать 21 устройство", "Если у участника подключено больше 21 устройства, давно не активные отключатся."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluralText("ru", c.n, ru.handOver), c.handOver);
    EXPECT_EQ(pluralText("ru", c.n, ru.lowerMessage), c.lower);
  }
  EXPECT_EQ(pluralText("ru", 5, ru.toParticipant), "Участнику — 5 устройств");
  EXPECT_EQ(pluralText("en", 1, en.lowerMessage),
            "If the participant has more than 1 device connected, the ones inactive the longest will be disconnected.");
  EXPECT_EQ(pluralText("en", 2, en.lowerMessage),
            "If the participant has more than 2 devices connected, the ones inactive the longest will be disconnected.");
}

// A trailing slash on the site address must not be doubled. The code is encoded as a single path
// segment, so a slash or question mark inside it cannot split the address; non-ASCII letters are
// encoded by their UTF-8 bytes, two for each Cyrillic letter, and the marks in the last case stay
// as they are.
TEST(ShareLink, SiteShareAndTheEncodedCode) {
  EXPECT_EQ(shareLinkFor("https://my.quorvane.example", "QV901XK"), "https://my.quorvane.example/share/QV901XK");
  EXPECT_EQ(shareLinkFor("https://my.quorvane.example/", "a b/c?d"), "https://my.quorvane.example/share/a%20b%2Fc%3Fd");
  EXPECT_EQ(shareLinkFor("https://s.example", "код"), "https://s.example/share/%D0%BA%D0%BE%D0%B4");
  EXPECT_EQ(shareLinkFor("https://s.example", "A-_.!~*'()"), "https://s.example/share/A-_.!~*'()");
}

// A text that does not parse comes back unchanged. For a parsed one the checks look for the month
// and the minutes and not the hour, which follows the machine's time zone; noon on the 4th stays
// in January in every zone.
TEST(ShareTime, ParsedTimesShownLocallyElseAsTheyCame) {
  EXPECT_EQ(shareTimeText("soon", AppLanguage::en), "soon");
  const auto shown = shareTimeText("2027-01-04T12:00:00Z", AppLanguage::en);
  EXPECT_NE(shown.find("January"), std::string::npos) << shown;
  EXPECT_NE(shown.find(":00"), std::string::npos) << shown;
  EXPECT_NE(shareTimeText("2027-01-04T12:00:00Z", AppLanguage::ru).find("января"), std::string::npos);
}

}  // namespace
}  // namespace qv
