/*
 * Stores an early SIGTERM, SIGINT or SIGHUP as a number until it is asked for. The handler writes
 * held, while holding tells whether these handlers are still in charge. Taking the signal clears
 * both and leaves the handlers alone; releasing restores the default actions and raises the stored
 * signal again.
 */
#include "engine/exit_signals.h"

#include <signal.h>

#include <atomic>

#include "engine/host_api.h"

namespace qv::engine {

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t held = 0;
std::atomic<bool> holding{false};

// Signal context: only async-signal-safe calls.
void holdSignal(int signal) {
  if (held != 0) {
    // Sent again before anything took it over: the default action, as the sender insists.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    // The signal is blocked while its handler runs, so the raise takes effect on return.
    return;
  }
  held = signal;
}

void restoreDefaults() {
  for (const int signal : kExitSignals) ::signal(signal, SIG_DFL);
}

}  // namespace

int takeHeldExitSignal() {
  holding = false;
  const int signal = held;
  held = 0;
  return signal;
}

void releaseHeldExitSignals() {
  // After a take-over this returns early, leaving the application's handlers in place.
  if (!holding.exchange(false)) return;
  // Must precede the raise, which would otherwise land in holdSignal again.
  restoreDefaults();
  const int signal = held;
  held = 0;
  if (signal != 0) ::raise(signal);
}

}  // namespace qv::engine

void qv_engine_hold_exit_signals(void) {
  if (qv::engine::holding.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = qv::engine::holdSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : qv::engine::kExitSignals) ::sigaction(signal, &action, nullptr);
}

void qv_engine_release_exit_signals(void) { qv::engine::releaseHeldExitSignals(); }
