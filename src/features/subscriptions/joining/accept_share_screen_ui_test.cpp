// The accept screen in a real window on a display of the test's own, signed in as the
// participant against the fake service's sharing area (the real service client and keyring):
// real clicks on its buttons, each of its displays, and the displays in both themes and
// languages.
#include "features/subscriptions/joining/accept_share_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "features/subscriptions/sharing/sharing_testing.h"
#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "support/app_look.h"
#include "support/screen_window.h"
#include "support/utc_zone.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"

namespace qv {
namespace {

// Times read in UTC, pinned before main: these fixtures talk over the bus.
[[maybe_unused]] const bool kAcceptInUtc = test::pinUtcBeforeMain();

using namespace std::chrono_literals;
using test::FakeSharing;
using test::Reply;
using test::SharingRig;
using Kind = FakeSharing::ClaimOutcome::Kind;

// offer() writes this code into the invitation and show() opens the screen with it by default, so
// a test gets a matching pair without naming it.
constexpr const char* kCode = "QV77XK";

// A missing label reads as "(none)", so a failed comparison prints what was found instead of
// following a null pointer.
std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = test::findNamed<Gtk::Label>(root, name);
  return label ? std::string(label->get_text()) : "(none)";
}

// A test calls offer() for what the service will answer, then show(), then click() and waitFor()
// by display. The members are destroyed in reverse order, so the window goes before the rig and
// the rig before the display they run on; keep that order when adding one.
class AcceptScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    rig.list({});
    // The same subscription id that offer() puts into each invitation; the two have to stay equal.
    rig.sharing.share(11);
  }
  // Code and subscription id are overwritten here, so tests pass only the fields they want to see
  // on the screen.
  void offer(FakeSharing::ClaimOutcome outcome, FakeSharing::Invitation invitation = {}) {
    invitation.code = kCode;
    invitation.subscriptionId = 11;
    rig.sharing.offerInvitation(invitation, outcome);
  }
  // May be called several times in one test: each call builds a new screen on the same signed-in
  // container. It returns once the preview has been answered and its result drawn. A failed ASSERT
  // in this helper leaves the helper, not the test that called it.
  void show(const test::Look& look = test::kEveryLook[0], std::string code = kCode) {
    // Sign-in and the first read of the subscriptions happen once per test; later calls reuse
    // them.
    if (!started) {
      rig.startAs(SharingRig::kParticipant);
      rig.run(rig.container().read(subscriptionsProvider.future()));
      started = true;
    }
    // Navigation is recorded instead of performed: going somewhere adds "go " and the path, and
    // going back adds "pop".
    screen = new AcceptShareScreen(rig.container(), std::move(code),
                                   {.go = [this](const std::string& to) { routes.push_back("go " + to); },
                                    .canPop = [] { return true; },
                                    .pop = [this] { routes.push_back("pop"); }});
    ASSERT_TRUE(window.show(screen, look.dark, look.russian));
    // display() is computed from the flow's state and can be ahead of the widgets, hence settle()
    // after it.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->display() != AcceptDisplay::loading; }, 20s));
    settle();
  }
  // The redraw of the last change has run.
  void settle() {
    // The display is asked again at each poll, so a state that changes during the wait is compared
    // with its own buttons and not with those of the earlier one.
    ASSERT_TRUE(test::pumpUntil([&] { return drawnFor(screen->display()); }, 10s))
        << "display " << static_cast<int>(screen->display());
  }
  // Tells from the buttons whether the redraw for a display has happened. Provisioning and its
  // slow card differ by "check-again", and the done card differs from the invitation by the
  // missing "accept". Provisioning and done can both match on "subscriptions" alone, which is why
  // waitFor() also compares display().
  bool drawnFor(AcceptDisplay display) {
    switch (display) {
      case AcceptDisplay::loading: return true;
      case AcceptDisplay::checkFailed: return shownButton("retry") != nullptr;
      case AcceptDisplay::invitation: return shownButton("accept") != nullptr;
      case AcceptDisplay::provisioning: return shownButton("subscriptions") != nullptr && !shownButton("check-again");
      case AcceptDisplay::provisioningSlow: return shownButton("check-again") != nullptr;
      case AcceptDisplay::done: return shownButton("subscriptions") != nullptr && !shownButton("accept");
      case AcceptDisplay::unavailable: return shownButton("enter-another") != nullptr;
    }
    return false;
  }
  // Looks the button up afresh on each call; a pointer kept across a redraw may belong to the
  // previous drawing.
  Gtk::Button* shownButton(const std::string& name) {
    // A button of a redraw is mapped before its first size: it counts once it has one.
    auto* button = test::findNamedButton(*screen, name);
    return button && button->get_mapped() && button->get_allocated_width() > 1 ? button : nullptr;
  }
  void click(const std::string& name) {
    auto* button = shownButton(name);
    ASSERT_NE(button, nullptr) << name;
    // The second argument runs 0, 1, 2, 3, 4 and then starts at 0 again, counted over the whole
    // test.
    ASSERT_TRUE(test::clickNearCentre(*button, clicks++ % 5)) << name;
  }
  // State and widgets must agree in the same poll: the state alone may change before the redraw
  // that brings the buttons the test clicks next.
  void waitFor(AcceptDisplay display) {
    ASSERT_TRUE(test::pumpUntil([&] { return screen->display() == display && drawnFor(display); }, 20s));
  }

  // Made by a test before anything starts, when the waits run on virtual time; it goes last.
  std::unique_ptr<async::TestClock> clock;
  test::PrivateDisplay display;
  SharingRig rig;
  bool started = false;
  test::LookWindow window{"accept-share"};
  AcceptShareScreen* screen = nullptr;
  // Collected over all screens of a test, so a later screen's first route is not at index 0.
  std::vector<std::string> routes;
  int clicks = 0;
};

