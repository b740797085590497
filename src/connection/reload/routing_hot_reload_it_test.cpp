// The routing hot-reload on the in-process road: the feed over a loopback HTTPS subscription
// server with its sealed cache in a real keyring, the real configuration builder and connect
// pipeline, the fake core as a real child process that the reload stops and starts again, proxy
// mode. Only the reload's debounce runs on virtual time.
#include "connection/reload/routing_hot_reload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/session_health_hooks.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "features/routing/profile/routing_settings.h"
#include "locations/feed/feed_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/fake_service/session_keyring.h"
#include "support/loopback_server.h"
#include "support/side_clock.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::appLogCount;
using test::appLogHas;

// The name after each # is what the tests know a location by: a category takes Frankfurt as its
// exit, and the last test looks for that name in the rebuilt plan.
const std::string kTwoRows =
    "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls&sni=nl.example.com#Amsterdam\n"
    "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls&sni=de.example.com#Frankfurt\n";
// Counting this line is how the tests tell one restart from two or from none, which the final
// status alone would not show.
constexpr std::string_view kRestartLine = "reload: restarting core to apply new routing profile (config rebuilt)";

// A child process gets its environment when it starts, so a new script reaches the next core
// started and leaves the running one as it is. The last argument, 1, overwrites the script already
// set.
void setCoreScript(const nlohmann::json& script) { ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1); }

// Two kinds of time meet in this fixture. The debounce moves only when a test calls side_.advance,
// while connects, stops and the child process take real time and are awaited with runUntil,
// waitFor or settle.
class RoutingHotReloadTest : public testing::Test {
 protected:
  // The settings and the server's reply are in place before the container is built, so whatever
  // the providers read from the store at their first use is already the test's value.
  void SetUp() override {
    resetAppLogForTests();
    fs::create_directories(dir_.path() / "configs");
    // The environment belongs to the whole process, so a script left by an earlier test, such as
    // the one that exits with 3, has to be replaced before a core starts.
    setCoreScript(kWorkingCore);
    async::runUntil(TransportModeCodec::write(*store_, settings::transportMode.key, VpnTransportMode::proxy));
    async::runUntil(store_->setInt(settings::localProxyPort.key, test::freeLoopbackPort()));
    server_.on("GET", "/sub/7", test::Reply::text(200, kTwoRows));
    auto overrides = rig_.sessionOverrides(store_, dir_.path(), server_);
    // The reload's hooks are wrapped around the connect pipeline's, so the controller under test
    // gets both. The reload itself is built on the side clock in place of the current one.
    overrides.insert(overrides.end(), {
        sessionHealthHooksProvider.overrideWith([](state::Ref&) { return SessionHealthHooks{}; }),
        routingHotReloadProvider.overrideWith(
            [this](state::Ref& ref) { return std::make_shared<RoutingHotReload>(ref.container(), &side_.clock()); }),
        connectionControllerHooksProvider.overrideWith(
            [](state::Ref& ref) { return routingReloadHooks(ref.container(), connectPipelineHooks(ref.container())); }),
    });
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    // Keeps the statuses the controller passes through, so a test can check the steps in between
    // and not just the end.
    watch_ = container_->listen(connectionControllerProvider, [this](const VpnStatus& s) { statuses_.push_back(s); });
  }

  // The watch is cancelled before its container goes, because its callback writes to a member of
  // this fixture.
  void TearDown() override {
    test::endFakeCoreSession(HasFailure(), rig_, *store_, [this] {
      watch_.cancel();
      container_.reset();
    });
  }

  // These three read the container at each call, so they can be used only between SetUp and the
  // container's reset in TearDown.
  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  RoutingProfileNotifier& routing() { return *container_->read(routingProfileProvider.notifier()); }
  RoutingHotReload& reload() { return *container_->read(routingHotReloadProvider); }

  // The key is the address of the route that SetUp gave the server, so the feed of this
  // subscription is kTwoRows.
  Subscription subscription() const {
    Subscription s;
    s.id = 7;
    s.key = server_.url("/sub/7");
    s.isActive = true;
    return s;
  }

