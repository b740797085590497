#pragma once
// The page of "/guest-link" as the router's table builds it: a text extra is the initial link.

#include <functional>
#include <memory>

#include "platform/router/route.h"
#include "platform/state/state.h"

namespace qv {

namespace router {
class Router;
}

router::PageBuilder guestLinkRoutePage(state::ProviderContainer& container,
                                       std::function<std::weak_ptr<router::Router>()> router);

}  // namespace qv
