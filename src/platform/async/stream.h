#pragma once
// Stream<T> and StreamController<T>: a sequence of events (values, errors, then done).

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/subscription.h"

namespace qv::async {

enum class StreamKind {
  // One listener at a time, ever. Events added before it listens, and while it is paused,
  // are kept and delivered in order.
  singleSubscription,
  // Any number of listeners; an event reaches the listeners present when it is added and is
  // dropped when there are none. A paused listener keeps its own events until it resumes.
  broadcast,
};

template <class T>
class Stream;

namespace detail {

struct StreamDone {};

template <class T>
class StreamCore;

template <class T>
class StreamListener : public SubscriptionControl, public std::enable_shared_from_this<StreamListener<T>> {
 public:
  using Event = std::variant<T, std::exception_ptr, StreamDone>;

  StreamListener(std::weak_ptr<StreamCore<T>> core, std::function<void(const T&)> onData,
                 std::function<void(std::exception_ptr)> onError, std::function<void()> onDone)
      : core_(std::move(core)), onData_(std::move(onData)), onError_(std::move(onError)), onDone_(std::move(onDone)) {}

  void push(Event event) {
    if (!active_) return;
    queue_.push_back(std::move(event));
    schedule();
  }
  void cancel() override;
  bool isActive() const override { return active_; }
  void pause() override;
  void resume() override;
  bool isPaused() const override { return pauses_ > 0; }

 private:
  void schedule() {
    if (scheduled_ || pauses_ > 0 || queue_.empty()) return;
    scheduled_ = true;
    scheduleMicrotask([self = this->shared_from_this()] { self->flush(); });
  }
  void flush() {
    scheduled_ = false;
    auto keep = this->shared_from_this();
    delivering_ = true;
    while (active_ && pauses_ == 0 && !queue_.empty()) {
      Event event = std::move(queue_.front());
      queue_.pop_front();
      deliver(event);
    }
    delivering_ = false;
    // A listener that cancelled itself from inside its callback is released only now.
    if (!active_) clearCallbacks();
  }
  void deliver(Event& event) {
    try {
      if (auto* value = std::get_if<T>(&event)) {
        if (onData_) onData_(*value);
      } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
        if (onError_) {
          onError_(*error);
        } else {
          reportUncaughtError(*error);
        }
      } else {
        detachFromCore();
        active_ = false;
        queue_.clear();
        auto onDone = std::move(onDone_);
        onDone_ = nullptr;
        if (onDone) onDone();
      }
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }
  void detachFromCore();
  void clearCallbacks() {
    onData_ = nullptr;
    onError_ = nullptr;
    onDone_ = nullptr;
  }

  std::weak_ptr<StreamCore<T>> core_;
  std::function<void(const T&)> onData_;
  std::function<void(std::exception_ptr)> onError_;
  std::function<void()> onDone_;
  std::deque<Event> queue_;
  bool active_ = true;
  bool scheduled_ = false;
  bool delivering_ = false;
  int pauses_ = 0;
};

template <class T>
class StreamCore : public std::enable_shared_from_this<StreamCore<T>> {
 public:
  using Event = typename StreamListener<T>::Event;

  explicit StreamCore(StreamKind kind) : kind_(kind) {}

  StreamKind kind() const { return kind_; }
  bool isClosed() const { return closed_; }
  bool hasListener() const { return !listeners_.empty(); }
  bool isPaused() const {
    if (listeners_.empty()) return kind_ == StreamKind::singleSubscription;
    for (const auto& l : listeners_)
      if (!l->isPaused()) return false;
    return true;
  }

  void add(Event event) {
    if (closed_) throw std::logic_error("add to a closed stream");
    if (std::holds_alternative<StreamDone>(event)) closed_ = true;
    if (listeners_.empty()) {
      if (kind_ == StreamKind::singleSubscription && !everListened_) pending_.push_back(std::move(event));
      return;
    }
    auto snapshot = listeners_;
    for (auto& l : snapshot) l->push(event);
  }

