#pragma once
// One call in flight at a time, shared by everyone who asks meanwhile.

#include <optional>
#include <utility>

#include "platform/async/future.h"

namespace qv::async {

// run(start): while a call started here is still pending, every caller gets that same
// future; once it has completed (either way) it is forgotten and the next run() starts anew.
template <class T>
class SingleFlight {
 public:
  // `start()` returns a Future<T>.
  template <class F>
  Future<T> run(F start) {
    if (current_.valid() && !current_.isReady()) return current_;
    current_ = Future<T>();
    Future<T> call = start();
    if (!call.isReady()) current_ = call;
    return call;
  }

  bool isRunning() const { return current_.valid() && !current_.isReady(); }
  // The call in flight, if any.
  std::optional<Future<T>> current() const {
    if (!isRunning()) return std::nullopt;
    return current_;
  }

 private:
  Future<T> current_;
};

}  // namespace qv::async