// Without a plan name the label falls back to "Quorvane", and "tomorrow" does not parse as a date,
// so it is shown unchanged.
TEST_F(AcceptScreenTest, AcceptingAReadySeatEndsOnConnectWhichMakesItTheActiveSubscription) {
  offer({.kind = Kind::readySeat, .seatId = 601}, {.deviceLimit = 3, .tariffName = std::nullopt, .expiresAt = "tomorrow"});
  show();
  ASSERT_EQ(screen->display(), AcceptDisplay::invitation);
  EXPECT_TRUE(test::showsLabelText(*screen, "Accept invitation"));
  EXPECT_TRUE(test::showsLabelText(*screen, "You've been invited to join a shared Quorvane subscription."));
  EXPECT_EQ(labelText(*screen, "plan"), "Quorvane") << "no plan name";
  EXPECT_EQ(labelText(*screen, "devices"), "3");
  EXPECT_EQ(labelText(*screen, "valid-until"), "tomorrow") << "an unreadable date as it came";
  EXPECT_TRUE(test::showsLabelText(*screen, "The owner can revoke access at any time."));

  click("accept");
  waitFor(AcceptDisplay::done);
  EXPECT_TRUE(test::showsLabelText(*screen, "All set!"));
  EXPECT_TRUE(test::showsLabelText(*screen, "The subscription has been added to your account."));
  ASSERT_NE(shownButton("connect"), nullptr);
  click("connect");
  ASSERT_TRUE(test::pumpUntil([&] { return !routes.empty(); }, 20s));
  EXPECT_EQ(routes, (std::vector<std::string>{"go /"}));
  // 601 is the seat id offered above. It is read without a wait of its own, so the choice has to
  // be set by the time the route is recorded.
  EXPECT_EQ(rig.container().read(activeSubscriptionChoiceProvider).subscriptionId, 601);
}

