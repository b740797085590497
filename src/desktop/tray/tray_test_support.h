#pragma once
// What the tray's tests share: a connectable location row, the end of the shared session bus
// and what a tray host reads (support/tray_host.h).

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "support/gtk_test.h"
#include "support/tray_host.h"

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

}  // namespace qv::test
