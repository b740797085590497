// The referral screen in real windows on a private display, over the fake service's referral
// endpoints on loopback HTTPS, signed in with the real keyring, local time pinned to UTC: the
// cards and their figures, the invitee rows and their bonuses, paging with a real click on
// "Show more", the copy actions read back from the display's clipboard by xclip, the pull
// that refreshes both lists while the invitees fail, the errors, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/referrals/referral_texts.h"
#include "features/account/referrals/referrals_api.h"
#include "features/account/referrals/referrals_screen.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_referrals.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/utc_zone.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// Times read in UTC, pinned before main: these fixtures talk over the bus.
[[maybe_unused]] const bool kReferralsInUtc = test::pinUtcBeforeMain();

using namespace std::chrono_literals;
using test::FakeReferrals;
using test::Reply;

// Members are built in declaration order: the display comes before anything that draws, and the
// signed-in service before the fake referrals that plug into it. Destruction runs the other way,
// after TearDown has closed the window.
class ReferralsScreenTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-referrals-"};
  FakeReferrals referrals{fx.service};
  test::LookWindow window{"account-referrals"};
  ReferralsScreen* screen = nullptr;
  // The routes the screen asked for, in order. Nothing navigates, so a test can compare the whole
  // list.
  std::vector<std::string> pushed;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    // The session settles asynchronously; waiting for its value here keeps the tests from opening
    // a screen before the sign-in is in place.
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(sessionProvider).hasValue(); }, 30s));
  }
  // The toasts and the interface language are shared by the whole process, so they are put back
  // for the next test, which may follow one that ran in Russian.
  void TearDown() override {
    window.close();
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // The language is set before the constructor runs, so it is settled by the time any part of the
  // screen is built. Each call replaces the screen pointer, and widgets fetched from an earlier
  // screen must not be used after that.
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    screen = new ReferralsScreen(c(), [this](const std::string& to) { pushed.push_back(to); });
    ASSERT_TRUE(window.show(screen, dark, russian));
  }
  // Replies arrive through the main loop, so the look is polled while events are pumped, for at
  // most 30 seconds.
  bool shows(ReferralsScreen::Look look) {
    return test::pumpUntil([&] { return screen->look() == look; }, 30s);
  }
  bool inviteesShow(InviteesSection::Look look) {
    // The section does not exist until the screen has figures to show, hence the null check on
    // every turn.
    return test::pumpUntil([&] { return screen->invitees() && screen->invitees()->look() == look; }, 30s);
  }
  // Turns the wheel over the list until the widget is wholly in view.
  bool scrollIntoView(Gtk::Widget& widget) {
    // The bound turns an unreachable widget into a false result instead of an endless loop. The
    // wheel only goes down here, so the target must not lie above the view, nor be taller than it.
    for (int notch = 0; notch < 120; ++notch) {
      int x = 0, y = 0;
      test::pumpPending();
      // Wholly in view means that the top is not above the scroller and the bottom not below it.
      // In a scroller 900 px high, a 40 px row at y 870 ends at 910, so the wheel turns again; at
      // y 860 it ends at 900 and passes.
      if (widget.get_mapped() && widget.translate_coordinates(screen->scroller(), 0, 0, x, y) && y >= 0 &&
          y + widget.get_allocated_height() <= screen->scroller().get_allocated_height()) {
        return true;
      }
      // X reports the wheel as buttons: 5 is a notch down and 4, used in scrollToTop, a notch up.
      if (!test::clickWidget(screen->scroller(), 5)) return false;
    }
    return false;
  }
  bool scrollToTop() {
    for (int notch = 0; notch < 120; ++notch) {
      test::pumpPending();
      if (screen->scroller().get_vadjustment()->get_value() <= 0) return true;
      if (!test::clickWidget(screen->scroller(), 4)) return false;
    }
    return false;
  }
  // Reads the rows afresh on each call, so a polling condition sees rows that were rebuilt in the
  // meantime.
  std::vector<std::string> bonuses() {
    std::vector<std::string> out;
    for (auto* row : screen->invitees()->rows()) out.push_back(row->bonus());
    return out;
  }
};