  std::shared_ptr<StreamListener<T>> listen(std::function<void(const T&)> onData,
                                            std::function<void(std::exception_ptr)> onError,
                                            std::function<void()> onDone) {
    if (kind_ == StreamKind::singleSubscription && everListened_)
      throw std::logic_error("a single-subscription stream was listened to twice");
    everListened_ = true;
    auto listener = std::make_shared<StreamListener<T>>(this->weak_from_this(), std::move(onData), std::move(onError),
                                                        std::move(onDone));
    const bool first = listeners_.empty();
    if (closed_ && pending_.empty()) {
      listener->push(StreamDone{});  // a late listener of a finished stream just hears "done"
      return listener;
    }
    listeners_.push_back(listener);
    for (auto& e : pending_) listener->push(std::move(e));
    pending_.clear();
    if (first && onListen) guardedCall(onListen);
    return listener;
  }

  void remove(StreamListener<T>* listener) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->get() == listener) {
        listeners_.erase(it);
        if (listeners_.empty() && onCancel) guardedCall(onCancel);
        return;
      }
    }
  }
  void pauseChanged() {
    if (isPaused()) {
      if (onPause) guardedCall(onPause);
    } else if (onResume) {
      guardedCall(onResume);
    }
  }

  std::function<void()> onListen, onCancel, onPause, onResume;

 private:
  static void guardedCall(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }

  StreamKind kind_;
  bool closed_ = false;
  bool everListened_ = false;
  std::vector<std::shared_ptr<StreamListener<T>>> listeners_;
  std::vector<Event> pending_;
};

template <class T>
void StreamListener<T>::cancel() {
  if (!active_) return;
  active_ = false;
  queue_.clear();
  detachFromCore();
  if (!delivering_) clearCallbacks();
}

template <class T>
void StreamListener<T>::detachFromCore() {
  if (auto core = core_.lock()) core->remove(this);
  core_.reset();
}

template <class T>
void StreamListener<T>::pause() {
  if (!active_) return;
  ++pauses_;
  if (pauses_ == 1)
    if (auto core = core_.lock()) core->pauseChanged();
}

template <class T>
void StreamListener<T>::resume() {
  if (!active_ || pauses_ == 0) return;
  --pauses_;
  if (pauses_ == 0) {
    if (auto core = core_.lock()) core->pauseChanged();
    schedule();
  }
}

}  // namespace detail

// The listening side. Events are delivered as microtasks, in the order they were added; a
// listener that throws goes to the uncaught-error handler and stays subscribed; an error
// event with no onError goes there too.
template <class T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}

  bool valid() const { return core_ != nullptr; }
  bool isBroadcast() const { return core().kind() == StreamKind::broadcast; }

  // std::logic_error when a single-subscription stream already has had its listener.
  [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                    std::function<void(std::exception_ptr)> onError = {},
                                    std::function<void()> onDone = {}) const {
    return Subscription(core().listen(std::move(onData), std::move(onError), std::move(onDone)));
  }

  // The first value; fails with the first error, or with std::out_of_range when the stream
  // ends empty. Listens until then.
  Future<T> first() const;

 private:
  detail::StreamCore<T>& core() const {
    if (!core_) throw std::logic_error("use of an empty Stream");
    return *core_;
  }
  std::shared_ptr<detail::StreamCore<T>> core_;
};

// The producing side. Copies share one stream; when the last copy goes away the stream is
// closed, so listeners hear "done" rather than wait forever.
template <class T>
class StreamController {
 public:
  explicit StreamController(StreamKind kind = StreamKind::singleSubscription)
      : owner_(std::make_shared<Owner>(std::make_shared<detail::StreamCore<T>>(kind))) {}
  static StreamController broadcast() { return StreamController(StreamKind::broadcast); }

  Stream<T> stream() const { return Stream<T>(owner_->core); }

  // std::logic_error after close().
  void add(T value) const { owner_->core->add(std::move(value)); }
  void addError(std::exception_ptr error) const { owner_->core->add(std::move(error)); }
  template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  void addError(E&& error) const {
    addError(std::make_exception_ptr(std::forward<E>(error)));
  }
  // Ends the stream after the events already added; closing twice does nothing.
  void close() const {
    if (!owner_->core->isClosed()) owner_->core->add(detail::StreamDone{});
  }
  bool isClosed() const { return owner_->core->isClosed(); }
  bool hasListener() const { return owner_->core->hasListener(); }
  // True when no listener would take an event now (none, or all paused).
  bool isPaused() const { return owner_->core->isPaused(); }

