#pragma once
// Moving large parsing and encoding work off the UI thread: texts up to 65536 characters are
// handled inline (a worker costs more than the work), longer ones on a short-lived worker.

#include "locations/subscription_body.h"
#include "platform/async/async.h"
#include "platform/text/text.h"

#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>

namespace qv {

// Longest text (in UTF-16 code units) handled on the calling thread.
inline constexpr std::size_t kInlineWorkLimit = 65536;

// The job's result (or failure) as a future: completed at once for a size up to the limit,
// else completed on the main loop once a worker has run the job. The job must be
// self-contained: it gets copies of plain data and touches nothing shared.
template <class F>
auto runInlineOrInWorker(std::size_t size, F job) -> async::Future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (size > kInlineWorkLimit) return async::runInWorker(std::move(job));
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return async::makeReady();
    } else {
      return async::makeReady(job());
    }
  } catch (...) {
    return async::makeFailed<R>(std::current_exception());
  }
}

// parseSubscriptionBody, on a worker for a body above the limit.
inline async::Future<SubscriptionParseResult> parseSubscriptionBodyAsync(std::string body) {
  const auto size = text::utf16Length(body);
  return runInlineOrInWorker(size, [body = std::move(body)] { return parseSubscriptionBody(body); });
}

}  // namespace qv
