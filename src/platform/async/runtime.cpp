// The microtask queue, the uncaught-error path, future states, and the hand-over of work
// between the main loop and background threads.

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

#include "platform/async/future.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/async/worker.h"

namespace qv::async {
namespace {

// Holds either a coroutine to resume or a function to call; drainMicrotasks() looks at the handle
// first and calls `fn` only when it is null.
struct Microtask {
  std::coroutine_handle<> handle;
  std::function<void()> fn;
};

// Never destroyed: states and completers may still be released during static destruction.
struct Runtime {
  std::deque<Microtask> queue;
  GSource* source = nullptr;
  UncaughtErrorHandler handler;
};

Runtime& runtime() {
  static Runtime* instance = new Runtime;
  return *instance;
}

// A non-empty queue makes the source ready without polling; the -1 timeout means this source sets
// no limit on how long the loop may sleep.
gboolean microtaskPrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return !runtime().queue.empty();
}
gboolean microtaskCheck(GSource*) { return !runtime().queue.empty(); }
gboolean microtaskDispatch(GSource*, GSourceFunc, gpointer) {
  drainMicrotasks();
  // The source must stay attached: ensureMicrotaskSource() creates it once and returns early from
  // then on.
  return G_SOURCE_CONTINUE;
}
GSourceFuncs microtaskFuncs = {microtaskPrepare, microtaskCheck, microtaskDispatch, nullptr, nullptr, nullptr};

void ensureMicrotaskSource() {
  auto& rt = runtime();
  if (rt.source) return;
  rt.source = g_source_new(&microtaskFuncs, sizeof(GSource));
  // Above every other source, so queued microtasks run before the next event of any kind.
  g_source_set_priority(rt.source, G_PRIORITY_HIGH - 100);
  g_source_set_name(rt.source, "qv-microtasks");
  g_source_attach(rt.source, g_main_context_default());
}

void push(Microtask task) {
  ensureMicrotaskSource();
  runtime().queue.push_back(std::move(task));
}

}  // namespace

void scheduleMicrotask(std::function<void()> fn) { push(Microtask{{}, std::move(fn)}); }

void detail::scheduleResume(std::coroutine_handle<> handle) { push(Microtask{handle, {}}); }

void drainMicrotasks() {
  auto& queue = runtime().queue;
  while (!queue.empty()) {
    // Taken off the queue before it runs, since the task may queue more work or drain the queue
    // itself and must not be met a second time.
    Microtask task = std::move(queue.front());
    queue.pop_front();
    // Caught per task, so one failure does not keep the tasks behind it from running.
    try {
      if (task.handle) {
        task.handle.resume();
      } else {
        task.fn();
      }
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }
}

std::size_t pendingMicrotaskCount() { return runtime().queue.size(); }

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler) {
  return std::exchange(runtime().handler, std::move(handler));
}

void reportUncaughtError(std::exception_ptr error) noexcept {
  try {
    // Calls a copy, so a handler that installs a replacement does not destroy the function object
    // it is running in.
    auto handler = runtime().handler;
    if (handler) handler(std::move(error));
  } catch (...) {
    // The handler of last resort failed: there is nowhere left to report it.
  }
}

// ---- future states ----