TEST_F(ReferralsScreenTest, ShowsTheCardsWithTheFiguresOfTheService) {
  // The service reports three invitees but its list stays empty. The "· 3" expected below beside
  // the empty look therefore shows that the count comes from the figures and not from the rows.
  referrals.setStats(FakeReferrals::stats("ABC123", 10, 3, 1234.5, 56.78));
  open();
  ASSERT_TRUE(shows(ReferralsScreen::Look::content));
  EXPECT_EQ(screen->titleLabel().plainText(), "Referrals");
  EXPECT_EQ(screen->hero()->headline(), "Invite friends — earn 10% of what they pay");
  EXPECT_EQ(screen->hero()->linkField().shownText(), "https://quorvane.example/r/ABC123");
  EXPECT_EQ(screen->hero()->codeChip().code(), "ABC123");
  EXPECT_EQ(screen->statsCard()->available(), formatRubles(1234.5));
  EXPECT_EQ(screen->howItWorks()->steps(),
            (std::vector<std::string>{"Send the link to a friend", "They sign up and pay for a plan",
                                      "You get 10% of each of their payments in bonuses"}));
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::empty));
  EXPECT_TRUE(screen->invitees()->countShown());
  EXPECT_EQ(screen->invitees()->countText(), "· 3");

  // The click is a real pointer event, so the row has to be on screen before it can be hit.
  ASSERT_TRUE(scrollIntoView(screen->statsCard()->withdrawRow()));
  ASSERT_TRUE(test::clickWidget(screen->statsCard()->withdrawRow()));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/withdrawals"});
}

TEST_F(ReferralsScreenTest, NoCountBesideTheCaptionAtZero) {
  referrals.setStats(FakeReferrals::stats("ZERO", 10, 0));
  open();
  // Waiting for the empty look first makes sure that the section has been built, so the hidden
  // count is not just a screen still loading.
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::empty));
  EXPECT_FALSE(screen->invitees()->countShown());
}

TEST_F(ReferralsScreenTest, RowsShowTheNameTheLetterTheDateAndTheBonus) {
  referrals.setStats(FakeReferrals::stats("R", 10, 6));
  // At 10 % the sum of 999.99 brings 99.999, which is cut to 99.99 and not rounded up to 100.00.
  referrals.addInvitee(FakeReferrals::invitee(1, "anna", "a@example.com", 999.99, "2026-03-05T10:00:00Z"));
  // A username of spaces counts as blank, so the e-mail gives both the name and the letter. A
  // tenth of 0.009 is below one kopeck, so the row shows the dash and counts as having brought
  // nothing.
  referrals.addInvitee(FakeReferrals::invitee(2, "   ", "boris@example.com", 0.009));
  // With neither a username nor an e-mail the name stays empty and only the avatar falls back to
  // "?".
  referrals.addInvitee(FakeReferrals::invitee(3, "", "", 0));
  // A family: four people joined into one character.
  referrals.addInvitee(FakeReferrals::invitee(4, "👨‍👩‍👧‍👦 family", "f@example.com", 5));
  // The capital must be found for a letter outside ASCII too. A tenth of 0.29 is 0.029, cut to
  // 0.02.
  referrals.addInvitee(FakeReferrals::invitee(5, "ёлка", "e@example.com", 0.29));
  open();
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  const auto& rows = screen->invitees()->rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]->name(), "anna");
  EXPECT_EQ(rows[0]->initial(), "A");
  EXPECT_EQ(rows[0]->joined(), "Joined 5 Mar 2026");
  EXPECT_EQ(rows[1]->name(), "boris@example.com");
  EXPECT_EQ(rows[1]->initial(), "B");
  EXPECT_EQ(rows[2]->name(), "");
  EXPECT_EQ(rows[2]->initial(), "?");
  EXPECT_EQ(rows[3]->initial(), "👨‍👩‍👧‍👦");
  EXPECT_EQ(rows[4]->initial(), "Ё");
  EXPECT_EQ(bonuses(), (std::vector<std::string>{"+99.99 ₽", "—", "—", "+0.50 ₽", "+0.02 ₽"}));
  EXPECT_TRUE(rows[0]->brought());
  EXPECT_FALSE(rows[1]->brought());
  window.shoot("referrals-rows");

  // The whole percentage: a kopeck is not lost to binary fractions.
  referrals.setStats(FakeReferrals::stats("R", 100, 6));
  // Only the figures are invalidated; the rows must pick up the new percentage from them. In
  // doubles 0.29 × 100 comes to 28.999…, which a plain cut would show as 0.28 instead of 0.29.
  c().invalidate(referralStatsProvider);
  // The size is compared first, so that bonuses()[4] is not read while there are fewer than five
  // rows.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->invitees()->rows().size() == 5 && bonuses()[4] == "+0.29 ₽"; }, 30s))
      << bonuses()[4];
  // Nothing at 0 %, whatever was paid.
  referrals.setStats(FakeReferrals::stats("R", 0, 6));
  c().invalidate(referralStatsProvider);
  ASSERT_TRUE(test::pumpUntil([&] { return bonuses()[0] == "—"; }, 30s));
  EXPECT_EQ(bonuses(), std::vector<std::string>(5, "—"));
  for (auto* row : screen->invitees()->rows()) EXPECT_FALSE(row->brought());
}

