// A participant's leave and reminder from a host in a real window on a display of the test's
// own: real clicks on the host's controls and the confirmation, the real toasts, against the
// fake service signed in as the participant (the real service client and keyring), the list
// reloaded from the same fake; and the confirmation and toasts in both themes and languages.
#include "features/subscriptions/sharing/participant_actions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "features/subscriptions/sharing/sharing_testing.h"
#include "features/subscriptions/state/subscription_title.h"
#include "support/app_look.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::SharingRig;

// Whether a label at or below `root` reads `text`.
bool showsText(Gtk::Widget& root, const std::string& text) {
  // The comparison is with the label's whole text, so part of a sentence does not match.
  // Containers are searched depth first up to the first match, and visibility is not checked, so a
  // hidden label counts as well.
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text() == text) return true;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      if (showsText(*child, text)) return true;
    }
  }
  return false;
}

// A stand-in for the two hosts of these actions: the seat's title and its two controls, drawn
// from the actions' state as the hosts draw theirs.
class TestParticipantHost : public Gtk::Box {
 public:
  // Members are built in the order of their declaration, so texts_ is bound before the buttons
  // read their labels from it. The button callbacks go through actions_, which is still null at
  // that point; that holds because they run only on a press, after the constructor's body has
  // created it.
  TestParticipantHost(state::ProviderContainer& container, const Subscription& seat, AppLanguage language)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        texts_(kParticipantActionTexts.pick(language)),
        title_(subscriptionTitle(seat, language), {.size = 17, .weight = 700}),
        sentMark_("check", 18, &AppPalette::success),
        remind_(std::string(texts_.remind), [this] { actions_->remindOwnerToRenew().detach(); }),
        leave_(std::string(texts_.leave), [this] { leaving_ = actions_->leaveSharedSubscription(); }) {
    get_style_context()->add_class("qv-background");
    set_margin_start(16);
    set_margin_end(16);
    set_margin_top(24);
    // Without this the show_all() below would reveal the check mark before any reminder was sent.
    // Its visibility is left to redraw() alone.
    sentMark_.set_no_show_all(true);
    remind_.set_name("remind");
    leave_.set_name("leave");
    auto* remindRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    remindRow->pack_start(sentMark_, Gtk::PACK_SHRINK);
    remindRow->pack_start(remind_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(title_, Gtk::PACK_SHRINK);
    pack_start(*remindRow, Gtk::PACK_SHRINK);
    pack_start(leave_, Gtk::PACK_SHRINK);
    // This has to come before the first redraw(), which reads the state through actions_.
    actions_ = std::make_unique<ParticipantActions>(*this, container, seat, [this] { redraw(); });
    show_all();
    redraw();
  }

  ParticipantActions& actions() { return *actions_; }
  SecondaryButton& remind() { return remind_; }
  SecondaryButton& leave() { return leave_; }
  bool sentMarkShown() const { return sentMark_.get_visible(); }
  // The future of the latest press on "Leave", empty until the first press. A further press that
  // the button takes would replace it, so a test must not let one through while it still waits for
  // the first.
  std::optional<async::Future<bool>>& leaving() { return leaving_; }

 private:
  // Runs after the actions report a change and once at construction, and sets every control from
  // the state, so no control keeps a leftover from an earlier state.
  void redraw() {
    const auto& s = actions_->state();
    remind_.setBusy(s.remindBusy);
    remind_.setLabel(std::string(s.reminderSent ? texts_.reminderSent : texts_.remind));
    // A running reminder keeps the button sensitive, so that it shows as busy and not as greyed
    // out. Once the reminder is sent both sides are false and the button goes insensitive.
    remind_.set_sensitive(actions_->remindEnabled() || s.remindBusy);
    sentMark_.set_visible(s.reminderSent);
    leave_.setBusy(s.leaveBusy);
  }

  const ParticipantActionTexts& texts_;
  PaletteLabel title_;
  IconGlyph sentMark_;
  SecondaryButton remind_;
  SecondaryButton leave_;
  // Declared after the widgets and so destroyed before them: the redraw callback it holds refers
  // to those widgets. leaving_ comes after it and goes first of all.
  std::unique_ptr<ParticipantActions> actions_;
  std::optional<async::Future<bool>> leaving_;
};

// Shared ground for the tests: subscription 11 is shared before each one, a test adds seat 501 to
// it, and start() signs the participant in and shows the host. The helpers then press, wait and
// count requests. A failed ASSERT inside a helper only leaves that helper, so the test's body goes
// on after it.
class ParticipantActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    rig.sharing.share(11);
  }
  void TearDown() override {
    // A leave that was pressed is run to its end before its window closes, also when the test
    // stopped early. host is null if no host was ever shown.
    if (host && host->leaving()) async::runUntil(*host->leaving(), 30s);
    window.close();
    resetToastsForTests();
  }
  // The participant signed in with these seats listed; the host of the first in the window.
  void start(std::vector<nlohmann::json> seats, const test::Look& look = test::kEveryLook[0]) {
    // The seats are listed before the sign-in, so the first read of the list can already find
    // them.
    rig.list(seats);
    rig.startAs(SharingRig::kParticipant);
    rig.account.list();
    showHost(look);
  }
  // Takes the first listed seat, so the list must not be empty. Calling it again puts up a new
  // host with fresh action state, while the fake service keeps what it has recorded.
  void showHost(const test::Look& look = test::kEveryLook[0]) {
    const auto list = rig.account.list();
    ASSERT_FALSE(list.empty());
    host = new TestParticipantHost(rig.container(), list.front(), look.russian ? AppLanguage::ru : AppLanguage::en);
    ASSERT_TRUE(window.show(host, look.dark, look.russian));
  }
  // Presses "Leave" and waits for the confirmation at rest.
  void pressLeave() {
    ASSERT_TRUE(test::clickWidget(host->leave()));
    ASSERT_TRUE(test::waitForConfirmDialog());
  }
  // Needs a press before it, since it dereferences the stored future, and an answered
  // confirmation, or it would wait out its 30 seconds. The result is true only for a completed
  // leave; a cancelled or refused one gives false.
  bool leaveResult() { return async::runUntil(*host->leaving(), 30s); }
  // Counts the requests that reached the fake for seat 501, whatever was answered. The path is
  // fixed, so a test with another seat id would read 0 here.
  std::size_t leaves() { return rig.account.service->countOf(SubscriptionSharesApi::pathOf("/participants/501/leave")); }
  std::size_t reminders() {
    return rig.account.service->countOf(SubscriptionSharesApi::pathOf("/participants/501/remind-owner"));
  }
  // None when no toast is up or its entry carries no state, so comparing with a tone also checks
  // that a toast is there.
  std::optional<QuToastTone> toastTone() {
    auto entry = currentToastEntry();
    return entry && entry->state ? std::optional<QuToastTone>(entry->state->tone()) : std::nullopt;
  }
  bool waitForToast(const std::string& text) {
    return test::pumpUntil([&] { return test::shownToastText() == text; }, 20s);
  }

  // The display is declared first because the members after it are built on it and have to be gone
  // before it is.
  test::PrivateDisplay display;
  SharingRig rig;
  test::LookWindow window{"participant-actions"};
  TestParticipantHost* host = nullptr;
};

