#pragma once
// Tests only: the service client of a signed-in user over the fake service, with the token
// pair in a real keyring and the settings in a real file, in a container of its own. The
// areas' fixtures add their fake endpoints on `service`.
//
//   test::SignedInService fx;                                  // signed in, container made
//   test::FakeSupport support(fx.service);
//   auto api = async::runUntil(fx.container->read(apiClientProvider.future()), 30s);

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "service/api/service_endpoint.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv::test {

class SignedInService {
 public:
  // With `signedIn`, a token pair issued by the fake service is stored before the container
  // is made. `extra` overrides go in after the fixture's own.
  explicit SignedInService(bool signedIn = true, std::vector<state::Override> extra = {},
                           const std::string& folderPrefix = "qv-signed-in-")
      : data(folderPrefix), home("XDG_DATA_HOME", data.path().string()) {
    SessionKeyring::forProcess().unlock();
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    async::runUntil(direct.clearTokens(), std::chrono::seconds(20));
    if (signedIn) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      pair = service.startSession(now + 3600);
      async::runUntil(direct.saveTokens({pair.access, pair.refresh}), std::chrono::seconds(20));
    }
    prefs = prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv");
    std::vector<state::Override> overrides = {
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.0.0", "1", ""}),
        apiEndpointProvider.overrideWithValue(ApiEndpoint{service.baseUrl(), service.baseUrl(), {service.caFile()}}),
        realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  }
  ~SignedInService() {
    container.reset();
    // A persist still on its way would make the data folder again once it is removed.
    try {
      async::runUntil(prefs->whenPersisted());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the settings file was still being written: " << e.what();
    }
  }
  SignedInService(const SignedInService&) = delete;
  SignedInService& operator=(const SignedInService&) = delete;

  files::TempDir data;
  ScopedEnv home;
  FakeService service;
  FakeService::Pair pair;
  PrefsStorePtr prefs;
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qv::test