namespace detail {

// Last chance to report an error nobody observed. Detached states are left out because detach() or
// fail() has already reported theirs.
StateBase::~StateBase() {
  if (status_ == Status::error && !observed_ && !detached_) reportUncaughtError(error_);
}

// An error already present is reported now; a later one is reported by fail(). Setting `observed_`
// keeps either from being reported twice.
void StateBase::detach() {
  if (detached_) return;
  detached_ = true;
  if (status_ == Status::error && !observed_) {
    observed_ = true;
    reportUncaughtError(error_);
  }
}

// The awaiting coroutine takes responsibility for any error, hence `observed_`. It is resumed
// through the queue even when the state is ready, never from inside this call.
void StateBase::addWaiter(std::coroutine_handle<> handle) {
  observed_ = true;
  if (isReady()) {
    scheduleResume(handle);
    return;
  }
  continuations_.push_back(Continuation{handle, {}});
}

// Unlike addWaiter(), this leaves `observed_` alone, so an error followed only by callbacks can
// still reach the uncaught-error handler. A ready state is kept alive by `self` until the callback
// has run.
void StateBase::addCallback(std::function<void()> fn) {
  if (isReady()) {
    scheduleMicrotask([self = shared_from_this(), fn = std::move(fn)] { fn(); });
    return;
  }
  continuations_.push_back(Continuation{{}, std::move(fn)});
}

// The first outcome wins: a settled state is left unchanged and false returned. A null error is
// replaced, so the error status always comes with an exception to rethrow.
bool StateBase::fail(std::exception_ptr error) {
  if (isReady()) return false;
  error_ = error ? std::move(error) : std::make_exception_ptr(std::logic_error("failed without an error"));
  settle(Status::error);
  if (detached_ && !observed_) {
    observed_ = true;
    reportUncaughtError(error_);
  }
  return true;
}

void StateBase::requireReady() const {
  if (!isReady()) throw std::logic_error("the future is not complete yet");
}

void StateBase::settle(Status status) {
  status_ = status;
  if (continuations_.empty()) return;
  // Emptying the member first means callbacks that own this state no longer form a cycle with it.
  // They are queued in the order they were added.
  auto continuations = std::move(continuations_);
  continuations_.clear();
  std::shared_ptr<StateBase> self;
  for (auto& c : continuations) {
    if (c.handle) {
      scheduleResume(c.handle);
    } else {
      if (!self) self = shared_from_this();
      scheduleMicrotask([self, fn = std::move(c.fn)] { fn(); });
    }
  }
}

void afterMainLoopCallback() { drainMicrotasks(); }

std::string describeDuration(Duration d) {
  using namespace std::chrono;
  // 2000 us prints as "2 ms", while 1500 us is not a whole number of milliseconds and prints as
  // "1500 us".
  if (d % milliseconds(1) == Duration::zero()) return std::to_string(duration_cast<milliseconds>(d).count()) + " ms";
  return std::to_string(duration_cast<microseconds>(d).count()) + " us";
}

}  // namespace detail

Future<void> makeReady() {
  auto state = std::make_shared<detail::State<void>>();
  state->setValue();
  return Future<void>(std::move(state));
}

// Waits for every future even after one fails, then fails with the error that was seen first, by
// completion and not by position in the vector.
Future<void> whenAll(std::vector<Future<void>> futures) {
  struct All {
    Completer<void> out;
    std::exception_ptr firstError;
    std::size_t remaining = 0;
  };
  if (futures.empty()) return makeReady();
  auto all = std::make_shared<All>();
  all->remaining = futures.size();
  auto result = all->out.future();
  for (auto& f : futures) {
    f.onComplete([all](const Future<void>& done) {
      if (done.hasError() && !all->firstError) all->firstError = done.error();
      // With two futures the count goes from 2 to 1 and returns, then from 1 to 0 and settles the
      // result.
      if (--all->remaining > 0) return;
      if (all->firstError) {
        all->out.completeError(all->firstError);
      } else {
        all->out.complete();
      }
    });
  }
  return result;
}

// ---- main-loop inbox and worker pool ----

