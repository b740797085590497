/*
 * Turns NetworkManager's D-Bus properties into a stream of online or offline. A start step gets
 * the bus connection, subscribes to property changes and then does a first read; each change
 * signal triggers another full read of the same two properties. Failures to reach the bus or the
 * service are published as online. The watcher object is shared by these coroutines, and its
 * stopped flag is checked before work is begun on its behalf.
 */
#include "shell/lifecycle/online_status.h"

#include "platform/async/async.h"
#include "shell/lifecycle/bus_state_watch.h"

namespace qv {

namespace {

constexpr const char* kOnlineNmName = "org.freedesktop.NetworkManager";
constexpr const char* kOnlineNmPath = "/org/freedesktop/NetworkManager";

using OnlineWatcher = lifecycle_detail::BusStateWatch<bool>;

async::Future<bool> readOnline(dbus::Connection connection) {
  const dbus::CallTarget target{kOnlineNmName, kOnlineNmPath, kOnlineNmName};
  auto all = getAllProperties(connection, target);
  auto props = co_await all;
  // A reply that lacks both properties leaves 0 and an empty type, which counts as offline; only a
  // failed call falls back to online.
  std::int64_t connectivity = 0;
  std::string primaryType;
  if (auto it = props.find("Connectivity"); it != props.end()) connectivity = it->second.asInt64().value_or(0);
  if (auto it = props.find("PrimaryConnectionType"); it != props.end()) primaryType = it->second.asString().value_or("");
  co_return onlineFromConnectivity(connectivity, primaryType);
}

async::Future<void> readAndPublishOnline(std::shared_ptr<OnlineWatcher> w) {
  bool online = true;
  try {
    auto read = readOnline(*w->connection);
    online = co_await read;
  } catch (...) {
    // NetworkManager gone or not answering: do not claim the machine is offline.
    online = true;
  }
  w->publish(online);
}

async::Future<void> refreshOnline(std::shared_ptr<OnlineWatcher> w) {
  return lifecycle_detail::refreshFolded(w, &readAndPublishOnline);
}

async::Future<void> startOnline(std::shared_ptr<OnlineWatcher> w, dbus::BusType bus) {
  try {
    auto pending = dbus::getBus(bus);
    auto connection = co_await pending;
    // The watch can be stopped while the bus is being opened; then no connection is stored and no
    // subscription made.
    if (w->stopped) co_return;
    w->connection = connection;
  } catch (...) {
    w->publish(true);
    co_return;
  }
  // The subscription is stored in the watcher itself, so a strong pointer in its callback would
  // form a cycle and keep the watcher alive.
  std::weak_ptr<OnlineWatcher> weak = w;
  // Both the manager's own change signal and the standard one: versions differ in which
  // they send.
  w->changes = dbus::SignalSubscription(
      *w->connection,
      dbus::SignalMatch{kOnlineNmName, std::string(kOnlineNmPath), std::nullopt, std::string("PropertiesChanged"),
                        std::nullopt},
      [weak](const dbus::Signal&) {
        if (auto self = weak.lock(); self && !self->stopped) refreshOnline(self).detach();
      });
  // Read after subscribing: a change that lands between the two steps is then still announced.
  auto first = refreshOnline(w);
  co_await first;
}

}  // namespace

// Examples: 1 is offline even with a primary connection named, 0 with "802-3-ethernet" is online,
// and 2, 3, 4 or a value not listed is online.
bool onlineFromConnectivity(std::int64_t connectivity, const std::string& primaryConnectionType) {
  if (connectivity == 1) return false;
  if (connectivity == 0) return !primaryConnectionType.empty();
  return true;
}

async::Stream<bool> watchOnlineStatus(dbus::BusType bus) {
  return lifecycle_detail::streamOfWatch(
      std::make_shared<OnlineWatcher>(), [bus](std::shared_ptr<OnlineWatcher> self) { return startOnline(self, bus); },
      [](OnlineWatcher&) {});
}

const state::StreamProvider<bool> onlineStatusProvider =
    state::streamProvider([](state::Ref&) { return watchOnlineStatus(); });

}  // namespace qv
