// The auto-reconnect against NetworkManager as python3-dbusmock's template serves it on a
// private system bus, through the real connectivity watch, the controller's chain and its
// recovery limiter. The connect itself is scripted; its 2 s timers run on virtual time.
#include "connection/reconnect/auto_reconnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "connection/errors/vpn_error_code.h"
#include "core/config/plan/core_config_builder.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "probes/egress/egress_interface.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/network_manager_mock.h"
#include "support/side_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::appLogCount;
using test::appLogHas;

// What the scripted connect was asked to do, so tests can tell a user's connect from a
// network-change recovery.
struct ConnectCall {
  ConnectSource source;
  std::optional<RecoveryReason> reason;
  std::optional<std::string> location;
};

// Without a code the status carries no error, as a connected or preparing session would.
VpnStatus statusWith(ConnectionStatus phase, std::optional<VpnErrorCode> code = std::nullopt) {
  VpnStatus s;
  s.status = phase;
  if (code) s.error = VpnError{*code, {}};
  return s;
}

// Joins a real connectivity watch on a mocked bus with a scripted connect. Bus events arrive in
// real time and are awaited for up to 20 s, whereas the watch's timers move only when side_ is
// advanced, so exact delays can be asserted without sleeping.
class AutoReconnectTest : public testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    ConnectionControllerHooks base;
    // Stands in for the connect and records its arguments. It never changes the shown status, so
    // after a successful call the session still looks failed and the network budget stays charged.
    base.runConnect = [this](ConnectionController&, ConnectSource source, Subscription, std::optional<std::string> loc,
                             std::optional<RecoveryReason> reason) -> async::Future<void> {
      calls_.push_back({source, reason, std::move(loc)});
      // The failure is returned as a failed future, not thrown, so it travels the path a queued
      // reconnect's failure takes.
      if (connectFails_) return async::makeFailed<void>(std::make_exception_ptr(std::runtime_error("core spawn refused")));
      return async::makeReady();
    };
    // Fixed sources make the egress pick predictable, so a test can see the memo filled and then
    // forgotten.
    egress_ = std::make_shared<EgressInterfaceMemo>(EgressSources{
        [](std::set<std::string>) { return async::makeReady(std::optional<std::string>("eth0")); },
        [] { return std::vector<Ipv4Interface>{{"eth0", 2}}; }});
    std::vector<state::Override> overrides = {
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_)),
        coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }},
                                                           defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        egressInterfaceMemoProvider.overrideWithValue(egress_),
        connectivityChangesProvider.overrideWithValue(ConnectivitySource([address = bus_.address()] {
          return watchConnectivityChanges(ConnectivityWatchOptions{address, {}});
        })),
        autoReconnectProvider.overrideWith(
            [this](state::Ref& ref) { return std::make_shared<AutoReconnect>(ref.container(), &side_.clock()); }),
        connectionControllerHooksProvider.overrideWith(
            [base](state::Ref& ref) { return autoReconnectHooks(ref.container(), base); }),
    };
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
  }

  // The log is printed only for a failed test. Dropping the container here disposes of the
  // controller and the watch while the mocked bus is still up.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : test::appLogLines()) std::cerr << line << "\n";
    }
    container_.reset();
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  AutoReconnect& watch() { return *container_->read(autoReconnectProvider); }

  // The session as a run of subscription 7 left it, showing `status`.
  void sessionEndedWith(VpnStatus status, bool stoppedByUser = false) {
    auto& c = controller();
    Subscription s;
    s.id = 7;
    s.key = "https://sub.example/7";
    // Without a remembered subscription the watch ignores each usable network, so this must come
    // before a network is activated.
    test::SessionDriver::remember(c, s, "Amsterdam");
    showStatus(status);
    test::SessionDriver::setStoppedByUser(c, stoppedByUser);
    // The watch has read NetworkManager once: no connection yet.
    async::waitFor([&] { return watch().lastOnline().has_value(); }, 20s);
    // The first report must be in before a test activates a network; otherwise the two could not
    // be told apart.
    ASSERT_EQ(watch().lastOnline(), false);
  }

  // The controller shows `status`, by the commands a run would give it.
  void showStatus(const VpnStatus& status) {
    test::SessionDriver::show(controller(), status.status, status.location,
                              status.error ? status.error->code : VpnErrorCode::connectFailed);
  }

  // NetworkManager's next list has reached the watch.
  void waitForOnline(bool online) {
    // Waits for the state, then asserts it, so a timeout fails here and not at a later, less
    // telling check.
    async::waitFor([&] { return watch().lastOnline() == online; }, 20s);
    ASSERT_EQ(watch().lastOnline(), online);
  }

  // Member order matters: the store needs the directory and the mock needs the bus address, and
  // destruction runs in reverse, taking the container first.
  files::TempDir dir_{"qv-reconnect-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::DbusDaemon bus_{test::DbusDaemon::Role::system, test::DbusDaemon::Activation::none};
  test::NetworkManagerMock nm_{bus_.address()};
  test::SideClock side_;
  std::shared_ptr<EgressInterfaceMemo> egress_;
  std::vector<ConnectCall> calls_;
  bool connectFails_ = false;
  std::unique_ptr<state::ProviderContainer> container_;
};

