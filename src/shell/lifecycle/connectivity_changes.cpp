/*
 * Turns the active connections listed on the system bus into a sorted list of kinds and streams
 * it. Listening starts the watch, which opens the bus, subscribes to property changes and then
 * watches the owner of the name. Both sources lead to refresh, which reads the whole list again
 * instead of trusting a signal's contents, and publish drops a list equal to the last one. The
 * watcher object holds the connection, the subscriptions and the last list, and it stops when the
 * listener leaves.
 */
#include "shell/lifecycle/connectivity_changes.h"

#include <algorithm>
#include <memory>

#include "platform/async/async.h"
#include "platform/dbus/dbus.h"
#include "shell/lifecycle/bus_state_watch.h"

namespace qv {

namespace {

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr std::int64_t kActivated = 2;

struct ConnectivityWatcher : lifecycle_detail::BusStateWatch<ConnectionKinds> {
  ConnectivityWatchOptions options;
  std::optional<dbus::NameWatch> owner;
};

// Reads the list of paths first, then each connection's properties in turn. A failure of the first
// read goes to the caller, while a bus error on one connection skips only that one.
async::Future<ConnectionKinds> readKinds(dbus::Connection connection) {
  const dbus::CallTarget manager{kNmName, kNmPath, kNmName};
  auto listing = dbus::getProperty(connection, manager, "ActiveConnections");
  const auto paths = co_await listing;
  std::vector<std::pair<std::string, std::int64_t>> active;
  // A property that is not a string list counts as no connections, which ends as a list holding
  // only none.
  for (const auto& path : paths.asStringList().value_or(std::vector<std::string>{})) {
    auto reading = dbus::getAllProperties(connection, dbus::CallTarget{kNmName, path, kActiveInterface});
    std::map<std::string, dbus::Variant> props;
    try {
      props = co_await reading;
    } catch (const dbus::DbusError&) {
      // The connection went away between the list and this read: it is not active.
      continue;
    }
    std::string type;
    // A missing or mistyped State stays 0, which differs from kActivated, so connectionKindsOf
    // skips the connection.
    std::int64_t state = 0;
    if (auto it = props.find("Type"); it != props.end()) type = it->second.asString().value_or("");
    if (auto it = props.find("State"); it != props.end()) state = it->second.asInt64().value_or(0);
    active.emplace_back(std::move(type), state);
  }
  co_return connectionKindsOf(active);
}

// No read failure may leave this coroutine: refreshFolded clears its reading flag only after its
// loop, so an exception would leave the flag set and later changes would merely ask for another
// read that never starts.
async::Future<void> readAndPublish(std::shared_ptr<ConnectivityWatcher> w) {
  std::exception_ptr failure;
  std::optional<ConnectionKinds> kinds;
  try {
    auto reading = readKinds(*w->connection);
    kinds = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  // The listener may have left while the read was awaited. publish checks for that itself, but the
  // error branch bypasses publish and has to check it here.
  if (kinds) {
    w->publish(std::move(*kinds));
  } else if (w->owner && w->owner->owner() && !w->stopped && !w->out.isClosed()) {
    // NetworkManager is there and did not answer; without it there is simply nothing to say.
    w->out.addError(failure);
  }
}

async::Future<void> refresh(std::shared_ptr<ConnectivityWatcher> w) {
  return lifecycle_detail::refreshFolded(w, &readAndPublish);
}

async::Future<void> start(std::shared_ptr<ConnectivityWatcher> w) {
  try {
    auto opening = w->options.busAddress ? dbus::openBus(*w->options.busAddress) : dbus::getBus(dbus::BusType::system);
    auto connection = co_await opening;
    // If the listener left while the bus was opening, the cancel callback has already run and
    // would not release subscriptions made after this point.
    if (w->stopped) co_return;
    w->connection = connection;
  } catch (...) {
    // A bus that cannot be opened ends the watch quietly, with neither a value nor an error on the
    // stream.
    co_return;
  }
  // The watcher owns both subscriptions, so their callbacks hold it weakly; a strong pointer would
  // make an ownership cycle. The signals are subscribed before the name watch triggers the first
  // read, so a change announced during that read leads to another one.
  std::weak_ptr<ConnectivityWatcher> weak = w;
  auto onChange = [weak] {
    if (auto self = weak.lock(); self && !self->stopped) refresh(self).detach();
  };
  // PropertiesChanged of the manager (its list of active connections) and of each active
  // connection (its state), under both the manager's own interfaces and the standard one. The
  // subscription takes them only from the name's current owner.
  w->changes = dbus::SignalSubscription(
      *w->connection, dbus::SignalMatch{kNmName, std::nullopt, std::nullopt, std::string("PropertiesChanged"), std::nullopt},
      [weak, onChange](const dbus::Signal& signal) {
        auto self = weak.lock();
        if (!self || self->stopped) return;
        if (self->options.onAcceptedSignal) self->options.onAcceptedSignal(signal.sender);
        onChange();
      });
  // A NetworkManager that (re)starts is read afresh; the first answer of the watch gives the
  // first read.
  w->owner.emplace(*w->connection, kNmName, [onChange](const std::string&) { onChange(); });
}

}  // namespace

std::string_view toString(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::none:
      return "none";
    case ConnectionKind::bluetooth:
      return "bluetooth";
    case ConnectionKind::wifi:
      return "wifi";
    case ConnectionKind::ethernet:
      return "ethernet";
    case ConnectionKind::mobile:
      return "mobile";
    case ConnectionKind::vpn:
      return "vpn";
    case ConnectionKind::other:
      return "other";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "other";
}

std::string connectionKindsText(const ConnectionKinds& kinds) {
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ", ";
    out += toString(kinds[i]);
  }
  return out + "]";
}

bool isUsableNetwork(const ConnectionKinds& kinds) {
  return std::any_of(kinds.begin(), kinds.end(),
                     [](ConnectionKind k) { return k != ConnectionKind::none && k != ConnectionKind::bluetooth; });
}

std::optional<ConnectionKind> connectionKindOfType(std::string_view nmType) {
  // No kind at all, unlike other, so a machine with only loopback active ends up with none and not
  // with a usable network.
  if (nmType == "loopback") return std::nullopt;
  if (nmType == "802-11-wireless" || nmType == "wifi-p2p" || nmType == "802-11-olpc-mesh") return ConnectionKind::wifi;
  if (nmType == "802-3-ethernet" || nmType == "pppoe") return ConnectionKind::ethernet;
  if (nmType == "bluetooth") return ConnectionKind::bluetooth;
  if (nmType == "gsm" || nmType == "cdma") return ConnectionKind::mobile;
  if (nmType == "vpn" || nmType == "wireguard" || nmType == "tun") return ConnectionKind::vpn;
  return ConnectionKind::other;
}

// For example, wireless, bluetooth and wireless again, all in state 2, collect as wifi, bluetooth
// and sort to bluetooth, wifi.
ConnectionKinds connectionKindsOf(const std::vector<std::pair<std::string, std::int64_t>>& activeConnections) {
  ConnectionKinds out;
  for (const auto& [type, state] : activeConnections) {
    if (state != kActivated) continue;
    const auto kind = connectionKindOfType(type);
    if (kind && std::find(out.begin(), out.end(), *kind) == out.end()) out.push_back(*kind);
  }
  if (out.empty()) return {ConnectionKind::none};
  // publish compares whole lists, so without the sort the same connections listed in another order
  // would be told as a change.
  std::sort(out.begin(), out.end());
  return out;
}

async::Stream<ConnectionKinds> watchConnectivityChanges(ConnectivityWatchOptions options) {
  auto w = std::make_shared<ConnectivityWatcher>();
  w->options = std::move(options);
  // Nothing touches the bus until the stream is listened to. On cancel the name watch is dropped
  // as well, so a restart of the service no longer causes a read.
  return lifecycle_detail::streamOfWatch(
      std::move(w), [](std::shared_ptr<ConnectivityWatcher> self) { return start(self); },
      [](ConnectivityWatcher& self) { self.owner.reset(); });
}

// The provider's value is a factory, so each call builds its own watcher with its own last list
// and a new subscriber gets the current list first.
const state::Provider<ConnectivitySource> connectivityChangesProvider =
    state::provider([](state::Ref&) -> ConnectivitySource { return [] { return watchConnectivityChanges(); }; });

}  // namespace qv
