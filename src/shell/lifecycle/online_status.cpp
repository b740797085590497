#include "shell/lifecycle/online_status.h"

#include "platform/async/async.h"

namespace qv {

namespace {

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";

struct OnlineWatcher {
  async::StreamController<bool> out;
  std::optional<dbus::Connection> connection;
  dbus::SignalSubscription changes;
  std::optional<bool> last;
  bool stopped = false;
  bool reading = false;
  bool readAgain = false;

  void publish(bool online) {
    if (stopped || out.isClosed()) return;
    if (last && *last == online) return;
    last = online;
    out.add(online);
  }
};

async::Future<bool> readOnline(dbus::Connection connection) {
  const dbus::CallTarget target{kNmName, kNmPath, kNmName};
  auto all = getAllProperties(connection, target);
  auto props = co_await all;
  std::int64_t connectivity = 0;
  std::string primaryType;
  if (auto it = props.find("Connectivity"); it != props.end()) connectivity = it->second.asInt64().value_or(0);
  if (auto it = props.find("PrimaryConnectionType"); it != props.end()) primaryType = it->second.asString().value_or("");
  co_return onlineFromConnectivity(connectivity, primaryType);
}

// Reads again after each announced change; changes that arrive during a read fold into one
// more read, so the last state published is the current one.
async::Future<void> refresh(std::shared_ptr<OnlineWatcher> w) {
  if (w->reading) {
    w->readAgain = true;
    co_return;
  }
  w->reading = true;
  do {
    w->readAgain = false;
    bool online = true;
    try {
      auto read = readOnline(*w->connection);
      online = co_await read;
    } catch (...) {
      // NetworkManager gone or not answering: do not claim the machine is offline.
      online = true;
    }
    w->publish(online);
  } while (w->readAgain && !w->stopped);
  w->reading = false;
}

async::Future<void> start(std::shared_ptr<OnlineWatcher> w, dbus::BusType bus) {
  try {
    auto pending = dbus::getBus(bus);
    auto connection = co_await pending;
    if (w->stopped) co_return;
    w->connection = connection;
  } catch (...) {
    w->publish(true);
    co_return;
  }
  std::weak_ptr<OnlineWatcher> weak = w;
  // Both the manager's own change signal and the standard one: versions differ in which
  // they send.
  w->changes = dbus::SignalSubscription(*w->connection, dbus::SignalMatch{kNmName, std::string(kNmPath), std::nullopt,
                                                                          std::string("PropertiesChanged"), std::nullopt},
                                        [weak](const dbus::Signal&) {
                                          if (auto self = weak.lock(); self && !self->stopped) refresh(self).detach();
                                        });
  auto first = refresh(w);
  co_await first;
}

}  // namespace

bool onlineFromConnectivity(std::int64_t connectivity, const std::string& primaryConnectionType) {
  if (connectivity == 1) return false;
  if (connectivity == 0) return !primaryConnectionType.empty();
  return true;
}

async::Stream<bool> watchOnlineStatus(dbus::BusType bus) {
  auto w = std::make_shared<OnlineWatcher>();
  w->out.setOnListen([weak = std::weak_ptr<OnlineWatcher>(w), bus] {
    if (auto self = weak.lock()) start(self, bus).detach();
  });
  // The stream's core owns the watcher through this callback; it is let go once the listener
  // has left, from a microtask so that the callback is not destroyed while it runs.
  w->out.setOnCancel([w] {
    w->stopped = true;
    w->changes.cancel();
    async::scheduleMicrotask([w] {
      w->out.setOnCancel({});
      w->out.setOnListen({});
    });
  });
  return w->out.stream();
}

}  // namespace qv