// Follows one failed session through its whole network budget of two, then shows that further
// changes are refused with a single notice.
TEST_F(AutoReconnectTest, TheNetworkBackAfterAnErrorReconnectsOnce2sLaterWithinTheBudget) {
  sessionEndedWith(statusWith(ConnectionStatus::error, VpnErrorCode::connectFailed));
  const auto wifi = nm_.activate("802-11-wireless");
  waitForOnline(true);
  EXPECT_TRUE(appLogHas("network=[wifi], phase=error → scheduling auto-reconnect (1/2)"));
  // One millisecond short of the delay nothing may have run; the next step of 1 ms reaches exactly
  // 2 s.
  side_.advance(1999ms);
  EXPECT_TRUE(calls_.empty());
  side_.advance(1ms);
  async::runUntil(controller().chainIdle());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].source, ConnectSource::connectivityRetry);
  EXPECT_EQ(calls_[0].reason, RecoveryReason::networkChange);
  EXPECT_EQ(calls_[0].location, "Amsterdam");
  EXPECT_TRUE(appLogHas("auto-reconnect firing"));
  EXPECT_FALSE(watch().firing());
  // One report gives one reconnect: the passing of time alone must not start another.
  side_.advance(10s);
  EXPECT_EQ(calls_.size(), 1u);

  // The connect did not bring the session up: one more network change may try once more, and
  // after that the spent budget is said once and nothing is tried.
  nm_.deactivate(wifi);
  waitForOnline(false);
  const auto wifi2 = nm_.activate("802-11-wireless");
  waitForOnline(true);
  EXPECT_TRUE(appLogHas("network=[wifi], phase=error → scheduling auto-reconnect (2/2)"));
  side_.advance(2s);
  async::runUntil(controller().chainIdle());
  ASSERT_EQ(calls_.size(), 2u);
  auto current = wifi2;
  // Two rounds are needed to prove the notice is not repeated. Each moves 3 s, past the 2 s delay,
  // so a wrongly scheduled reconnect would show up in calls_.
  for (int round = 0; round < 2; ++round) {
    nm_.deactivate(current);
    waitForOnline(false);
    current = nm_.activate("802-3-ethernet");
    waitForOnline(true);
    side_.advance(3s);
  }
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(appLogCount("automatic reconnects in a row already failed. Leaving the error on screen instead of "
                        "retrying forever; the next manual connect starts a fresh budget."),
            1);
}

TEST_F(AutoReconnectTest, WhileConnectedAChangeOnlyForgetsTheEgressPick) {
  // The session starts disconnected so that the first report is in before connected is shown.
  sessionEndedWith(statusWith(ConnectionStatus::disconnected));
  showStatus(statusWith(ConnectionStatus::connected));
  // Fills the memo first; without a pick, the later check that it was forgotten would pass for no
  // reason.
  async::runUntil(egress_->egressPin());
  ASSERT_TRUE(egress_->picked());
  nm_.activate("802-3-ethernet");
  waitForOnline(true);
  EXPECT_FALSE(egress_->picked());
  EXPECT_FALSE(watch().reconnectPending());
  side_.advance(5s);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(appLogHas("scheduling auto-reconnect"));
}

