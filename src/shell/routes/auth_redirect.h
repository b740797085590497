#pragma once
// Where the sign-in state lets the user go: the redirect rules of the desktop and the TV
// router, and the signature whose changes make the router run them again.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "auth/session/session_controller.h"

namespace qv {

// "/login", "/register", "/verify", "/forgot-password", "/guest-link", "/sign-up/google",
// "/sign-up/telegram", "/sign-in/google/link".
bool isAuthPage(std::string_view location);
// The TV router's: "/tv-login" and the desktop's except "/guest-link".
bool isTvAuthPage(std::string_view location);
// The splash or an auth page, after cutting the location at its first "?" and then its first
// "#": reaching one starts the navigation history afresh.
bool isHistoryResetLocation(std::string_view location);
// The same locations as a set: "/splash" and the auth pages.
const std::set<std::string>& historyResetPaths();

// `location` is the matched location of the request, without query and fragment. None: show
// it.
std::optional<std::string> authRedirect(const AuthState& auth, std::string_view location);
std::optional<std::string> tvAuthRedirect(const AuthState& auth, std::string_view location);

// "verify\n" and the e-mail while the e-mail awaits verification, else the kind's name; none
// for a state without a value (loading or failed to load).
std::optional<std::string> authSignature(const AuthState* auth);

}  // namespace qv
