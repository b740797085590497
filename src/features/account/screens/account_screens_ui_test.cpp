// The account deletion and e-mail change screens in real windows on the test's own display,
// signed in against the fake service with a real keyring: clicks and typing through the X
// server, the flows' tokens and mailed codes, and shots of every step in both languages and
// palettes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/email/auth_screens_testing.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "desktop/push/push_registrar.h"
#include "features/account/screens/change_email_screen.h"
#include "features/account/screens/delete_account_screen.h"
#include "features/account/screens/scheduled_deletion_card.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_account_security.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountSecurity;
using test::Reply;

// The message of the toast on screen; empty without one.
std::string shownToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// Removes the toast on screen and resets the toast state, so that a later wait on shownToast()
// can't be satisfied by the message of an earlier action.
void clearToast() {
  if (auto entry = currentToastEntry()) removeToastEntry(entry);
  resetToastsForTests();
}

// Drives the screens the way a user does, against a service, a display and a window made anew for
// each test. Members go in reverse order of declaration, so the window is destroyed first and the
// display last; security is built on fx.service and therefore has to stand after fx.
class AccountScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    nav.poppable = true;
    // The screens put the signed-in user's address into their texts, so the session has to be in
    // place before a test builds one.
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
  }
  void TearDown() override {
    // What the screen started ends before its container goes.
    if (work) test::pumpUntil([&] { return !work() || work()->isReady(); }, 30s);
    clearToast();
    window.close();
  }
  void show(Gtk::Widget* screen, bool dark = false, bool russian = false) {
    ASSERT_TRUE(window.show(screen, dark, russian));
  }
  AuthState state() { return fx.container->read(sessionProvider).value(); }
  // Null when nobody is signed in. The pointer leads into a static copy of the state, which keeps
  // it valid after the return; the next call overwrites that copy, so ask again after each action
  // and don't hold the pointer across calls.
  const UserInfo* user() {
    static thread_local AuthState kept;
    kept = state();
    const auto* in = kept.as<SignedInAuthState>();
    return in ? &in->user : nullptr;
  }
  template <class S>
  void follow(S* screen) {
    // The screen is captured as a raw pointer and asked afresh on each call, so work follows
    // whatever step runs at that moment. It has to be cleared or aimed at the next screen before
    // this one is destroyed, or TearDown would read a widget that is gone.
    work = [screen]() -> const std::optional<async::Future<void>>& { return screen->lastWork(); };
  }
  template <class S>
  bool settled(S* screen) {
    // Waits until no step runs and no cross-fade is under way, so that clicks and shots meet one
    // finished view. crossFade() is checked for null first, as the screen may not have built its
    // frame yet. False after 20 s.
    return test::pumpUntil([&] { return !screen->busy() && screen->crossFade() && !screen->crossFade()->fading(); }, 20s);
  }
  void shoot(const std::string& name) { window.shoot(name); }
  // Types into the code cells and waits until they hold the code's digits.
  void typeCode(VerificationCodeBlock& block, const std::string& code) {
    // The length to wait for counts what the cells already held: empty cells and the first five
    // digits wait for 5, empty cells and a whole code for 6. The total is capped at 6, the length
    // of a code.
    const std::string before = block.codeInput().text();
    ASSERT_TRUE(test::clickWidget(block.codeInput().entry()));
    ASSERT_TRUE(test::typeText(block.codeInput().entry(), code));
    ASSERT_TRUE(test::pumpUntil([&] { return block.codeInput().text().size() >= std::min<std::size_t>(6, before.size() + code.size()); }));
  }
  std::size_t deletesOf(std::string_view path) {
    std::size_t n = 0;
    // Counted by method because the same path also answers the preview, which a plain count of its
    // requests would mix in.
    for (const auto& r : fx.service.requestsTo(path)) n += r.method == "DELETE" ? 1 : 0;
    return n;
  }

  test::PrivateDisplay display{"1280x1024x24"};
  std::optional<async::TestClock> clock;
  test::SignedInService fx{true, {}, "qv-account-ui-"};
  FakeAccountSecurity security{fx.service};
  test::RecordedNavigation nav;
  std::function<const std::optional<async::Future<void>>&()> work;
  test::LookWindow window{"account-security"};
};

// A deferred deletion with the harder parts all at once: a balance that would be lost, a linked
// Telegram account and two subscriptions. The second has an empty name and is a seat, so it calls
// for the fallback name and the group icon.
nlohmann::json forfeitingDeferredPreview() {
  auto preview = FakeAccountSecurity::preview("deferred");
  preview["blocking_subscriptions"] = {FakeAccountSecurity::blocking("Germany · 3 devices", "2027-02-20T00:00:00Z"),
                                       FakeAccountSecurity::blocking("", "2027-01-10T00:00:00Z", "seat")};
  preview["balance"] = {{"balance", 1250.5}, {"bonus_balance", 40}, {"forfeited", true}};
  preview["linked_telegram"] = true;
  return preview;
}

