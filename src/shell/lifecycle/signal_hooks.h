#pragma once
// SIGTERM and SIGINT end the application through its quit, so the tunnel comes down before
// the process goes; the handlers run on the main loop, not in signal context.

#include <functional>
#include <string>

namespace qv {

class SignalHooks {
 public:
  using QuitFn = std::function<void(const std::string& reason)>;
  explicit SignalHooks(QuitFn quit);
  ~SignalHooks();
  SignalHooks(const SignalHooks&) = delete;
  SignalHooks& operator=(const SignalHooks&) = delete;

  // Installs both handlers; a second call does nothing.
  void install();
  // What a delivered signal does; public for the loop's callback.
  void onSignal(int signal);
  bool fired() const { return fired_; }
  // How many signals reached the loop, the ignored ones included.
  int delivered() const { return delivered_; }

 private:
  QuitFn quit_;
  unsigned termSource_ = 0;
  unsigned intSource_ = 0;
  bool fired_ = false;
  int delivered_ = 0;
};

}  // namespace qv
