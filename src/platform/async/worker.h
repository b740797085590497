#pragma once
// Work off the main thread: short self-contained jobs and long-lived worker threads. Results
// and messages always come back on the main loop.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/stream.h"

namespace qv::async {

namespace detail {
// Thread-safe: runs `fn` on the main loop (then drains the microtasks). `fn` must not capture
// main-thread objects (futures, completers, streams) that it would destroy off the main thread.
void postToMain(std::function<void()> fn);
// Makes sure the main loop can receive posts; called on the main thread before any worker runs.
void ensureMainInbox();
// Runs `job` on a pooled background thread.
void postToPool(std::function<void()> job);
void setCurrentThreadName(const std::string& name);

template <class R>
struct WorkerResult {
  Completer<R> completer;  // touched on the main thread only
  std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
  std::exception_ptr error;
};

class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void signal();
  void clear();

 private:
  int fd_;
};
}  // namespace detail

namespace detail {
template <class R, class F>
std::function<void()> makeWorkerJob(F fn, std::shared_ptr<WorkerResult<R>> box);
}

// Runs fn() on a background thread and completes on the main loop with its result or its
// exception. fn must be self-contained: it shares nothing with the main thread while it runs.
// When no thread can be started the future fails (std::system_error) and the caller may run
// the job inline instead.
template <class F>
auto runInWorker(F fn) -> Future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  detail::ensureMainInbox();
  auto box = std::make_shared<detail::WorkerResult<R>>();
  auto result = box->completer.future();
  auto completer = box->completer;
  try {
    detail::postToPool(detail::makeWorkerJob<R>(std::move(fn), std::move(box)));
  } catch (...) {
    completer.completeError(std::current_exception());
  }
  return result;
}

namespace detail {
template <class R, class F>
std::function<void()> makeWorkerJob(F fn, std::shared_ptr<WorkerResult<R>> box) {
  return [fn = std::move(fn), box = std::move(box)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        box->value.emplace(0);
      } else {
        box->value.emplace(fn());
      }
    } catch (...) {
      box->error = std::current_exception();
    }
    // The box travels on to the main thread, so the completer inside is never released here.
    detail::postToMain([box = std::move(box)] {
      if (box->error) {
        box->completer.completeError(box->error);
      } else if constexpr (std::is_void_v<R>) {
        box->completer.complete();
      } else {
        box->completer.complete(std::move(*box->value));
      }
    });
  };
}
}  // namespace detail

// A long-lived thread with a message queue in each direction.
//
//   Worker<Request, Reply> worker("pinned-dial", [](Worker<Request, Reply>::Port& port) {
//     while (auto request = port.receive()) port.send(handle(*request));
//   });
//   auto sub = worker.messages().listen([](const Reply& r) { ... });   // on the main loop
//   worker.post(Request{...});
//
// The body runs on the worker thread until it returns; stop() (or destruction) asks it to
// return: receive() then yields std::nullopt and wakeFd() becomes readable, so a body with
// its own poll loop includes wakeFd() among its descriptors. Destruction waits for the
// thread, so the body must honour the stop request promptly.
template <class In, class Out>
class Worker {
 public:
  class Port {
   public:
    // The next message; blocks; std::nullopt once stop is asked.
    std::optional<In> receive() {
      std::unique_lock lock(channel_->mutex);
      channel_->ready.wait(lock, [&] { return channel_->stop || !channel_->inbox.empty(); });
      return popLocked();
    }
    // The next message if one waits, without blocking.
    std::optional<In> tryReceive() {
      std::lock_guard lock(channel_->mutex);
      return popLocked();
    }
    // Readable while messages wait or stop was asked.
    int wakeFd() const { return channel_->wake.fd(); }
    bool stopRequested() const {
      std::lock_guard lock(channel_->mutex);
      return channel_->stop;
    }
    // Delivered to messages() on the main loop, in order.
    void send(Out message) {
      detail::postToMain([receiver = receiver_, message = std::move(message)]() mutable {
        receiver->controller.add(std::move(message));
      });
    }

   private:
    friend class Worker;
    std::optional<In> popLocked() {
      if (channel_->stop || channel_->inbox.empty()) {
        if (!channel_->stop) channel_->wake.clear();
        return std::nullopt;
      }
      In message = std::move(channel_->inbox.front());
      channel_->inbox.pop_front();
      if (channel_->inbox.empty()) channel_->wake.clear();
      return message;
    }
    struct Channel {
      mutable std::mutex mutex;
      std::condition_variable ready;
      std::deque<In> inbox;
      bool stop = false;
      detail::WakeFd wake;
    };
    struct Receiver;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<Receiver> receiver_;
  };
  using Body = std::function<void(Port&)>;

  Worker(std::string name, Body body) : name_(std::move(name)) {
    detail::ensureMainInbox();
    port_.channel_ = std::make_shared<typename Port::Channel>();
    port_.receiver_ = std::make_shared<typename Port::Receiver>();
    finished_ = port_.receiver_->finished.future();
    thread_ = std::thread([port = port_, body = std::move(body), name = name_]() mutable {
      detail::setCurrentThreadName(name);
      std::exception_ptr failure;
      try {
        body(port);
      } catch (...) {
        failure = std::current_exception();
      }
      detail::postToMain([receiver = std::move(port.receiver_), failure] {
        receiver->controller.close();
        if (failure) {
          receiver->finished.completeError(failure);
        } else {
          receiver->finished.complete();
        }
      });
    });
  }
  ~Worker() {
    stop();
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& name() const { return name_; }

  // Queues a message for the body; ignored after stop().
  void post(In message) {
    std::lock_guard lock(port_.channel_->mutex);
    if (port_.channel_->stop) return;
    port_.channel_->inbox.push_back(std::move(message));
    port_.channel_->wake.signal();
    port_.channel_->ready.notify_one();
  }
  // Asks the body to return.
  void stop() {
    std::lock_guard lock(port_.channel_->mutex);
    port_.channel_->stop = true;
    port_.channel_->wake.signal();
    port_.channel_->ready.notify_all();
  }
  // What the body sends; kept until listened to; done once the body has returned.
  Stream<Out> messages() const { return port_.receiver_->controller.stream(); }
  // Completes once the body has returned (fails with what it threw).
  Future<void> finished() const { return finished_; }

 private:
  std::string name_;
  Port port_;
  Future<void> finished_;
  std::thread thread_;
};

template <class In, class Out>
struct Worker<In, Out>::Port::Receiver {
  StreamController<Out> controller;
  Completer<void> finished;
};

}  // namespace qv::async