// Shows a new screen for each of three previews and checks the header, whether there is a way on
// and, for the allowed one, the subscription rows. The preview is set before the screen is built,
// since the screen asks for it without a click.
TEST_F(AccountScreensTest, APreviewTellsWhyTheAccountCannotGoOrWhenItGoes) {
  struct Case {
    const char* name;
    nlohmann::json preview;
    const char* title;
    const char* text;
  };
  // With the blocked preview left as it comes there is no particular reason to name, and the
  // general failure text is expected under the blocked title.
  auto blocked = FakeAccountSecurity::preview("blocked");
  auto staffWithdrawal = FakeAccountSecurity::preview("immediate");
  // Built on the immediate preview with two blockers raised: the flags alone are expected to turn
  // the view into the blocked one, with a paragraph for each of them and an empty line between.
  staffWithdrawal["blockers"]["staff"] = true;
  staffWithdrawal["blockers"]["withdrawal_pending"] = true;
  auto traffic = FakeAccountSecurity::preview("deferred");
  // One subscription with a date and one without. latestSubscriptionEnd gives none for such a
  // list, so the header has no date to name and 20 February must not appear in it; the wording
  // about traffic is expected instead.
  traffic["blocking_subscriptions"] = {FakeAccountSecurity::blocking("Dated", "2027-02-20T00:00:00Z"),
                                       FakeAccountSecurity::blocking("Traffic", std::nullopt)};
  const Case cases[] = {
      {"blocked without flags", blocked, "The account can't be deleted yet", "Something went wrong. Please try again."},
      {"two blockers", staffWithdrawal, "The account can't be deleted yet",
       "This is a staff account — only the service owner can delete it.\n\nWait for a decision on your withdrawal request — after that the account can be deleted."},
      {"a subscription without an end", traffic, "Delete account",
       "You have an active subscription with no end date (traffic-based). Your account will be deleted when it runs out."},
  };
  for (const auto& c : cases) {
    security.setPreview(c.preview);
    auto* screen = new DeleteAccountScreen(*fx.container, nav);
    // Followed before it is shown, so that work has already let go of the previous case's screen
    // when the window takes this one.
    follow(screen);
    show(screen);
    // Awaited apart from settled(), which looks at the busy flag and the fade and says nothing
    // about whether the preview has arrived.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() != nullptr; }, 20s)) << c.name;
    ASSERT_TRUE(settled(screen));
    EXPECT_EQ(screen->previewView()->header().titleText(), c.title) << c.name;
    EXPECT_EQ(screen->previewView()->header().text(), c.text) << c.name;
    // The expected title tells the cases apart: the one that allows a deletion carries the
    // screen's ordinary title, the blocked ones another.
    const bool blockedView = std::string_view(c.title) != "Delete account";
    EXPECT_EQ(screen->previewView()->continueButton() == nullptr, blockedView) << "no way on from a blocked preview";
    if (!blockedView) {
      // The rows keep the order of the preview, so the dated subscription is at 0 and the one
      // without an end at 1.
      ASSERT_EQ(screen->previewView()->rows().size(), 2u);
      EXPECT_EQ(screen->previewView()->rows()[1]->endText(), "while traffic lasts");
      EXPECT_EQ(screen->previewView()->rows()[0]->iconName(), "key");
    }
    // The first letter of the case's name picks the file: b gives blocked, t gives blockers, and
    // the remaining case, which starts with a, gives traffic.
    shoot(fmt::format("delete-preview-{}-en-light", c.name[0] == 'b' ? "blocked" : c.name[0] == 't' ? "blockers" : "traffic"));
  }
}

// Takes one screen from a forfeited balance through the password to the code, then has the
// confirmation refused because the balance changed. The parts build on each other: the restart at
// the end means something only because the box was ticked and a flow was open before it.
TEST_F(AccountScreensTest, AForfeitedBalanceHoldsContinueAndAChangedBalanceStartsOverWithTheBoxClear) {
  security.setPreview(forfeitingDeferredPreview());
  auto* screen = new DeleteAccountScreen(*fx.container, nav);
  follow(screen);
  show(screen);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  auto* view = screen->previewView();
  EXPECT_EQ(view->rows()[1]->iconName(), "group");
  EXPECT_EQ(view->rows()[1]->nameText(), "Subscription");
  // The subscriptions end on 20 February and 10 January, and the header has to name the later one,
  // which stands first in the list. Taking the last entry would give the wrong date.
  EXPECT_EQ(view->header().text(), "You have an active subscription. Your account will be deleted when it ends — 20 February 2027.");
  ASSERT_NE(view->continueButton(), nullptr);
  EXPECT_FALSE(view->continueButton()->pressable());
  shoot("delete-preview-forfeit-en-light");
  ASSERT_TRUE(test::clickWidget(*view->acknowledgeBox()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->acknowledged(); }));
  EXPECT_TRUE(view->continueButton()->pressable());
  ASSERT_TRUE(test::clickWidget(*view->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == DeleteAccountScreen::Step::password; }));
  ASSERT_TRUE(settled(screen));
  // The preview isn't numbered: the count of two covers the password and the code.
  EXPECT_EQ(screen->stepHeader()->stepLine(), "Step 1 of 2");
  EXPECT_EQ(screen->stepHeader()->text(), "Enter your password. Then we'll send a confirmation code to ivan@example.com.");

  // A wrong password stays in the field under its error line.
  test::typeInto(screen->passwordBlock()->field(), "not-it");
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value(); }, 20s));
  EXPECT_EQ(*screen->errorText(), "Current password is incorrect");
  EXPECT_TRUE(screen->passwordBlock()->errorShown());
  EXPECT_EQ(screen->passwordText()->get_text(), "not-it");
  EXPECT_EQ(screen->step(), DeleteAccountScreen::Step::password);
  shoot("delete-password-wrong-en-light");

  test::typeInto(screen->passwordBlock()->field(), security.password());
  // The first try went through the button and this one goes through Return, so both ways of
  // sending the password are covered.
  ASSERT_TRUE(test::pressKeys(screen->passwordBlock()->field().entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == DeleteAccountScreen::Step::code; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->passwordText()->get_text(), "") << "gone once the service took it";
  EXPECT_EQ(screen->stepHeader()->stepLine(), "Step 2 of 2");
  EXPECT_EQ(screen->confirmButton()->labelText(), "Schedule deletion");

  // Five digits hold the button; the sixth enables it and sends nothing by itself.
  typeCode(*screen->codeBlock(), security.lastCode().substr(0, 5));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeText()->get_text().length() == 5; }));
  EXPECT_FALSE(screen->confirmButton()->pressable());
  // Typed straight into the entry, which still has the focus from typeCode, so the sixth digit
  // joins the five already there.
  ASSERT_TRUE(test::typeText(screen->codeBlock()->codeInput().entry(), security.lastCode().substr(5)));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->confirmButton()->pressable(); }));
  // The condition can't come true, which makes this a plain wait of 200 ms with the main loop
  // running. A request sent by the sixth digit would show up in that time, and the count of zero
  // below would catch it.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(fx.service.countOf(FakeAccountSecurity::kDeletionConfirmPath), 0u);
  shoot("delete-code-en-light");

  // The balance changed meanwhile: a fresh preview with the reason, the box clear again.
  security.failNext(FakeAccountSecurity::kDeletionConfirmPath, Reply::json(400, R"({"detail":"balance_ack_required"})"));
  ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));
  // Both halves are needed: the step tells that the flow went back, the view that the fresh
  // preview has been read. That preview comes from another path than the refused confirmation, so
  // the queued refusal doesn't touch it.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == DeleteAccountScreen::Step::preview && screen->previewView(); }, 20s));
  ASSERT_TRUE(settled(screen));
  // The tick was given for the old balance and the token belongs to the flow that was dropped.
  // Neither may carry over, or the user would have agreed to a loss they haven't seen. The box and
  // the button are checked as well as the screen's own flag.
  EXPECT_FALSE(screen->acknowledged());
  EXPECT_FALSE(screen->flowToken());
  EXPECT_EQ(screen->notice(), "Your balance has changed — review it and confirm again.");
  EXPECT_TRUE(screen->previewView()->noticeShown());
  EXPECT_FALSE(screen->previewView()->acknowledgeBox()->get_active());
  EXPECT_FALSE(screen->previewView()->continueButton()->pressable());
  shoot("delete-preview-restarted-en-light");
}

