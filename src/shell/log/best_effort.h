#pragma once
// A step whose failure must not stop what comes after it, and must not vanish either: a
// failure is logged at debug with what was attempted, and the caller goes on.
//
//   bestEffort("startup", "remove the stale log", [&] { files::removeEntry(dir, name); });
//
// The asynchronous form takes the step's future and returns one that completes with it and
// never fails: await it where the next step waits, detach it where nothing does.
//
//   auto forgetting = bestEffort("push", "forget the registration", store->remove(key));
//   co_await forgetting;
//
// A catch of its own (around several awaits, or one whose try block sets what comes after):
// catch (...) { noteDropped(tag, what, std::current_exception()); }. Where even that line would
// be wrong (inside the log's own writing, on a crash path, in a destructor, on every line of a
// stream), a catch with a comment says why; scripts/test refuses an empty one without.

#include <concepts>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "shell/log/app_log.h"

namespace qv {

// The debug line of a failure that is dropped on purpose, for a catch that cannot use
// bestEffort. No token or password goes into `attempted`.
inline void noteDropped(std::string_view tag, std::string_view attempted, std::exception_ptr error) noexcept {
  try {
    std::string line(attempted);
    line += " failed: ";
    line += async::errorMessage(error);
    appLogWrite(tag, line, AppLogLevel::debug);
  } catch (...) {
    // Out of memory while describing the failure: the step's outcome still stands.
  }
}

// Returns whether the step completed.
template <class Step>
  requires std::invocable<Step&&>
bool bestEffort(std::string_view tag, std::string_view attempted, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (...) {
    noteDropped(tag, attempted, std::current_exception());
    return false;
  }
}

// Completes when `work` does, and always with success. The texts are copied before the first
// suspension, so they need not outlive the call.
async::Future<void> bestEffort(std::string_view tag, std::string_view attempted, async::Future<void> work);

template <class T>
async::Future<void> bestEffort(std::string_view tag, std::string_view attempted, const async::Future<T>& work) {
  return bestEffort(tag, attempted, work.asVoid());
}

}  // namespace qv
