/*
 * Drives GLib's default main context from ordinary blocking code. Both loops pair each context
 * iteration with a microtask drain, because a resumed coroutine may satisfy the condition or make
 * another source ready.
 */
#include "platform/async/main_loop.h"

#include <algorithm>

#include <glib.h>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"

namespace qv::async {

void waitFor(const std::function<bool()>& condition, Duration limit) {
  drainMicrotasks();
  if (condition()) return;
  GMainContext* context = g_main_context_default();
  // Wakes the blocking iteration below when the limit passes.
  struct Deadline {
    GSource* source;
    bool expired = false;
    explicit Deadline(Duration limit) {
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
      // Truncates to whole milliseconds, so 1500 us becomes 1, and a negative limit becomes 0.
      source = g_timeout_source_new(static_cast<guint>(std::clamp<long long>(millis, 0, G_MAXUINT)));
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
          },
          &expired, nullptr);
      g_source_attach(source, g_main_context_default());
    }
    ~Deadline() {
      // Destroying detaches the source, so its callback cannot write to `expired` after this
      // object is gone; the unref then drops the creation reference.
      g_source_destroy(source);
      g_source_unref(source);
    }
  } deadline(limit);
  while (!condition()) {
    // Reached only after the condition was polled again, so success in the iteration that also
    // expired the deadline still wins.
    if (deadline.expired) throw TimeoutError("waited " + detail::describeDuration(limit));
    g_main_context_iteration(context, TRUE);
    drainMicrotasks();
  }
}

void runPending() {
  GMainContext* context = g_main_context_default();
  // Bounded, so a source that is always ready cannot hang a test.
  for (int i = 0; i < 100000; ++i) {
    drainMicrotasks();
    const bool dispatched = g_main_context_iteration(context, FALSE);
    if (!dispatched && pendingMicrotaskCount() == 0) return;
  }
}

}  // namespace qv::async
