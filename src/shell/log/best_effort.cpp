/*
 * Awaits the step in a coroutine holding its own copies of both texts, since a failure may come
 * much later.
 */
#include "shell/log/best_effort.h"

#include <string>

namespace qv {

async::Future<void> bestEffort(std::string_view tag, std::string_view attempted, async::Future<void> work) {
  const std::string ownTag(tag);
  const std::string ownAttempted(attempted);
  try {
    co_await work;
  } catch (...) {
    noteDropped(ownTag, ownAttempted, std::current_exception());
  }
}

}  // namespace qv