// Follows one scheduled deletion from the flow, shown dark and in Russian, to the card that
// cancels it, shown light and in English. Both halves share the fake service, so the card acts on
// the deletion that the first half really scheduled.
TEST_F(AccountScreensTest, ADeferredDeletionIsScheduledAndTheCardCancelsIt) {
  security.setPreview(FakeAccountSecurity::preview("deferred"));
  auto* screen = new DeleteAccountScreen(*fx.container, nav);
  follow(screen);
  show(screen, true, true);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  ASSERT_TRUE(test::clickWidget(*screen->previewView()->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordBlock() != nullptr; }));
  ASSERT_TRUE(settled(screen));
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->stepHeader()->stepLine(), "Шаг 2 из 2");
  EXPECT_EQ(screen->confirmButton()->labelText(), "Запланировать удаление");
  // A wrong code clears the field and counts the attempts down.
  const std::string wrong = security.lastCode() == "000000" ? "111111" : "000000";
  typeCode(*screen->codeBlock(), wrong);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->confirmButton()->pressable(); }));
  ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));
  // The end of the step is awaited along with the error, because the cells are typed into again
  // right after the checks.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  // One wrong code leaves two attempts, a number that also asks for its own plural form in
  // Russian.
  EXPECT_EQ(*screen->errorText(), "Неверный код. Осталось 2 попытки");
  EXPECT_EQ(screen->codeText()->get_text(), "");
  EXPECT_TRUE(screen->codeBlock()->highlighted());
  shoot("delete-code-wrong-ru-dark");
  // The refusal emptied the cells, so typeCode starts from nothing and waits for all six digits.
  // The mailed code is still good, as a wrong try doesn't replace it.
  typeCode(*screen->codeBlock(), security.lastCode());
  EXPECT_FALSE(screen->errorText()) << "typing clears the error";
  ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));
  // Success is seen as a pop recorded by the navigation. The screen itself still stands in the
  // window afterwards, which is why the test closes it by hand before it shows the card.
  ASSERT_TRUE(test::pumpUntil([&] { return nav.pops == 1; }, 20s));
  EXPECT_EQ(shownToast(), "Удаление запланировано");
  ASSERT_NE(user(), nullptr);
  EXPECT_TRUE(user()->deletionScheduled) << "the record was read again";
  clearToast();
  work = nullptr;
  window.close();

  // Until the profile places it, the card stands in a window of its own.
  auto* card = new ScheduledDeletionCard(*fx.container, user()->deletionScheduled->notBefore);
  work = [card]() -> const std::optional<async::Future<void>>& { return card->lastWork(); };
  show(card, false, false);
  ASSERT_NE(card->card(), nullptr);
  EXPECT_EQ(card->card()->message().plainText(), "Your account will be deleted after the subscription ends — 20 February 2027.");
  shoot("scheduled-card-en-light");
  ASSERT_TRUE(test::clickWidget(*card->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return shownToast() == "Deletion cancelled" && !card->busy(); }, 20s));
  EXPECT_FALSE(security.deletionScheduled());
  ASSERT_NE(user(), nullptr);
  EXPECT_FALSE(user()->deletionScheduled);
  // Cancelled already: the service says so, and the user hears the same.
  clearToast();
  ASSERT_TRUE(test::clickWidget(*card->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return shownToast() == "Deletion cancelled" && !card->busy(); }, 20s));
  // Two DELETE requests show that the second press reached the service as well and wasn't answered
  // from what the card knew. Its refusal is the one that cancelScheduledDeletion counts as done.
  EXPECT_EQ(deletesOf(FakeAccountSecurity::kDeletionPath), 2u);
}

