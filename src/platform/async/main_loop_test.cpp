/*
 * Checks the order in which the main loop runs microtasks, timers, idle sources and GIO
 * completions, and how the blocking helpers end. The ordering tests append labels to a vector from
 * each callback and compare the whole sequence, so a missing, repeated or misplaced callback fails
 * them.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;
using MainLoopTest = AsyncTest;

// Work queued in one turn runs as: microtasks, then a timer that is due, then an I/O completion.
TEST_F(MainLoopTest, MicrotasksBeforeTimersBeforeIoCompletions) {
  char tmpl[] = "/tmp/qv-order-XXXXXX";
  ASSERT_NE(g_mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/f";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "x", -1, nullptr));

  // The I/O is started first and the plain microtask queued last, the reverse of the expected
  // order, so order of submission alone cannot make this pass.
  std::vector<std::string> order;
  auto file = GObjectRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  auto io = gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_file_load_contents_async(file.get(), c, cb, data);
      },
      [&](GObject* source, GAsyncResult* result, GError** error) {
        order.push_back("io");
        char* contents = nullptr;
        const bool ok = g_file_load_contents_finish(G_FILE(source), result, &contents, nullptr, nullptr, error);
        g_free(contents);
        return ok;
      });
  auto timer = Timer::oneShot(Duration::zero(), [&] {
    order.push_back("timer");
    // Queued while the timer callback runs, yet expected ahead of "io": microtasks made by one
    // event run before the next event is handled.
    scheduleMicrotask([&] { order.push_back("timer's microtask"); });
  });
  scheduleMicrotask([&] { order.push_back("microtask"); });
  auto awaited = launch([&]() -> Future<void> {
    co_await io;
    order.push_back("awaiter of io");
  });
  runUntil(awaited);
  EXPECT_EQ(order, (std::vector<std::string>{"microtask", "timer", "timer's microtask", "io", "awaiter of io"}));
  g_unlink(path.c_str());
  g_rmdir(tmpl);
}

TEST_F(MainLoopTest, MicrotasksRunBeforeOtherMainLoopSourcesWithoutAnExplicitDrain) {
  std::vector<std::string> order;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("high priority idle");
        return G_SOURCE_REMOVE;
      },
      &order, nullptr);
  // Queued after the idle source is attached, and nothing here calls drainMicrotasks(). The
  // microtask source has to win on priority: G_PRIORITY_HIGH - 100 is more urgent than
  // G_PRIORITY_HIGH.
  scheduleMicrotask([&] { order.push_back("microtask"); });
  while (order.size() < 2) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<std::string>{"microtask", "high priority idle"}));
}

TEST_F(MainLoopTest, WaitForGivesUpAfterItsRealTimeLimit) {
  bool never = false;
  EXPECT_THROW(waitFor([&] { return never; }, 10ms), TimeoutError);
  int polls = 0;
  // The condition holds on its first poll, so waitFor() returns before it creates a deadline.
  EXPECT_NO_THROW(waitFor([&] { return ++polls > 0; }, 10ms));
  // The future has already failed, so no waiting happens and value() rethrows the stored error.
  EXPECT_THROW(runUntil(makeFailed<int>(std::runtime_error("failed"))), std::runtime_error);
}

}  // namespace
}  // namespace qv::async
