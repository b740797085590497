// The tray icon as a desktop's tray host sees it: registered with a watcher played by
// python3-dbusmock on a private session bus, its properties, clicks and menu read and driven
// over D-Bus.
#include "desktop/tray/tray_icon.h"
#include "qv_build_paths.h"

#include "desktop/tray/tray_controller.h"
#include "desktop/tray/tray_test_support.h"
#include "desktop/window/desktop_window.h"
#include "shell/lifecycle/app_visibility.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The item answers on this thread's main loop, so the host's calls are made asynchronously and
// the loop runs until the answer is in.
GVariant* callSync(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
                   const char* method, GVariant* args) {
  // The answer lives on this stack frame and the callback writes into it, so the loop has to run
  // until done is set before the function returns.
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } answer;
  // A floating args value is consumed by the call, which is why callers pass g_variant_new results
  // and don't unref them. The 5000 is a limit in milliseconds, after which the call finishes with
  // an error and done is still set.
  g_dbus_connection_call(
      bus, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GError* error = nullptr;
        // On failure finish returns null and sets error. The message is copied out before the
        // GError is freed.
        a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (error) {
          a->error = error->message;
          g_error_free(error);
        }
        a->done = true;
      },
      &answer);
  test::pumpUntil([&] { return answer.done; });
  // ADD_FAILURE marks the test failed but doesn't stop it, so null comes back after an error and
  // callers check for it before use. A reply that isn't null belongs to the caller, who unrefs it.
  if (!answer.error.empty()) ADD_FAILURE() << method << ": " << answer.error;
  return answer.reply;
}

// The tests take an empty name to mean that no item is on the bus.
std::string itemName(GDBusConnection* bus) { return test::statusNotifierItemOn(bus); }

