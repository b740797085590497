#pragma once
// The screen-level guard around an action: busy for the whole run, the error line cleared at
// the start and set from an ApiException, presses while busy ignored.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "service/errors/api_error.h"

namespace qv {

struct BusyActionState {
  bool busy = false;
  std::optional<std::string> error;
  // Called after every change of the two (the screen's rebuild).
  std::function<void()> changed;
};

// `alive` is the screen's: after the action's wait nothing is touched once the screen is gone.
// Failures other than ApiException end the busy state and go on to the caller.
async::Future<void> runBusyAction(BusyActionState& state, async::AliveHandle alive,
                                  std::function<async::Future<void>()> action,
                                  std::function<std::string(const ApiException&)> errorText);

}  // namespace qv
