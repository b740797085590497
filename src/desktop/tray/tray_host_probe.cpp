#include "desktop/tray/tray_host_probe.h"

#include <chrono>

#include "platform/dbus/dbus.h"

namespace qv {

async::Future<bool> probeStatusNotifierHost() {
  auto bus = co_await dbus::getBus(dbus::BusType::session);
  // No watcher on the bus means nobody draws tray icons; that is an answer, not a failure.
  auto owner = co_await dbus::call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                   "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcherName), "(b)",
                                   std::chrono::seconds(2));
  auto has = owner.child(0);
  if (!has || !has->asBool().value_or(false)) co_return false;
  auto registered = co_await dbus::getProperty(
      bus, {kStatusNotifierWatcherName, kStatusNotifierWatcherPath, kStatusNotifierWatcherName},
      "IsStatusNotifierHostRegistered", std::chrono::seconds(2));
  co_return registered.unboxed().asBool().value_or(false);
}

}  // namespace qv