// The user's record and the preview both speak of a scheduled deletion while the fake service
// holds none. The cancel request is therefore refused with nothing_to_cancel, and the screen must
// still report success and leave.
TEST_F(AccountScreensTest, TheScheduledViewCancelsEvenWhenNothingIsLeftToCancel) {
  security.setPreview(FakeAccountSecurity::preview("deferred"));
  // The record carries the time of the request and no date for the deletion itself, and the header
  // below is expected to use the wording without a date.
  fx.service.patchUser({{"deletion_scheduled", {{"requested_at", "2026-12-28T10:00:00Z"}}}});
  // Despite its name failNext is used here to replace the next answer on this path with a
  // successful one. The lambda is called on the spot, as a finished Reply is wanted. The preview
  // uses that answer up, so the DELETE that follows on the same path gets the fake's own.
  security.failNext(FakeAccountSecurity::kDeletionPath, [] {
    auto scheduled = FakeAccountSecurity::preview("deferred");
    scheduled["status"] = "scheduled";
    return Reply::json(200, scheduled.dump());
  }());
  auto* screen = new DeleteAccountScreen(*fx.container, nav);
  follow(screen);
  show(screen, false, true);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() && screen->previewView()->cancelButton(); }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->previewView()->header().text(), "Аккаунт будет удалён после окончания подписки.");
  shoot("delete-scheduled-ru-light");
  ASSERT_TRUE(test::clickWidget(*screen->previewView()->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return nav.pops == 1; }, 20s));
  EXPECT_EQ(shownToast(), "Удаление отменено");
}

// No preview is set here: the fake's default describes an immediate deletion, as the header's text
// confirms. The flow must end with the session signed out, the notice posted and the tokens gone
// from the keyring.
TEST_F(AccountScreensTest, AnImmediateDeletionEndsTheSessionWithItsNoticeAndNoTokens) {
  auto* screen = new DeleteAccountScreen(*fx.container, nav);
  follow(screen);
  show(screen);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->previewView()->header().text(), "Your account will be deleted right away and for good — it can't be restored.");
  shoot("delete-preview-immediate-en-light");
  ASSERT_TRUE(test::clickWidget(*screen->previewView()->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordBlock() != nullptr; }));
  ASSERT_TRUE(settled(screen));
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->confirmButton()->labelText(), "Delete for good");
  typeCode(*screen->codeBlock(), security.lastCode());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->confirmButton()->pressable(); }));
  ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return state().is<SignedOutAuthState>(); }, 30s));
  EXPECT_TRUE(security.accountDeleted());
  EXPECT_EQ(fx.container->read(authNoticeProvider), AuthNotice::accountDeleted);
  // A second store over the same kind of keyring storage reads what is really kept there, whatever
  // the session still has in memory.
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  EXPECT_FALSE(async::runUntil(direct.readTokens(), 20s));
  // The session can be signed out before the step that caused it has returned, so its end is
  // awaited before the error is looked at. The run has to finish without one, even though its user
  // is gone.
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->busy(); }, 20s));
  EXPECT_FALSE(screen->errorText());
}

// Walks the password, the code to the current address, the new address and the code to it, then
// starts over for another address and walks all four again to the end. The second walk shows what
// a restart drops and what it keeps.
TEST_F(AccountScreensTest, TheEmailChangeWalksItsFourStepsAndRenewsThePushRegistration) {
  // A registrar that already holds a token is needed before the change starts; without one there
  // would be nothing to register again when the address has changed.
  auto registrar = async::runUntil(fx.container->read(pushRegistrarProvider.future()), 30s);
  registrar->setToken("push-token");
  auto* screen = new ChangeEmailScreen(*fx.container, nav);
  follow(screen);
  show(screen);
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->stepHeader()->text(),
            "Confirm it's you: enter your password. Then we'll send a code to your current address, ivan@example.com.");
  shoot("email-password-en-light");
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeCurrent; }, 20s));
  ASSERT_TRUE(settled(screen));
  // The address as the service masks it, not the full one that the password step's text showed.
  EXPECT_EQ(screen->codeSentTo(), "i***@example.com");
  EXPECT_EQ(screen->noCodeHint(), nullptr) << "the current address's step keeps its default hint";
  shoot("email-code-current-en-light");
  // The sixth digit sends the code by itself.
  typeCode(*screen->codeBlock(), security.lastCode());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::newEmail; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->codeSentTo(), "i***@example.com") << "an answer without an address keeps the last";
  // No code is pending while the new address is being typed, so the countdown of the step just
  // left must not go on.
  EXPECT_EQ(screen->countdown().value(), 0);

  // Without an @ the address is turned down on the screen itself. The count of zero requests below
  // shows that the service wasn't asked.
  test::typeInto(*screen->newAddressField(), "new.example.com");
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->fieldError().has_value(); }));
  EXPECT_EQ(*screen->fieldError(), "Invalid email");
  EXPECT_EQ(fx.service.countOf(FakeAccountSecurity::kEmailNewPath), 0u);
  shoot("email-new-invalid-en-light");
  test::typeInto(*screen->newAddressField(), "  new@example.com ");
  EXPECT_FALSE(screen->fieldError()) << "typing clears it";
  ASSERT_TRUE(test::pressKeys(screen->newAddressField()->entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeNew; }, 20s));
  ASSERT_TRUE(settled(screen));
  // The spaces around the address are dropped for the request alone. The field keeps them as
  // typed, which the check after the restart relies on.
  EXPECT_EQ(nlohmann::json::parse(fx.service.requestsTo(FakeAccountSecurity::kEmailNewPath).back().body)["new_email"],
            "new@example.com");
  EXPECT_EQ(screen->codeSentTo(), "new@example.com");
  EXPECT_EQ(screen->stepHeader()->stepLine(), "Step 4 of 4");
  // This step brings a hint of its own, where the current address's step had none to return; it
  // starts closed and is left to the countdown or a wrong code to open.
  ASSERT_NE(screen->noCodeHint(), nullptr);
  EXPECT_FALSE(screen->noCodeHintOpen());
  shoot("email-code-new-en-light");

  // Another address: back to the password, the address kept for when the user gets there.
  ASSERT_TRUE(test::clickWidget(*screen->anotherAddressButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::password; }));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->notice(), "To use another address, start over.");
  EXPECT_TRUE(screen->noticeShown());
  EXPECT_FALSE(screen->flowToken());
  EXPECT_EQ(screen->newAddressText()->get_text(), "  new@example.com ");
  shoot("email-restarted-en-light");
  // With the flow's token gone, the password and the code to the current address have to be given
  // again before the kept address can be sent.
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeCurrent; }, 20s));
  ASSERT_TRUE(settled(screen));
  typeCode(*screen->codeBlock(), security.lastCode());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::newEmail; }, 20s));
  ASSERT_TRUE(settled(screen));
  // Nothing is typed before this click: the address kept from the first walk is still in the
  // field, spaces included, and goes out as it stands.
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeNew; }, 20s));
  ASSERT_TRUE(settled(screen));

  typeCode(*screen->codeBlock(), security.lastCode());
  ASSERT_TRUE(test::pumpUntil([&] { return nav.pops == 1; }, 20s));
  EXPECT_EQ(shownToast(), "Email changed: new@example.com");
  ASSERT_NE(user(), nullptr);
  EXPECT_EQ(user()->email, "new@example.com");
  // The push registration may reach the service after the screen has popped, so its count is
  // polled and not read once.
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(kPushRegisterPath) == 1u; }, 20s));
}

