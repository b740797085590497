#pragma once
// The updater's tests share one harness: the real service client over the fake service
// (HTTPS on loopback, its CA trusted by this client only) with the session kept in memory,
// and a container that gives the updater this build's identity.
//
//   UpdaterHarness h("1.4.0", "140");
//   h.serve(test::Reply::json(200, R"({"version":"1.5.0","build_number":150})"));
//   auto check = async::runUntil(h.container->read(latestReleaseProvider.future()), 20s);

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/updater/update_check.h"
#include "platform/async/main_loop.h"
#include "service/api/api_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/settings/locale_setting.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_secure_storage.h"

namespace qv::test {

// The service client of the harness, made once and handed to every reader.
class HarnessApiClientNotifier : public ApiClientNotifier {
 public:
  explicit HarnessApiClientNotifier(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}
  async::Future<std::shared_ptr<ApiClient>> build() override { return async::makeReady(client_); }

 private:
  std::shared_ptr<ApiClient> client_;
};

// The stored language: none, so the system's counts.
class NoStoredLocale : public LocaleSetting {
 public:
  async::Future<std::optional<std::string>> build() override { return async::makeReady(std::optional<std::string>()); }
};

struct UpdaterHarness {
  FakeService service;
  std::shared_ptr<ApiClient> api;
  std::unique_ptr<state::ProviderContainer> container;

  explicit UpdaterHarness(std::string version = "1.4.0", std::string build = "140",
                          std::vector<state::Override> more = {}) {
    ApiClient::Config config;
    config.endpoint = {service.baseUrl(), service.baseUrl(), {service.caFile()}};
    config.userAgent = "Quorvane/" + version + "+" + build + " (Linux)";
    config.identity = "Quorvane-Linux/" + version + "+" + build;
    config.tokens = std::make_shared<TokenStore>(std::make_shared<MemorySecureStorage>(), nullptr);
    config.onRevoked = [] { return async::makeReady(); };
    config.onVanished = [] { return async::makeReady(); };
    api = ApiClient::make(std::move(config));
    auto client = api;
    std::vector<state::Override> overrides{
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", version, build, ""}),
        isTvProvider.overrideWithValue(false),
        apiClientProvider.overrideWith(
            [client]() -> std::shared_ptr<ApiClientNotifier> { return std::make_shared<HarnessApiClientNotifier>(client); }),
        localeSettingProvider.overrideWith(
            []() -> std::shared_ptr<LocaleSetting> { return std::make_shared<NoStoredLocale>(); }),
    };
    for (auto& o : more) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  }

  // What "/api/app-meta/latest" answers from now on.
  void serve(Reply reply) { service.on("GET", kLatestReleasePath, std::move(reply)); }
  void serve(std::vector<Reply> replies) { service.script("GET", kLatestReleasePath, std::move(replies)); }
  std::size_t asked() const { return service.countOf(kLatestReleasePath); }
};

}  // namespace qv::test
