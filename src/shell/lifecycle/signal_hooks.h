#pragma once
// SIGTERM, SIGINT and SIGHUP end the application through its quit, so the tunnel comes down
// before the process goes; the handlers run on the main loop, not in signal context. SIGHUP
// is what a closing terminal or desktop session sends: it must not end the process past the
// quit either.
//
// The entry installs the process's hooks before anything the quit must undo can exist; the
// start binds the quit once the root container is there. A signal that comes in between is
// held and quits as soon as the quit is bound.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/timer.h"

namespace qv {

class SignalHooks {
 public:
  using QuitFn = std::function<void(const std::string& reason)>;
  explicit SignalHooks(QuitFn quit = {});
  ~SignalHooks();
  SignalHooks(const SignalHooks&) = delete;
  SignalHooks& operator=(const SignalHooks&) = delete;

  // Installs the three handlers; a second call does nothing.
  void install();
  bool installed() const { return termSource_ != 0; }
  // Sets the quit; a signal that came before runs it now.
  void bindQuit(QuitFn quit);
  // What a delivered signal does; public for the loop's callback.
  void onSignal(int signal);
  bool fired() const { return fired_; }
  // How many signals reached the loop, the ignored ones included.
  int delivered() const { return delivered_; }

  // How long a signal waits for the quit to be bound before the process ends without it
  // (nothing the quit would undo can exist before the root container does).
  static constexpr std::chrono::milliseconds kUnboundGrace{5000};
  // What ends the process when the grace runs out; exit(0) unless a test sets it.
  void setUnboundExit(std::function<void()> exit) { unboundExit_ = std::move(exit); }

 private:
  QuitFn quit_;
  unsigned termSource_ = 0;
  unsigned intSource_ = 0;
  unsigned hupSource_ = 0;
  bool fired_ = false;
  int delivered_ = 0;
  std::optional<std::string> pending_;
  async::Timer unboundGrace_;
  std::function<void()> unboundExit_;
};

// The process's own hooks, installed at the entry of the application library.
SignalHooks& processSignalHooks();

}  // namespace qv
