#pragma once
// Tests only: a service client over the fake service, as the application builds one, with the
// token pair in `tokens` and sign-in hooks that do nothing.
//
//   auto client = test::fakeServiceClient(service, tokens);

#include <memory>
#include <utility>

#include "service/api/api_client.h"
#include "support/fake_service/fake_service.h"

namespace qv::test {

inline std::shared_ptr<ApiClient> fakeServiceClient(const FakeService& service, std::shared_ptr<TokenStore> tokens) {
  ApiClient::Config config;
  config.endpoint = {service.baseUrl(), service.baseUrl(), {service.caFile()}};
  config.userAgent = "Quorvane/1.0.0+1 (Linux)";
  config.identity = "Quorvane-Linux/1.0.0+1";
  config.tokens = std::move(tokens);
  config.onRevoked = [] { return async::makeReady(); };
  config.onVanished = [] { return async::makeReady(); };
  return ApiClient::make(std::move(config));
}

}  // namespace qv::test
