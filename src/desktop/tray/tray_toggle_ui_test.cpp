// A click on the tray icon as a desktop's tray host sends it (Activate over D-Bus) toggling a
// real window on a private X server: a focused, visible window goes into the tray, the next
// click shows and focuses it again.
#include <gtest/gtest.h>
#include "qv_build_paths.h"

#include <optional>
#include <string>
#include <vector>

#include "desktop/tray/tray_controller.h"
#include "desktop/tray/tray_test_support.h"
#include "desktop/window/desktop_window.h"
#include "platform/async/async.h"
#include "shell/lifecycle/app_visibility.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"
#include "support/glib_messages.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Activate sent without waiting on this thread's loop, which serves the item.
void activate(GDBusConnection* bus, const std::string& item) {
  // The null callback discards the reply, so the test judges a click by what the window does.
  // "(ii)" carries the x and y of the click.
  g_dbus_connection_call(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

// The parts are built in the order they depend on each other: display, bus, a watcher that accepts
// the icon's registration, then the window and the controller. The test's own host connection
// plays the desktop's side.
TEST(TrayToggle, ActivateHidesAFocusedWindowAndTheNextShowsAndFocusesIt) {
  test::PrivateDisplay display;
  test::PrivateBus bus{test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none};
  test::DbusMock watcher{bus.address(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher"};
  // Without this method the icon's registration would have nobody to answer it. It takes the
  // item's name as one string and returns nothing.
  watcher.addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "");
  GDBusConnection* host = bus.connect();
  ASSERT_NE(host, nullptr);

  // The window holder and the visibility notifier are shared by the whole process, so they are
  // reset at both ends to keep other tests' state out and this test's state in.
  desktopWindow().resetForTests();
  windowVisibleNotifier().resetForTests();
  test::TestWindow window(320, 240, "qv-tray-toggle");
  ASSERT_TRUE(window.showAndWait());
  GtkWindow* w = window.window();
  // The resolver captures a bare pointer to the window, so it must be dropped before the window
  // goes; the reset near the end does that while the window is still in scope.
  desktopWindow().setResolver([w] { return w; });

  TrayControllerPorts ports;
  ports.iconFactory = createStatusNotifierIcon;
  ports.assetRoot = QV_SOURCE_DIR;
  {
    TrayController tray(ports);
    auto starting = tray.startTray(trayLabels().en, nullptr);
    // The loop has to run for the registration to finish, and value() is read only once the future
    // is ready.
    ASSERT_TRUE(test::pumpUntil([&] { return tray.iconReady().isReady(); }));
    ASSERT_TRUE(tray.iconReady().value());
    std::string item;
    // The assignment inside the condition keeps the last answer, so item holds the bus name to
    // call once the wait ends.
    ASSERT_TRUE(test::pumpUntil([&] { return !(item = test::statusNotifierItemOn(host)).empty(); }));

    // Focus is settled before the first click, since a click hides the window only when it is
    // visible and focused.
    desktopWindow().focus();
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_window_has_toplevel_focus(w); })) << "the window has the focus";
    test::pumpPending();

    activate(host, item);
    ASSERT_TRUE(test::pumpUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(w)); })) << "hidden into the tray";
    EXPECT_FALSE(windowVisibleNotifier().value());
    EXPECT_TRUE(lastHiddenAt().has_value());

    activate(host, item);
    // Mapping and focus arrive as separate events, so both are waited for together.
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w); }))
        << "shown and focused";
    EXPECT_TRUE(windowVisibleNotifier().value());

    // A host that asks the item for its menu (ContextMenu) gets it drawn where the call says,
    // and the toolkit has nothing to warn about.
    std::optional<test::GlibMessages> messages(std::in_place);
    g_dbus_connection_call(host, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                           g_variant_new("(ii)", 300, 200), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                           nullptr);
    GtkWidget* menu = nullptr;
    // A popped-up menu sits in a toplevel window of its own, so it is found by looking for a
    // mapped toplevel whose child is a GtkMenu. g_list_free releases the list alone; the windows
    // are not owned by it.
    const auto menuShown = [&menu] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) menu = child;
      }
      g_list_free(all);
      return menu != nullptr;
    };
    ASSERT_TRUE(test::pumpUntil(menuShown)) << "the menu is on screen";
    ASSERT_TRUE(test::waitForFrame(menu));
    // The messages are copied out before the collector ends, so the check below still has them.
    const auto warnings = messages->seen();
    messages.reset();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    int x = -1, y = -1;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
    // Eight pixels of play on each axis leave room for frame and placement: x may be 292 to 308.
    EXPECT_NEAR(x, 300, 8);
    EXPECT_NEAR(y, 200, 8);
    EXPECT_TRUE(test::writeScreenPng(test::shotsDirectory("tray") + "/tray_menu_en.png", display.name()));
    tray.release();
  }
  desktopWindow().resetForTests();
  windowVisibleNotifier().resetForTests();
  g_object_unref(host);
  // The private bus is still running here and ends when the test returns, so the shared connection
  // has to be gone by now.
  EXPECT_TRUE(test::releaseSharedSessionBus());
}

}  // namespace
}  // namespace qv
