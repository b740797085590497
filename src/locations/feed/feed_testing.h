#pragma once
// Test-only: the location feed as the tests build it, over a loopback HTTPS subscription
// server whose CA only this feed's client trusts (guest links allowed on 127.0.0.1), the real
// keyring store for the cache key and a private configs folder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "locations/feed/location_feed.h"
#include "platform/async/future.h"
#include "platform/http/http_client.h"
#include "service/secure_storage/secure_storage.h"

namespace qv::test {

inline const DeviceDetails kFeedTestDevice{"HWID0123456789AB", "Linux", "12", "Debian GNU/Linux", "1.4.2"};

inline std::shared_ptr<SubscriptionFetcher> makeTestFetcher(const std::string& caFile) {
  http::ClientOptions o;
  o.extraTrustedCaFiles = {caFile};
  o.proxy = http::ProxySetting::direct();
  SubscriptionFetcherOptions f;
  f.client = std::make_shared<http::Client>(o);
  f.allowedHosts = std::vector<std::string>{"127.0.0.1"};
  return std::make_shared<SubscriptionFetcher>(f);
}

// `store` null: a sealed store of its own over the keyring and `configs`.
inline LocationFeedOptions testFeedOptions(const std::string& caFile, const std::filesystem::path& configs,
                                           std::shared_ptr<SealedLocationStore> store = nullptr) {
  LocationFeedOptions options;
  options.store = store ? std::move(store)
                        : std::make_shared<SealedLocationStore>(
                              std::make_shared<ServerCacheKeyStore>(std::make_shared<KeyringSecureStorage>()),
                              [configs] { return configs; });
  options.fetcher = makeTestFetcher(caFile);
  options.deviceDetails = [] { return async::makeReady(kFeedTestDevice); };
  return options;
}

inline std::shared_ptr<LocationFeed> makeTestFeed(const std::string& caFile, const std::filesystem::path& configs) {
  return std::make_shared<LocationFeed>(testFeedOptions(caFile, configs));
}

}  // namespace qv::test
