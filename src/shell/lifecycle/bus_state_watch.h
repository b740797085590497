#pragma once
// What the watches of NetworkManager's state share: a stream of a state read over the bus,
// each value told once, changes announced during a read folded into one more read (so the
// last value told is the current one), and the watch let go once its listener has left.

#include <memory>
#include <optional>
#include <utility>

#include "platform/async/async.h"
#include "platform/dbus/dbus.h"

namespace qv::lifecycle_detail {

template <class T>
struct BusStateWatch {
  async::StreamController<T> out;
  std::optional<dbus::Connection> connection;
  dbus::SignalSubscription changes;
  std::optional<T> last;
  bool stopped = false;
  bool reading = false;
  bool readAgain = false;

  void publish(T value) {
    if (stopped || out.isClosed()) return;
    if (last && *last == value) return;
    last = value;
    out.add(std::move(value));
  }
};

// Runs `readOnce(w)` (one read and what it tells), again while changes arrived during it.
template <class W>
async::Future<void> refreshFolded(std::shared_ptr<W> w, async::Future<void> (*readOnce)(std::shared_ptr<W>)) {
  if (w->reading) {
    w->readAgain = true;
    co_return;
  }
  w->reading = true;
  do {
    w->readAgain = false;
    auto once = readOnce(w);
    co_await once;
  } while (w->readAgain && !w->stopped);
  w->reading = false;
}

// The stream of `w`: `start` runs on the first listen; when the listener leaves, the watch
// stops (`onStop` lets go of what else it holds) and is released.
template <class W, class Start, class Stop>
auto streamOfWatch(std::shared_ptr<W> w, Start start, Stop onStop) {
  w->out.setOnListen([weak = std::weak_ptr<W>(w), start] {
    if (auto self = weak.lock()) start(self).detach();
  });
  // The stream's core owns the watch through this callback; it is let go from a microtask so
  // that the callback is not destroyed while it runs.
  w->out.setOnCancel([w, onStop] {
    w->stopped = true;
    w->changes.cancel();
    onStop(*w);
    async::scheduleMicrotask([w] {
      w->out.setOnCancel({});
      w->out.setOnListen({});
    });
  });
  return w->out.stream();
}

}  // namespace qv::lifecycle_detail
