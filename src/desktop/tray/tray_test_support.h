#pragma once
// What the tray's tests share: a connectable location row and the item's bus name as a tray
// host finds it on the session bus.

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "support/gtk_test.h"

#include "locations/model/location_entry.h"

namespace qv::test {

inline LocationEntry trayRow(std::string name, std::string host = "203.0.113.5", std::int64_t port = 443) {
  LocationEntry e;
  e.name = std::move(name);
  e.host = std::move(host);
  e.port = port;
  e.protocol = "hysteria2";
  e.password = "pw";
  return e;
}

// The bus name of a StatusNotifierItem on the bus, or "" when none is there. The bus daemon
// answers, so a blocking call is fine even on the loop that serves the item.
inline std::string statusNotifierItemOn(GDBusConnection* bus) {
  std::string found;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!names) return found;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (std::string(name).starts_with("org.kde.StatusNotifierItem-")) found = name;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// The process's shared session-bus connection (the icon and its menu server use it) closes the
// process when its bus goes away. A test that ends its private bus first runs the loop until
// nothing holds that connection any more; true when it went.
inline bool releaseSharedSessionBus() {
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!shared) return true;
  gpointer weak = shared;
  g_object_add_weak_pointer(G_OBJECT(shared), &weak);
  g_object_unref(shared);
  const bool gone = pumpUntil([&] { return weak == nullptr; }, std::chrono::seconds(10));
  if (weak) g_object_remove_weak_pointer(G_OBJECT(weak), &weak);
  return gone;
}

// The value in a reply of org.freedesktop.DBus.Properties.Get (the reply is used up; the caller
// owns the value), or nullptr for no reply.
inline GVariant* propertyValueOf(GVariant* reply) {
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

// The arguments of a Properties.Get of the item's property.
inline GVariant* itemPropertyQuery(const char* name) {
  return g_variant_new("(ss)", "org.kde.StatusNotifierItem", name);
}

}  // namespace qv::test
