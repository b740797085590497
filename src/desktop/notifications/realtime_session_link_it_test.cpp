// The realtime channel follows the session: a restored sign-in opens it at the fake service,
// the window's return resumes it, and a sign-out closes it (and a later return does not open
// it again). The session is the real controller over the fake service and a real keyring.
#include "desktop/notifications/realtime_session_link.h"

#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(RealtimeSessionLink, OpensOnSignInResumesOnReturnAndClosesAtSignOut) {
  test::SessionKeyring::forProcess().unlock();
  files::TempDir data{"qv-realtime-link-"};
  test::ScopedEnv home{"XDG_DATA_HOME", data.path().string()};
  FakeService service;
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  const auto pair = service.startSession(nowSeconds() + 3600);
  async::runUntil(direct.saveTokens({pair.access, pair.refresh}), 20s);

  auto prefs = prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv");
  state::ProviderContainer c(std::vector<state::Override>{
      preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
      packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.0.0", "1", ""}),
      apiEndpointProvider.overrideWithValue(ApiEndpoint{service.baseUrl(), service.baseUrl(), {service.caFile()}}),
      realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })),
  });
  BoolValueNotifier visible(true);
  auto link = std::make_unique<RealtimeSessionLink>(c, visible);

  ASSERT_EQ(async::runUntil(c.read(sessionProvider.future()), 30s).kind(), AuthKind::signedIn);
  ASSERT_TRUE(test::pumpUntil([&] { return service.server().wsOpenConnections() == 1; }, 20s));
  auto client = async::runUntil(c.read(realtimeClientProvider.future()), 10s);
  EXPECT_EQ(client->mode(), RealtimeMode::active);
  EXPECT_EQ(service.ticketsIssued(), 1u);

  // Back in front with the channel open: nothing new.
  visible.set(false);
  visible.set(true);
  async::runUntil(async::makeReady(), 1s);
  EXPECT_EQ(service.ticketsIssued(), 1u);

  auto signingOut = c.read(sessionProvider.notifier())->signOut();
  async::runUntil(signingOut, 30s);
  EXPECT_EQ(async::runUntil(c.read(sessionProvider.future()), 10s).kind(), AuthKind::signedOut);
  EXPECT_TRUE(test::pumpUntil([&] { return service.server().wsOpenConnections() == 0; }, 20s));
  EXPECT_EQ(client->mode(), RealtimeMode::stopped);
  visible.set(false);
  visible.set(true);
  async::runUntil(async::makeReady(), 1s);
  EXPECT_EQ(service.ticketsIssued(), 1u);
  EXPECT_FALSE(client->channelOpen());
  link.reset();
}

}  // namespace
}  // namespace qv
