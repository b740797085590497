/*
 * Runs the e-mail operations as coroutines over the container's session controller. The three
 * sign-in operations share one shape: a lambda does the service calls inside runSignInAttempt,
 * moves the session on itself, and the function then returns whatever state the session ended in.
 * Resending and changing the password work outside that guard and handle their failures
 * themselves. The container must outlive every returned future, since the coroutines keep only a
 * pointer or reference to it.
 */
#include "auth/email/email_session.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "auth/email/email_auth_api.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "service/errors/api_error.h"

namespace qv {
namespace {

SessionController& sessionOf(state::ProviderContainer& container) {
  return *container.read(sessionProvider.notifier());
}

// A session without a value yet counts as the default state.
AuthState currentAuth(state::ProviderContainer& container) {
  const auto& value = container.read(sessionProvider);
  return value.hasValue() ? value.value() : AuthState{};
}

}  // namespace

async::Future<AuthState> signInWithEmail(state::ProviderContainer& container, std::string email,
                                         std::string password) {
  auto* c = &container;
  SignInAttemptOptions options;
  // Copied, not moved, because the lambda below needs the address too.
  options.email = email;
  auto attempt = sessionOf(container).runSignInAttempt(
      [c, email, password = std::move(password)]() -> async::Future<void> {
        auto obtaining = obtainEmailAuthApi(*c);
        EmailAuthApi api = co_await obtaining;
        // A coroutine cannot await inside a catch handler. The handler therefore just leaves this
        // empty, and the resend runs after it.
        std::optional<LoginResponse> answer;
        try {
          auto signingIn = api.login(email, password);
          answer = co_await signingIn;
        } catch (const ApiException& e) {
          // An unconfirmed address goes on to its code step; every other refusal fails the
          // attempt with its message and kind.
          if (e.code() != kEmailNotVerifiedCode) throw;
        }
        if (!answer) {
          try {
            auto asking = api.resendCode(email);
            co_await asking;
          } catch (...) {
            // Best effort: the code step offers its own resend.
          }
          sessionOf(*c).setAuthState(EmailNotVerifiedAuthState{email});
          co_return;
        }
        auto completing = sessionOf(*c).completeSignIn(std::move(answer->user));
        co_await completing;
      },
      std::move(options));
  co_await attempt;
  // Read from the session after the attempt, so success, the code step and a recorded failure all
  // come back the same way.
  co_return currentAuth(*c);
}

async::Future<AuthState> registerWithEmail(state::ProviderContainer& container, std::string email,
                                           std::string password, std::optional<std::string> referralCode,
                                           std::string username) {
  auto* c = &container;
  SignInAttemptOptions options;
  options.email = email;
  auto attempt = sessionOf(container).runSignInAttempt(
      [c, email, password = std::move(password), referralCode = std::move(referralCode),
       username = std::move(username)]() -> async::Future<void> {
        auto obtaining = obtainEmailAuthApi(*c);
        EmailAuthApi api = co_await obtaining;
        auto registering = api.registerAccount(username, email, password, referralCode);
        RegisterResponse answer = co_await registering;
        // Takes the service's form of the address, which may differ from the typed one, so later
        // confirmations use it.
        sessionOf(*c).setAuthState(EmailNotVerifiedAuthState{answer.email});
      },
      std::move(options));
  co_await attempt;
  co_return currentAuth(*c);
}

async::Future<AuthState> confirmEmail(state::ProviderContainer& container, std::string code, std::string email) {
  auto* c = &container;
  SignInAttemptOptions options;
  options.email = email;
  auto attempt = sessionOf(container).runSignInAttempt(
      [c, code = std::move(code), email]() -> async::Future<void> {
        auto obtaining = obtainEmailAuthApi(*c);
        EmailAuthApi api = co_await obtaining;
        auto& memory = api.memory();
        const std::string key = normalizedEmailKey(email);
        // If the code was accepted but fetching the user failed, the key is still stored: a retry
        // for the same address skips verifyEmail and goes straight to the fetch. Another address
        // does not match and sends its code.
        if (memory.acceptedAwaitingUser != key) {
          auto verifying = api.verifyEmail(code, email);
          co_await verifying;
          // Set before the fetch, because a failure there must not lose the fact that the code is
          // spent.
          memory.acceptedAwaitingUser = key;
        }
        auto fetching = api.authApi().fetchCurrentUser();
        UserInfo user = co_await fetching;
        memory.acceptedAwaitingUser.reset();
        auto completing = sessionOf(*c).completeSignIn(std::move(user));
        co_await completing;
      },
      std::move(options));
  co_await attempt;
  co_return currentAuth(*c);
}

async::Future<std::optional<int>> resendVerificationCode(state::ProviderContainer& container, std::string email) {
  std::optional<FailedAuthState> failed;
  try {
    auto obtaining = obtainEmailAuthApi(container);
    EmailAuthApi api = co_await obtaining;
    auto asking = api.resendCode(email);
    ResendCodeResponse answer = co_await asking;
    // The clamp comes before the narrowing, so the cast cannot overflow: 120 stays 120, -5 becomes
    // -1 and 100000 becomes 86400, one day.
    co_return static_cast<int>(std::clamp<std::int64_t>(answer.nextResendAvailableIn, -1, 24 * 3600));
  } catch (const ApiException& e) {
    failed = FailedAuthState{e.message(), e.kind(), email};
  }
  sessionOf(container).setAuthState(std::move(*failed));
  co_return std::nullopt;
}

async::Future<void> changePasswordAndSignOut(state::ProviderContainer& container, std::string currentPassword,
                                             std::string newPassword) {
  auto& session = sessionOf(container);
  session.setSigningOut(true);
  // Holds the failure until the signing-out flag is lowered, so the flag is reset on both paths
  // and the caller still gets the original exception.
  std::exception_ptr failure;
  try {
    auto obtaining = obtainEmailAuthApi(container);
    EmailAuthApi api = co_await obtaining;
    auto changing = api.changePassword(std::move(currentPassword), std::move(newPassword));
    co_await changing;
    // Reached only once the service has accepted the change; a refusal jumps past it and leaves
    // the tokens in place.
    auto clearing = api.authApi().tokens().clearTokens();
    co_await clearing;
    // Stored before the local sign-out, so a sign-in screen opened by that state change already
    // finds it.
    container.read(authNoticeProvider.notifier())->set(AuthNotice::passwordChanged);
    auto local = session.signOutLocally();
    co_await local;
  } catch (...) {
    failure = std::current_exception();
  }
  session.setSigningOut(false);
  if (failure) std::rethrow_exception(failure);
}

void leaveEmailCodeStep(state::ProviderContainer& container, const std::function<void(const std::string&)>& go) {
  // Forgets an accepted code, so a later confirmation sends its code again instead of skipping to
  // the fetch.
  container.read(emailVerificationMemoryProvider)->acceptedAwaitingUser.reset();
  sessionOf(container).resetToSignedOut();
  if (go) go("/login");
}

}  // namespace qv
