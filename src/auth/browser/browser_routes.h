#pragma once
// The pages that finish a browser sign-in as the router's table builds them, and the guards
// that send a page without its result to "/login": "/sign-in/google/link" and
// "/sign-up/google" need a GoogleFinalizeResult, "/sign-up/telegram" a TelegramFinalizeResult
// that carries its OAuth session.

#include <functional>
#include <memory>

#include "auth/email/email_screen_base.h"
#include "platform/router/route.h"
#include "platform/state/state.h"

namespace qv {

namespace router {
class Router;
}

struct BrowserRoutePages {
  router::PageBuilder googleLink, googleSignUp, telegramSignUp;
  router::RouteRedirect googleGuard, telegramGuard;
};

// `router` yields the router the pages belong to (it exists by the time a page is built).
BrowserRoutePages browserRoutePages(state::ProviderContainer& container,
                                    std::function<std::weak_ptr<router::Router>()> router);
// Over the navigation each page is given when it is built.
BrowserRoutePages browserRoutePages(state::ProviderContainer& container, std::function<AuthNavigation()> navigation);

}  // namespace qv
