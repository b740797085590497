#pragma once
// Tests only: a signed-in service client over the fake service and a real keyring, the
// container the notification tests build on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/state/state.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_notifications.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv::test {

class NotificationServiceFixture {
 public:
  // With `signedIn`, a token pair issued by the fake service is stored before the container
  // is made.
  explicit NotificationServiceFixture(bool signedIn = true, std::vector<state::Override> extra = {}) {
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

  FakeService service;
  FakeNotifications notes{service};
  FakeService::Pair pair;
  AppContainer container{"qv-notifications-", {.service = &service, .keyring = true}};
  ScopedEnv home{"XDG_DATA_HOME", container.folder().string()};
};

}  // namespace qv::test
