/*
 * Installs the style sheet that strips the theme's frame, background and padding from the sign-in
 * buttons and entries, so that the controls can draw their own. The call may be repeated for any
 * widget: a mark on the screen makes later calls return at once.
 */
#include "auth/controls/auth_style.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>


namespace qv {

namespace {
constexpr const char* kInstalledKey = "qv-auth-control-styles";
// The code entry is fully transparent, text and caret included, yet it remains a real entry that
// can take focus and typing.
constexpr const char* kCss =
    "button.qv-auth-plain { background: none; background-color: transparent; border: none; box-shadow: none; "
    "text-shadow: none; -gtk-icon-shadow: none; padding: 0; min-height: 0; min-width: 0; outline-offset: 2px; }\n"
    "button.qv-auth-plain:hover { background: none; background-color: transparent; }\n"
    "entry.qv-auth-entry { border: none; background: none; background-color: transparent; box-shadow: none; "
    "padding: 13px 0; min-height: 0; }\n"
    "entry.qv-auth-entry:focus { border: none; }\n"
    "entry.qv-code-entry { border: none; background: none; background-color: transparent; box-shadow: none; "
    "padding: 0; min-height: 0; color: transparent; caret-color: transparent; opacity: 0; }\n";
}  // namespace

void ensureAuthControlStyles(const Gtk::Widget& widget) {
  GdkScreen* screen = gtk_widget_get_screen(const_cast<GtkWidget*>(widget.gobj()));
  // Marked on the screen itself: a screen of a closed display goes with its mark.
  if (screen == nullptr || g_object_get_data(G_OBJECT(screen), kInstalledKey)) return;
  // Parsed on first use and then shared by all screens; only the registration below is done per
  // screen.
  static Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data(kCss);
    return p;
  }();
  // One step above application priority, so these rules win over sheets installed at that level.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider->gobj()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_set_data(G_OBJECT(screen), kInstalledKey, GINT_TO_POINTER(1));
}

}  // namespace qv