// One test walks through the preview's refusals and failures, then a refused claim and a
// successful one, changing the service's answers between the steps.
TEST_F(AcceptScreenTest, RefusalsShowTheUnavailableCardAndFailedChecksTheRetryCard) {
  offer({.kind = Kind::noSeat});
  rig.sharing.answerWith("/preview", Reply::json(404, R"({"detail":"Код приглашения недействительно"})"));
  show();
  ASSERT_EQ(screen->display(), AcceptDisplay::unavailable);
  EXPECT_TRUE(test::showsLabelText(*screen, "Invite unavailable"));
  EXPECT_TRUE(test::showsLabelText(*screen, "This invite is invalid. Check the link or ask for a new one."));
  click("enter-another");
  // Compares the whole list, so an additional route would fail here too.
  ASSERT_TRUE(test::pumpUntil([&] { return routes == std::vector<std::string>{"pop"}; }, 10s));

  rig.sharing.answerWith("/preview", Reply::json(404, R"({"detail":"No such invite"})"));
  show();
  EXPECT_TRUE(test::showsLabelText(*screen, "This link is invalid, already used, or has expired.")) << "English matches no row";

  // The text is the recognised one from the first step, but the status is 429 instead of 404: the
  // status decides that this is a failed check which can be retried, not a refusal.
  rig.sharing.answerWith("/preview", Reply::json(429, R"({"detail":"Код приглашения недействительно"})"));
  show();
  ASSERT_EQ(screen->display(), AcceptDisplay::checkFailed);
  EXPECT_TRUE(test::showsLabelText(*screen, "Couldn't check the invitation. Check your connection and try again."));
  // Counted after the failed check is on screen, so the difference below is the retry's single
  // request.
  const auto previews = rig.account.service->countOf(SubscriptionSharesApi::pathOf("/preview"));
  rig.sharing.answerNormally("/preview");
  click("retry");
  waitFor(AcceptDisplay::invitation);
  EXPECT_EQ(rig.account.service->countOf(SubscriptionSharesApi::pathOf("/preview")), previews + 1);

  // A refused claim: the banner under the invitation, the button again.
  rig.sharing.answerWith("/claim", Reply::json(200, R"({"success":false,"message":"Все свободные устройства закончились"})"));
  click("accept");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->flow().state().claimError.has_value(); }, 20s));
  // Normal answers return only after the refusal has reached the flow; restored earlier, the claim
  // could have succeeded instead.
  rig.sharing.answerNormally("/claim");
  ASSERT_TRUE(test::pumpUntil([&] { return test::findNamedWidget(*screen, "claim-error") != nullptr; }, 20s));
  settle();
  EXPECT_TRUE(test::showsLabelText(*screen, "This subscription has no free devices left. Ask the owner to free up a slot."));
  // Back at ready, the flow takes a second accept on the same screen, without a new preview.
  EXPECT_EQ(screen->flow().state().phase, ClaimPhase::ready);
  window.shoot("claim-refused-light");
  click("accept");
  waitFor(AcceptDisplay::done);
  EXPECT_EQ(shownButton("connect"), nullptr) << "a claim without a seat has nothing to connect";
  click("subscriptions");
  // The first route is the "pop" of the first screen, so this click adds the second one.
  ASSERT_TRUE(test::pumpUntil([&] { return routes.size() == 2; }, 10s));
  EXPECT_EQ(routes[1], "go /subs");
}

// Each look goes through six displays in one pass, with one virtual clock shared by all the
// screens.
TEST_F(AcceptScreenTest, TheDisplaysInEveryLook) {
  clock = std::make_unique<async::TestClock>();
  const FakeSharing::Invitation family{.deviceLimit = 2, .tariffName = "Family", .expiresAt = "2026-01-04T18:30:00Z"};
  std::int64_t seat = 610;
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    const std::string suffix = std::string("-") + look.name;
    // The seat needs far more list reads than this loop makes, so it stays pending and the wait
    // runs through to the slow card.
    offer({.kind = Kind::provisioningSeat, .seatId = ++seat, .listReadsUntilReady = 100000}, family);
    show(look);
    EXPECT_EQ(labelText(*screen, "valid-until"), look.russian ? "4 января, 18:30" : "4 January, 18:30");
    window.shoot("invitation" + suffix);
    click("accept");
    waitFor(AcceptDisplay::provisioning);
    window.shoot("provisioning" + suffix);
    // The looks run out on virtual time: the slow card, whose Check again looks at once.
    for (const int wait : AcceptShareFlow::kSeatWaits) {
      // Time moves only once the flow has set its next timer; an earlier advance would not count
      // towards a timer that starts afterwards.
      ASSERT_TRUE(test::pumpUntil([&] { return clock->nextTimerIn() == std::chrono::seconds(wait); }, 20s));
      clock->advance(std::chrono::seconds(wait));
    }
    waitFor(AcceptDisplay::provisioningSlow);
    window.shoot("provisioning-slow" + suffix);
    // Taken before the click, so that the count shows exactly one new read with the clock standing
    // still.
    const auto reads = rig.account.subscriptions->listRequests();
    click("check-again");
    waitFor(AcceptDisplay::provisioning);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.account.subscriptions->listRequests() == reads + 1; }, 20s));
    window.close();  // leaving ends the waits at their next look
    // Runs out the closed screen's timers, which would otherwise stay on the shared clock and
    // could be what nextTimerIn() reports for the next look.
    for (const int wait : AcceptShareFlow::kSeatWaits) clock->advance(std::chrono::seconds(wait));

    offer({.kind = Kind::readySeat, .seatId = ++seat}, family);
    show(look);
    click("accept");
    waitFor(AcceptDisplay::done);
    window.shoot("done" + suffix);

    rig.sharing.answerWith("/preview", Reply::json(404, R"({"detail":"Приглашение уже использовано"})"));
    show(look);
    ASSERT_EQ(screen->display(), AcceptDisplay::unavailable);
    window.shoot("unavailable" + suffix);
    rig.sharing.answerWith("/preview", Reply::json(503, "{}"));
    show(look);
    ASSERT_EQ(screen->display(), AcceptDisplay::checkFailed);
    window.shoot("check-failed" + suffix);
    // The next look starts with an invitation again, so its preview needs the normal answer.
    rig.sharing.answerNormally("/preview");
  }
}

}  // namespace
}  // namespace qv
