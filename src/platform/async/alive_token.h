#pragma once
// Lifetime checks for coroutines and callbacks that resume into an object.

#include <cstdint>
#include <memory>
#include <utility>

namespace qv::async {

// A weak view of an AliveToken: true while its owner lives.
class AliveHandle {
 public:
  AliveHandle() = default;
  explicit AliveHandle(std::weak_ptr<void> flag) : flag_(std::move(flag)) {}
  bool isAlive() const { return !flag_.expired(); }
  explicit operator bool() const { return isAlive(); }

  // A callback that calls `fn` only while the owner lives.
  template <class F>
  auto guard(F fn) const {
    return [flag = flag_, fn = std::move(fn)](auto&&... args) mutable {
      if (!flag.expired()) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::weak_ptr<void> flag_;
};

// Owned by a widget or service. A coroutine of the owner takes `auto alive = alive_.handle();`
// before its first co_await and, after every co_await, `if (!alive) co_return;`, so it never
// touches a destroyed owner. The token dies with its owner, or earlier through invalidate().
class AliveToken {
 public:
  AliveToken() : flag_(std::make_shared<char>(0)) {}
  AliveToken(const AliveToken&) = delete;
  AliveToken& operator=(const AliveToken&) = delete;

  AliveHandle handle() const { return AliveHandle(flag_); }
  bool isAlive() const { return flag_ != nullptr; }
  // The owner is being disposed: every handle reads false from now on.
  void invalidate() { flag_.reset(); }

 private:
  std::shared_ptr<void> flag_;
};

// An attempt counter: work remembers the value it started under and drops its late result
// when a newer attempt has advanced it.
class Generation {
 public:
  using Value = std::uint64_t;
  Value advance() { return ++value_; }
  Value current() const { return value_; }
  bool isCurrent(Value v) const { return v == value_; }

 private:
  Value value_ = 0;
};

}  // namespace qv::async
