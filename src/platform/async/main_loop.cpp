#include "platform/async/main_loop.h"

#include <glib.h>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"

namespace qv::async {

void waitFor(const std::function<bool()>& condition, Duration limit) {
  drainMicrotasks();
  if (condition()) return;
  GMainContext* context = g_main_context_default();
  bool expired = false;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  GSource* deadline = g_timeout_source_new(static_cast<guint>(millis < 0 ? 0 : millis));
  g_source_set_callback(
      deadline,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(deadline, context);
  while (!condition()) {
    if (expired) {
      g_source_unref(deadline);
      throw TimeoutError("waited " + detail::describeDuration(limit));
    }
    g_main_context_iteration(context, TRUE);
    drainMicrotasks();
  }
  g_source_destroy(deadline);
  g_source_unref(deadline);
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