// The Get call goes through callSync, and its reply is handed to propertyValueOf. The caller
// unrefs the value it gets back.
GVariant* property(GDBusConnection* bus, const std::string& dest, const char* name) {
  return test::propertyValueOf(
      callSync(bus, dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", test::itemPropertyQuery(name)));
}

// The labels of a dbusmenu layout, depth first, separators as "-", with their ids.
void labelsOf(GVariant* node, std::vector<std::string>& labels, std::map<std::string, int>& ids) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand out new references to the property dictionary and the child array, which
  // are released below, the children only after the recursion.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  const gchar* type = nullptr;
  // The & formats borrow pointers into props, so both strings are copied into std::string before
  // props is unreferenced. The type is tested first, so a separator is listed as "-" whether or
  // not it carries a label.
  if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator") {
    labels.push_back("-");
  } else if (g_variant_lookup(props, "label", "&s", &label)) {
    // A dbusmenu item may leave out a property that has its default value, so a missing "enabled"
    // counts as on.
    gboolean enabled = TRUE;
    g_variant_lookup(props, "enabled", "b", &enabled);
    labels.push_back(std::string(label) + (enabled ? "" : " (off)"));
    // The id is stored under the plain label, without the " (off)" mark. When two items share a
    // label the later one wins, and separators get no entry.
    ids[label] = id;
  }
  g_variant_unref(props);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each element of an "av" array is a variant boxing the child node, so it takes two steps to
    // reach the node, and each step returns a reference to release.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    labelsOf(child, labels, ids);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

// A private session bus with a mock watcher and a connection that plays the tray host. The bus is
// declared first because the other two members need it. Tests declare their Tray before the icon
// or controller, so those are gone by the time the destructor checks that the shared session bus
// was let go.
struct Tray {
  test::PrivateBus bus{test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none};
  test::DbusMock watcher{bus.address(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher"};
  GDBusConnection* host = bus.connect();
  ~Tray() {
    if (host) g_object_unref(host);
    EXPECT_TRUE(test::releaseSharedSessionBus()) << "the icon let go of the session bus";
  }
};

// Follows one icon from registration to removal: its properties are read, its menu is fetched and
// clicked, the menu is replaced and clicked again, and the host's click methods are called.
TEST(TrayIconOverDbus, RegisteredItemServesItsPropertiesClicksAndMenu) {
  Tray tray;
  // The mock method takes one string, returns nothing and has an empty body, so each registration
  // succeeds.
  tray.watcher.addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "");
  int primary = 0, secondary = 0;
  auto icon = createStatusNotifierIcon({[&] { ++primary; }, [&] { ++secondary; }});
  ASSERT_NE(icon, nullptr);
  auto visible = icon->setVisible();
  // The future completes from work done on this thread's loop, so value() is read only after
  // pumping until it is ready.
  ASSERT_TRUE(test::pumpUntil([&] { return visible.isReady(); }));
  EXPECT_TRUE(visible.value()) << "the watcher accepted the registration";

  const std::string item = itemName(tray.host);
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(icon->setPicture(std::string(QV_SOURCE_DIR) + "/assets/icons/tray_icon_connected.png"));
  // A file that can't be read must leave the earlier picture in place: the IconPixmap read below
  // still expects one entry.
  EXPECT_FALSE(icon->setPicture("/nonexistent/icon.png"));
  icon->setTooltip("Quorvane · connected · Frankfurt_1");

  GVariant* tip = property(tray.host, item, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar* title = nullptr;
  const gchar* text = nullptr;
  // The tooltip is an icon name, a list of pixmaps, a title and a text. The null pointers skip the
  // first two, and title and text point into tip, so it is unreferenced after the checks.
  g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
  // A host joins a title and a description with ": ", so the text stands once, as the title.
  EXPECT_STREQ(title, "Quorvane · connected · Frankfurt_1");
  EXPECT_STREQ(text, "");
  g_variant_unref(tip);
  GVariant* pixmap = property(tray.host, item, "IconPixmap");
  ASSERT_NE(pixmap, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmap), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_GT(w, 0);
  // A pixmap has four bytes per pixel, so 22 by 22 would need 1936 bytes.
  EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w) * h * 4);
  g_variant_unref(bytes);
  g_variant_unref(pixmap);

  std::vector<std::string> clicked;
  TrayView view;
  view.state = TrayIconState::connected;
  view.loading = false;
  view.hasSubscription = true;
  LocationEntry row;
  row.name = "🇩🇪 Frankfurt_1";
  row.host = "203.0.113.5";
  row.port = 443;
  row.protocol = "hysteria2";
  row.password = "pw";
  view.rows = {row};
  view.selectedLocation = row.name;
  ASSERT_TRUE(icon->setMenu(trayMenuItems(view, trayLabels().en), [&](const std::string& key) { clicked.push_back(key); }));

  GVariant* layout = nullptr;
  // The layout is read again until its root has children. Each round releases the reply of the
  // round before, and the last one is kept for the checks below.
  ASSERT_TRUE(test::pumpUntil([&] {
    if (layout) g_variant_unref(layout);
    // The arguments ask for the tree from the root (0), at full depth (-1), with all properties
    // (an empty name list).
    layout = callSync(tray.host, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return false;
    GVariant* root = g_variant_get_child_value(layout, 1);
    const bool filled = g_variant_n_children(g_variant_get_child_value(root, 2)) > 0;
    g_variant_unref(root);
    return filled;
  }));
  GVariant* root = g_variant_get_child_value(layout, 1);
  std::vector<std::string> labels;
  std::map<std::string, int> ids;
  labelsOf(root, labels, ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  // The location's underscore is escaped so the host shows it, not a mnemonic.
  EXPECT_EQ(labels, (std::vector<std::string>{"Connected · Frankfurt__1 (off)", "-", "Show Quorvane", "-", "Location",
                                              "Frankfurt__1", "-", "Disconnect VPN", "-", "Quit"}));

  // The id is looked up by the label as the host sees it, with the doubled underscore.
  GVariant* ack = callSync(tray.host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", ids.at("Frankfurt__1"), "clicked", g_variant_new_int32(0), 0u));
  if (ack) g_variant_unref(ack);
  ack = callSync(tray.host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", ids.at("Quit"), "clicked", g_variant_new_int32(0), 0u));
  if (ack) g_variant_unref(ack);
  ASSERT_TRUE(test::pumpUntil([&] { return clicked.size() == 2; }));
  // The reported key holds the full location name, with its flag and a single underscore, although
  // the label shows neither in that form.
  EXPECT_EQ(clicked, (std::vector<std::string>{"srv:🇩🇪 Frankfurt_1", "quit"}));

  // A state change rebuilds the menu between the host's read of the layout and its click: the
  // click, by the id read before, still reaches its item.
  view.state = TrayIconState::disconnected;
  ASSERT_TRUE(icon->setMenu(trayMenuItems(view, trayLabels().en), [&](const std::string& key) { clicked.push_back(key); }));
  ack = callSync(tray.host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", ids.at("Quit"), "clicked", g_variant_new_int32(0), 0u));
  if (ack) g_variant_unref(ack);
  ASSERT_TRUE(test::pumpUntil([&] { return clicked.size() == 3; }));
  EXPECT_EQ(clicked.back(), "quit");

  // Activate must reach the primary callback and ContextMenu the secondary one. SecondaryActivate
  // must reach neither, or one of the counters would end at 2 instead of 1.
  for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
    GVariant* r = callSync(tray.host, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                           g_variant_new("(ii)", 10, 10));
    if (r) g_variant_unref(r);
  }
  ASSERT_TRUE(test::pumpUntil([&] { return primary == 1 && secondary == 1; }));

  icon->destroy();
  // The name may leave the bus only after some turns of the loop, so its absence is polled for.
  ASSERT_TRUE(test::pumpUntil([&] { return itemName(tray.host).empty(); }));
}

// When the watcher refuses, the icon itself is still created, and the refusal shows only as false
// in the future of setVisible.
TEST(TrayIconOverDbus, ARefusedRegistrationAnswersFalse) {
  Tray tray;
  // The mock runs this body as Python, and the exception goes back to the caller as a D-Bus error
  // reply.
  tray.watcher.addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "",
                         "raise dbus.exceptions.DBusException('no host', name='org.kde.StatusNotifierWatcher.Refused')");
  auto icon = createStatusNotifierIcon({});
  ASSERT_NE(icon, nullptr);
  auto visible = icon->setVisible();
  ASSERT_TRUE(test::pumpUntil([&] { return visible.isReady(); }));
  EXPECT_FALSE(visible.value());
}

// The whole menu as the host reads it: labels depth first ("-" for separators, " (off)" for
// disabled items).
std::vector<std::string> menuLabels(GDBusConnection* bus, const std::string& item, std::map<std::string, int>* ids = nullptr) {
  std::vector<std::string> labels;
  std::map<std::string, int> found;
  GVariant* layout = callSync(bus, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // A failed read gives an empty list and leaves the caller's ids untouched.
  if (!layout) return labels;
  GVariant* root = g_variant_get_child_value(layout, 1);
  labelsOf(root, labels, found);
  g_variant_unref(root);
  g_variant_unref(layout);
  // The map is replaced as a whole, so a caller that polls ends up with ids from the same read as
  // the labels returned.
  if (ids) *ids = found;
  return labels;
}

std::string tooltipText(GDBusConnection* bus, const std::string& item) {
  GVariant* tip = property(bus, item, "ToolTip");
  if (!tip) return {};
  const gchar* title = nullptr;
  g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  // The title is copied before tip, which owns it, is released.
  std::string out = title;
  g_variant_unref(tip);
  return out;
}

// Counts the menu's layout changes made after it was constructed. The bus daemon installs the
// match rule only when it gets to this connection's AddMatch, which can be after the item's
// next signal, so a round trip to the daemon comes first; and a change made before, whose signal
// the item sends late, is told apart by its revision.
struct LayoutUpdates {
  explicit LayoutUpdates(GDBusConnection* bus, const std::string& item) : bus_(bus) {
    // The subscription keeps a raw this pointer, so the object can't be copied and the destructor
    // unsubscribes. Matching on the item's bus name and on "/MenuBar" leaves out other senders and
    // paths.
    id_ = g_dbus_connection_signal_subscribe(
        bus, item.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer data) {
          auto* self = static_cast<LayoutUpdates*>(data);
          guint32 revision = 0;
          gint32 parent = 0;
          g_variant_get(args, "(ui)", &revision, &parent);
          // Only revisions above the one read at construction count: with since_ at 7, a late
          // signal for 7 is ignored and one for 8 is counted.
          if (revision > self->since_) ++self->count;
        },
        this, nullptr);
    // This call can block the thread because the bus daemon answers it. A blocking call to the
    // item would wait on the very loop it holds up.
    GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id) g_variant_unref(id);
    // Depth 0 asks for the root without its children, as only the revision is needed.
    GVariant* layout = callSync(bus, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
    if (layout) {
      g_variant_get_child(layout, 0, "u", &since_);
      g_variant_unref(layout);
    }
  }
  ~LayoutUpdates() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  LayoutUpdates(const LayoutUpdates&) = delete;
  LayoutUpdates& operator=(const LayoutUpdates&) = delete;
  int count = 0;

 private:
  // Borrowed from the Tray, which has to outlive this object.
  GDBusConnection* bus_;
  guint id_ = 0;
  guint32 since_ = 0;
};

// Drives a real TrayController through its inputs and checks what the host reads in three stages:
// no subscription, connecting to a location with a long name, and a change of language.
TEST(TrayOverDbus, TheControllersMenuAndTooltipAsTheHostReadsThem) {
  Tray tray;
  tray.watcher.addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "");
  desktopWindow().resetForTests();
  // The window object is shared by the whole process, so it is reset before and after the test.
  // The resolver gives it no window here.
  desktopWindow().setResolver([] { return nullptr; });
  std::vector<std::string> selected;
  int connects = 0;
  TrayControllerPorts ports;
  ports.iconFactory = createStatusNotifierIcon;
  ports.assetRoot = QV_SOURCE_DIR;
  ports.selectLocation = [&](const std::string& name) { selected.push_back(name); };
  ports.connect = [&] { ++connects; };
  TrayController controller(ports);
  auto starting = controller.startTray(trayLabels().en, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return controller.iconReady().isReady(); }));
  ASSERT_TRUE(controller.iconReady().value());
  const std::string item = itemName(tray.host);
  ASSERT_FALSE(item.empty());

  // No subscription: "Connect VPN" is disabled; the list's notices leave the placeholder.
  std::vector<LocationEntry> rows(2);
  // The first notice has both a placeholder host and a port below 2, the second only the host
  // "::", which is enough by itself.
  rows[0].name = "Panel says hello";
  rows[0].host = "0.0.0.0";
  rows[0].port = 1;
  rows[1].name = "Another notice";
  rows[1].host = "::";
  rows[1].port = 443;
  controller.onLocationList(false, &rows);
  const std::vector<std::string> idle{"Disconnected (off)", "-", "Show Quorvane", "-", "Location", "No locations (off)",
                                      "-", "Connect VPN (off)", "-", "Quit"};
  ASSERT_TRUE(test::pumpUntil([&] { return menuLabels(tray.host, item) == idle; })) << testing::PrintToString(menuLabels(tray.host, item));

  // Connecting with a subscription and a flagged location with a long name.
  Subscription sub;
  sub.id = 3;
  sub.key = "https://example.invalid/s";
  sub.isActive = true;
  // In UTF-16 units the tooltip prefix takes 25 and the letters "a" 100, so the emoji would fill
  // units 126 and 127, across the cut at 126. The whole text would be 187 units.
  const std::string longName = "🇳🇱 " + std::string(100, 'a') + "😀" + std::string(60, 'b');
  rows.resize(3);
  rows[2].name = longName;
  rows[2].host = "203.0.113.9";
  rows[2].port = 443;
  rows[2].protocol = "hysteria2";
  rows[2].password = "pw";
  controller.onCurrentSubscription(sub);
  controller.onLocationList(false, &rows);
  controller.onSelectedLocation(longName);
  controller.onConnectionStatus(ConnectionStatus::starting);
  std::map<std::string, int> ids;
  // The idle menu has 10 entries too, so the label at index 7 is what tells that the new state has
  // arrived.
  ASSERT_TRUE(test::pumpUntil([&] {
    const auto labels = menuLabels(tray.host, item, &ids);
    return labels.size() == 10 && labels[7] == "Disconnect VPN";
  }));
  const std::string tip = tooltipText(tray.host, item);
  // "Quorvane · connecting… · " and the name without its flag, cut at 126 UTF-16 units: the
  // emoji that would straddle the cut is left out whole.
  EXPECT_TRUE(tip.ends_with(" · " + std::string(100, 'a') + "…")) << tip;
  EXPECT_EQ(tip.find("😀"), std::string::npos);
  EXPECT_TRUE(tip.starts_with("Quorvane · connecting… · aaa")) << tip;

  // A pick of the offered location reaches the command with the full name.
  const std::string shownName = std::string(100, 'a') + "😀" + std::string(60, 'b');
  ASSERT_TRUE(ids.count(shownName));
  GVariant* ack = callSync(tray.host, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", ids.at(shownName), "clicked", g_variant_new_int32(0), 0u));
  if (ack) g_variant_unref(ack);
  ASSERT_TRUE(test::pumpUntil([&] { return !selected.empty(); }));
  EXPECT_EQ(selected, (std::vector<std::string>{longName}));

  // Updates that change nothing shown emit no layout change; a re-label does, on the same name.
  LayoutUpdates updates(tray.host, item);
  // Reconnecting and starting both map to the connecting state, and the rows and subscription are
  // the same as before, so the menu built from them is equal to the current one.
  controller.onConnectionStatus(ConnectionStatus::reconnecting);
  controller.onLocationList(false, &rows);
  controller.onCurrentSubscription(sub);
  auto relabel = controller.startTray(trayLabels().ru, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return updates.count > 0; }));
  EXPECT_EQ(updates.count, 1) << "only the re-label changed the menu";
  EXPECT_EQ(itemName(tray.host), item);
  const auto russian = menuLabels(tray.host, item);
  // The size is asserted first because the checks below index up to 9.
  ASSERT_EQ(russian.size(), 10u);
  EXPECT_EQ(russian[2], "Показать Quorvane");
  EXPECT_EQ(russian[4], "Локация");
  EXPECT_EQ(russian[7], "Отключить VPN");
  EXPECT_EQ(russian[9], "Выйти");
  EXPECT_TRUE(tooltipText(tray.host, item).starts_with("Quorvane · подключаемся…"));
  // The controller lets go here, ahead of the Tray destructor's check on the session bus.
  controller.release();
  desktopWindow().resetForTests();
}

}  // namespace
}  // namespace qv
