#pragma once
// The session operations of the e-mail road. Each sign-in runs inside the session controller's
// guarded attempt, so the whole application sees InProgressAuthState while it lasts, and ends
// in the state the screens and the router follow; none of them throws an ApiException.
//
//   auto attempt = signInWithEmail(container, "Ann@Example.com", password);
//   AuthState after = co_await attempt;      // signed in, e-mail not verified, or failed

#include <functional>
#include <optional>
#include <string>

#include "auth/session/auth_state.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// A refusal with "email_not_verified" asks for a new code (its own failure ignored) and
// moves to the code step for the address.
async::Future<AuthState> signInWithEmail(state::ProviderContainer& container, std::string email,
                                         std::string password);

// Ends in EmailNotVerifiedAuthState with the address the service returned.
async::Future<AuthState> registerWithEmail(state::ProviderContainer& container, std::string email,
                                           std::string password, std::optional<std::string> referralCode,
                                           std::string username);

// The code, then the user. When the code was accepted but the user could not be fetched, the
// pair is already stored and the code spent: the next confirmation for that address fetches
// the user again without sending the code.
async::Future<AuthState> confirmEmail(state::ProviderContainer& container, std::string code, std::string email);

// The seconds before the next resend, or none after a failure, which it records as
// FailedAuthState. It does not set InProgressAuthState.
async::Future<std::optional<int>> resendVerificationCode(state::ProviderContainer& container, std::string email);

// Changes the password and signs out locally with the notice for the sign-in screen. A failed
// change leaves everything as it was and is thrown.
async::Future<void> changePasswordAndSignOut(state::ProviderContainer& container, std::string currentPassword,
                                             std::string newPassword);

// Leaves the code step for the sign-in screen: signed out at once (then guest mode when links
// are stored), the pending token kept, and `go` to "/login".
void leaveEmailCodeStep(state::ProviderContainer& container, const std::function<void(const std::string&)>& go);

}  // namespace qv