TEST_F(ParticipantActionsTest, CancellingTheConfirmationSendsNothing) {
  start({rig.sharing.addParticipant(11, 501, 2)});
  pressLeave();
  ModalRoute* route = test::topModalRoute();
  ASSERT_NE(route, nullptr);
  EXPECT_TRUE(showsText(*route, "Leave this subscription?"));
  EXPECT_TRUE(showsText(*route, "You'll lose access to this shared subscription. The owner can invite you again later."));
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-cancel"));
  // Cancelling still completes the future, with false, so a caller waiting for it is released.
  EXPECT_FALSE(leaveResult());
  EXPECT_EQ(leaves(), 0u);
  EXPECT_TRUE(rig.sharing.hasSeat(501));
  EXPECT_FALSE(host->actions().state().leaveBusy);
  EXPECT_EQ(test::shownToastText(), "");
}

TEST_F(ParticipantActionsTest, ALeaveRunsOnceTellsAndReloadsTheList) {
  start({rig.sharing.addParticipant(11, 501, 2)});
  // The gate holds back the fake's answer, which keeps the leave in progress for as long as the
  // checks need. Without it the answer could arrive before the busy state was looked at.
  test::ReplyGate gate;
  rig.sharing.holdSeatAnswers(gate);
  // Showing the host has already read the list, so the reload is judged by growth from this count
  // and not by a fixed number.
  const auto listReads = rig.account.subscriptions->listRequests();
  pressLeave();
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  // Waiting until the request has reached the gate makes the busy checks below independent of
  // timing.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  EXPECT_TRUE(host->actions().state().leaveBusy);
  EXPECT_TRUE(host->leave().showingSpinner());

  // A second press while it runs: the busy control takes none, and the operation itself refuses.
  const int presses = host->leave().pressCount();
  ASSERT_TRUE(test::clickWidget(host->leave()));
  // Pending events are handled before the count is compared; otherwise a press that was wrongly
  // taken might not have been counted yet.
  test::pumpPending();
  EXPECT_EQ(host->leave().pressCount(), presses);
  // Calling the operation directly goes round the button. It has to answer false while the first
  // leave is still held, which is why a short limit is enough.
  EXPECT_FALSE(async::runUntil(host->actions().leaveSharedSubscription(), 5s));
  EXPECT_EQ(test::topModalRoute(), nullptr) << "no second confirmation";

  // Opened only after the repeated attempts, so all of them met a leave in progress. leaveResult()
  // then waits for the first press's future.
  gate.open();
  EXPECT_TRUE(leaveResult());
  EXPECT_EQ(test::shownToastText(), "You left the subscription") << "the answer had no message";
  EXPECT_EQ(toastTone(), QuToastTone::neutral);
  // One request for two clicks and a direct call.
  EXPECT_EQ(leaves(), 1u);
  EXPECT_FALSE(rig.sharing.hasSeat(501));
  EXPECT_GT(rig.account.subscriptions->listRequests(), listReads) << "reloaded";
  EXPECT_TRUE(rig.account.list().empty()) << "the seat left the list";
  EXPECT_FALSE(host->actions().state().leaveBusy);
}