  // The 60 s limit is real time, since the pipeline and the child core do not run on the side
  // clock.
  void connect() {
    async::runUntil(controller().connect(subscription()), 60s);
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  }

  // A category whose domains go around the tunnel, or through `exit` when one is given.
  std::string makeCategory(std::optional<std::string> exit = std::nullopt) {
    // An exit only makes sense for traffic that uses the tunnel, hence the vpn action when one is
    // given and direct otherwise.
    const auto id = async::runUntil(routing().createCategory(exit ? RuleAction::vpn : RuleAction::direct));
    async::runUntil(routing().addDomainToCategory(id, "first.example"));
    if (exit) {
      async::runUntil(routing().updateCategory(id, [exit](const RoutingCategory& c) -> std::optional<RoutingCategory> {
        return c.copyWith({.exit = *exit});
      }));
    }
    return id;
  }

  // Lets the queued reload run to its end on the chain.
  void settle() {
    // Call this once the debounce has been advanced to its end. During the wait nothing is queued
    // and no reload runs, so the condition would hold at once and the test would go on before the
    // reload had begun.
    async::waitFor([&] { return controller().queuedOperations() == 0 && !reload().reloading(); }, 60s);
    async::runUntil(controller().chainIdle(), 60s);
  }

  // Gives -1 when there is no runner or no child process, so one comparison tells that the core is
  // stopped. The cast is needed because controller() is not const.
  pid_t corePid() const {
    auto runner = const_cast<RoutingHotReloadTest*>(this)->controller().coreRunner();
    return runner && runner->process() ? runner->process()->pid() : -1;
  }

