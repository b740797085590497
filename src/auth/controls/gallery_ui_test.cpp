// Every sign-in control on three pages of the 480 px window, in both palettes and both
// languages, written as PNGs under the build tree for a person to look at.

#include <gtest/gtest.h>
#include "qv_build_paths.h"

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>
#include <memory>

#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/code_input.h"
#include "auth/controls/countdowns.h"
#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/spinner.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Builds the path from the source tree, so the pictures are found whatever directory the test is
// started from.
std::string brandFile(const char* name) { return fmt::format("{}/assets/icons/brand/{}", QV_SOURCE_DIR, name); }

// Each test body runs once for every look. It first makes its own PrivateDisplay, then builds a
// page of managed widgets and hands it to shoot(), which shows it, settles it and writes the PNG.
// The display has to come first, since widgets and windows are created on it.
class AuthGallery : public ::testing::TestWithParam<test::Look> {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }

  // Shows the page in a 480 px window of the look, on the test's own display (the code inputs
  // read the clipboard, and focus is shown), and writes it.
  void shoot(Gtk::Widget& page, const std::string& name, int height, const std::function<void()>& settle = {}) {
    const test::Look look = GetParam();
    // Declared before the window, so this reference to the style sheet is released only after the
    // window is gone.
    Glib::RefPtr<Gtk::CssProvider> css;
    auto window = test::showInAppLook(page, look.dark, look.russian, css, 480, height);
    ASSERT_TRUE(window);
    // Runs once the window is up: focus, key presses and dialogs need a page that is on screen. It
    // comes before the clipboard wait, so reads started by focusing a code input are waited for
    // too.
    if (settle) settle();
    settleClipboard(page);
    // Animations that start on showing settle.
    test::shootWindow(*window, "auth-controls", fmt::format("{}-{}", name, look.name), 150ms);
  }

  // Waits for the code inputs' clipboard reads: the test's display closes after the shot.
  static void settleClipboard(Gtk::Widget& widget) {
    // The page is searched by type, so a test need not list its code inputs, and a page without
    // any passes straight through.
    if (auto* input = dynamic_cast<CodeInput*>(&widget)) {
      EXPECT_TRUE(test::pumpUntil([&] { return !input->clipboardBusy(); }));
    }
    // Not an else: a CodeInput that is itself a container has its children visited as well.
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
      for (Gtk::Widget* child : container->get_children()) settleClipboard(*child);
  }

  // The column is managed and belongs to whatever it is put into, here an AuthScaffold, so the
  // tests never delete it.
  static Gtk::Box* column() {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    box->set_margin_top(8);
    return box;
  }
};

TEST_P(AuthGallery, HeadingsTilesButtonsAndLinks) {
  test::PrivateDisplay display;
  auto* c = column();
  c->pack_start(*Gtk::manage(new AuthBrandHeader(std::string(GetParam().russian ? "Вход в аккаунт" : "Sign in to your account"))),
                Gtk::PACK_SHRINK);
  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  tiles->set_halign(Gtk::ALIGN_CENTER);
  tiles->pack_start(*Gtk::manage(new GlowCard("mark_email_read", true)), Gtk::PACK_SHRINK);
  tiles->pack_start(*Gtk::manage(new GlowCard("lock_reset", false)), Gtk::PACK_SHRINK);
  auto* google = Gtk::manage(new ProviderBadgeTile(brandFile("google.svg")));
  auto* telegram = Gtk::manage(new ProviderBadgeTile(brandFile("telegram.svg")));
  // A brand picture that failed to load could be overlooked by a person leafing through the PNGs,
  // so loading is checked here.
  EXPECT_TRUE(google->svgLoaded());
  EXPECT_TRUE(telegram->svgLoaded());
  tiles->pack_start(*google, Gtk::PACK_SHRINK);
  tiles->pack_start(*telegram, Gtk::PACK_SHRINK);
  c->pack_start(*tiles, Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthTitle(GetParam().russian ? "Подтвердите почту" : "Confirm your email")), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthSubtitle(GetParam().russian ? "Мы отправили код на вашу почту."
                                                                 : "We sent a code to your mailbox.")),
                Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthSubtitle(GetParam().russian ? "Компактный подзаголовок" : "A compact subtitle", true)),
                Gtk::PACK_SHRINK);
  // Three states of the same button follow: with an action, busy, and with nullptr for the action,
  // which shows it disabled.
  c->pack_start(*Gtk::manage(new AuthPrimaryButton(GetParam().russian ? "Войти" : "Sign in", [] {})), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthPrimaryButton("busy", [] {}, true)), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthPrimaryButton(GetParam().russian ? "Недоступно" : "Disabled", nullptr)), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthOrDivider(GetParam().russian ? "или" : "or")), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthSecondaryButton({.pngPath = brandFile("google-20.png")},
                                                     GetParam().russian ? "Войти через Google" : "Continue with Google",
                                                     false, [] {})),
                Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthSecondaryButton({.pngPath = brandFile("telegram-20.png")}, "Telegram", true, [] {})),
                Gtk::PACK_SHRINK);
  auto* links = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  links->set_halign(Gtk::ALIGN_CENTER);
  links->pack_start(*Gtk::manage(new AuthTextLink(GetParam().russian ? "Забыли пароль?" : "Forgot password?",
                                                  &AppPalette::textPrimary, [] {})),
                    Gtk::PACK_SHRINK);
  // As with the button, a link given no action is drawn as disabled, next to a live one for
  // comparison.
  links->pack_start(*Gtk::manage(new AuthTextLink(GetParam().russian ? "Выключено" : "Disabled link", &AppPalette::textSecondary,
                                                  nullptr)),
                    Gtk::PACK_SHRINK);
  c->pack_start(*links, Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new TechnicalLogLink([](const std::string&) {})), Gtk::PACK_SHRINK);
  auto* scaffold = Gtk::manage(new AuthScaffold(*c));
  // No settle step: nothing on this page needs typing or focus for its picture.
  shoot(*scaffold, "headings", 1000);
}

