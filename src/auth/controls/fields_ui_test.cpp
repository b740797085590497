// The sign-in fields, buttons and countdown line in real windows: typing and clicks through
// the X server of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/auth_texts.h"
#include "auth/controls/countdowns.h"
#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/haptics.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/kit/dialogs.h"
#include "platform/text/text.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the window goes before the display it is on. The
// column is a managed widget that the window owns once show() has run; the pointer is good only
// until that window closes.
struct FieldsFixture : ::testing::Test {
  std::unique_ptr<test::PrivateDisplay> display = std::make_unique<test::PrivateDisplay>("800x800x24");
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* column = nullptr;

  // The controls' classes are the theme sheet's, as in the application.
  void SetUp() override { applyAppTheme(lightTheme()); }

  // Builds a fresh window and column but leaves them unconnected, so a test adds its controls
  // between open() and show(). The palette and texts are set on the column, which lets a test
  // choose its language by the argument alone.
  void open(std::shared_ptr<const AppL> texts = appLEn()) {
    window = std::make_unique<test::TestWindow>(480, 600);
    column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_border_width(20);
    setPaletteScope(*column, AppPalette::light());
    setAppLScope(*column, std::move(texts));
  }
  // Hands the widget back, so a test can create, pack and name a control in one statement. The
  // widget has to be managed, since nothing here deletes it.
  template <class W>
  W& add(W* widget) {
    column->pack_start(*widget, Gtk::PACK_SHRINK);
    return *widget;
  }
  // Called after the controls are added: clicks and keys sent through the X server need a window
  // that is already on the screen.
  void show() {
    window->setChild(GTK_WIDGET(column->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  void TearDown() override {
    // Every input event the server has sent is handled before the window goes.
    test::closeWindow(window);
  }
};

TEST_F(FieldsFixture, TypedIntoTheUsernameFieldHyphensAndBlanksDoNothingAndThe51stIsRefused) {
  open();
  auto& field = add(Gtk::manage(new UsernameField(Gtk::EntryBuffer::create(), true)));
  show();
  EXPECT_EQ(field.label().plainText(), "Username");
  ASSERT_TRUE(test::clickWidget(field.entry()));
  // Eight characters are typed, and the hyphen and the blank are dropped one by one, which leaves
  // "abcd_9" with the rest in order.
  ASSERT_TRUE(test::typeText(field.entry(), "ab-c d_9"));
  ASSERT_TRUE(test::pumpUntil([&] { return field.text() == "abcd_9"; })) << field.text();

  field.entry().set_text("");
  const std::string fifty(50, 'x');
  // 52 keys are sent: fifty x, then y and z, which find the field full.
  ASSERT_TRUE(test::typeText(field.entry(), fifty + "yz"));
  ASSERT_TRUE(test::pumpUntil([&] { return field.text().size() >= 50; }));
  // The wait above ends at the fiftieth character, when y and z may still be on their way.
  // Settling lets them arrive, so a field that took them would fail the next check.
  test::settleDisplay();
  EXPECT_EQ(field.text(), fifty);

  // A prefilled suggestion never passed the formatters: the validator judges it.
  field.controller()->set_text("john-doe");
  EXPECT_FALSE(field.validate());
  EXPECT_EQ(field.errorText(), "Only Latin letters, digits and underscores");
}

TEST_F(FieldsFixture, TheUsernameAndPasswordRulesAreShownWholeUnderTheirFieldsInBothLanguages) {
  // Each language gets its own window, because the texts are given to the column when it is
  // opened.
  for (const auto& texts : {appLEn(), appLRu()}) {
    SCOPED_TRACE(texts->localeName());
    open(texts);
    auto& username = add(Gtk::manage(new UsernameField(Gtk::EntryBuffer::create(), true)));
    auto& password = add(Gtk::manage(new NewPasswordField(Gtk::EntryBuffer::create(), true, [] {})));
    show();
    const AuthTexts& t = authTexts.pick(*texts);
    // Pairs a field with the rule expected under it. UsernameField is itself an AuthTextField,
    // while NewPasswordField wraps one and hands it out through field(). The row only refers to
    // both, so it must not outlive the window.
    struct Row {
      AuthTextField& field;
      std::string_view rule;
    };
    for (const Row& row : {Row{username, t.usernameHint}, Row{password.field(), t.passwordHint}}) {
      // Not a placeholder, which the entry cuts with "…" at its width.
      EXPECT_EQ(row.field.entry().get_placeholder_text(), "");
      PaletteLabel& helper = row.field.helperLabel();
      EXPECT_TRUE(helper.get_mapped());
      EXPECT_EQ(helper.plainText(), std::string(row.rule));
      EXPECT_EQ(helper.get_ellipsize(), Pango::ELLIPSIZE_NONE);
      // Wrapped inside the column, never wider than it.
      EXPECT_LE(helper.get_allocated_width(), column->get_allocated_width());
      int width = 0, height = 0;
      // This is the size the laid-out text needs. Comparing it with the allocation finds text that
      // is cut off at an edge, which the ellipsize check alone would not notice.
      helper.get_layout()->get_pixel_size(width, height);
      EXPECT_LE(width, helper.get_allocated_width());
      EXPECT_LE(height, helper.get_allocated_height());
    }
    // An error takes the helper's place and gives it back.
    username.setErrorText(std::string("taken"));
    EXPECT_FALSE(username.helperLabel().get_visible());
    username.setErrorText(std::nullopt);
    EXPECT_TRUE(username.helperLabel().get_visible());
    // Closed inside the loop, before the next open() replaces the window and the column; username
    // and password refer to widgets of this window and end with it.
    test::closeWindow(window);
  }
}

TEST_F(FieldsFixture, TheFormValidatesOnSubmitThenOnEveryEdit) {
  open(appLRu());
  AuthForm form;
  auto& name = add(Gtk::manage(new UsernameField(Gtk::EntryBuffer::create(), true)));
  form.add(name);
  show();
  // "1a" breaks two rules, being too short and starting with a digit. That shows later which of
  // them the validator reports first: the length.
  ASSERT_TRUE(test::typeText(name.entry(), "1a"));
  ASSERT_TRUE(test::pumpUntil([&] { return name.text() == "1a"; }));
  EXPECT_FALSE(name.errorText());  // not validated before the first submit
  // This stands for the submit. From here on the field checks itself at each edit, so the errors
  // below change without another call to validate().
  EXPECT_FALSE(form.validate());
  EXPECT_EQ(name.errorText(), "Минимум 3 символа");
  EXPECT_TRUE(name.errorLabel().get_visible());
  // "1ab" reaches three characters, so the length rule passes and the one about the first letter
  // comes up.
  ASSERT_TRUE(test::typeText(name.entry(), "b"));
  ASSERT_TRUE(test::pumpUntil([&] { return name.errorText() == "Должно начинаться с латинской буквы"; }));
  // Setting the text from code counts as an edit too, so the error goes at once.
  name.entry().set_text("ivan");
  EXPECT_FALSE(name.errorText());
  EXPECT_FALSE(name.errorLabel().get_visible());
  EXPECT_TRUE(form.validate());
}

TEST_F(FieldsFixture, TheNewPasswordFieldShowsItsStrengthFromTheFirstEditAndTheEyeFlipsIt) {
  open();
  // The test keeps its own handle on the buffer, so it can change the text behind the field as a
  // page would.
  auto controller = Gtk::EntryBuffer::create("prefilled1");
  auto& field = add(Gtk::manage(new NewPasswordField(controller, true)));
  show();
  EXPECT_FALSE(field.meterShown());  // a prefilled password shows no meter until it is edited
  EXPECT_TRUE(field.field().obscured());
  // The tooltip names what a click will do, while the icon shows the present state. Hidden text
  // therefore goes with "Show password" and visibility_off, and both flip together after the click
  // below.
  EXPECT_EQ(field.toggle().get_tooltip_text(), "Show password");
  EXPECT_EQ(field.toggle().iconName(), "visibility_off");

  // Clears the prefilled text, so that the typed keys alone make the password: "abc" is under
  // eight characters and therefore weak.
  controller->set_text("");
  ASSERT_TRUE(test::typeText(field.field().entry(), "abc"));
  ASSERT_TRUE(test::pumpUntil([&] { return field.strength() == PasswordStrength::weak; }));
  EXPECT_TRUE(field.meterShown());
  EXPECT_EQ(field.meter().filledBars(), 1);
  EXPECT_EQ(field.meter().labelText(), "Weak");
  // Makes "abcdefg1": eight characters with a lowercase letter and a digit meet the policy, but
  // there is no capital, no other sign and fewer than twelve characters, so it is fair and not
  // strong.
  ASSERT_TRUE(test::typeText(field.field().entry(), "defg1"));
  ASSERT_TRUE(test::pumpUntil([&] { return field.strength() == PasswordStrength::fair; }));
  EXPECT_EQ(field.meter().filledBars(), 2);
  EXPECT_EQ(field.meter().barRole(), &AppPalette::warning);
  EXPECT_EQ(field.meter().labelText(), "Fair");
  EXPECT_TRUE(field.field().validate());
  // An empty password hides the meter even after edits, yet validation still fails, with the
  // length rule as its message.
  controller->set_text("");
  EXPECT_FALSE(field.meterShown());
  EXPECT_FALSE(field.field().validate());
  EXPECT_EQ(field.field().errorText(), "At least 8 characters");

  ASSERT_TRUE(test::clickWidget(field.toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return !field.field().obscured(); }));
  EXPECT_EQ(field.toggle().get_tooltip_text(), "Hide password");
  EXPECT_EQ(field.toggle().iconName(), "visibility");

  // Handed another controller, it follows that one.
  auto other = Gtk::EntryBuffer::create();
  field.setController(other);
  // Nine characters that meet the policy, with a capital and a "!" as two extras, which is enough
  // for strong.
  other->set_text("Abcdefg1!");
  EXPECT_EQ(field.strength(), PasswordStrength::strong);
  // "x" would be weak, so a field still listening to the old controller would change its strength
  // here.
  controller->set_text("x");
  EXPECT_EQ(field.strength(), PasswordStrength::strong);
}

TEST_F(FieldsFixture, TheCurrentPasswordBlockSubmitsOnlyWithTextAndWhenNotBusy) {
  open();
  int submits = 0;
  auto& form = add(Gtk::manage(new CurrentPasswordBlock(Gtk::EntryBuffer::create(), false, std::nullopt,
                                                       [&] { ++submits; }, "Delete account")));
  show();
  EXPECT_FALSE(form.button().hasAction());
  EXPECT_FALSE(form.errorShown());
  // Return in the entry is a second way to submit, apart from the button, so the empty field has
  // to refuse it as well.
  ASSERT_TRUE(test::pressKeys(form.field().entry(), "Return"));
  // Nothing is expected to happen, so there is no condition to wait for; the key must be handled
  // before the count is read, or the check would pass too early.
  test::settleDisplay();
  EXPECT_EQ(submits, 0);

  ASSERT_TRUE(test::typeText(form.field().entry(), "secret"));
  ASSERT_TRUE(test::pumpUntil([&] { return form.button().hasAction(); }));
  ASSERT_TRUE(test::clickWidget(form.button()));
  ASSERT_TRUE(test::pumpUntil([&] { return submits == 1; }));
  // The click made the count 1, so 2 shows that Return submits once and not twice.
  ASSERT_TRUE(test::pressKeys(form.field().entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return submits == 2; }));

  form.setBusy(true);
  EXPECT_FALSE(form.button().hasAction());
  EXPECT_TRUE(form.button().busy());
  // Called directly, past the button and the key. The field still holds "secret", so it is the
  // busy state alone that keeps the count at 2.
  form.submit();
  EXPECT_EQ(submits, 2);
  form.setBusy(false);
  form.setError(std::string("Wrong password"));
  EXPECT_TRUE(form.errorShown());
  form.setError(std::nullopt);
  EXPECT_FALSE(form.errorShown());
}

TEST_F(FieldsFixture, TheReferralFieldExpandsOnATapOnlyWhenEnabledAndStartsOpenWhenPrefilled) {
  open();
  auto& collapsed = add(Gtk::manage(new ReferralCodeField(Gtk::EntryBuffer::create(), true)));
  auto& disabled = add(Gtk::manage(new ReferralCodeField(Gtk::EntryBuffer::create(), false)));
  auto& prefilled = add(Gtk::manage(new ReferralCodeField(Gtk::EntryBuffer::create("FRIEND"), true)));
  show();
  EXPECT_TRUE(prefilled.expanded());
  EXPECT_TRUE(prefilled.field().get_visible());
  EXPECT_FALSE(collapsed.expanded());
  EXPECT_EQ(collapsed.link().label().plainText(), "I have a referral code");

  // The disabled field has a link that can be clicked on screen, so the refusal is tested with a
  // real click and then settled before reading the state.
  ASSERT_TRUE(test::clickWidget(disabled.link()));
  test::settleDisplay();
  EXPECT_FALSE(disabled.expanded());

  ASSERT_TRUE(test::clickWidget(collapsed.link()));
  ASSERT_TRUE(test::pumpUntil([&] { return collapsed.expanded(); }));
  EXPECT_TRUE(collapsed.field().get_visible());
  // The link gives its place to the field, so the two are not shown together.
  EXPECT_FALSE(collapsed.link().get_visible());
}

TEST_F(FieldsFixture, TheLinkValidityLineAppearsAt15MinutesAndReportsTheExpiryOnce) {
  async::TestClock clock;
  open(appLRu());
  int expiries = 0;
  auto& line = add(Gtk::manage(new LinkValidityCountdown(clock.now() + 20min, [&] { ++expiries; }, clock)));
  show();
  EXPECT_FALSE(line.get_visible());
  // 20:00 less 4:59 leaves 15:01, one second too many for the line to show; the next second brings
  // it to 15:00, the first value that has a text.
  clock.advance(4min + 59s);
  EXPECT_FALSE(line.get_visible());
  clock.advance(1s);
  EXPECT_TRUE(line.get_visible());
  EXPECT_EQ(line.shownText(), "Ссылка действует ещё 15:00");
  // 15:00 less 14:01 leaves 0:59, which also shows that the seconds keep two digits and the
  // minutes one.
  clock.advance(14min + 1s);
  EXPECT_EQ(line.shownText(), "Ссылка действует ещё 0:59");
  // Uses up the remaining 59 seconds. Reaching zero hides the line, runs the callback and ends the
  // ticking, so the ten seconds after it cannot report the expiry again.
  clock.advance(59s);
  EXPECT_FALSE(line.get_visible());
  EXPECT_EQ(expiries, 1);
  EXPECT_FALSE(line.ticking());
  clock.advance(10s);
  EXPECT_EQ(expiries, 1);

  // Already past: nothing shown, the callback once, one second after the start.
  line.setExpiry(clock.now() - 1min);
  EXPECT_FALSE(line.get_visible());
  EXPECT_EQ(expiries, 1);
  clock.advance(1s);
  EXPECT_EQ(expiries, 2);
  clock.advance(5s);
  EXPECT_EQ(expiries, 2);
  window.reset();  // the line goes before the clock it ticks on
}

TEST_F(FieldsFixture, TheNoCodeHintTurnsItsArrowAndRevealsTheExplanation) {
  open();
  bool expanded = false;
  // Declared before the widget is made, because the callback given to the constructor needs the
  // pointer. It is assigned by the time a click can run the callback. The hint does not open by
  // itself: the callback owns the flag and passes it back through setExpanded.
  NoCodeHint* hint = nullptr;
  hint = Gtk::manage(new NoCodeHint(false, [&] {
    expanded = !expanded;
    hint->setExpanded(expanded);
  }));
  add(hint);
  show();
  EXPECT_FALSE(hint->revealer().get_reveal_child());
  ASSERT_TRUE(test::clickWidget(hint->button()));
  // 0.5 is half a turn, the end of the arrow's animation, so the wait covers the whole movement
  // and not only its start.
  ASSERT_TRUE(test::pumpUntil([&] { return hint->arrowTurn().value() == 0.5; }, 2s)) << hint->arrowTurn().value();
  EXPECT_TRUE(hint->revealer().get_reveal_child());
  // Not the same point again: xdotool's synchronous move waits for a motion that never comes.
  ASSERT_TRUE(test::clickWidgetAt(hint->button(), 6, 6));
  ASSERT_TRUE(test::pumpUntil([&] { return hint->arrowTurn().value() == 0.0; }, 2s)) << hint->arrowTurn().value();
  EXPECT_FALSE(hint->revealer().get_reveal_child());
}

TEST_F(FieldsFixture, TheDocumentDialogShowsAReadableQrCodeAndClosesWithClose) {
  // The test reads the code back with an outside program, so it needs zbarimg on the machine.
  QV_REQUIRE_OR_SKIP(test::runProgram({"sh", "-c", "command -v zbarimg"}) == 0, "zbarimg (zbar-tools)");
  open();
  auto* host = Gtk::manage(new OverlayHost());
  auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  host->setView(*inner);
  column->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
  show();
  const std::string link = "https://quorvane.example/docs/offer-agreement";
  auto closed = showDocumentQrDialog(*inner, "Terms of Service", link);
  // Waits for the opening animation to end as well, so the picture and the click further down meet
  // the dialog in its final place.
  ASSERT_TRUE(test::pumpUntil([] { return !ModalRoute::openRoutes().empty() &&
                                          !ModalRoute::openRoutes().back()->animation().isAnimating(); }));
  auto* dialog = dynamic_cast<DocumentQrDialog*>(ModalRoute::openRoutes().back()->content());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->hasQrCode());
  EXPECT_EQ(dialog->closeButton().get_label(), "Close");
  // The widget has to have been drawn before its picture is written, or there might be no code in
  // it to read.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(dialog->gobj())));
  const std::string png = test::shotsDirectory("auth-controls") + "/document-qr-read-back.png";
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(dialog->gobj()), png));
  std::string decoded;
  // With --raw the program prints the bare content without the symbol type. The output ends with a
  // line break, hence the trim before comparing.
  ASSERT_EQ(test::runProgram({"zbarimg", "--raw", "-q", png}, {}, &decoded), 0);
  EXPECT_EQ(text::trim(decoded), link);

  ASSERT_TRUE(test::clickWidget(dialog->closeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed.isReady(); }));
  EXPECT_EQ(closed.value(), std::optional<bool>(true));
}

