// The quiet refreshes of an offline list, against the fake service, a real keyring and
// NetworkManager as python3-dbusmock's template serves it on a private system bus; the tunnel's
// state is the test's.
#include "features/subscriptions/refresh/subscriptions_auto_refresh.h"

#include <gtest/gtest.h>

#include "connection/controller/connection_controller.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "platform/async/async_test_support.h"
#include "shell/lifecycle/online_status.h"
#include "support/dbus_session.h"
#include "support/network_manager_mock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

const state::NotifierProvider<state::StateController<bool>> tunnelUp =
    state::stateProvider([](state::Ref&) { return false; });

class AutoRefreshTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    account.subscriptions->setSubscriptions(nlohmann::json::array({account.subscriptions->subscription(11)}));
    account.start({connectionIsConnectedProvider.overrideWith([](state::Ref& ref) { return ref.watch(tunnelUp); })});
    account.list();
    ASSERT_TRUE(account.cachedText()) << "the copy the offline list falls back to";
    keep = account.container().listen(subscriptionsAutoRefreshProvider, [](const SubscriptionsAutoRefresh&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return account.container().read(onlineStatusProvider).hasValue(); }, 20s));
  }
  void TearDown() override {
    keep = {};
    account.stop();
    AsyncTest::TearDown();
  }
  std::uint64_t loads() { return account.notifier()->loadsStarted(); }
  bool offline() { return account.container().read(subscriptionsOfflineSinceProvider).has_value(); }
  void setTunnel(bool up) {
    account.container().read(tunnelUp.notifier())->setState(up);
    async::runPending();
  }
  // NetworkManager reports no connection, then a full one; the client has seen both.
  void networkDropsAndReturns() {
    nm.setConnectivity(1);
    ASSERT_TRUE(test::pumpUntil([&] { return !account.container().read(onlineStatusProvider).value(); }, 20s));
    nm.setConnectivity(4);
    ASSERT_TRUE(test::pumpUntil([&] { return account.container().read(onlineStatusProvider).value(); }, 20s));
    async::runPending();
  }
  // The list falls back to its copy (a refresh of the test's own against a failing service).
  void goOffline() {
    account.subscriptions->failNext(Reply::json(503, R"({"detail":"down"})"));
    account.refresh();
    ASSERT_TRUE(offline());
  }
  // Until the refresh that was started has ended and the service's list stands again.
  void waitForListOnline() { ASSERT_TRUE(test::pumpUntil([&] { return !offline(); }, 20s)); }

  test::PrivateBus systemBus{test::DbusDaemon::Role::system, test::DbusDaemon::Activation::none};
  test::NetworkManagerMock nm{systemBus.address()};
  test::SubscriptionsRig account;
  async::Subscription keep;
};

TEST_F(AutoRefreshTest, AnOnlineListIsNeverRefreshedByTheTunnelOrTheNetwork) {
  const auto at = loads();
  setTunnel(true);
  setTunnel(false);
  networkDropsAndReturns();
  EXPECT_EQ(loads(), at);
}

TEST_F(AutoRefreshTest, AnOfflineListIsRefreshedOnceWhenTheTunnelComesUp) {
  goOffline();
  const auto at = loads();
  const auto asked = account.subscriptions->listRequests();
  setTunnel(true);
  EXPECT_EQ(loads(), at + 1);
  waitForListOnline();
  EXPECT_EQ(account.subscriptions->listRequests(), asked + 1);
  setTunnel(false);
  setTunnel(true);
  EXPECT_EQ(loads(), at + 1) << "online again: nothing more";
}

TEST_F(AutoRefreshTest, AListThatFallsBackToItsCopyWhileTheTunnelIsUpIsRefreshedOnce) {
  setTunnel(true);
  const auto at = loads();
  goOffline();
  async::runPending();
  EXPECT_EQ(loads(), at + 2) << "the test's refresh, then the one it led to";
  waitForListOnline();
}

TEST_F(AutoRefreshTest, AnOfflineListIsRefreshedOnceWhenTheNetworkReturns) {
  goOffline();
  const auto at = loads();
  networkDropsAndReturns();
  EXPECT_EQ(loads(), at + 1);
  waitForListOnline();
  // With the tunnel down, falling back to the copy alone refreshes nothing.
  goOffline();
  async::runPending();
  EXPECT_EQ(loads(), at + 2);
}

}  // namespace
}  // namespace qv
