#pragma once
// A secret store in memory, for tests whose subject needs one but not the keyring's behaviour
// (which the keyring daemon fixture covers).

#include <map>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "service/secure_storage/secure_storage.h"

namespace qv::test {

class MemorySecureStorage final : public SecureStorage {
 public:
  async::Future<std::optional<std::string>> read(std::string key, Limit) override {
    const auto it = values_.find(key);
    return async::makeReady(it == values_.end() ? std::optional<std::string>() : it->second);
  }
  async::Future<void> write(std::string key, std::string value, Limit) override {
    values_[key] = std::move(value);
    return async::makeReady();
  }
  async::Future<void> remove(std::string key, Limit) override {
    values_.erase(key);
    return async::makeReady();
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace qv::test
