#include "desktop/tray/tray_host_probe.h"

#include <chrono>

#include "platform/dbus/dbus.h"

namespace qv {

async::Future<bool> probeStatusNotifierHost() {
  // Named locals throughout: temporaries inside a co_await expression are not safe with every
  // compiler this builds on.
  auto connecting = dbus::getBus(dbus::BusType::session);
  const dbus::Connection bus = co_await connecting;
  const dbus::CallTarget daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
  // No watcher on the bus means nobody draws tray icons; that is an answer, not a failure.
  auto asking = dbus::call(bus, daemon, "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcherName), "(b)",
                           std::chrono::seconds(2));
  const dbus::Variant owner = co_await asking;
  const auto has = owner.child(0);
  if (!has || !has->asBool().value_or(false)) co_return false;
  const dbus::CallTarget watcher{kStatusNotifierWatcherName, kStatusNotifierWatcherPath, kStatusNotifierWatcherName};
  auto reading = dbus::getProperty(bus, watcher, "IsStatusNotifierHostRegistered", std::chrono::seconds(2));
  const dbus::Variant registered = co_await reading;
  co_return registered.asBool().value_or(false);
}

}  // namespace qv
