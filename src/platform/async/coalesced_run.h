#pragma once
// One run in flight and at most one owed, for a refresh that a burst of events asks for. A run
// that started before an event cannot have seen what the event announces, so one more run after
// it covers that event and every other that comes meanwhile, however many: a flood of N events
// costs two runs, not N.
//
//   async::CoalescedRun refresh;
//   auto done = refresh.request([this] { return reload(); });  // now, or once after the one in flight

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/future.h"

namespace qv::async {

class CoalescedRun {
 public:
  using Start = std::function<Future<void>()>;

  // Runs `start` now when no run is in flight. Otherwise `start` becomes the owed run (the
  // newest request's replaces an older owed one's), which begins once the one in flight has
  // completed, either way. Every caller gets the future of the run that covers its request.
  Future<void> request(Start start) {
    auto& s = *state_;
    if (s.inFlight) {
      if (!s.owed) s.owed.emplace();
      s.owedStart = std::move(start);
      return s.owed->future();
    }
    return launch(state_, std::move(start));
  }

  bool running() const { return state_->inFlight.has_value(); }
  bool owed() const { return state_->owed.has_value(); }

 private:
  struct State {
    std::optional<Future<void>> inFlight;
    std::optional<Completer<void>> owed;
    Start owedStart;
  };

  static Future<void> launch(const std::shared_ptr<State>& state, Start start) {
    Future<void> run;
    try {
      run = start();
    } catch (...) {
      run = makeFailed<void>(std::current_exception());
    }
    if (run.isReady()) return run;
    state->inFlight = run;
    run.onComplete([weak = std::weak_ptr<State>(state)](const Future<void>&) {
      const auto s = weak.lock();
      if (!s) return;
      s->inFlight.reset();
      if (!s->owed) return;
      const Completer<void> owed = *s->owed;
      s->owed.reset();
      Start next = std::move(s->owedStart);
      s->owedStart = nullptr;
      owed.completeFrom(launch(s, std::move(next)));
    });
    return run;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::async
