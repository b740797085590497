#include "ui/kit/navigator_toasts.h"

#include <glib-object.h>

#include <stdexcept>

namespace qv {

namespace {

constexpr const char* kOverlayKey = "qv-navigator-overlay";

// Held on the navigator's view, which lives exactly as long as the navigator. The overlay is
// held weakly: it may go first (the root torn down) and must then not be reached.
struct OverlayLink {
  GWeakRef overlay;
};

void freeLink(gpointer data) {
  auto* link = static_cast<OverlayLink*>(data);
  g_weak_ref_clear(&link->overlay);
  delete link;
}

}  // namespace

void setNavigatorOverlay(router::Navigator& navigator, OverlayHost& overlay) {
  auto* link = new OverlayLink;
  g_weak_ref_init(&link->overlay, overlay.gobj());
  g_object_set_data_full(G_OBJECT(navigator.view().gobj()), kOverlayKey, link, &freeLink);
}

OverlayHost* navigatorOverlay(router::Navigator& navigator) {
  if (auto* link = static_cast<OverlayLink*>(g_object_get_data(G_OBJECT(navigator.view().gobj()), kOverlayKey))) {
    if (gpointer object = g_weak_ref_get(&link->overlay)) {
      auto* host = dynamic_cast<OverlayHost*>(Glib::wrap(GTK_WIDGET(object)));
      g_object_unref(object);
      if (host) return host;
    }
  }
  return rootOverlayOf(navigator.view());
}

ToastService toastsOfNavigator(router::Navigator& navigator) {
  if (auto* host = navigatorOverlay(navigator)) return ToastService(*host);
  throw std::logic_error("toastsOfNavigator: the navigator has no overlay");
}

}  // namespace qv