namespace detail {
namespace {

// Results and messages from other threads. The mutex (not GLib's own locking) carries the
// hand-over, so thread checkers see every result published before it is read.
struct Inbox {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  // Lets the prepare and check functions poll without the mutex. It is written only with the mutex
  // held, so it stays in step with `items`.
  std::atomic<bool> pending{false};
  GSource* source = nullptr;
};

Inbox& inbox() {
  static Inbox* instance = new Inbox;
  return *instance;
}

gboolean inboxPrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return inbox().pending.load(std::memory_order_acquire);
}
gboolean inboxCheck(GSource*) { return inbox().pending.load(std::memory_order_acquire); }
gboolean inboxDispatch(GSource*, GSourceFunc, gpointer) {
  auto& in = inbox();
  std::deque<std::function<void()>> items;
  {
    std::lock_guard lock(in.mutex);
    // Takes the whole batch and runs it unlocked, so an item may call postToMain() without
    // deadlock. Anything posted meanwhile waits for the next dispatch.
    items.swap(in.items);
    in.pending.store(false, std::memory_order_release);
  }
  for (auto& item : items) {
    try {
      item();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    // Frees the captures now, not when the whole batch ends; the drain then lets this result's
    // continuations run before the next item.
    item = nullptr;
    drainMicrotasks();
  }
  return G_SOURCE_CONTINUE;
}
GSourceFuncs inboxFuncs = {inboxPrepare, inboxCheck, inboxDispatch, nullptr, nullptr, nullptr};

constexpr int kMaxPoolThreads = 4;

// The mutex guards every other member. `idle` counts threads waiting for a job, and `threads`
// never goes down because poolThread() loops forever.
struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  int threads = 0;
  int idle = 0;
};

Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

void poolThread() {
  pthread_setname_np(pthread_self(), "qv-worker");
  auto& p = pool();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(p.mutex);
      ++p.idle;
      // The predicate covers spurious wakeups and also lets a new thread take a job queued before
      // it started, without sleeping.
      p.ready.wait(lock, [&] { return !p.jobs.empty(); });
      --p.idle;
      job = std::move(p.jobs.front());
      p.jobs.pop_front();
    }
    // Runs without the lock, so other threads can take jobs and the job itself may post more.
    job();
  }
}

}  // namespace

// Needed before posted items can run: postToMain() fills the inbox but does not attach the source
// that empties it.
void ensureMainInbox() {
  auto& in = inbox();
  if (in.source) return;
  in.source = g_source_new(&inboxFuncs, sizeof(GSource));
  g_source_set_priority(in.source, G_PRIORITY_DEFAULT);
  g_source_set_name(in.source, "qv-worker-results");
  g_source_attach(in.source, g_main_context_default());
}

void postToMain(std::function<void()> fn) {
  auto& in = inbox();
  {
    std::lock_guard lock(in.mutex);
    in.items.push_back(std::move(fn));
    in.pending.store(true, std::memory_order_release);
  }
  // Filling the deque does not interrupt a main loop asleep in poll; this does, or makes its next
  // poll return at once.
  g_main_context_wakeup(g_main_context_default());
}

void setCurrentThreadName(const std::string& name) {
  // The kernel keeps 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Starts a thread only when none is idle and fewer than four exist. With four busy, a fifth job
// stays queued until one of them loops round.
void postToPool(std::function<void()> job) {
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  p.jobs.push_back(std::move(job));
  if (p.idle == 0 && p.threads < kMaxPoolThreads) {
    try {
      // The new thread blocks on the mutex until this function returns, so it cannot look at the
      // pool before `threads` is updated.
      std::thread(poolThread).detach();
      ++p.threads;
    } catch (...) {
      // No thread could be made. With none running the job would wait forever, so the caller
      // hears of it (and can run the job inline instead).
      if (p.threads == 0) {
        // The lock has been held since the push, so the last element is still this job.
        p.jobs.pop_back();
        throw;
      }
    }
  } else {
    p.ready.notify_one();
  }
}

// Non-blocking mode is what lets clear() read until the descriptor is empty without hanging.
WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}
WakeFd::~WakeFd() { close(fd_); }
// Adds 1 to the eventfd counter, so several signals before a clear() merge into one readable
// state.
void WakeFd::signal() {
  std::uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
// A read returns the whole count and resets it: after three signals the first read yields 3, and
// the next fails with EAGAIN and ends the loop.
void WakeFd::clear() {
  std::uint64_t value = 0;
  for (;;) {
    const ssize_t n = read(fd_, &value, sizeof value);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
}

}  // namespace detail
}  // namespace qv::async