// Lets the countdown run out on both code steps, on a clock moved by hand, and compares the hint:
// it must stay closed for the current address and open for the new one.
TEST_F(AccountScreensTest, TheNoCodeHintOpensByItselfOnlyOnTheNewAddressesStep) {
  // Set up before the screen is built, so that the countdowns it starts run on the test's clock
  // and 30 seconds pass in one call.
  clock.emplace();
  security.setResendSeconds(30);
  auto* screen = new ChangeEmailScreen(*fx.container, nav);
  follow(screen);
  show(screen, true, false);
  ASSERT_TRUE(settled(screen));
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeCurrent && !screen->busy(); }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->countdown().value(), 30);
  // All 30 seconds pass, so the countdown stands at 0, the very point at which the other step's
  // hint opens. Here it has to stay closed.
  clock->advance(30s);
  EXPECT_EQ(screen->countdown().value(), 0);
  EXPECT_FALSE(screen->noCodeHintOpen());
  // A wrong code on the new address opens it too; here the countdown does.
  typeCode(*screen->codeBlock(), security.lastCode());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::newEmail && !screen->busy(); }, 20s));
  ASSERT_TRUE(settled(screen));
  test::typeInto(*screen->newAddressField(), "fresh@example.com");
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == ChangeEmailScreen::Step::codeNew && !screen->busy(); }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->countdown().value(), 30) << "the code step starts it from the service's seconds";
  // 29 of 30 seconds leave one to go, and the hint is still closed. The second after that brings
  // the countdown to 0, which opens the hint and gives the resend link its action.
  clock->advance(29s);
  EXPECT_FALSE(screen->noCodeHintOpen());
  // noCodeHintOpen() is the screen's own word and expanded() the widget's, so the pair also
  // catches a state that didn't reach the widget.
  EXPECT_FALSE(screen->noCodeHint()->expanded());
  clock->advance(1s);
  EXPECT_TRUE(screen->noCodeHintOpen());
  EXPECT_TRUE(screen->noCodeHint()->expanded());
  EXPECT_TRUE(screen->codeBlock()->resendLink().hasAction());
  shoot("email-code-new-hint-en-dark");
}