TEST_P(AuthGallery, FieldsAndMessages) {
  test::PrivateDisplay display;  // focus and the pointer stay on a server of this test
  const bool ru = GetParam().russian;
  auto* c = column();
  auto* email = Gtk::manage(new AuthTextField({.label = "Email", .hint = "you@example.com", .leadingIcon = "mail",
                                               .keyboardType = KeyboardType::email}));
  // Set by hand, since no form is there to validate the field, and the picture should show the
  // error state.
  email->setErrorText(std::string(ru ? "Некорректный email" : "Invalid email"));
  c->pack_start(*email, Gtk::PACK_SHRINK);
  // Starts empty and gets its text only in the settle step: a password handed over at construction
  // shows no strength meter until it is edited.
  auto* password = Gtk::manage(new NewPasswordField(Gtk::EntryBuffer::create(), true));
  c->pack_start(*password, Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new UsernameField(Gtk::EntryBuffer::create("ivan_petrov"), true)), Gtk::PACK_SHRINK);
  // The empty one shows only its link and the prefilled one starts open, so the picture has both
  // forms.
  c->pack_start(*Gtk::manage(new ReferralCodeField(Gtk::EntryBuffer::create(), true)), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new ReferralCodeField(Gtk::EntryBuffer::create("FRIEND24"), true)), Gtk::PACK_SHRINK);
  // Has text and an error at once: the text gives the button its action, while the message shows
  // as after a refused attempt.
  auto* confirm = Gtk::manage(new CurrentPasswordBlock(Gtk::EntryBuffer::create("secret"), false,
                                                      std::string(ru ? "Неверный пароль" : "Wrong password"), [] {},
                                                      ru ? "Удалить аккаунт" : "Delete account"));
  c->pack_start(*confirm, Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new SuccessNotice(ru ? "Пароль изменён." : "Your password was changed.")), Gtk::PACK_SHRINK);
  // Deliberately long, so the picture shows how the chip fits an address into the width of the
  // column.
  c->pack_start(*Gtk::manage(new AuthEmailChip("a.very.long.address.of.somebody@example-mail-service.com")),
                Gtk::PACK_SHRINK);
  auto* scaffold = Gtk::manage(new AuthScaffold(*c));
  shoot(*scaffold, "fields", 1000, [&] {
    // This edit brings up the meter. "Sunrise42" meets the policy and has a capital as its single
    // extra, being nine characters long with no other signs, so it is drawn as fair.
    password->field().controller()->set_text("Sunrise42");
    // A plain grab_focus would select the whole text, and the selection would be painted in the
    // picture.
    password->field().entry().grab_focus_without_selecting();
    // Shift types nothing by itself, so the entry gets a key press while its text stays as it is.
    test::pressKeys(password->field().entry(), "shift");
    // has_focus is true only when the window has the keyboard focus too, and the X server grants
    // that a little later.
    EXPECT_TRUE(test::pumpUntil([&] { return password->field().entry().has_focus(); }, 2s));
  });
}

