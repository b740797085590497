/*
 * Runs jobs and long-lived workers on real threads while the test thread plays the main loop.
 * Results come back through futures, messages() and finished(), all delivered by that loop, so a
 * test has to pump it with runUntil or waitFor before it checks what arrived. Listeners therefore
 * run on the test thread and fill plain vectors without a lock.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

using WorkerTest = AsyncTest;

TEST_F(WorkerTest, JobsRunOffTheMainThreadAndResultsComeBackOnIt) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<Future<std::pair<std::thread::id, long>>> jobs;
  for (long n = 1; n <= 16; ++n) {
    jobs.push_back(runInWorker([n] {
      long sum = 0;
      for (long i = 1; i <= n * 1000; ++i) sum += i;
      return std::pair(std::this_thread::get_id(), sum);
    }));
  }
  std::vector<std::thread::id> continuedOn;
  // whenAll keeps the given order, so results[n - 1] belongs to job n whichever thread finishes
  // first.
  auto all = whenAll(jobs).then([&](const std::vector<std::pair<std::thread::id, long>>& results) {
    continuedOn.push_back(std::this_thread::get_id());
    return results;
  });
  const auto results = runUntil(all);
  ASSERT_EQ(results.size(), 16u);
  for (long n = 1; n <= 16; ++n) {
    EXPECT_NE(results[n - 1].first, mainThread);
    // For n = 2 the job adds 1 to 2000, which gives 2000 * 2001 / 2 = 2001000.
    EXPECT_EQ(results[n - 1].second, (n * 1000) * (n * 1000 + 1) / 2);
  }
  EXPECT_EQ(continuedOn, std::vector<std::thread::id>{mainThread});
}

TEST_F(WorkerTest, AJobsExceptionFailsItsFutureOnTheMainLoop) {
  auto failed = runInWorker([]() -> int { throw std::invalid_argument("bad subscription body"); });
  auto done = runInWorker([] {});
  EXPECT_THROW(runUntil(failed), std::invalid_argument);
  EXPECT_NO_THROW(runUntil(done));
}

struct Request {
  int id;
  std::string text;
};
struct Reply {
  int id;
  std::string text;
};

TEST_F(WorkerTest, LongLivedWorkerAnswersInOrderAndStops) {
  using Echo = Worker<Request, Reply>;
  Echo worker("echo", [](Echo::Port& port) {
    port.send(Reply{-1, "ready"});
    while (auto request = port.receive()) port.send(Reply{request->id, request->text + "!"});
  });
  std::vector<std::string> replies;
  bool done = false;
  auto sub = worker.messages().listen([&](const Reply& r) { replies.push_back(std::to_string(r.id) + r.text); },
                                      {}, [&] { done = true; });
  for (int i = 0; i < 3; ++i) worker.post(Request{i, "ping"});
  // Four replies are one "ready" plus three echoes. Stopping before they arrive could drop
  // requests, because receive() yields nothing once stop is set, even with messages queued.
  waitFor([&] { return replies.size() == 4; });
  EXPECT_EQ(replies, (std::vector<std::string>{"-1ready", "0ping!", "1ping!", "2ping!"}));
  worker.stop();
  runUntil(worker.finished());
  waitFor([&] { return done; });
}

TEST_F(WorkerTest, PollLoopBodyWakesOnMessagesAndStop) {
  using Poller = Worker<int, int>;
  Poller worker("poller", [](Poller::Port& port) {
    for (;;) {
      pollfd fds[1] = {{port.wakeFd(), POLLIN, 0}};
      poll(fds, 1, -1);
      // Stop leaves the descriptor readable, so this check ends the loop. Otherwise tryReceive()
      // drains the inbox, which clears the descriptor and lets the next poll block.
      if (port.stopRequested()) return;
      while (auto v = port.tryReceive()) port.send(*v * 10);
    }
  });
  std::vector<int> got;
  auto sub = worker.messages().listen([&](const int& v) { got.push_back(v); });
  worker.post(1);
  worker.post(2);
  waitFor([&] { return got.size() == 2; });
  EXPECT_EQ(got, (std::vector<int>{10, 20}));
  worker.stop();
  EXPECT_NO_THROW(runUntil(worker.finished()));
}

TEST_F(WorkerTest, ABodyThatThrowsFailsFinished) {
  using Failing = Worker<int, int>;
  Failing worker("failing", [](Failing::Port& port) {
    if (auto v = port.receive()) throw std::runtime_error("worker died on " + std::to_string(*v));
  });
  worker.post(3);
  auto finished = worker.finished();
  waitFor([&] { return finished.isReady(); });
  EXPECT_EQ(textOf(finished.error()), "worker died on 3");
}

TEST_F(WorkerTest, DestroyingAWorkerStopsAndJoinsIt) {
  auto worker = std::make_unique<Worker<int, int>>("short", [](Worker<int, int>::Port& port) {
    while (port.receive()) {
    }
  });
  // Taken before the reset, since the worker is gone afterwards. The destructor joins the thread,
  // but the completion it posted is delivered only when runUntil pumps the loop.
  auto finished = worker->finished();
  worker.reset();
  EXPECT_NO_THROW(runUntil(finished));
}

}  // namespace
}  // namespace qv::async
