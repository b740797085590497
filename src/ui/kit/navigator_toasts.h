#pragma once
// Toasts for code that holds the router's navigator but no widget of its own (an incoming
// payment-return link, a payment opened in the browser): they go to the overlay the
// navigator's pages are shown in.
//
//   setNavigatorOverlay(router.rootNavigator(), *host);      // the root, once
//   showToast(toastsOfNavigator(router.rootNavigator()), text);

#include <optional>

#include "platform/router/navigator.h"
#include "ui/kit/toast.h"

namespace qv {

// Ties the overlay to the navigator for as long as both live; a later call replaces it.
void setNavigatorOverlay(router::Navigator& navigator, OverlayHost& overlay);

// The navigator's overlay: the one tied to it, else the application overlay its view sits
// in; none when it has neither.
OverlayHost* navigatorOverlay(router::Navigator& navigator);

// Over the navigator's overlay. A navigator without one is a programming error (std::logic_error).
ToastService toastsOfNavigator(router::Navigator& navigator);

}  // namespace qv