// Runs four sessions that must stay down, checking both that nothing connects and how often the
// reason is logged.
TEST_F(AutoReconnectTest, NoReconnectForAnUnclearableErrorAStoppedSessionOrBluetoothAlone) {
  struct Case {
    const char* name;
    VpnStatus status;
    bool stoppedByUser;
    const char* nmType;
    const char* line;  // said once, or nothing
  };
  const std::vector<Case> cases = {
      {"seat provisioning", statusWith(ConnectionStatus::error, VpnErrorCode::seatProvisioning), false,
       "802-11-wireless",
       "network=[wifi] — but the session ended on vpn-error:seat-provisioning, which no automatic reconnect can "
       "clear. Leaving it to the user."},
      {"consent declined", statusWith(ConnectionStatus::error, VpnErrorCode::consentDeclined), false, "802-3-ethernet",
       "network=[ethernet] — but the session ended on vpn-error:consent-declined, which no automatic reconnect can "
       "clear. Leaving it to the user."},
      {"stopped by the user", statusWith(ConnectionStatus::disconnected), true, "802-11-wireless", nullptr},
      {"Bluetooth alone", statusWith(ConnectionStatus::error, VpnErrorCode::connectFailed), false, "bluetooth",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new container and an empty log, so a notice given in one case can't hide or
    // add to that of the next. The bus and its mock are kept.
    TearDown();
    SetUp();
    sessionEndedWith(c.status, c.stoppedByUser);
    std::vector<test::NetworkManagerMock::Active> active = {nm_.activate(c.nmType)};
    // Report 1 is the empty list and report 2 the activation. The count is awaited rather than the
    // online state, because Bluetooth alone never turns that true.
    async::waitFor([&] { return watch().reports() == 2; }, 20s);
    if (c.line) {
      // A second network of another kind says nothing more for the same status.
      active.push_back(nm_.activate("gsm"));
      // The third report carries the same status with a different network text, which proves the
      // notice depends on the status and not on the reason.
      async::waitFor([&] { return watch().reports() == 3; }, 20s);
    }
    side_.advance(10s);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(watch().reconnectPending());
    if (c.line) {
      EXPECT_EQ(appLogCount(c.line), 1);
      EXPECT_EQ(appLogCount("which no automatic reconnect can clear"), 1);
    } else {
      EXPECT_FALSE(appLogHas("auto-reconnect"));
    }
    // The next case starts from a machine without connections.
    for (const auto& a : active) nm_.deactivate(a);
    // The mock outlives the case, and sessionEndedWith expects the next watch to begin offline.
    async::waitFor([&] { return watch().lastOnline() == false; }, 20s);
  }
}

TEST_F(AutoReconnectTest, AControllerStillBusy62sAfterTheChangeDropsTheReconnect) {
  sessionEndedWith(statusWith(ConnectionStatus::preparing));
  nm_.activate("802-11-wireless");
  waitForOnline(true);
  EXPECT_TRUE(appLogHas("network=[wifi], phase=preparing → scheduling auto-reconnect (1/2)"));
  // Try 29 runs at 2 × 30 = 60 s and still re-arms, so a reconnect is pending and nothing has been
  // dropped.
  side_.advance(60s);
  EXPECT_TRUE(watch().reconnectPending());
  EXPECT_FALSE(appLogHas("auto-reconnect dropped"));
  // Try 30 runs at 62 s and gives up. The message prints twice the try number, 2 × 30 = 60.
  side_.advance(2s);
  EXPECT_FALSE(watch().reconnectPending());
  EXPECT_TRUE(appLogHas("auto-reconnect dropped: a connect was still in flight 60 s after the network changed"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(AutoReconnectTest, ABusyControllerThatFailsMeanwhileIsReconnectedAtTheNextTry) {
  sessionEndedWith(statusWith(ConnectionStatus::starting));
  nm_.activate("802-11-wireless");
  waitForOnline(true);
  // The tries at 2 s and 4 s both find the controller starting and re-arm.
  side_.advance(4s);
  EXPECT_TRUE(calls_.empty());
  showStatus(statusWith(ConnectionStatus::error, VpnErrorCode::connectFailed));
  // The try at 6 s finds the error and connects, with no new network report needed.
  side_.advance(2s);
  async::runUntil(controller().chainIdle());
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(AutoReconnectTest, AFailingQueuedReconnectIsLoggedAndClearsFiring) {
  connectFails_ = true;
  sessionEndedWith(statusWith(ConnectionStatus::error, VpnErrorCode::connectFailed));
  nm_.activate("802-11-wireless");
  waitForOnline(true);
  side_.advance(2s);
  // The completion handler logs the failure, so waiting for the line also means the handler has
  // run.
  async::waitFor([&] { return appLogHas("the queued auto-reconnect failed: core spawn refused"); }, 20s);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(watch().firing());
  // A ticket left behind by the failure would make later recoveries be refused as busy.
  EXPECT_FALSE(controller().limiter().ticket());
  // The exact count shows that the failure is reported once as a warning.
  const auto warnings = test::appLogMessagesAt("warning");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "[vpn-reconnect] the queued auto-reconnect failed: core spawn refused"),
            1);
}

// Covers both ways of cancelling: a manual connect drops the pending timer, and disposal of the
// controller stops the watch.
TEST_F(AutoReconnectTest, AManualConnectOrTheDisposalCancelsThePendingReconnect) {
  sessionEndedWith(statusWith(ConnectionStatus::error, VpnErrorCode::connectFailed));
  nm_.activate("802-11-wireless");
  waitForOnline(true);
  ASSERT_TRUE(watch().reconnectPending());
  Subscription s;
  s.id = 7;
  async::runUntil(controller().connect(s));
  EXPECT_FALSE(watch().reconnectPending());
  ASSERT_EQ(calls_.size(), 1u);
  // The single call comes from the user, so the automatic one did not run ahead of it or beside
  // it.
  EXPECT_EQ(calls_[0].source, ConnectSource::user);
  side_.advance(5s);
  EXPECT_EQ(calls_.size(), 1u);
  // This extra reference keeps the watch alive past the container, so its state can be read after
  // disposal.
  auto kept = container_->read(autoReconnectProvider);
  container_.reset();
  EXPECT_FALSE(kept->active());
}

}  // namespace
}  // namespace qv