  static inline const nlohmann::json kWorkingCore = {
      {"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}}, {"traffic", nlohmann::json::object()}};

  // The order of these members matters: store_ and rig_ take their paths from dir_ while they are
  // constructed, and as members are destroyed in reverse, the directory outlives them. The
  // container is declared last and so goes first.
  files::TempDir dir_{"qv-reload-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::SessionKeyring& keyring_ = test::SessionKeyring::forProcess();
  test::LoopbackServer server_{test::LoopbackServer::Options{.https = true}};
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  test::SideClock side_;
  std::vector<VpnStatus> statuses_;
  async::Subscription watch_;
  std::unique_ptr<state::ProviderContainer> container_;
};

// On the side clock the edits come at 0, 100 and 200 ms, and each starts the 400 ms wait again, so
// it ends at 600. The loop leaves the clock at 300; 299 more makes 599, with the wait still on,
// and the last 1 ms ends it.
TEST_F(RoutingHotReloadTest, ABurstOfEditsCostsOneRestart400msAfterTheLastKeepingTheConnectionTime) {
  const auto category = makeCategory();
  connect();
  const auto since = controller().state().connectedSince;
  ASSERT_TRUE(since);
  const auto firstPid = corePid();
  // Drops the statuses of the first connect, so that the checks on statuses_ below see the
  // reload's alone.
  statuses_.clear();

  for (const auto* domain : {"a.example", "b.example", "c.example"}) {
    async::runUntil(routing().addDomainToCategory(category, domain));
    side_.advance(100ms);
  }
  // Every edit is noted and restarts the wait, yet the three together lead to the single restart
  // counted below.
  EXPECT_EQ(appLogCount("— scheduling hot-reload"), 3);
  // makeCategory puts in one domain, so the edits take the count from 1 to 2, 2 to 3 and 3 to 4;
  // this is the line of the last one.
  EXPECT_TRUE(appLogHas("rules changed (apps direct=0→0 proxy=0→0 block=0→0, domains=3→4) — scheduling hot-reload"));
  // 399 ms after the last edit nothing has been queued yet; 1 ms later the reload is.
  side_.advance(299ms);
  EXPECT_TRUE(reload().debouncePending());
  EXPECT_EQ(controller().queuedOperations(), 0);
  side_.advance(1ms);
  // The end of the wait only puts the reload on the controller's chain; settle is what gives it
  // the real time to run.
  EXPECT_FALSE(reload().debouncePending());
  settle();

  EXPECT_EQ(appLogCount(kRestartLine), 1);
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().state().connectedSince, since);
  // A different process id proves that the child was replaced, and a positive one that a child is
  // running now.
  EXPECT_NE(corePid(), firstPid);
  EXPECT_GT(corePid(), 0);
  // The restart shows as reconnecting with the old connection time, never as a stop.
  ASSERT_FALSE(statuses_.empty());
  for (const auto& s : statuses_) {
    EXPECT_TRUE(s.status == ConnectionStatus::reconnecting || s.status == ConnectionStatus::connected)
        << toString(s.status);
    EXPECT_EQ(s.connectedSince, since);
  }
  // Reconnecting has to come first: a leading connected would mean that the core was touched
  // before the controller showed it.
  EXPECT_EQ(statuses_.front().status, ConnectionStatus::reconnecting);
  // The memo holds the rules the session runs on. Once they match the current profile as far as
  // the core is concerned, the unforced reload below has nothing to apply.
  ASSERT_TRUE(controller().memo().sessionRoutingProfile);
  EXPECT_FALSE(routingDiffersForCore(*controller().memo().sessionRoutingProfile, routing().state()));

  // The rules the core runs now: a reload asked again restarts nothing.
  async::runUntil(controller().enqueueOperation([this] { return reload().hotReloadRouting(false); }));
  EXPECT_TRUE(appLogHas("hot-reload skipped — the running config already has these rules"));
  EXPECT_EQ(appLogCount(kRestartLine), 1);
}

TEST_F(RoutingHotReloadTest, AnEditWhileDisconnectedOnlySaysItAppliesAtTheNextConnect) {
  const auto category = makeCategory();
  // The edits inside makeCategory are also made while disconnected, so the log is emptied to make
  // the line below come from this edit.
  resetAppLogForTests();
  async::runUntil(routing().addDomainToCategory(category, "later.example"));
  EXPECT_TRUE(appLogHas("rules changed but VPN is not connected — changes will apply on next connect"));
  EXPECT_FALSE(reload().debouncePending());
  // One second is well past the 400 ms, so a wait started by mistake would have ended by now and
  // queued its reload.
  side_.advance(1s);
  EXPECT_EQ(controller().queuedOperations(), 0);
  EXPECT_FALSE(appLogHas("reload:"));
}

// The first core starts on the working script and the failing one is set only after the connect,
// so it is the reload's restart that fails.
TEST_F(RoutingHotReloadTest, ARestartWhoseCoreFailsEndsInTheRunnersOwnStatus) {
  const auto category = makeCategory();
  connect();
  // The next core the runner starts exits at once, without its statistics API.
  setCoreScript({{"exitCode", 3}});
  async::runUntil(routing().addDomainToCategory(category, "fails.example"));
  side_.advance(400ms);
  settle();
  EXPECT_EQ(appLogCount(kRestartLine), 1);
  const auto runner = controller().coreRunner();
  ASSERT_TRUE(runner);
  // The test does not fix which status a failed start ends in, only that it is not connected; the
  // controller is then compared with the runner itself.
  EXPECT_NE(runner->status().status, ConnectionStatus::connected);
  // Whatever the runner ended in is what the controller shows: no reconnecting is left behind.
  EXPECT_EQ(controller().state().status, runner->status().status);
  EXPECT_EQ(controller().state().error, runner->status().error);
  EXPECT_NE(controller().state().status, ConnectionStatus::reconnecting);
}

// Covers a stop by the user that lands between the two halves of a restart, after the old core was
// told to stop and before a new one is started.
TEST_F(RoutingHotReloadTest, ADisconnectDuringTheReloadsStopKeepsTheCoreStoppedAndShowsDisconnected) {
  const auto category = makeCategory();
  connect();
  const auto runner = controller().coreRunner();
  async::runUntil(routing().addDomainToCategory(category, "stop.example"));
  side_.advance(400ms);
  // Waiting for stopping places the disconnect inside that gap; sent earlier or later, it would
  // test another path.
  async::waitFor([&] { return runner->status().status == ConnectionStatus::stopping; }, 30s);
  auto stopped = controller().disconnect();
  async::runUntil(stopped, 60s);
  settle();
  EXPECT_TRUE(appLogHas("reload: not restarting — the user asked to stop while the core was being stopped"));
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
  // No child process may be left: the reload must not bring back a core that the user has stopped.
  EXPECT_EQ(corePid(), -1);
}

// Unlike the test before, the stop goes straight to the runner and not through the controller, so
// no disconnect by the user is involved and the reload gives another reason for not restarting.
TEST_F(RoutingHotReloadTest, ACoreStoppedFromElsewhereDuringTheReloadShowsDisconnectedNotReconnecting) {
  const auto category = makeCategory();
  connect();
  const auto runner = controller().coreRunner();
  async::runUntil(routing().addDomainToCategory(category, "elsewhere.example"));
  side_.advance(400ms);
  async::waitFor([&] { return runner->status().status == ConnectionStatus::stopping; }, 30s);
  // The runner is already stopping here, but while the reload runs the controller keeps showing
  // reconnecting.
  EXPECT_EQ(controller().state().status, ConnectionStatus::reconnecting);
  auto other = runner->stopCore();
  async::runUntil(other, 30s);
  settle();
  EXPECT_TRUE(appLogHas("reload: not restarting — the session was stopped from elsewhere while the core was being "
                        "stopped"));
  // The runner's own stop is shown once the reload lets go, with what a stop brings.
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_FALSE(controller().memo().locationInUse);
  EXPECT_EQ(corePid(), -1);
}

TEST_F(RoutingHotReloadTest, ACategoryLocationThatStopsAnsweringIsLoggedOnceLeftOutAndForcesOneReload) {
  makeCategory("Frankfurt");
  connect();
  auto plan = controller().coreRunner()->plan();
  ASSERT_TRUE(plan);
  auto exits = container_->read(categoryLocationsProvider).inUse;
  ASSERT_EQ(exits, std::set<std::string>{"Frankfurt"});
  // Empties the log of the connect, so the counts below cover the two reports and the reload they
  // cause.
  resetAppLogForTests();

  // The fields are whether the location answers, the detail for the log, the location's name and
  // its tag in the core; the line expected below shows each in its place.
  const LegVerdict lost{false, "no bytes back after 3 flow(s)", "Frankfurt", "exit-frankfurt"};
  reload().onCategoryLocationEvent(controller(), lost);
  // The same report again must add nothing: the line is counted once and a single restart follows.
  reload().onCategoryLocationEvent(controller(), lost);
  EXPECT_EQ(appLogCount("category location \"Frankfurt\" (exit-frankfurt) does not answer — no bytes back after 3 "
                        "flow(s). Its categories go through the main location for the rest of this session."),
            1);
  EXPECT_EQ(container_->read(categoryLocationVerdictProvider),
            (CategoryLocationVerdict{true, EgressHealth::dead, "Frankfurt"}));
  // The lost location is kept in fellBack, apart from the ones in use.
  EXPECT_EQ(container_->read(categoryLocationsProvider).fellBack, std::set<std::string>{"Frankfurt"});
  // The debt is noted at once and paid when the wait ends, so it is true here and false after the
  // restart.
  EXPECT_TRUE(reload().reloadOwed());

  // Forced: the rules did not change, the core restarts anyway, without the lost exit.
  side_.advance(400ms);
  settle();
  EXPECT_EQ(appLogCount(kRestartLine), 1);
  // With unchanged rules an unforced reload stops at this line, as the first test shows; its
  // absence means that the reload was forced.
  EXPECT_FALSE(appLogHas("hot-reload skipped"));
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  const auto rebuilt = controller().coreRunner()->plan();
  ASSERT_TRUE(rebuilt);
  // No outbound of the new plan may lead to the lost location, whatever its tag.
  for (const auto& [tag, location] : rebuilt->outboundLocations) EXPECT_NE(location, "Frankfurt") << tag;
  EXPECT_TRUE(container_->read(categoryLocationsProvider).inUse.empty());
  EXPECT_FALSE(reload().reloadOwed());

  // An answering report is only logged and published.
  reload().onCategoryLocationEvent(controller(), LegVerdict{true, "5000 B back", "Amsterdam", "proxy"});
  EXPECT_TRUE(appLogHas("category location \"Amsterdam\" (proxy) answers: 5000 B back"));
  EXPECT_FALSE(reload().debouncePending());
}

}  // namespace
}  // namespace qv