TEST_F(FieldsFixture, OpenMailShowsTheNoMailAppToastWhenTheHandleSaysNoOrFails) {
  open(appLRu());
  auto* host = Gtk::manage(new OverlayHost());
  auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  host->setView(*inner);
  column->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
  int asked = 0;
  // Three ways of not opening a mail app: a future that completes with false, a throw before any
  // future is returned, and a future that completes with an error. All of them have to end in the
  // same toast, and asked proves that each handle was really called.
  std::vector<MailAppHandle> handles = {
      [&] {
        ++asked;
        async::Completer<bool> no;
        no.complete(false);
        return no.future();
      },
      [&]() -> async::Future<bool> {
        ++asked;
        // A body that only throws would have void as its deduced return type, so this lambda has
        // to name the future.
        throw std::runtime_error("no handler on the device channel");
      },
      [&] {
        ++asked;
        async::Completer<bool> failed;
        failed.completeError(std::runtime_error("platform error"));
        return failed.future();
      },
  };
  std::vector<OpenMailLink*> links;
  for (auto& handle : handles) {
    links.push_back(Gtk::manage(new OpenMailLink(handle)));
    inner->pack_start(*links.back(), Gtk::PACK_SHRINK);
  }
  show();
  EXPECT_EQ(links[0]->label().plainText(), "Открыть почту");
  for (OpenMailLink* link : links) {
    // Removes the toast of the previous link, so the one found below belongs to this link.
    resetToastsForTests();
    auto opening = link->open();
    ASSERT_TRUE(test::pumpUntil([&] { return opening.isReady(); }));
    auto toast = currentToastEntry();
    ASSERT_TRUE(toast && toast->state);
    EXPECT_EQ(toast->state->message(), "Не нашли почтовое приложение — откройте почту вручную.");
    EXPECT_EQ(toast->state->tone(), QuToastTone::neutral);
  }
  EXPECT_EQ(asked, 3);
  resetToastsForTests();
}

}  // namespace
}  // namespace qv
