/*
 * Supplies the page builders and guards that the router's table uses for unfinished browser
 * sign-ins. The result travels as the route's extra: a guard looks at it first and, when it is
 * missing, answers with the login path; otherwise the builder unpacks it into the screen's
 * constructor arguments. Both overloads end in the one taking a navigation function. The builders
 * keep a plain pointer to the container, so the container must outlive them.
 */
#include "auth/browser/browser_routes.h"

#include "auth/browser/browser_results.h"
#include "auth/browser/google_link_screen.h"
#include "auth/browser/google_sign_up_screen.h"
#include "auth/browser/telegram_sign_up_screen.h"
#include "platform/router/route_state.h"

namespace qv {

BrowserRoutePages browserRoutePages(state::ProviderContainer& container,
                                    std::function<std::weak_ptr<router::Router>()> router) {
  // The router is looked up at each page build, not now, so this can run before the router exists.
  // An empty function gives an empty weak_ptr.
  return browserRoutePages(container, std::function<AuthNavigation()>([router] {
                             return AuthNavigation::of(router ? router() : std::weak_ptr<router::Router>());
                           }));
}

BrowserRoutePages browserRoutePages(state::ProviderContainer& container, std::function<AuthNavigation()> nav) {
  auto* c = &container;
  // The guards keep a page without its result from being built; an empty result stands in
  // only should a table place a page without them.
  const auto google = [](const router::RouteState& s) {
    const auto* result = s.extraAs<GoogleFinalizeResult>();
    return result ? *result : GoogleFinalizeResult{};
  };
  BrowserRoutePages pages;
  pages.googleLink = [c, nav, google](const router::RouteState& s) -> Gtk::Widget* {
    const GoogleFinalizeResult r = google(s);
    // An absent email becomes an empty string, while the username stays optional.
    return new GoogleLinkScreen(*c, nav(), r.session, r.email.value_or(""), r.username);
  };
  pages.googleSignUp = [c, nav, google](const router::RouteState& s) -> Gtk::Widget* {
    const GoogleFinalizeResult r = google(s);
    return new GoogleSignUpScreen(*c, nav(), r.session, r.email.value_or(""), r.suggestedUsername);
  };
  pages.telegramSignUp = [c, nav](const router::RouteState& s) -> Gtk::Widget* {
    const auto* r = s.extraAs<TelegramFinalizeResult>();
    return new TelegramSignUpScreen(*c, nav(), r ? r->session.value_or("") : std::string(),
                                    r ? r->suggestedUsername : std::nullopt);
  };
  // Only the type of the extra is checked, not its status or session.
  pages.googleGuard = [](const router::RouteState& s) -> std::optional<std::string> {
    if (s.extraAs<GoogleFinalizeResult>()) return std::nullopt;
    return "/login";
  };
  // Stricter than the Google guard: a result of the right type but without a session is also
  // turned away, because the sign-up page would otherwise be built with an empty one.
  pages.telegramGuard = [](const router::RouteState& s) -> std::optional<std::string> {
    const auto* result = s.extraAs<TelegramFinalizeResult>();
    if (result && result->session) return std::nullopt;
    return "/login";
  };
  return pages;
}

}  // namespace qv
