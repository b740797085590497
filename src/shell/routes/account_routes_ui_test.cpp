// The account deletion reached through the application's own router, signed in against the fake
// service with a real keyring: once the service has deleted the account, the redirect leaves the
// account screens for the sign-in screen, which tells the user why.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "auth/email/auth_screens_testing.h"
#include "auth/email/sign_in_screen.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "features/account/screens/delete_account_screen.h"
#include "platform/async/async.h"
#include "service/api/signed_in_testing.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/routes/desktop_router.h"
#include "support/fake_service/fake_account_security.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountSecurity;

// Walks the deletion with real clicks and key presses. Answers and fades take time, so each stage
// is waited for by a condition with a time limit, and the next input is sent only after it holds.
TEST(AccountRoutes, AnImmediateDeletionLandsOnTheSignInScreenWithItsNotice) {
  test::PrivateDisplay display{"1280x1024x24"};
  test::SignedInService fx{true, {}, "qv-account-routes-"};
  FakeAccountSecurity security{fx.service};
  // The session must be signed in before the router is read, or its first redirect could lead to
  // the sign-in page.
  ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
  auto router = fx.container->read(routerProvider);
  auto where = [&] { return router->location().value_or("(nothing)"); };
  // The router starts elsewhere and reaches the home through a redirect, so the location is pumped
  // for.
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/"; }, 30s)) << where();
  Glib::RefPtr<Gtk::CssProvider> css;
  auto window = test::showInAppLook(router->view(), false, false, css);
  ASSERT_NE(window, nullptr);

  ASSERT_TRUE(router->push("/account/delete"));
  DeleteAccountScreen* screen = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    // Looked up again on each turn, since the screen and its parts appear only as the route and
    // its data arrive; the fade must be over before the button is clicked.
    screen = test::findDescendant<DeleteAccountScreen>(router->view());
    return screen && screen->previewView() && screen->previewView()->continueButton() && !screen->crossFade()->fading();
  }, 30s));
  ASSERT_TRUE(test::clickWidget(*screen->previewView()->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordBlock() && !screen->crossFade()->fading(); }, 20s));
  test::typeInto(screen->passwordBlock()->field(), security.password());
  ASSERT_TRUE(test::clickWidget(screen->passwordBlock()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeBlock() && !screen->busy() && !screen->crossFade()->fading(); }, 20s));
  ASSERT_TRUE(test::clickWidget(screen->codeBlock()->codeInput().entry()));
  // The code comes from the fake service, which keeps the last one it issued.
  ASSERT_TRUE(test::typeText(screen->codeBlock()->codeInput().entry(), security.lastCode()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->confirmButton()->pressable(); }, 20s));
  ASSERT_TRUE(test::clickWidget(*screen->confirmButton()));

  // Nothing in the test navigates here: the change of session alone has to bring the router to
  // "/login".
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/login"; }, 30s)) << where();
  EXPECT_TRUE(security.accountDeleted());
  SignInScreen* signIn = nullptr;
  // The location changes before the notice need be visible, so the screen is waited for
  // separately.
  ASSERT_TRUE(test::pumpUntil([&] {
    signIn = test::findDescendant<SignInScreen>(router->view());
    return signIn && signIn->noticeShown();
  }, 20s));
  EXPECT_EQ(signIn->notice(), AuthNotice::accountDeleted);
  EXPECT_EQ(test::findDescendant<DeleteAccountScreen>(router->view()), nullptr) << "the account screens are left";
  // A second store over the same keyring reads what is really stored, not what the application's
  // own store remembers.
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  EXPECT_FALSE(async::runUntil(direct.readTokens(), 20s));
  test::closeWindow(window);
}

}  // namespace
}  // namespace qv