  // Run when the first listener arrives, the last one leaves, all pause, and one resumes.
  void setOnListen(std::function<void()> fn) const { owner_->core->onListen = std::move(fn); }
  void setOnCancel(std::function<void()> fn) const { owner_->core->onCancel = std::move(fn); }
  void setOnPause(std::function<void()> fn) const { owner_->core->onPause = std::move(fn); }
  void setOnResume(std::function<void()> fn) const { owner_->core->onResume = std::move(fn); }

 private:
  struct Owner {
    explicit Owner(std::shared_ptr<detail::StreamCore<T>> c) : core(std::move(c)) {}
    ~Owner() {
      if (!core->isClosed()) core->add(detail::StreamDone{});
    }
    std::shared_ptr<detail::StreamCore<T>> core;
  };
  std::shared_ptr<Owner> owner_;
};

// Pulls a stream one event at a time: `while (auto v = co_await it.next()) { ... }`.
// It listens at once and keeps what arrives between calls.
template <class T>
class StreamIterator {
 public:
  explicit StreamIterator(const Stream<T>& stream) : inbox_(std::make_shared<Inbox>()) {
    std::weak_ptr<Inbox> weak = inbox_;
    subscription_ = stream.listen(
        [weak](const T& v) {
          if (auto in = weak.lock()) in->push(Item(v));
        },
        [weak](std::exception_ptr e) {
          if (auto in = weak.lock()) in->push(Item(e));
        },
        [weak] {
          if (auto in = weak.lock()) in->push(Item(detail::StreamDone{}));
        });
  }

  // The next value; std::nullopt once the stream is done; rethrows an error event. Only one
  // next() may be outstanding at a time.
  Future<std::optional<T>> next() {
    auto& in = *inbox_;
    if (in.waiting) throw std::logic_error("StreamIterator::next while another next is pending");
    if (!in.items.empty()) {
      Item item = std::move(in.items.front());
      in.items.pop_front();
      return Inbox::resolve(std::move(item));
    }
    if (in.done) return makeReady(std::optional<T>());
    in.waiting.emplace();
    return in.waiting->future();
  }
  // Stops listening; a pending next() yields std::nullopt.
  void cancel() {
    subscription_.cancel();
    inbox_->push(Item(detail::StreamDone{}));
  }

 private:
  using Item = std::variant<T, std::exception_ptr, detail::StreamDone>;
  struct Inbox {
    std::deque<Item> items;
    std::optional<Completer<std::optional<T>>> waiting;
    bool done = false;
    void push(Item item) {
      if (done) return;
      if (std::holds_alternative<detail::StreamDone>(item)) done = true;
      if (waiting) {
        auto c = std::move(*waiting);
        waiting.reset();
        c.completeFrom(resolve(std::move(item)));
      } else if (!done) {
        items.push_back(std::move(item));
      }
    }
    static Future<std::optional<T>> resolve(Item item) {
      if (auto* v = std::get_if<T>(&item)) return makeReady(std::optional<T>(std::move(*v)));
      if (auto* e = std::get_if<std::exception_ptr>(&item)) return makeFailed<std::optional<T>>(*e);
      return makeReady(std::optional<T>());
    }
  };
  std::shared_ptr<Inbox> inbox_;
  Subscription subscription_;
};

template <class T>
Future<T> Stream<T>::first() const {
  struct Pending {
    Completer<T> out;
    Subscription subscription;
  };
  auto pending = std::make_shared<Pending>();
  auto result = pending->out.future();
  pending->subscription = listen(
      [pending](const T& v) {
        pending->out.complete(v);
        pending->subscription.cancel();
      },
      [pending](std::exception_ptr e) {
        pending->out.completeError(e);
        pending->subscription.cancel();
      },
      [pending] { pending->out.completeError(std::out_of_range("the stream ended without a value")); });
  return result;
}

}  // namespace qv::async
