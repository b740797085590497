/*
 * Runs each browser sign-in and its follow-up steps as an attempt of the session controller. An
 * action reads the OAuth service from the container, makes the service call, and then either
 * completes the sign-in with the returned user or settles the session as signed out. The sign-in
 * functions also hand their result back, so that a caller can open the page for a link or a
 * registration still owed. The container is held by pointer across every wait and must outlive the
 * returned future.
 */
#include "auth/browser/browser_session.h"

#include <utility>

#include "auth/session/session_controller.h"

namespace qv {
namespace {

SessionController& sessionOf(state::ProviderContainer& container) {
  return *container.read(sessionProvider.notifier());
}

// Used when the browser part ended but no account is signed in yet. The controller is read again
// after the wait instead of keeping a reference across it.
async::Future<void> settleSignedOut(state::ProviderContainer& container) {
  auto choosing = sessionOf(container).stateAfterSignOut();
  AuthState next = co_await choosing;
  sessionOf(container).setAuthState(std::move(next));
}

// Turns the attempt's optional result into a plain value: the caller gets a T or an exception,
// never an empty answer.
template <class T>
async::Future<T> rethrowingAttempt(state::ProviderContainer& container, std::function<async::Future<T>()> action) {
  auto attempt = sessionOf(container).runSignInAttempt<T>(std::move(action), {.rethrow = true});
  std::optional<T> result = co_await attempt;
  if (!result) throw std::logic_error("a sign-in attempt ended without a result");
  co_return std::move(*result);
}

// The form for actions without a value, where there is no missing result to check.
async::Future<void> rethrowingAttempt(state::ProviderContainer& container, std::function<async::Future<void>()> action) {
  auto attempt = sessionOf(container).runSignInAttempt(std::move(action), {.rethrow = true});
  co_await attempt;
}

}  // namespace

async::Future<GoogleFinalizeResult> signInWithGoogle(state::ProviderContainer& container, BrowserAttempt attempt) {
  auto* c = &container;
  // The lambda is a coroutine that reads its captures from the closure, so the closure must live
  // until the action ends. It is moved into the attempt for that reason, not left in this frame.
  auto running = rethrowingAttempt<GoogleFinalizeResult>(container, [c, attempt]() -> async::Future<GoogleFinalizeResult> {
    auto obtaining = c->read(googleOAuthServiceProvider.future());
    std::shared_ptr<GoogleOAuthService> google = co_await obtaining;
    auto signingIn = google->googleBrowserSignIn(attempt);
    GoogleFinalizeResult result = co_await signingIn;
    // A Google success brings only a session, which must first be exchanged for a login. The other
    // statuses keep their session unspent for the next page.
    if (result.status == GoogleFinalizeStatus::success) {
      auto exchanging = google->exchangeOAuthSession(result.session);
      LoginResponse login = co_await exchanging;
      auto completing = sessionOf(*c).completeSignIn(std::move(login.user));
      co_await completing;
    } else {
      auto settling = settleSignedOut(*c);
      co_await settling;
    }
    co_return result;
  });
  co_return co_await running;
}

async::Future<void> linkGoogle(state::ProviderContainer& container, std::string password, std::string session) {
  auto* c = &container;
  // The password and session are moved into the closure, since the action goes on using them after
  // its first wait. A failed call throws before completeSignIn, leaving that step undone.
  auto running = rethrowingAttempt(container, [c, password = std::move(password),
                                               session = std::move(session)]() -> async::Future<void> {
    auto obtaining = c->read(googleOAuthServiceProvider.future());
    std::shared_ptr<GoogleOAuthService> google = co_await obtaining;
    auto linking = google->linkGoogleAccount(password, session);
    LoginResponse login = co_await linking;
    auto completing = sessionOf(*c).completeSignIn(std::move(login.user));
    co_await completing;
  });
  co_await running;
}

// Takes the session of a registerRequired result. A missing referral code stays nullopt all the
// way to the service call.
async::Future<void> finishGoogleSignUp(state::ProviderContainer& container, std::string password,
                                       std::optional<std::string> referralCode, std::string session,
                                       std::string username) {
  auto* c = &container;
  auto running =
      rethrowingAttempt(container, [c, password = std::move(password), referralCode = std::move(referralCode),
                                    session = std::move(session), username = std::move(username)]() -> async::Future<void> {
        auto obtaining = c->read(googleOAuthServiceProvider.future());
        std::shared_ptr<GoogleOAuthService> google = co_await obtaining;
        auto completingSignUp = google->completeGoogleSignUp(password, referralCode, session, username);
        LoginResponse login = co_await completingSignUp;
        auto completing = sessionOf(*c).completeSignIn(std::move(login.user));
        co_await completing;
      });
  co_await running;
}

async::Future<TelegramFinalizeResult> signInWithTelegram(state::ProviderContainer& container, BrowserAttempt attempt) {
  auto* c = &container;
  auto running =
      rethrowingAttempt<TelegramFinalizeResult>(container, [c, attempt]() -> async::Future<TelegramFinalizeResult> {
        auto obtaining = c->read(telegramOAuthServiceProvider.future());
        std::shared_ptr<TelegramOAuthService> telegram = co_await obtaining;
        auto signingIn = telegram->telegramBrowserSignIn(attempt);
        TelegramFinalizeResult result = co_await signingIn;
        // Telegram's success carries the login itself, so no exchange follows. A success without a
        // login takes the signed-out branch, yet its status is still returned as success.
        if (result.status == TelegramFinalizeStatus::success && result.login) {
          // The user is copied, not moved, because the result is returned afterwards with its
          // login intact.
          auto completing = sessionOf(*c).completeSignIn(result.login->user);
          co_await completing;
        } else {
          auto settling = settleSignedOut(*c);
          co_await settling;
        }
        co_return result;
      });
  co_return co_await running;
}

// The session expected here is the one the registration returned, not the one from the browser
// sign-in. Only this step signs the user in.
async::Future<void> confirmTelegramSignUp(state::ProviderContainer& container, std::string code, std::string session) {
  auto* c = &container;
  auto running = rethrowingAttempt(container, [c, code = std::move(code),
                                               session = std::move(session)]() -> async::Future<void> {
    auto obtaining = c->read(telegramOAuthServiceProvider.future());
    std::shared_ptr<TelegramOAuthService> telegram = co_await obtaining;
    auto verifying = telegram->verifyTelegramRegistration(code, session);
    LoginResponse login = co_await verifying;
    auto completing = sessionOf(*c).completeSignIn(std::move(login.user));
    co_await completing;
  });
  co_await running;
}

}  // namespace qv