// One screen lives through the whole test: a preview that fails and is retried, then three
// failures at the code step. Each round starts from a preview with its continue button and has to
// leave one behind for the next.
TEST_F(AccountScreensTest, AFailedPreviewRetriesAndTheDeletionsStepFailuresKeepOrRestartTheFlow) {
  // The preview fails first: the shared error view, whose Retry asks again.
  security.failNext(FakeAccountSecurity::kDeletionPath, Reply::json(503, "{}"));
  auto* screen = new DeleteAccountScreen(*fx.container, nav);
  follow(screen);
  show(screen);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorView() != nullptr; }, 20s));
  ASSERT_TRUE(settled(screen));
  EXPECT_EQ(screen->errorView()->message(), "The service is temporarily unavailable. Try again in a couple of minutes.");
  shoot("delete-preview-failed-en-light");
  ASSERT_NE(screen->errorView()->retryButton(), nullptr);
  {
    // The kit's Retry is filled in the app's look, not a light label on nothing.
    auto context = screen->errorView()->retryButton()->get_style_context();
    // For a colour, gtk_style_context_get hands out a newly allocated copy that belongs to the
    // caller, hence the gdk_rgba_free below. The pointer starts as null, so that a lookup that
    // gave nothing is noticed.
    GdkRGBA* fill = nullptr;
    gtk_style_context_get(context->gobj(), static_cast<GtkStateFlags>(context->get_state()), "background-color", &fill,
                          nullptr);
    ASSERT_NE(fill, nullptr);
    EXPECT_GT(fill->alpha, 0.5);
    gdk_rgba_free(fill);
  }
  ASSERT_TRUE(test::clickWidget(*screen->errorView()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() && screen->previewView()->continueButton(); }, 20s));
  ASSERT_TRUE(settled(screen));

  // One failure at the code step and where it should leave the flow. error and notice exclude each
  // other: a step that stays shows its error line, a flow that starts over shows the reason as the
  // fresh preview's notice.
  struct Case {
    const char* name;
    std::string_view path;
    Reply reply;
    bool resend;
    DeleteAccountScreen::Step then;
    const char* error;   // the error line; none when the flow starts over
    const char* notice;  // the fresh preview's notice
    int countdown;       // -1: not looked at
  };
  // A 200 that doesn't say what became of the account counts as a failure, since the screen can't
  // tell whether it was deleted. The resend's wait of 90 s is 1.5 minutes, which the text gives as
  // 2 min while the countdown takes the exact 90. An expired flow sets the countdown back to 0.
  const Case cases[] = {
      {"an answer that says nothing", FakeAccountSecurity::kDeletionConfirmPath, Reply::json(200, R"({"ok":true})"), false,
       DeleteAccountScreen::Step::code, "Something went wrong on our side. We're on it — please try again later.", nullptr, -1},
      {"a resend too soon", FakeAccountSecurity::kDeletionResendPath,
       Reply::json(429, R"({"detail":"resend_cooldown","retry_after":90})"), true, DeleteAccountScreen::Step::code,
       "You can request a new code in 2 min.", nullptr, 90},
      {"the flow ran out", FakeAccountSecurity::kDeletionConfirmPath, Reply::json(400, R"({"detail":"flow_expired"})"),
       false, DeleteAccountScreen::Step::preview, nullptr, "Time to confirm ran out — please start over.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a wait of 0 the resend link has its action at once, so the refusal comes from the
    // service's 429 and not from a countdown still running on the screen.
    security.setResendSeconds(c.resend ? 0 : 60);
    ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() && screen->previewView()->continueButton(); }, 20s));
    ASSERT_TRUE(settled(screen));
    ASSERT_TRUE(test::clickWidget(*screen->previewView()->continueButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordBlock() != nullptr; }));
    ASSERT_TRUE(settled(screen));
    test::typeInto(screen->passwordBlock()->field(), security.password());
    ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock() != nullptr; }, 20s));
    ASSERT_TRUE(settled(screen));
    security.failNext(c.path, c.reply);
    // The service keeps counting from case to case. The first and the third case share the confirm
    // path, so the third begins at 1 and has to wait for 2; waiting for any request at all would
    // pass before the click had done anything.
    const std::size_t sentBefore = fx.service.countOf(c.path);
    if (c.resend) {
      ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock()->resendLink().hasAction(); }));
      ASSERT_TRUE(test::clickWidget(screen->codeBlock()->resendLink()));
    } else {
      typeCode(*screen->codeBlock(), security.lastCode());
      ASSERT_TRUE(test::pumpUntil([&] { return screen->confirmButton()->pressable(); }));
      ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));
    }
    ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(c.path) > sentBefore && !screen->busy(); }, 20s));
    // After a restart the fresh preview is still to be read when the failed step has ended, so it
    // gets a wait of its own before the view is looked at.
    if (c.then == DeleteAccountScreen::Step::preview) {
      ASSERT_TRUE(test::pumpUntil([&] { return screen->previewView() != nullptr; }, 20s));
    }
    ASSERT_TRUE(settled(screen));
    EXPECT_EQ(screen->step(), c.then);
    // The service took the password on the step before, so it must be gone whether the flow stayed
    // at the code or went back to the preview.
    EXPECT_EQ(screen->passwordText()->get_text(), "");
    if (c.error) {
      ASSERT_TRUE(screen->errorText());
      EXPECT_EQ(*screen->errorText(), c.error);
      EXPECT_FALSE(screen->codeBlock()->highlighted()) << "only a wrong code marks the cells";
    } else {
      EXPECT_FALSE(screen->errorText());
      EXPECT_EQ(screen->notice(), c.notice);
      EXPECT_TRUE(screen->previewView()->noticeShown());
      EXPECT_FALSE(screen->flowToken());
    }
    if (c.countdown >= 0) {
      EXPECT_EQ(screen->countdown().value(), c.countdown);
    }
    if (c.then == DeleteAccountScreen::Step::code) {
      // Back to a fresh preview for the next case.
      screen->restartDeletion("again");
    }
  }
  // Two cases did press the confirm button, but their answers were queued ones, so the fake didn't
  // carry out a deletion.
  EXPECT_FALSE(security.accountDeleted());
}

// Walks the e-mail change to `until` (the new address's code step at most) with the right
// password, codes and the address "fresh@example.com".
void walkEmailChange(ChangeEmailScreen& screen, FakeAccountSecurity& security, ChangeEmailScreen::Step until,
                     const std::function<bool(ChangeEmailScreen&)>& settledNow) {
  using Step = ChangeEmailScreen::Step;
  // The steps run in the flow's fixed order, and each one waits for the step to change, the run to
  // end and the view to settle before the next input goes in.
  test::typeInto(screen.passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen.passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen.step() == Step::codeCurrent && !screen.busy(); }, 20s));
  // settled() belongs to the fixture, which this free function can't reach, so the caller passes
  // it in.
  ASSERT_TRUE(settledNow(screen));
  if (until == Step::codeCurrent) return;
  ASSERT_TRUE(test::clickWidget(screen.codeBlock()->codeInput().entry()));
  ASSERT_TRUE(test::typeText(screen.codeBlock()->codeInput().entry(), security.lastCode()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen.step() == Step::newEmail && !screen.busy(); }, 20s));
  ASSERT_TRUE(settledNow(screen));
  test::typeInto(*screen.newAddressField(), "fresh@example.com");
  // The address is filled in but not sent, because sending it is what the caller wants to watch.
  // For the same reason the walk to the last step stops with its code cells empty.
  if (until == Step::newEmail) return;
  ASSERT_TRUE(test::clickWidget(*screen.continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen.step() == Step::codeNew && !screen.busy(); }, 20s));
  ASSERT_TRUE(settledNow(screen));
}

