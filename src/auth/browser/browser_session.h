#pragma once
// The session operations of the browser sign-ins. Each runs inside the session controller's
// guarded attempt (InProgressAuthState while it lasts) and passes its failure on to the
// caller after the state has gone back to signed out (or guest mode); the tokens of a
// completed sign-in are stored before the user is recorded.
//
//   auto signingIn = signInWithGoogle(container, {.cancel = token, .language = appLanguageOf(texts)});
//   GoogleFinalizeResult result = co_await signingIn;   // success: already signed in

#include <optional>
#include <string>

#include "auth/browser/browser_results.h"
#include "auth/browser/oauth_services.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// Success: the session exchanged and the user signed in. A link or a sign-up still owed:
// signed out (or guest mode), the result says which.
async::Future<GoogleFinalizeResult> signInWithGoogle(state::ProviderContainer& container, BrowserAttempt attempt = {});
async::Future<void> linkGoogle(state::ProviderContainer& container, std::string password, std::string session);
async::Future<void> finishGoogleSignUp(state::ProviderContainer& container, std::string password,
                                       std::optional<std::string> referralCode, std::string session,
                                       std::string username);

async::Future<TelegramFinalizeResult> signInWithTelegram(state::ProviderContainer& container,
                                                         BrowserAttempt attempt = {});
async::Future<void> confirmTelegramSignUp(state::ProviderContainer& container, std::string code, std::string session);

}  // namespace qv