TEST_F(ReferralsScreenTest, RussianRowsWriteTheCommaAndTheirOwnDate) {
  referrals.setStats(FakeReferrals::stats("R", 10, 1));
  referrals.addInvitee(FakeReferrals::invitee(1, "anna", "a@example.com", 999.99, "2026-03-05T10:00:00Z"));
  open(false, true);
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  EXPECT_EQ(screen->titleLabel().plainText(), "Реферальная программа");
  // The amount is cut as in English, 99.999 to 99,99; only the decimal sign differs.
  EXPECT_EQ(bonuses(), std::vector<std::string>{"+99,99 ₽"});
  EXPECT_EQ(screen->invitees()->rows()[0]->joined(), "Регистрация 5 мар. 2026");
}

TEST_F(ReferralsScreenTest, ShowMoreAsksFromTwentyAndEndsWithTheTotal) {
  referrals.setStats(FakeReferrals::stats("R", 10, 21));
  // One more than a page of 20: the first request brings 20 rows and the second, from offset 20,
  // the last one.
  referrals.addInvitees(21);
  open();
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  ASSERT_EQ(screen->invitees()->rows().size(), 20u);
  ASSERT_NE(screen->invitees()->showMore(), nullptr);
  ASSERT_EQ(screen->invitees()->showMore()->look(), ShowMoreButton::Look::ready);
  ASSERT_TRUE(scrollIntoView(*screen->invitees()->showMore()->button()));
  ASSERT_TRUE(test::clickWidget(*screen->invitees()->showMore()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->invitees()->rows().size() == 21; }, 30s));
  // Comparing the whole list of offsets also catches a page that was asked for twice.
  EXPECT_EQ(referrals.invitedOffsets(), (std::vector<int>{0, 20}));
  EXPECT_EQ(screen->invitees()->showMore()->look(), ShowMoreButton::Look::nothing);
}

// The boundary case: the first page is full and yet is the whole list, so a full page alone must
// not offer another.
TEST_F(ReferralsScreenTest, TwentyOfTwentyShowNoShowMore) {
  referrals.setStats(FakeReferrals::stats("R", 10, 20));
  referrals.addInvitees(20);
  open();
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  EXPECT_EQ(screen->invitees()->rows().size(), 20u);
  EXPECT_EQ(screen->invitees()->showMore()->look(), ShowMoreButton::Look::nothing);
  EXPECT_EQ(referrals.invitedOffsets(), std::vector<int>{0});
}