// Puts a new screen at the step a case names, has one request refused and checks where the flow
// stands. Most refusals keep the step with an error line; running out of attempts goes back to the
// password with a notice.
TEST_F(AccountScreensTest, TheEmailChangesRefusalsKeepTheirStepOrStartOver) {
  using Step = ChangeEmailScreen::Step;
  // at is where the walk stops and then where the screen must be after the refusal. hintOpen is
  // the state expected of the new address's hint, and meReadAgain tells whether the user's record
  // is asked for once more.
  struct Case {
    const char* name;
    Step at;
    std::string_view path;
    Reply reply;
    Step then;
    const char* error;   // the error line; none when the step starts over
    const char* notice;  // the notice of a fresh start
    int countdown;       // -1: not looked at
    bool hintOpen;
    bool meReadAgain;
    bool resend = false;  // the step's "Resend code" is what fails, not its submit
  };
  // Here the wait before a resend comes as resend_available_in, in the deletion's cases as
  // retry_after, and both must reach the countdown. The daily limit comes without any wait, and
  // its text speaks of 24 h. Of the six cases the wrong code is the one that opens the hint.
  const Case cases[] = {
      {"a taken address", Step::newEmail, FakeAccountSecurity::kEmailNewPath,
       Reply::json(400, R"({"detail":"email_taken_or_invalid"})"), Step::newEmail,
       "This address can't be used. Enter another one or contact support.", nullptr, -1, false, false},
      {"the daily change used", Step::newEmail, FakeAccountSecurity::kEmailNewPath,
       Reply::json(400, R"({"detail":"email_change_cooldown"})"), Step::newEmail,
       "You can change your email once a day. Try again in 24 h.", nullptr, -1, false, false},
      {"a wrong new code", Step::codeNew, FakeAccountSecurity::kEmailVerifyNewPath,
       Reply::json(400, R"({"detail":"code_invalid","attempts_left":1})"), Step::codeNew,
       "Wrong code. 1 attempt left", nullptr, -1, true, false},
      {"a resend too soon", Step::codeCurrent, FakeAccountSecurity::kEmailResendPath,
       Reply::json(429, R"({"detail":"resend_cooldown","resend_available_in":42})"), Step::codeCurrent,
       "You can request a new code in 42 s.", nullptr, 42, false, false, true},
      {"the service down on the last step", Step::codeNew, FakeAccountSecurity::kEmailVerifyNewPath,
       Reply::json(503, "{}"), Step::codeNew,
       "The service is temporarily unavailable. Try again in a couple of minutes.", nullptr, -1, false, true},
      {"no attempts left", Step::codeNew, FakeAccountSecurity::kEmailVerifyNewPath,
       Reply::json(400, R"({"detail":"code_attempts_exceeded"})"), Step::password, nullptr,
       "No code attempts left — please start over.", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The code steps allow a resend at once, so that one can be tried without waiting.
    security.setResendSeconds(c.resend ? 0 : 60);
    auto* screen = new ChangeEmailScreen(*fx.container, nav);
    follow(screen);
    show(screen);
    ASSERT_TRUE(settled(screen));
    walkEmailChange(*screen, security, c.at, [&](ChangeEmailScreen& s) { return settled(&s); });
    // A fatal failure inside walkEmailChange ends that function and not the test, so the test has
    // to stop here itself; otherwise it would go on with a screen at the wrong step.
    if (HasFatalFailure()) return;
    security.failNext(c.path, c.reply);
    // Both counts are taken right before the input, as the service is shared by all the cases and
    // the earlier ones have already added to them.
    const std::size_t meBefore = fx.service.countOf(test::FakeService::kMePath);
    const std::size_t sentBefore = fx.service.countOf(c.path);
    if (c.resend) {
      ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock()->resendLink().hasAction(); }));
      ASSERT_TRUE(test::clickWidget(screen->codeBlock()->resendLink()));
    } else if (c.at == Step::newEmail) {
      ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
    } else {
      // The sixth digit sends the code, so no button follows. The code typed is the right one even
      // in the case of a wrong code: the refusal comes from the queued answer alone.
      ASSERT_TRUE(test::clickWidget(screen->codeBlock()->codeInput().entry()));
      ASSERT_TRUE(test::typeText(screen->codeBlock()->codeInput().entry(), security.lastCode()));
    }
    ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(c.path) > sentBefore && !screen->busy(); }, 20s));
    ASSERT_TRUE(settled(screen));
    EXPECT_EQ(screen->step(), c.then);
    if (c.error) {
      ASSERT_TRUE(screen->errorText());
      EXPECT_EQ(*screen->errorText(), c.error);
    } else {
      EXPECT_FALSE(screen->errorText());
      EXPECT_EQ(screen->notice(), c.notice);
      EXPECT_TRUE(screen->noticeShown());
      EXPECT_FALSE(screen->flowToken());
    }
    if (c.countdown >= 0) {
      EXPECT_EQ(screen->countdown().value(), c.countdown);
    }
    EXPECT_EQ(screen->noCodeHintOpen(), c.hintOpen);
    // Both cases that end on this step carry an error text, so c.error isn't null where a
    // string_view is made of it.
    if (c.then == Step::codeNew) {
      // Only a wrong code is worth typing again; after a lost answer the same code may still do.
      const bool wrongCode = std::string_view(c.error).starts_with("Wrong code");
      EXPECT_EQ(screen->codeText()->get_text().empty(), wrongCode);
    }
    // After a 503 on the last step nobody knows whether the address was changed, so the user's
    // record has to be read again to find out. The other refusals are clear answers and need no
    // such request.
    if (c.meReadAgain) {
      EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeService::kMePath) > meBefore; }, 20s));
    } else {
      // A request that must not come can't be waited for, so what is pending is run once and the
      // count has to be the same as before.
      test::pumpPending();
      EXPECT_EQ(fx.service.countOf(test::FakeService::kMePath), meBefore);
    }
    if (std::string_view(c.name) == "a wrong new code") shoot("email-code-new-wrong-en-light");
    work = nullptr;
    window.close();
  }
}

