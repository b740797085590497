/*
 * Builds the functions that create the e-mail screens when a route opens, handing each screen the
 * container, a navigation object and, for two of them, an address from the route.
 */
#include "auth/email/email_routes.h"

#include <string>

#include "auth/email/change_password_screen.h"
#include "auth/email/forgot_password_screen.h"
#include "auth/email/register_screen.h"
#include "auth/email/sign_in_screen.h"
#include "auth/email/verify_email_screen.h"
#include "platform/router/route_state.h"

namespace qv {

EmailRoutePages emailRoutePages(state::ProviderContainer& container,
                                std::function<std::weak_ptr<router::Router>()> router) {
  // The page functions keep this pointer, so the container must outlive them.
  auto* c = &container;
  // The router is asked for at each page's creation, not here; without a router function the
  // navigation gets an empty weak pointer.
  const auto nav = [router] { return AuthNavigation::of(router ? router() : std::weak_ptr<router::Router>()); };
  EmailRoutePages pages;
  pages.signIn = [c, nav](const router::RouteState&) -> Gtk::Widget* { return new SignInScreen(*c, nav()); };
  pages.registration = [c, nav](const router::RouteState&) -> Gtk::Widget* { return new RegisterScreen(*c, nav()); };
  pages.verifyEmail = [c, nav](const router::RouteState& s) -> Gtk::Widget* {
    return new VerifyEmailScreen(*c, nav(), s.queryParameter("email").value_or(""));
  };
  pages.forgotPassword = [c, nav](const router::RouteState& s) -> Gtk::Widget* {
    // Null when the route carries no string; the screen then starts with an empty one.
    const auto* text = s.extraAs<std::string>();
    return new ForgotPasswordScreen(*c, nav(), text ? *text : std::string());
  };
  pages.changePassword = [c, nav](const router::RouteState&) -> Gtk::Widget* {
    return new ChangePasswordScreen(*c, nav());
  };
  return pages;
}

}  // namespace qv
