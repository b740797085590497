#pragma once
// A step whose failure must not stop what comes after it, and must not vanish either: a
// failure is logged at debug with what was attempted, and the caller goes on.
//
//   bestEffort("startup", "remove the stale log", [&] { files::removeEntry(dir, name); });
//
// Around a co_await, where no lambda can hold the step: catch (...) { noteDropped(tag, what,
// std::current_exception()); }. Where even that line would be wrong (inside the log's own writing), a bare catch with a
// comment says why.

#include <exception>
#include <string_view>
#include <utility>

#include "platform/async/errors.h"
#include "shell/log/app_log.h"

namespace qv {

// The debug line of a failure that is dropped on purpose, for a catch that cannot use
// bestEffort (one around a co_await).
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
bool bestEffort(std::string_view tag, std::string_view attempted, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (...) {
    noteDropped(tag, attempted, std::current_exception());
    return false;
  }
}

}  // namespace qv