// Asks for a second code once the first countdown has run out and checks that the new one starts
// from the seconds in the service's answer, with the link held again.
TEST_F(AccountScreensTest, AResentCodeRestartsTheCountdownWithTheServicesSeconds) {
  clock.emplace();
  auto* screen = new ChangeEmailScreen(*fx.container, nav);
  follow(screen);
  show(screen, false, true);
  ASSERT_TRUE(settled(screen));
  walkEmailChange(*screen, security, ChangeEmailScreen::Step::codeCurrent, [&](ChangeEmailScreen& s) { return settled(&s); });
  if (HasFatalFailure()) return;
  // Sixty seconds are enough to run the first countdown out, after which the link has its action.
  clock->advance(60s);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock()->resendLink().hasAction(); }));
  const std::size_t mailed = security.codesMailed();
  // 75 is more than the first countdown lasted, so finding it on the screen proves that the number
  // came from this answer and not from the earlier start.
  security.failNext(FakeAccountSecurity::kEmailResendPath, Reply::json(200, R"({"ok":true,"resend_available_in":75})"));
  ASSERT_TRUE(test::clickWidget(screen->codeBlock()->resendLink()));
  ASSERT_TRUE(test::pumpUntil([&] { return shownToast() == "Код отправлен повторно" && !screen->busy(); }, 20s));
  EXPECT_EQ(screen->countdown().value(), 75);
  EXPECT_FALSE(screen->codeBlock()->resendLink().hasAction());
  EXPECT_EQ(security.codesMailed(), mailed) << "the stand-in answer mailed nothing";
}

// Every step's first view in each look, for a person to look at.
TEST_F(AccountScreensTest, EveryLook) {
  // The fullest preview is set once and serves all the looks, so that long texts, both kinds of
  // row, the balance and its box appear in each shot of the deletion.
  security.setPreview(forfeitingDeferredPreview());
  for (const test::Look& look : test::kEveryLook) {
    auto* deletion = new DeleteAccountScreen(*fx.container, nav);
    follow(deletion);
    show(deletion, look.dark, look.russian);
    ASSERT_TRUE(test::pumpUntil([&] { return deletion->previewView() != nullptr; }, 20s));
    ASSERT_TRUE(settled(deletion));
    shoot(fmt::format("delete-preview-{}", look.name));
    // The deletion screen is idle by now, and work must not point at it any longer when the email
    // screen takes its place in the window.
    work = nullptr;
    auto* email = new ChangeEmailScreen(*fx.container, nav);
    follow(email);
    show(email, look.dark, look.russian);
    ASSERT_TRUE(settled(email));
    shoot(fmt::format("email-password-{}", look.name));
    work = nullptr;
  }
}

TEST_F(AccountScreensTest, TheServicesMessageIsShownAsPlainText) {
  // The refusal brings a message of its own with tags in it, and the user must see that message as
  // the service wrote it.
  security.failNext(FakeAccountSecurity::kEmailStartPath,
                    Reply::json(400, R"({"detail":"account_frozen","message":"Аккаунт <b>заморожен</b>"})"));
  auto* screen = new ChangeEmailScreen(*fx.container, nav);
  follow(screen);
  show(screen, false, true);
  ASSERT_TRUE(settled(screen));
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  auto* banner = test::findDescendant<TintedMessageBox>(*screen->passwordBlock());
  ASSERT_NE(banner, nullptr);
  // text() gives what the box was handed, get_text() what its label displays. Were the message
  // taken as markup, the label's text would come back without the tags, so the second check is the
  // one that tells.
  EXPECT_EQ(banner->text(), "Аккаунт <b>заморожен</b>");
  EXPECT_EQ(banner->textLabel().get_text(), "Аккаунт <b>заморожен</b>") << "the tags are shown, not applied";
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Checks the small pieces by themselves, without a service or a screen: the step line, the danger
// button and a subscription's row.
TEST(AccountBlocks, TheStepLineNeedsBothNumbersAndTheDangerButtonHoldsWhileBusy) {
  // A number without a count gives an empty line, not half a sentence; with 1 and 2 both set the
  // line reads in full, here in Russian.
  EXPECT_EQ(AccountStepHeader(*appLEn(), {.icon = "lock", .title = "T", .text = "x", .stepNumber = 1}).stepLine(), "");
  EXPECT_EQ(AccountStepHeader(*appLRu(), {.icon = "lock", .title = "T", .text = "x", .stepNumber = 1, .stepCount = 2})
                .stepLine(),
            "Шаг 1 из 2");
  int presses = 0;
  // Two separate reasons hold the button. This one isn't busy but has no action, the next has an
  // action but is busy, and clearing the busy flag is enough to let that one be pressed.
  BusyPrimaryButton none("Delete for good", false, nullptr);
  EXPECT_FALSE(none.pressable());
  EXPECT_FALSE(none.get_sensitive());
  BusyPrimaryButton busy("Delete for good", true, [&] { ++presses; });
  EXPECT_FALSE(busy.pressable());
  EXPECT_FALSE(busy.get_sensitive());
  busy.setBusy(false);
  EXPECT_TRUE(busy.pressable());
  busy.press();
  EXPECT_EQ(presses, 1);
  // With nothing but the kind set, the row shows its fallbacks: no name gives the general word, no
  // end gives the wording about traffic, and a seat takes the group icon where others have a key.
  const SubscriptionEndRow seat(*appLEn(), BlockingSubscription{.kind = "seat"});
  EXPECT_EQ(seat.iconName(), "group");
  EXPECT_EQ(seat.nameText(), "Subscription");
  EXPECT_EQ(seat.endText(), "while traffic lasts");
}

}  // namespace
}  // namespace qv
