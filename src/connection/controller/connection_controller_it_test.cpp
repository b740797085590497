// The connection controller with the fake core as a real process started through the core
// runner, a private data folder and settings file.
#include <signal.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "connection/controller/connection_controller.h"
#include "connection/controller/controller_quit_port.h"
#include "connection/controller/fake_core_session_testing.h"
#include "core/runner/core_runner_testing.h"
#include "core/runner/core_runner_providers.h"
#include "features/subscriptions/state/subscription_state.h"
#include "shell/settings/package_info.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/v2ray_stats_peer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::appLogCount;

// Runs the real connection controller in a provider container, against a fake core that runs as
// its own process. The connect pipeline is replaced by a hook that records each call and then runs
// pipeline_, if a test has set one, so a session starts either directly through the rig or through
// that hook. A listener collects the statuses the controller publishes. The tests compare that
// list with the settings store, the config files, the app log counts and the recorded calls. Async
// work advances only while a test pumps it, so checks made before pumping see the state in
// between.
struct ConnectCall {
  ConnectSource source;
  std::int64_t subscriptionId;
  std::optional<std::string> location;
  std::optional<RecoveryReason> reason;
};

Subscription subscription(std::int64_t id) { return test::FakeCoreSessionRig::subscription(id); }

class ConnectionControllerTest : public testing::Test {
 protected:
  // The hook has to be in hooks_ before makeContainer, because the container's override hands the
  // controller a copy. pipeline_ is looked up through the fixture on each call instead, so a test
  // can set it while a session is already running.
  void SetUp() override {
    resetAppLogForTests();
    fs::create_directories(dir_.path() / "configs");
    fs::create_directories(dir_.path() / "logs");
    hooks_.runConnect = [this](ConnectionController& c, ConnectSource source, Subscription sub,
                               std::optional<std::string> location,
                               std::optional<RecoveryReason> reason) -> async::Future<void> {
      // Recorded before the pipeline runs, so a call counts even when its pipeline fails or has
      // not finished yet.
      calls_.push_back({source, sub.id, location, reason});
      // With no pipeline_ set the connect completes at once and leaves the session as it was,
      // which is enough for tests that only look at which calls got through.
      if (!pipeline_) return async::makeReady();
      return pipeline_(c);
    };
    makeContainer();
  }

  void TearDown() override {
    // The callback cancels the listener before it drops the container, so no status can reach
    // statuses_ while the container is being taken apart.
    test::endFakeCoreSession(HasFailure(), rig_, *store_, [this] {
      watch_.cancel();
      container_.reset();
    });
  }

