#pragma once
// The pages of the e-mail road as the router's table builds them: "/login", "/register",
// "/verify" (its "email" query parameter, empty when missing), "/forgot-password" (a text
// extra as the initial address, else empty) and "/change-password".

#include <functional>
#include <memory>

#include "platform/router/route.h"
#include "platform/state/state.h"

namespace qv {

namespace router {
class Router;
}

struct EmailRoutePages {
  router::PageBuilder signIn, registration, verifyEmail, forgotPassword, changePassword;
};

// `router` yields the router the pages belong to (it exists by the time a page is built).
EmailRoutePages emailRoutePages(state::ProviderContainer& container,
                                std::function<std::weak_ptr<router::Router>()> router);

}  // namespace qv
