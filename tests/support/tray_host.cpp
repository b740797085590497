/*
 * Plays the desktop's side of a tray icon: blocking bus calls whose replies are unpacked into
 * plain C++ values or handed on as a GVariant. The name found by the ListNames scan addresses the
 * later property, menu and click calls. The item itself answers those, so it must be served by
 * another thread or process than the caller's, or they wait out their time-out. A call that gets
 * no reply ends as null, empty or false, not as an exception.
 */
#include "support/tray_host.h"

namespace qv::test {
namespace {

// A reply of a call on the bus, or none (the error in `failure`).
GVariant* callOn(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interfaceName,
                 const char* method, GVariant* arguments, std::string* failure = nullptr) {
  GError* error = nullptr;
  // The call consumes the floating `arguments`, so callers build them inline and free nothing.
  // After at most 10,000 ms an unanswered call ends as an error with a null reply; on success
  // `failure` keeps what it held.
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interfaceName, method, arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error) {
    if (failure) *failure = error->message;
    g_error_free(error);
  }
  return reply;
}

void collectMenu(GVariant* node, std::map<std::string, int>& ids) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  // `label` points into `props`, so the map copies it before the unref. A repeated label keeps the
  // id met last; a node without a label adds no entry, but its children are still visited.
  if (g_variant_lookup(props, "label", "&s", &label)) ids[label] = id;
  g_variant_unref(props);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Elements of an `av` are boxed, so each child is unwrapped once to get the (ia{sv}av) shape
    // this function reads.
    GVariant* child = g_variant_get_variant(boxed);
    collectMenu(child, ids);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

}  // namespace

std::string statusNotifierItemOn(GDBusConnection* bus) {
  std::string found;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!names) return found;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  // The name is borrowed from the reply and needs no free. The loop runs to the end, so of several
  // items the last one listed is returned.
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (std::string(name).starts_with("org.kde.StatusNotifierItem-")) found = name;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

GVariant* propertyValueOf(GVariant* reply) {
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  // The unboxed value has a reference of its own and outlives the reply.
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

GVariant* itemPropertyQuery(const char* name) { return g_variant_new("(ss)", "org.kde.StatusNotifierItem", name); }

TrayHost::TrayHost(const std::string& busAddress) {
  GError* error = nullptr;
  // The message bus flag makes GLib send the Hello that a bus daemon expects before other calls.
  // On failure `bus_` stays null and connected() is false.
  bus_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) {
    failure_ = error->message;
    g_error_free(error);
  }
}

TrayHost::~TrayHost() {
  if (bus_) g_object_unref(bus_);
}

GVariant* TrayHost::property(const std::string& item, const char* name) const {
  return propertyValueOf(
      callOn(bus_, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", itemPropertyQuery(name)));
}

std::string TrayHost::tooltip(const std::string& item) const {
  GVariant* tip = property(item, "ToolTip");
  if (!tip) return {};
  const gchar* text = nullptr;
  // Null skips the fields not wanted. `text` is borrowed from `tip`, hence the copy before the
  // unref.
  g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
  std::string out = text ? text : "";
  g_variant_unref(tip);
  return out;
}

std::optional<TrayHost::Picture> TrayHost::picture(const std::string& item) const {
  GVariant* pixmaps = property(item, "IconPixmap");
  if (!pixmaps) return std::nullopt;
  std::optional<Picture> out;
  // An empty array gives no picture, and sizes after the first are ignored.
  if (g_variant_n_children(pixmaps) > 0) {
    Picture p;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &p.width, &p.height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
    p.argb.assign(data, data + size);
    g_variant_unref(bytes);
    out = std::move(p);
  }
  g_variant_unref(pixmaps);
  return out;
}

std::map<std::string, int> TrayHost::menu(const std::string& item) const {
  std::map<std::string, int> ids;
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties.
  GVariant* layout = callOn(bus_, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return ids;
  // Child 0 of the reply is the layout's revision, child 1 the root node. A root with children 1
  // "Open", 2 without a label and 3 "Quit" gives {"Open": 1, "Quit": 3}.
  GVariant* root = g_variant_get_child_value(layout, 1);
  collectMenu(root, ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  return ids;
}

bool TrayHost::click(const std::string& item, int id, std::string* failure) const {
  // Event returns no values, but its empty reply is still non-null, so true means that the item
  // accepted the call.
  GVariant* ack = callOn(bus_, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), failure);
  if (!ack) return false;
  g_variant_unref(ack);
  return true;
}

}  // namespace qv::test
