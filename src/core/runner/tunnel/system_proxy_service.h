#pragma once
// The platform's system proxy setter. Desktop Linux has no one system proxy switch the client
// could own, so this platform's service completes every call at once and changes nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/future.h"

namespace qv {

class SystemProxyService {
 public:
  virtual ~SystemProxyService() = default;
  virtual async::Future<void> apply(std::string host, std::int64_t port) = 0;
  // Restores a proxy that an earlier run left applied.
  virtual async::Future<void> recover() = 0;
  virtual async::Future<void> revert() = 0;
};

class LinuxSystemProxyService final : public SystemProxyService {
 public:
  async::Future<void> apply(std::string, std::int64_t) override { return async::makeReady(); }
  async::Future<void> recover() override { return async::makeReady(); }
  async::Future<void> revert() override { return async::makeReady(); }
};

std::shared_ptr<SystemProxyService> platformSystemProxyService();

}  // namespace qv