TEST_F(ReferralsScreenTest, AFailedNextPageKeepsTheRowsAndItsRetryGoesOn) {
  referrals.setStats(FakeReferrals::stats("R", 10, 25));
  referrals.addInvitees(25);
  open();
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  // Set only after the first page has loaded, so that the failure hits the request from offset 20.
  // The answer stands until std::nullopt restores the normal one.
  referrals.answerInvited(Reply::json(500, R"({"detail": "down"})"));
  ASSERT_TRUE(scrollIntoView(*screen->invitees()->showMore()->button()));
  ASSERT_TRUE(test::clickWidget(*screen->invitees()->showMore()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->invitees()->showMore()->look() == ShowMoreButton::Look::failed; }, 30s));
  EXPECT_EQ(screen->invitees()->rows().size(), 20u);
  referrals.answerInvited(std::nullopt);
  // The inline error is fetched only after the failed look has been seen, since the retry button
  // belongs to that look.
  auto& retry = screen->invitees()->showMore()->inlineError()->retryButton();
  ASSERT_TRUE(scrollIntoView(retry));
  ASSERT_TRUE(test::clickWidget(retry));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->invitees()->rows().size() == 25; }, 30s));
  // The failed request is recorded too. The retry asks from 20 again, so no invitee is skipped and
  // none is listed twice.
  EXPECT_EQ(referrals.invitedOffsets(), (std::vector<int>{0, 20, 20}));
}

TEST_F(ReferralsScreenTest, CopyShareAndTheCodeLeaveTheirTextOnTheClipboard) {
  referrals.setStats(FakeReferrals::stats("ABC123", 10));
  open();
  ASSERT_TRUE(shows(ReferralsScreen::Look::content));
  const std::string link = "https://quorvane.example/r/ABC123";
  struct Case {
    const char* name;
    Gtk::Widget* target;
    std::string text;
    std::string toast;
  };
  // The targets are pointers into the open screen, so nothing in the loop may make it rebuild its
  // cards. Sharing is expected to do the same as copying the link, down to the toast.
  const std::vector<Case> cases{
      {"copy", &screen->hero()->linkField().copyButton(), link, "Link copied"},
      {"code", &screen->hero()->codeChip(), "ABC123", "Code copied"},
      {"share", &screen->hero()->shareButton(), link, "Link copied"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Someone else's text first: the click must replace it.
    ASSERT_TRUE(test::seedXClipboard(display.name(), "before"));
    // The clipboard changes hands asynchronously. Once "before" can be read back, a different text
    // can only have come after the seeding.
    ASSERT_TRUE(test::pumpUntil([&] { return test::readXClipboard(display.name()) == std::optional<std::string>("before"); }));
    // Drops the toast of the previous case, so the wait below is met by this click and not by an
    // old message.
    resetToastsForTests();
    ASSERT_TRUE(scrollIntoView(*k.target));
    ASSERT_TRUE(test::clickWidget(*k.target));
    ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == k.toast; }, 10s)) << test::shownToastText();
    EXPECT_EQ(test::readXClipboard(display.name()), std::optional<std::string>(k.text));
  }
}

TEST_F(ReferralsScreenTest, APullWhileTheInviteesFailStillUpdatesTheFigures) {
  referrals.setStats(FakeReferrals::stats("R", 10, 1, 10));
  referrals.addInvitee(FakeReferrals::invitee(1, "anna", "a@example.com", 100));
  open();
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  // Both answers change before the pull: the figures go from 10 to 77 and from one invitee to two,
  // while the list begins to fail with 503.
  referrals.setStats(FakeReferrals::stats("R", 10, 2, 77));
  referrals.answerInvited(Reply::json(503, R"({"detail": "busy"})"));
  const std::size_t invitedBefore = referrals.invitedOffsets().size();
  // At the top there is nothing left to scroll back, so the drag down of 200 px can act as a pull.
  ASSERT_TRUE(scrollToTop());
  ASSERT_TRUE(test::dragWidget(screen->scroller(), 0, 200));
  // The count is awaited first because refreshing() is also false before the pull has begun; the
  // second wait alone could pass at once.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->refreshFrame().refreshes() == 1; }, 30s));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->refreshFrame().refreshing(); }, 30s));
  EXPECT_EQ(referrals.invitedOffsets().size(), invitedBefore + 1) << "the invitees were asked again";
  // The provider holds the error while the section goes on showing its old row, so the kept rows
  // are no sign that the reload succeeded.
  EXPECT_TRUE(c().read(invitedUsersProvider).hasError());
  EXPECT_EQ(screen->statsCard()->available(), formatRubles(77));
  EXPECT_EQ(screen->invitees()->countText(), "· 2");
  // The rows shown before stay.
  EXPECT_EQ(screen->invitees()->look(), InviteesSection::Look::rows);
  EXPECT_EQ(screen->invitees()->rows().size(), 1u);
}

