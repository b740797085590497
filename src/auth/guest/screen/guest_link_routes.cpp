/*
 * Makes the builder for the guest-link page, which looks up the router each time it builds a page,
 * not when the route table is set up.
 */
#include "auth/guest/screen/guest_link_routes.h"

#include <string>

#include "auth/guest/screen/guest_link_screen.h"
#include "platform/router/route_state.h"

namespace qv {

router::PageBuilder guestLinkRoutePage(state::ProviderContainer& container,
                                       std::function<std::weak_ptr<router::Router>()> router) {
  // The builder keeps this bare pointer, so the container must outlive it.
  auto* c = &container;
  return [c, router](const router::RouteState& s) -> Gtk::Widget* {
    const auto* text = s.extraAs<std::string>();
    auto nav = AuthNavigation::of(router ? router() : std::weak_ptr<router::Router>());
    return new GuestLinkScreen(*c, std::move(nav), text ? std::optional<std::string>(*text) : std::nullopt);
  };
}

}  // namespace qv
