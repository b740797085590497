/*
 * Runs one action at a time per state and reports its start and end through the state's callback.
 */
#include "auth/email/busy_action.h"

#include <exception>

namespace qv {

async::Future<void> runBusyAction(BusyActionState& state, async::AliveHandle alive,
                                  std::function<async::Future<void>()> action,
                                  std::function<std::string(const ApiException&)> errorText) {
  if (state.busy) co_return;
  state.busy = true;
  state.error.reset();
  if (state.changed) state.changed();
  std::exception_ptr other;
  try {
    auto running = action();
    co_await running;
  } catch (const ApiException& e) {
    if (alive) state.error = errorText(e);
  } catch (...) {
    // Held until busy is cleared below; rethrown from here, it would skip that and leave the
    // screen busy.
    other = std::current_exception();
  }
  if (alive) {
    state.busy = false;
    if (state.changed) state.changed();
  }
  if (other) std::rethrow_exception(other);
}

}  // namespace qv