TEST_F(ReferralsScreenTest, ErrorsOfEitherListAndTheirRetries) {
  // Both endpoints fail, but failed figures take over the whole screen; the invitees' own failure
  // can show only once the figures are there.
  referrals.answerStats(Reply::json(500, R"({"detail": "Server down"})"));
  referrals.answerInvited(Reply::json(500, R"({"detail": "Server down"})"));
  open();
  ASSERT_TRUE(shows(ReferralsScreen::Look::failed));
  ASSERT_NE(screen->errorView(), nullptr);
  ASSERT_NE(screen->errorView()->retryButton(), nullptr);
  window.shoot("referrals-failed");
  // Only the figures recover here. The list keeps failing, which leads to the content look with a
  // failed section inside it.
  referrals.answerStats(std::nullopt);
  ASSERT_TRUE(test::clickWidget(*screen->errorView()->retryButton()));
  ASSERT_TRUE(shows(ReferralsScreen::Look::content));
  // Only the invitees' card shows their failure.
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::failed));
  ASSERT_NE(screen->invitees()->errorView(), nullptr);
  EXPECT_EQ(screen->invitees()->errorView()->message(), "Couldn't load your invitees");
  window.shoot("referrals-invitees-failed");
  // The endpoint is restored and filled before the click, so the retry's single request can
  // succeed.
  referrals.answerInvited(std::nullopt);
  referrals.addInvitees(2);
  auto* retry = screen->invitees()->errorView()->retryButton();
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(scrollIntoView(*retry));
  ASSERT_TRUE(test::clickWidget(*retry));
  ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
  EXPECT_EQ(screen->invitees()->rows().size(), 2u);
}

TEST_F(ReferralsScreenTest, EveryLook) {
  // The four invitees cover a plain name, a blank one replaced by the e-mail, a Cyrillic one and
  // none at all. At 15 % the sum of 2400 brings 360, and 199.99 brings 29.9985, cut to 29.99.
  referrals.setStats(FakeReferrals::stats("QV-7F3K", 15, 4, 1250.5, 342.75));
  referrals.addInvitee(FakeReferrals::invitee(1, "Anna Petrova", "anna@example.com", 2400, "2026-11-02T10:00:00Z"));
  referrals.addInvitee(FakeReferrals::invitee(2, " ", "boris@example.com", 0, "2026-10-15T10:00:00Z"));
  referrals.addInvitee(FakeReferrals::invitee(3, "Виктор", "v@example.com", 199.99, "2025-12-30T10:00:00Z"));
  referrals.addInvitee(FakeReferrals::invitee(4, "", "", 0, "2025-06-01T10:00:00Z"));
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    ASSERT_TRUE(inviteesShow(InviteesSection::Look::rows));
    const ReferralTexts& t = look.russian ? referralTexts.ru : referralTexts.en;
    EXPECT_EQ(screen->titleLabel().plainText(), std::string(t.title));
    window.shoot(fmt::format("referrals-{}", look.name));
    // The whole section has to fit in the scroller for this to succeed, which limits how many
    // invitees the test can add.
    ASSERT_TRUE(scrollIntoView(*screen->invitees()));
    window.shoot(fmt::format("referrals-{}-invitees", look.name));
    // Closed inside the loop, so that the next look opens in a window of its own; TearDown closes
    // again after the last one.
    window.close();
  }
}

TEST_F(ReferralsScreenTest, LoadingShowsThreeBlocks) {
  // The gate holds the reply back, which keeps the screen in its loading look for as long as the
  // test needs.
  test::ReplyGate gate;
  Reply held = Reply::json(200, FakeReferrals::stats("R", 10).dump());
  held.gate = gate.state();
  referrals.answerStats(held);
  open();
  // Once the request has reached the gate the screen is surely waiting for it, so the look can be
  // checked without polling.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_EQ(screen->look(), ReferralsScreen::Look::loading);
  EXPECT_EQ(screen->skeletonCount(), 3);
  window.shoot("referrals-loading", 3000);
  // The held reply is a complete, valid one, so releasing it must lead straight to the content.
  gate.open();
  ASSERT_TRUE(shows(ReferralsScreen::Look::content));
}

}  // namespace
}  // namespace qv