TEST_F(ParticipantActionsTest, ARefusedOrFailedLeaveSaysSoAndKeepsTheSubscription) {
  // In this status the fake itself refuses the leave with a sentence. The first case relies on
  // that and sets no reply of its own.
  start({rig.sharing.addParticipant(11, 501, 2, std::nullopt, "provisioning")});
  // An answer of 200 with success false reloads the list, because the service did decide about the
  // seat; the 503 and 409 answers leave the list as it was. The message is the service's own where
  // the case supplies one, except for the 503, which gets a general sentence.
  const struct {
    const char* what;
    std::optional<test::Reply> reply;
    std::string toast;
    bool reloads;
  } cases[] = {
      {"refused with its sentence", std::nullopt, "Место ещё подготавливается, выйти пока нельзя", true},
      {"refused without one", test::Reply::json(200, R"({"success":false})"), "Something went wrong. Please try again.", true},
      {"a server failure", test::Reply::json(503, R"({"detail":"down"})"),
       "Something went wrong on our side. We're on it — please try again later.", false},
      {"a client failure with the service's detail", test::Reply::json(409, R"({"detail":"Место уже освобождается"})"),
       "Место уже освобождается", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time so that a toast left by the previous case cannot pass for this one's.
    test::clearShownToast();
    if (c.reply) rig.sharing.answerWith("/participants/501/leave", *c.reply);
    const auto listReads = rig.account.subscriptions->listRequests();
    pressLeave();
    ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
    EXPECT_FALSE(leaveResult());
    EXPECT_EQ(test::shownToastText(), c.toast);
    EXPECT_EQ(toastTone(), QuToastTone::failure);
    // Comparing the two booleans checks both directions: a missing reload fails, and so does an
    // unwanted one.
    EXPECT_EQ(rig.account.subscriptions->listRequests() > listReads, c.reloads);
    EXPECT_TRUE(rig.sharing.hasSeat(501));
    EXPECT_FALSE(host->actions().state().leaveBusy);
    EXPECT_FALSE(host->leave().showingSpinner());
  }
}

TEST_F(ParticipantActionsTest, LeavingFromTheDetailsGoesBackOnlyWhenItLeftAndThereIsAWayBack) {
  start({rig.sharing.addParticipant(11, 501, 2, std::nullopt, "provisioning")});
  int pops = 0;
  const auto leaveAndClose = [&](bool canPop) {
    // The operation stops at its confirmation, so its future is kept here and run to the end only
    // after the dialog has been answered.
    auto closing = host->actions().leaveAndClose({.canPop = [canPop] { return canPop; }, .pop = [&pops] { ++pops; }});
    EXPECT_TRUE(test::waitForConfirmDialog());
    EXPECT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
    async::runUntil(closing, 30s);
  };
  leaveAndClose(true);
  EXPECT_EQ(pops, 0) << "refused: the details stay";
  // From here on the leave succeeds through this set reply, so the next two calls differ only in
  // canPop: false leaves pops at 0, true raises it to 1.
  rig.sharing.answerWith("/participants/501/leave", test::Reply::json(200, R"({"success":true,"message":"Вы покинули подписку"})"));
  leaveAndClose(false);
  EXPECT_EQ(pops, 0) << "nowhere to go back to";
  EXPECT_EQ(test::shownToastText(), "Вы покинули подписку") << "the service's own sentence";
  leaveAndClose(true);
  EXPECT_EQ(pops, 1);
}

TEST_F(ParticipantActionsTest, AReminderIsSentOnceAndARefusalLeavesItEnabled) {
  start({rig.sharing.addParticipant(11, 501, 2)});
  test::ReplyGate gate;
  rig.sharing.holdSeatAnswers(gate);
  ASSERT_TRUE(test::clickWidget(host->remind()));
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  EXPECT_TRUE(host->remind().showingSpinner());
  // Must finish while the first reminder is still held at the gate. If it waited for that answer
  // it would run into the limit, as the gate opens only on the next line.
  async::runUntil(host->actions().remindOwnerToRenew(), 5s);
  gate.open();
  ASSERT_TRUE(waitForToast("Reminder sent"));
  EXPECT_EQ(toastTone(), QuToastTone::neutral);
  // The toast may come up before the busy flag is cleared, so the flag is waited for before the
  // settled look is checked.
  ASSERT_TRUE(test::pumpUntil([&] { return !host->actions().state().remindBusy; }, 20s));
  EXPECT_TRUE(host->actions().state().reminderSent);
  EXPECT_EQ(host->remind().labelText(), "Reminder sent");
  EXPECT_TRUE(host->sentMarkShown());
  EXPECT_FALSE(host->remind().get_sensitive());
  EXPECT_EQ(reminders(), 1u) << "the press while it ran sent nothing";
  window.shoot("reminder-sent-light-en");
  // Nothing is running now, so it is reminderSent and not remindBusy that stops this call.
  async::runUntil(host->actions().remindOwnerToRenew(), 5s);
  EXPECT_EQ(reminders(), 1u) << "sent for the host's life";

  // A new host starts afresh; the service refuses a second reminder today.
  test::clearShownToast();
  // The same seat with new action state: the button is enabled again, and this time the refusal
  // comes from the service's record of the first reminder.
  showHost();
  EXPECT_TRUE(host->remind().get_sensitive());
  EXPECT_EQ(host->remind().labelText(), "Remind to renew");
  ASSERT_TRUE(test::clickWidget(host->remind()));
  ASSERT_TRUE(waitForToast("Напоминание уже отправлено сегодня"));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  ASSERT_TRUE(test::pumpUntil([&] { return !host->actions().state().remindBusy; }, 20s));
  EXPECT_FALSE(host->actions().state().reminderSent);
  EXPECT_TRUE(host->remind().get_sensitive()) << "enabled for another try";

  // The status is 200, so only the success field tells this refusal from a sent reminder.
  rig.sharing.answerWith("/participants/501/remind-owner", test::Reply::json(200, R"({"success":false,"message":""})"));
  test::clearShownToast();
  ASSERT_TRUE(test::clickWidget(host->remind()));
  ASSERT_TRUE(waitForToast("Something went wrong. Please try again.")) << "not \"Reminder sent\" for a refusal";
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  ASSERT_TRUE(test::pumpUntil([&] { return !host->actions().state().remindBusy; }, 20s));
  EXPECT_TRUE(host->remind().get_sensitive());
  EXPECT_EQ(host->remind().labelText(), "Remind to renew");
}

// Adds the look as a parameter to the same fixture, so the body below runs once for each
// combination of theme and language.
class ParticipantActionsLook : public ParticipantActionsTest, public testing::WithParamInterface<test::Look> {};

TEST_P(ParticipantActionsLook, TheConfirmationAndTheToastsInTheirTexts) {
  const test::Look look = GetParam();
  start({rig.sharing.addParticipant(11, 501, 2)}, look);
  // The expected texts come from the table the screen uses, so this checks that the right language
  // lands in the right place. The English wording itself is pinned by the literals in the tests
  // above.
  const auto& t = kParticipantActionTexts.pick(look.russian ? AppLanguage::ru : AppLanguage::en);
  pressLeave();
  ModalRoute* route = test::topModalRoute();
  ASSERT_NE(route, nullptr);
  EXPECT_TRUE(showsText(*route, std::string(t.leaveTitle)));
  EXPECT_TRUE(showsText(*route, std::string(t.leaveMessage)));
  // The search is narrowed to the accept button, since a match anywhere in the dialog would not
  // show which button carries the text.
  Gtk::Button* accept = test::findNamedButton(*route, "qv-confirm-accept");
  ASSERT_NE(accept, nullptr);
  EXPECT_TRUE(showsText(*accept, std::string(t.leave)));
  // Taken before the answer, while the confirmation is still up.
  window.shoot(fmt::format("leave-confirm-{}", look.name));
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  EXPECT_TRUE(leaveResult());
  EXPECT_EQ(test::shownToastText(), std::string(t.left));
  window.shoot(fmt::format("left-toast-{}", look.name));

  // The failure tone, as a refused reminder shows it.
  test::clearShownToast();
  // No message in the reply, so the toast falls back to the general sentence in the app's
  // language.
  rig.sharing.answerWith("/participants/501/remind-owner", test::Reply::json(200, R"({"success":false})"));
  ASSERT_TRUE(test::clickWidget(host->remind()));
  ASSERT_TRUE(waitForToast(look.russian ? "Что-то пошло не так. Попробуйте ещё раз." : "Something went wrong. Please try again."));
  window.shoot(fmt::format("remind-refused-{}", look.name));
}

// lookName turns each look into the test's name suffix, so a failure names the theme and language
// it happened in.
INSTANTIATE_TEST_SUITE_P(Looks, ParticipantActionsLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
