#pragma once
// Tests only: the service client of a signed-in user over the fake service, with the token
// pair in a real keyring and the settings in a real file, in the application's test container.
// The areas' fixtures add their fake endpoints on `service`.
//
//   test::SignedInService fx;                                  // signed in, container started
//   test::FakeSupport support(fx.service);
//   auto api = async::runUntil(fx.container->read(apiClientProvider.future()), 30s);

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/state/state.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"

namespace qv::test {

class SignedInService {
 public:
  // With `signedIn`, a token pair issued by the fake service is stored before the container
  // is made. `extra` overrides go in after the fixture's own.
  explicit SignedInService(bool signedIn = true, std::vector<state::Override> extra = {},
                           const std::string& folderPrefix = "qv-signed-in-")
      : container(folderPrefix, {.service = &service, .keyring = true}),
        home("XDG_DATA_HOME", container.folder().string()) {
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    async::runUntil(direct.clearTokens(), std::chrono::seconds(20));
    if (signedIn) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      pair = service.startSession(now + 3600);
      async::runUntil(direct.saveTokens({pair.access, pair.refresh}), std::chrono::seconds(20));
    }
    extra.insert(extra.begin(), realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })));
    container.start(std::move(extra));
  }
  SignedInService(const SignedInService&) = delete;
  SignedInService& operator=(const SignedInService&) = delete;

  FakeService service;
  FakeService::Pair pair;
  AppContainer container;
  ScopedEnv home;
};

}  // namespace qv::test