TEST_P(AuthGallery, CodeInputsCountdownsAndKitPieces) {
  test::PrivateDisplay display;
  // Must outlive the page, because the validity line ticks on it.
  async::TestClock clock;
  const bool ru = GetParam().russian;
  auto* c = column();
  auto* digits = Gtk::manage(new CodeInput({}));
  c->pack_start(*digits, Gtk::PACK_SHRINK);
  auto* filled = Gtk::manage(new CodeInput({.errorHighlight = true, .controller = Gtk::EntryBuffer::create("482913")}));
  c->pack_start(*filled, Gtk::PACK_SHRINK);
  // Eight places in two groups of four, with letters allowed. The hint set here appears only when
  // a character is refused, which the settle step brings about.
  auto* tv = Gtk::manage(new CodeInput({.length = 8, .groupSize = 4, .digitsOnly = false,
                                        .rejectedHint = std::string(ru ? "Только латинские буквы и цифры"
                                                                       : "Only Latin letters and digits")}));
  c->pack_start(*tv, Gtk::PACK_SHRINK);
  auto* disabled = Gtk::manage(new CodeInput({.enabled = false, .controller = Gtk::EntryBuffer::create("12")}));
  c->pack_start(*disabled, Gtk::PACK_SHRINK);
  // 4 min 7 s is under the 15 minutes from which the line shows. The clock is never advanced, so
  // each picture reads 4:07.
  c->pack_start(*Gtk::manage(new LinkValidityCountdown(clock.now() + 4min + 7s, [] {}, clock)), Gtk::PACK_SHRINK);
  bool expanded = true;
  // Opened through its first argument, so the explanation is in the picture without a click.
  c->pack_start(*Gtk::manage(new NoCodeHint(expanded, [] {})), Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new AuthErrorBanner(ru ? "Неверный код. Осталось 2 попытки." : "Wrong code. 2 attempts left.")),
                Gtk::PACK_SHRINK);
  c->pack_start(*Gtk::manage(new NoticeCard(&AppPalette::warning, "warning_amber",
                                            ru ? "Трафик идёт мимо туннеля." : "Traffic is leaving outside the tunnel.",
                                            {.title = std::string(ru ? "Внимание" : "Heads up"),
                                             .actionLabel = std::string(ru ? "Подробнее" : "Details"),
                                             .action = [] {}})),
                Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::manage(new Spinner(20, 2)), Gtk::PACK_SHRINK);
  // Smaller than the first and given a colour of its own, so both the default and a chosen colour
  // are seen.
  row->pack_start(*Gtk::manage(new Spinner(16, 2, PaletteColour(&AppPalette::success))), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new MonoCaption(ru ? "Открываем горизонты" : "Opening horizons")), Gtk::PACK_SHRINK);
  c->pack_start(*row, Gtk::PACK_SHRINK);
  auto* scaffold = Gtk::manage(new AuthScaffold(*c));
  shoot(*scaffold, "codes", 1000, [&] {
    tv->entry().set_text("AB");
    // The position after "AB". insert_text takes it by reference and moves it on, so it has to be
    // a variable.
    int at = 2;
    tv->entry().insert_text("#", 1, at);  // a refused character: the hint shows
    // Two digits leave the input partly filled, so filled and empty places are seen together.
    digits->entry().set_text("71");
    digits->entry().grab_focus_without_selecting();
    // -1 means after the last character, so the cursor stands where the next digit would go.
    digits->entry().set_position(-1);
    test::pressKeys(digits->entry(), "shift");
    EXPECT_TRUE(test::pumpUntil([&] { return digits->entry().has_focus(); }, 2s));
  });
}

TEST_P(AuthGallery, DocumentQrDialogOverAPage) {
  test::PrivateDisplay display;
  const bool ru = GetParam().russian;
  auto* c = column();
  c->pack_start(*Gtk::manage(new AuthTitle(ru ? "Условия использования" : "Terms of Service")), Gtk::PACK_SHRINK);
  auto* scaffold = Gtk::manage(new AuthScaffold(*c));
  // The dialog is opened in the settle step, when the page is already in its window, so that the
  // picture has it lying over the page.
  shoot(*scaffold, "document-qr", 900, [&] {
    // The future is not waited for: nobody closes the dialog, and it has to be still open when the
    // picture is taken.
    auto closed = showDocumentQrDialog(*c, ru ? "Политика конфиденциальности" : "Privacy Policy",
                                       "https://quorvane.example/docs/privacy-policy");
    // A picture taken during the opening animation could catch the dialog half shown.
    EXPECT_TRUE(test::pumpUntil([] { return !ModalRoute::openRoutes().empty() &&
                                            !ModalRoute::openRoutes().back()->animation().isAnimating(); }));
  });
}

// Makes one run of each test for every look. The look's name is in the PNG's name as well, so the
// runs do not overwrite each other's pictures.
INSTANTIATE_TEST_SUITE_P(Looks, AuthGallery, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
