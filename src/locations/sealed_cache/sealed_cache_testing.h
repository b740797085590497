#pragma once
// Tests of the sealed cache: the real keyring store with a count of its calls, and a gate that
// holds reads until the test lets them through; the log lines helpers of tests/support.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/async.h"
#include "service/secure_storage/secure_storage.h"
#include "support/app_log_lines.h"

namespace qv::test {

class CountingStorage final : public SecureStorage {
 public:
  explicit CountingStorage(std::shared_ptr<SecureStorage> inner) : inner_(std::move(inner)) {}

  async::Future<std::optional<std::string>> read(std::string key, Limit limit) override {
    ++reads;
    limits.push_back(limit);
    if (gate) {
      auto held = gate->future();
      return forwardRead(held, inner_, std::move(key), limit);
    }
    return inner_->read(std::move(key), limit);
  }
  async::Future<void> write(std::string key, std::string value, Limit limit) override {
    ++writes;
    limits.push_back(limit);
    return inner_->write(std::move(key), std::move(value), limit);
  }
  async::Future<void> remove(std::string key, Limit limit) override {
    ++removes;
    limits.push_back(limit);
    return inner_->remove(std::move(key), limit);
  }

  int reads = 0;
  int writes = 0;
  int removes = 0;
  std::vector<Limit> limits;
  // While set, reads wait for it before they reach the keyring.
  std::optional<async::Completer<void>> gate;

 private:
  static async::Future<std::optional<std::string>> forwardRead(async::Future<void> held,
                                                              std::shared_ptr<SecureStorage> inner, std::string key,
                                                              Limit limit) {
    co_await held;
    auto reading = inner->read(std::move(key), limit);
    auto value = co_await reading;
    co_return value;
  }
  std::shared_ptr<SecureStorage> inner_;
};

}  // namespace qv::test