  // Can be called again after SetUp: a test that changes hooks_ or needs extra overrides does so
  // before it first takes the controller, since a reference from the previous container would
  // dangle.
  void makeContainer(std::vector<state::Override> extra = {}) {
    std::vector<state::Override> overrides = {
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_)),
        coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }},
                                                           defaultCoreBuildHooks());
        }),
        connectionControllerHooksProvider.overrideWith([this](state::Ref&) { return hooks_; }),
        isTvProvider.overrideWithValue(false),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    // The old listener goes first, as the next assignment destroys the container it listens to.
    watch_.cancel();
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    statuses_.clear();
    // The list receives changes, not the value at the time of listening: the first test expects it
    // to begin with preparing without having cleared it.
    watch_ = container_->listen(connectionControllerProvider, [this](const VpnStatus& s) { statuses_.push_back(s); });
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }

  CoreRunnerDependencies deps() { return rig_.deps(); }
  std::shared_ptr<CoreRunner> makeRunner(CoreRunnerDependencies d) { return rig_.makeRunner(std::move(d)); }
  CoreLaunchPlan plan(nlohmann::json script = {{"stay", true}}) { return rig_.plan(std::move(script)); }
  RoutingProfile routing() { return test::FakeCoreSessionRig::routing(); }
  async::Future<void> startSession(ConnectionController& c, CoreRunnerDependencies d) {
    return rig_.startSession(c, std::move(d));
  }

  // Repeated phases are kept rather than merged, so a test can tell one published status from two
  // that show the same phase.
  std::vector<ConnectionStatus> phases() const {
    std::vector<ConnectionStatus> out;
    for (const auto& s : statuses_) out.push_back(s.status);
    return out;
  }

  // One file of each kind the clean-up has to tell apart: a stop deletes 7.json and 7.sub and must
  // leave 7.servers.json. The contents do not matter, only whether the file exists.
  void writeConfigFiles() {
    for (const char* name : {"7.json", "7.sub", "7.servers.json"}) std::ofstream(dir_.path() / "configs" / name) << "{}";
  }
  bool configExists(const char* name) const { return fs::exists(dir_.path() / "configs" / name); }

  // Declared first because store_ and rig_ take their paths from it while they are constructed; in
  // the reverse order of destruction the folder also outlives both.
  files::TempDir dir_{"qv-controller-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  ConnectionControllerHooks hooks_;
  std::function<async::Future<void>(ConnectionController&)> pipeline_;
  std::vector<ConnectCall> calls_;
  std::vector<VpnStatus> statuses_;
  async::Subscription watch_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(ConnectionControllerTest, ADisconnectShowsStoppingThenDisconnectedAndCleansUpTheSession) {
  writeConfigFiles();
  auto& c = controller();
  async::runUntil(startSession(c, deps()), 30s);
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  EXPECT_EQ(phases(), (std::vector{ConnectionStatus::preparing, ConnectionStatus::starting, ConnectionStatus::connected}));
  EXPECT_EQ(container_->read(activeCoreRunnerProvider), c.coreRunner());
  // The start time is written asynchronously after connected is shown, so the key may not be there
  // yet when the status is.
  async::waitFor([&] { return store_->contains(settings::sessionStartedAt.key); }, 10s);
  const auto startedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(c.state().connectedSince->time_since_epoch()).count();
  // The store holds whole milliseconds since the epoch, cut off and not rounded: a start at
  // 12.3459 s would be stored as 12345.
  EXPECT_EQ(store_->getInt(settings::sessionStartedAt.key), startedMs);

  // Keeps the process object itself, so that its exit can still be asked about after the stop,
  // whatever the runner holds by then.
  auto core = c.coreRunner()->process();
  // Drops the statuses of the start, so the comparison below covers the stop alone.
  statuses_.clear();
  async::runUntil(c.disconnect(), 20s);
  EXPECT_EQ(phases(), (std::vector{ConnectionStatus::stopping, ConnectionStatus::disconnected}));
  EXPECT_EQ(statuses_.front().location, "Amsterdam") << "stopping keeps the session's location";
  EXPECT_TRUE(core->hasExited());
  EXPECT_FALSE(store_->contains(settings::sessionStartedAt.key));
  EXPECT_FALSE(configExists("7.json"));
  EXPECT_FALSE(configExists("7.sub"));
  EXPECT_TRUE(configExists("7.servers.json"));
  EXPECT_EQ(c.disconnectsPending(), 0);
  EXPECT_TRUE(c.stoppedByUser());
  EXPECT_FALSE(c.currentLocationName());
  EXPECT_TRUE(c.coreRunner()) << "a user's stop keeps its runner until the next connect";
  EXPECT_EQ(appLogCount("[vpn] disconnect() called from:"), 1);

  // Again while disconnected: no stopping phase, one new disconnected status.
  statuses_.clear();
  async::runUntil(c.disconnect(), 20s);
  EXPECT_EQ(phases(), std::vector{ConnectionStatus::disconnected});
}

TEST_F(ConnectionControllerTest, BeforeAnySessionTheStatusStaysAndTheCleanUpStillRuns) {
  writeConfigFiles();
  auto& c = controller();
  statuses_.clear();
  async::runUntil(c.disconnect(), 10s);
  // Without an earlier session nothing is published, whereas a repeated stop after a session
  // publishes one more disconnected status. The files are deleted in both cases, so the clean-up
  // does not depend on a session having run.
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(c.state().status, ConnectionStatus::disconnected);
  EXPECT_FALSE(configExists("7.json"));
  EXPECT_FALSE(configExists("7.sub"));
  EXPECT_TRUE(configExists("7.servers.json"));
  EXPECT_TRUE(c.stoppedByUser());
  EXPECT_EQ(c.disconnectsPending(), 0);
}

TEST_F(ConnectionControllerTest, AFailingStopStillEndsDisconnectedWithTheFilesGone) {
  writeConfigFiles();
  auto& c = controller();
  auto d = deps();
  // Ends the process for real before it throws, so the test meets a failing stop without leaving a
  // core behind. The process is taken by value, which keeps it alive in the coroutine across the
  // await.
  d.stopProcess = [](std::shared_ptr<process::ChildProcess> process) -> async::Future<void> {
    auto pendingStop = CoreRunner::stopCoreProcess(process);
    co_await pendingStop;
    throw std::runtime_error("the core would not let go of its adapter");
  };
  async::runUntil(startSession(c, d), 30s);
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  async::waitFor([&] { return store_->contains(settings::sessionStartedAt.key); }, 10s);
  std::vector<ProxyListener> published = {ProxyListener{"mixed-in", "127.0.0.1", 10808}};
  // Filled by hand so that the empty list checked after the stop proves the revert ran; otherwise
  // it could have been empty all along.
  container_->read(proxyListenersProvider.notifier())->setState(published);

  auto stop = c.disconnect();
  // The count rises in the call to disconnect() itself, before the queued stop has been pumped to
  // its end; it must be back at 0 even though that stop fails.
  EXPECT_EQ(c.disconnectsPending(), 1);
  // The exception comes out of the caller's own future only after the teardown has gone through
  // its remaining steps, which the checks below confirm one by one.
  EXPECT_THROW(async::runUntil(stop, 20s), std::runtime_error);
  EXPECT_EQ(c.state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(c.disconnectsPending(), 0);
  EXPECT_FALSE(configExists("7.json"));
  EXPECT_FALSE(configExists("7.sub"));
  EXPECT_TRUE(configExists("7.servers.json"));
  EXPECT_FALSE(store_->contains(settings::sessionStartedAt.key));
  EXPECT_TRUE(container_->read(proxyListenersProvider).empty()) << "the proxy was reverted";

  // The next press is not ignored: the chain goes on.
  statuses_.clear();
  async::runUntil(c.disconnect(), 20s);
  EXPECT_EQ(phases(), std::vector{ConnectionStatus::disconnected});
}

TEST_F(ConnectionControllerTest, ACoreDeathReconnectsOnceAndASecondDeathInTheWindowIsRefused) {
  auto& c = controller();
  // A recovery is dropped when its subscription is not the current one, so the session's
  // subscription has to be made current before the core dies.
  container_->read(currentSubscriptionProvider.notifier())->setState(subscription(7));
  async::runUntil(startSession(c, deps()), 30s);
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  // Set only now: the first session is started by the rig without passing through the hook, so
  // calls_ is still empty and its first entry will be the automatic reconnect.
  pipeline_ = [this](ConnectionController& ctl) { return startSession(ctl, deps()); };

  // SIGKILL cannot be caught, so the core vanishes without any stop having been asked for.
  c.coreRunner()->process()->sendSignal(SIGKILL);
  // Both conditions are needed: right after the kill the status still says connected, because the
  // death has not been noticed yet.
  async::waitFor([&] { return calls_.size() == 1 && c.state().status == ConnectionStatus::connected; }, 30s);
  EXPECT_EQ(appLogCount("[vpn] a VPN core died mid-session (watchdog verdict) — auto-reconnecting once (1/1) to restore "
                        "the tunnel"),
            1);
  EXPECT_EQ(calls_[0].source, ConnectSource::egressRecovery);
  EXPECT_EQ(calls_[0].subscriptionId, 7);
  EXPECT_EQ(calls_[0].location, "Amsterdam") << "the location in use when the core died";
  EXPECT_EQ(calls_[0].reason, RecoveryReason::coreDeath);
  // Waits until the first recovery has given its ticket back, so the refusal below comes from the
  // spent cap and not from a recovery still in progress.
  async::waitFor([&] { return !c.limiter().ticket(); }, 10s);

  // The runner is fetched again, since the reconnect put a new one in place of the one that died.
  c.coreRunner()->process()->sendSignal(SIGKILL);
  async::waitFor([&] { return c.state().status == ConnectionStatus::error; }, 30s);
  ASSERT_TRUE(c.state().error);
  EXPECT_EQ(c.state().error->code, VpnErrorCode::coreDied);
  EXPECT_EQ(appLogCount("[vpn-recovery] automatic coreDeath reconnect refused: its own cap is spent"), 1);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(appLogCount("auto-reconnecting once"), 1);
}

TEST_F(ConnectionControllerTest, AQueuedRecoveryDropsItselfWhenAUserActionOrAnotherSubscriptionOvertookIt) {
  auto& c = controller();
  container_->read(currentSubscriptionProvider.notifier())->setState(subscription(7));
  async::Completer<void> gate;
  // Holds the chain, so that what is queued next has to wait and can be overtaken. The lambda
  // copies the completer, and completing the test's own copy releases it.
  auto blocker = c.enqueueOperation([gate] { return gate.future(); });

  // A reset while it waits (every manual action makes one) supersedes it.
  auto first = c.limiter().tryStartRecovery(RecoveryReason::networkChange);
  ASSERT_TRUE(first);
  auto superseded = c.queueRecoveryReconnect(subscription(7), std::nullopt, *first);
  // Comes after the reconnect is queued and before the gate opens: the ticket was valid when
  // handed over and is stale by the time the operation runs.
  c.limiter().resetRecoveryLimiter();
  gate.complete();
  async::runUntil(superseded, 10s);
  EXPECT_EQ(appLogCount("[vpn] dropping the queued networkChange reconnect — a user action superseded it while it "
                        "waited for the lifecycle lock"),
            1);

  // Another subscription became the current one.
  container_->read(currentSubscriptionProvider.notifier())->setState(subscription(9));
  auto second = c.limiter().tryStartRecovery(RecoveryReason::coreDeath);
  ASSERT_TRUE(second);
  async::runUntil(c.queueRecoveryReconnect(subscription(7), "Amsterdam", *second), 10s);
  EXPECT_EQ(appLogCount("[vpn] dropping the coreDeath reconnect — it is for subscription 7, and 9 is the active one now"),
            1);
  EXPECT_FALSE(c.limiter().ticket()) << "the ticket is released";
  EXPECT_TRUE(calls_.empty());

  // A reconnect that is still current runs the pipeline with the source its reason names.
  container_->read(currentSubscriptionProvider.notifier())->setState(subscription(7));
  auto third = c.limiter().tryStartRecovery(RecoveryReason::networkChange);
  ASSERT_TRUE(third);
  async::runUntil(c.queueRecoveryReconnect(subscription(7), std::nullopt, *third), 10s);
  ASSERT_EQ(calls_.size(), 1u);
  // The reason decides the source: networkChange runs as connectivityRetry, while coreDeath runs
  // as egressRecovery in the test above.
  EXPECT_EQ(calls_[0].source, ConnectSource::connectivityRetry);
  EXPECT_EQ(calls_[0].reason, RecoveryReason::networkChange);
  EXPECT_FALSE(calls_[0].location);
  EXPECT_FALSE(c.limiter().ticket());

  // The user's stop ran first.
  async::Completer<void> gate2;
  auto blocker2 = c.enqueueOperation([gate2] { return gate2.future(); });
  auto stop = c.disconnect();
  // Taken after disconnect(), so a limiter reset made by the stop cannot be what outdates this
  // ticket; the user's stop remains as the only reason to drop the reconnect.
  auto fourth = c.limiter().tryStartRecovery(RecoveryReason::coreDeath);
  ASSERT_TRUE(fourth);
  auto dropped = c.queueRecoveryReconnect(subscription(7), "Amsterdam", *fourth);
  gate2.complete();
  async::runUntil(dropped, 10s);
  async::runUntil(stop, 10s);
  EXPECT_EQ(appLogCount("[vpn] dropping the queued coreDeath reconnect — the user disconnected while it waited for the "
                        "lifecycle lock"),
            1);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ConnectionControllerTest, OperationsRunInOrderAndAFailureReachesOnlyItsCaller) {
  auto& c = controller();
  std::vector<int> order;
  async::Completer<void> gate;
  auto first = c.enqueueOperation([&, gate]() -> async::Future<void> {
    order.push_back(1);
    auto wait = gate.future();
    co_await wait;
    order.push_back(2);
    throw std::runtime_error("first failed");
  });
  auto second = c.enqueueOperation([&] { order.push_back(3); });
  // The operation at the head of the chain counts too, so two enqueued operations give 2 until the
  // first has settled.
  EXPECT_EQ(c.queuedOperations(), 2);
  async::runPending();
  // Pumping takes the first operation as far as its gate; the second does not start although the
  // first is merely waiting.
  EXPECT_EQ(order, std::vector{1});
  gate.complete();
  async::runUntil(second, 10s);
  // The first operation adds 1, waits, adds 2 and throws; the second still runs and adds 3. The
  // error stays in the first future and does not stop the chain.
  EXPECT_EQ(order, (std::vector{1, 2, 3}));
  EXPECT_TRUE(first.hasError());
  EXPECT_FALSE(second.hasError());
  EXPECT_EQ(c.queuedOperations(), 0);

  // Every manual connect resets the limiter; a switch back after a failover keeps it held.
  const auto generation = c.limiter().generation();
  async::runUntil(c.connect(subscription(7), std::nullopt, ConnectSource::failoverRevert), 10s);
  EXPECT_EQ(c.limiter().generation(), generation + 1);
  EXPECT_TRUE(c.limiter().failoverHeldByUser());

  // While quitting a connect enqueues nothing and leaves the limiter alone.
  c.markQuitting();
  // Read after markQuitting, so the comparison measures the ignored connect alone and not what
  // marking did to the limiter.
  const auto quitGeneration = c.limiter().generation();
  auto ignored = c.connect(subscription(7));
  EXPECT_TRUE(ignored.isReady());
  EXPECT_EQ(c.queuedOperations(), 0);
  EXPECT_EQ(c.limiter().generation(), quitGeneration);
  // The one call is the failoverRevert connect from before the quit.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ConnectionControllerTest, AReloadShowsOneReconnectingPhaseAndKeepsTheConnectionTime) {
  bool reloading = false;
  hooks_.routingReloadRunning = [&] { return reloading; };
  // The container made in SetUp already had its own hooks, so a new one is needed for
  // routingReloadRunning to take effect.
  makeContainer();
  auto& c = controller();
  auto runner = makeRunner(deps());
  c.coreSwapped(runner);
  const auto since = std::chrono::system_clock::now() - 1h;
  // No process is started here: the statuses are put into the runner by hand, and the controller
  // mirrors them because coreSwapped made it watch this runner.
  test::CoreRunnerTesting::setStatus(*runner, VpnStatus{std::nullopt, ConnectionStatus::connected, "Amsterdam", since});
  async::runPending();
  async::waitFor([&] { return store_->contains(settings::sessionStartedAt.key); }, 10s);
  // Waits for the first record and then deletes it, so that finding the key again at the end could
  // only mean a second write. Deleting before the write had landed would prove nothing.
  async::runUntil(store_->remove(settings::sessionStartedAt.key));

  reloading = true;
  statuses_.clear();
  test::CoreRunnerTesting::setStatus(*runner,
                                     VpnStatus{std::nullopt, ConnectionStatus::preparing, "Amsterdam", std::nullopt});
  test::CoreRunnerTesting::setStatus(*runner,
                                     VpnStatus{std::nullopt, ConnectionStatus::starting, "Amsterdam", std::nullopt});
  // Delivers both statuses while the flag is still set; clearing it earlier would let them be
  // judged as if no reload were running.
  async::runPending();
  reloading = false;
  // The new core reports a start one hour later than the session's, yet the status shown must keep
  // the earlier time, because for the user the connection never ended.
  test::CoreRunnerTesting::setStatus(*runner,
                                     VpnStatus{std::nullopt, ConnectionStatus::connected, "Amsterdam", since + 1h});
  async::runPending();
  // preparing and starting are each published as reconnecting, hence two equal entries before
  // connected.
  ASSERT_EQ(phases(), (std::vector{ConnectionStatus::reconnecting, ConnectionStatus::reconnecting,
                                   ConnectionStatus::connected}));
  for (const auto& s : statuses_) {
    EXPECT_EQ(s.location, "Amsterdam");
    EXPECT_EQ(s.connectedSince, since);
  }
  // Lets everything queued on the chain settle first, so a late write could not slip in after the
  // check.
  async::runUntil(c.chainIdle(), 5s);
  EXPECT_FALSE(store_->contains(settings::sessionStartedAt.key)) << "the session start is not recorded again";
  c.unwatchCoreRunner();
}

TEST_F(ConnectionControllerTest, TheQuitMarksTheControllerOnceAndStopsItsCore) {
  int exits = 0;
  ShutdownOptions options;
  // Stands in for ending the process, which would take the test run with it, and counts how often
  // the quit gets that far.
  options.exitAction = [&](int status) {
    EXPECT_EQ(status, 0);
    ++exits;
  };
  // The clean-up and kill actions do nothing here, so the core's exit checked below has to come
  // from the quit's stop through the session port.
  options.coreCleanup = [] { return async::makeReady(); };
  options.killAction = [] {};
  options.logFlush = [] { return async::makeReady(); };
  // The lambda copies the options, so they must be complete by this line; exits is still shared,
  // because the exit action holds it by reference.
  const auto coordinator = state::provider([options](state::Ref& ref) { return std::make_shared<ShutdownCoordinator>(ref, options); });
  makeContainer({connectionQuitSessionPortOverride()});
  auto& c = controller();
  EXPECT_TRUE(container_->read(quitSessionPortProvider)->controllerExists());
  async::runUntil(startSession(c, deps()), 30s);
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  auto core = c.coreRunner()->process();

  auto quit = container_->read(coordinator);
  async::runUntil(quit->quit("SIGTERM", false), 20s);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(c.quitting());
  EXPECT_TRUE(c.stoppedByUser());
  EXPECT_TRUE(core->hasExited());
  // The runner is still held after the quit and has itself arrived at disconnected.
  EXPECT_EQ(c.coreRunner()->status().status, ConnectionStatus::disconnected);
  const auto generation = c.limiter().generation();
  c.markQuitting();
  // A second mark must return without touching the limiter, so the generation stays as the quit
  // left it.
  EXPECT_EQ(c.limiter().generation(), generation) << "marked once";
  // A later quit from another source still completes, but does not run the exit action again.
  async::runUntil(quit->quit("tray Quit"), 5s);
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace qv
