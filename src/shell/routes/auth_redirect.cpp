/*
 * Decides from the sign-in state and a path whether a page may be shown or which path replaces it.
 * The desktop and TV rules are separate switches over the same kinds, built on a shared list of
 * sign-in pages; that list also supplies the locations which clear the navigation history. An
 * empty result means the page stays.
 */
#include "shell/routes/auth_redirect.h"

#include <array>

#include "platform/router/route_uri.h"

namespace qv {
namespace {

// The redirects, the TV rules and the history's reset set all draw on this list, so a new entry
// changes each of them.
constexpr std::array<std::string_view, 8> kAuthPages{"/login",      "/register",      "/verify",
                                                     "/forgot-password", "/guest-link", "/sign-up/google",
                                                     "/sign-up/telegram", "/sign-in/google/link"};

}  // namespace

bool isAuthPage(std::string_view location) {
  // Compares whole strings: "/verify?email=x" does not match, so callers cut the query first.
  for (auto page : kAuthPages)
    if (location == page) return true;
  return false;
}

bool isTvAuthPage(std::string_view location) {
  return location == "/tv-login" || (isAuthPage(location) && location != "/guest-link");
}

bool isHistoryResetLocation(std::string_view location) {
  location = location.substr(0, location.find('?'));
  location = location.substr(0, location.find('#'));
  return location == "/splash" || isAuthPage(location);
}

const std::set<std::string>& historyResetPaths() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::set<std::string> paths = [] {
    std::set<std::string> out{"/splash"};
    for (auto page : kAuthPages) out.emplace(page);
    return out;
  }();
  return paths;
}

std::optional<std::string> authRedirect(const AuthState& auth, std::string_view location) {
  switch (auth.kind()) {
    case AuthKind::signedOut:
    case AuthKind::failed:
      if (isAuthPage(location) || location == "/debug/logs") return std::nullopt;
      return "/login";
    case AuthKind::emailNotVerified:
      if (location.starts_with("/verify")) return std::nullopt;
      // Encoded because a plus or an ampersand in the address would otherwise be read as query
      // syntax.
      return "/verify?email=" + router::encodeQueryComponent(auth.as<EmailNotVerifiedAuthState>()->email);
    case AuthKind::signedIn:
      if (isAuthPage(location) || location == "/splash") return "/";
      return std::nullopt;
    case AuthKind::guest:
      // A guest may open the sign-in pages, unlike a signed-in user, who is sent home from them.
      if (location == "/splash") return "/";
      if (isAuthPage(location) || location == "/" || location == "/profile" || location == "/support/self-test" ||
          location == "/update")
        return std::nullopt;
      // "/settings/routing" passes here; "/settings/notifications" falls through to the home.
      if (location.starts_with("/settings") && location != "/settings/notifications") return std::nullopt;
      if (location.starts_with("/debug")) return std::nullopt;
      return "/";
    // While signing in, the current page stays, so it is not replaced halfway.
    case AuthKind::signingIn: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> tvAuthRedirect(const AuthState& auth, std::string_view location) {
  switch (auth.kind()) {
    case AuthKind::signedOut:
    case AuthKind::failed:
      if (isTvAuthPage(location)) return std::nullopt;
      return "/tv-login";
    case AuthKind::emailNotVerified:
      if (location.starts_with("/verify")) return std::nullopt;
      return "/verify?email=" + router::encodeQueryComponent(auth.as<EmailNotVerifiedAuthState>()->email);
    case AuthKind::signedIn:
      if (isTvAuthPage(location) || location == "/splash") return "/";
      return std::nullopt;
    case AuthKind::guest:
      // The slash in the prefix admits "/settings/theme" but not a longer word that merely starts
      // with "/settings".
      if (isTvAuthPage(location) || location == "/" || location == "/update" || location == "/settings" ||
          location.starts_with("/settings/"))
        return std::nullopt;
      return "/";
    case AuthKind::signingIn: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> authSignature(const AuthState* auth) {
  if (auth == nullptr) return std::nullopt;
  // The address is part of the signature, so a change from one unverified e-mail to another counts
  // as a change.
  if (const auto* pending = auth->as<EmailNotVerifiedAuthState>()) return "verify\n" + pending->email;
  return std::string(toString(auth->kind()));
}

}  // namespace qv
