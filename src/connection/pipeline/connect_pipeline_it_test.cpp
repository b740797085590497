// The connect pipeline on the in-process road: the feed over a loopback HTTPS subscription
// server and its sealed cache in a real keyring, the real configuration builder, the core
// runner with the fake core as a real child process, proxy mode, settings in a private data
// folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/failover_arming.h"
#include "connection/pipeline/readings_testing.h"
#include "connection/pipeline/session_health_hooks.h"
#include "probes/session_health/session_health.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/settings_list.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"
#include "support/app_log_lines.h"
#include "support/fake_service/session_keyring.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::appLogHas;

// Tests refer to a row by the name after the hash. Amsterdam, the first row, is what a connect
// settles on when nothing was chosen, and Frankfurt is the one other row that can serve as its
// backup. The port and sni differ per row so the two stay distinct servers.
const std::string kTwoRows =
    "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls&sni=nl.example.com#Amsterdam\n"
    "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls&sni=de.example.com#Frankfurt\n";
// One row that parses but cannot be dialled, so it takes a different path from an empty list: the
// refusal counts "all 1 rows" as placeholders and quotes the decoded row name, "Renew your plan",
// as the panel's message.
const std::string kNotices = "vless://11111111-1111-1111-1111-111111111111@0.0.0.0:1#Renew%20your%20plan\n";

class ConnectPipelineTest : public testing::Test {
 protected:
  // The container comes last because its overrides take the prepared store, the folder and the
  // server. Routes can still be added afterwards, as several tests do before their own connect.
  void SetUp() override {
    resetAppLogForTests();
    test::prepareFakeCoreProxySession(*store_, dir_.path());
    server_.on("GET", "/sub/7", test::Reply::text(200, kTwoRows));
    server_.on("GET", "/sub/notices", test::Reply::text(200, kNotices));
    server_.on("GET", "/sub/down", test::Reply::text(503, "down"));
    server_.on("GET", "/sub/empty", test::Reply::text(200, "\n"));
    makeContainer();
  }

  // The steps that drop the watch and the container are handed over as a callback, so the helper
  // decides when they run relative to its own ending of the session. The watch goes before the
  // container it listens to.
  void TearDown() override {
    test::endFakeCoreSession(HasFailure(), rig_, *store_, [this] {
      watch_.cancel();
      container_.reset();
    });
  }

  // Builds the app state anew and may be called more than once in a test. A test that changes a
  // stored setting or realProbe_ after SetUp calls it again, since the choice of probe overrides
  // is made here and is not looked at later.
  void makeContainer() {
    auto overrides = rig_.sessionOverrides(store_, dir_.path(), server_);
    overrides.insert(overrides.end(), {
        connectFailoverHooksProvider.overrideWith([this](state::Ref&) {
          ConnectFailoverHooks hooks;
          // Reads tried_ at each call, so a test can change the set between two connects without
          // building a new container.
          hooks.triedLocationsForConnect = [this] { return tried_; };
          hooks.coreRouteChanged = [this](CoreRoute route, const std::string& main, bool counts) {
            routeChanges_.push_back({route, main, counts});
          };
          return hooks;
        }),
        // The sweep's last readings: both rows answered, Frankfurt the faster.
        test::answeredReadingsOverride({{"Amsterdam", 40}, {"Frankfurt", 25}}),
        connectPipelineOverride(),
    });
    // Chooses between a prober that does real requests and a recorder that keeps the request and
    // does nothing else. With the recorder no verdict arrives, so the health stays at whatever the
    // connect itself set.
    if (realProbe_) {
      // The real probe, its check page and physical link on loopback.
      overrides.push_back(sessionProberProvider.overrideWith([this](state::Ref&) {
        // Both endpoints point at the same loopback page, and the socket target is a second server
        // that plays the direct path outside the tunnel. The limits of one second keep a probe
        // through a silent exit well inside the tests' 60 and 90 second waits.
        auto p = std::make_shared<SessionProber>();
        p->endpoints = {checkPage_.url("/generate_204"), checkPage_.url("/generate_204")};
        p->socketTargets = {{"127.0.0.1", static_cast<int>(physicalLink_.port())}};
        p->httpLimit = 1s;
        p->socketLimit = 1s;
        return p;
      }));
    } else {
      overrides.push_back(sessionHealthHooksProvider.overrideWith([this](state::Ref&) {
        SessionHealthHooks hooks;
        hooks.startPostConnectProbe = [this](PostConnectProbeRequest r) { probes_.push_back(std::move(r)); };
        return hooks;
      }));
    }
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    // Cleared before listening, so the list holds just the changes of the new container. The exact
    // phase list in the first test begins with preparing, which leaves no room for a status from
    // before the connect.
    statuses_.clear();
    watch_ = container_->listen(connectionControllerProvider, [this](const VpnStatus& s) { statuses_.push_back(s); });
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  RoutingProfileNotifier& routing() { return *container_->read(routingProfileProvider.notifier()); }

  Subscription subscription(std::int64_t id, std::string path) const {
    Subscription s;
    s.id = id;
    s.key = server_.url(path);
    s.isActive = true;
    return s;
  }

  // Keeps repeated phases instead of merging them, because a connect reports preparing twice: once
  // from the pipeline and once from the new runner.
  std::vector<ConnectionStatus> phases() const {
    std::vector<ConnectionStatus> out;
    for (const auto& s : statuses_) out.push_back(s.status);
    return out;
  }

  // Runs the loop until the connect's future completes. The pipeline ends a failed run with a
  // status, a notice or a log line and not with an exception, so callers must check the
  // controller's state afterwards.
  void connectTo(const Subscription& s, std::optional<std::string> location = std::nullopt) {
    async::runUntil(controller().connect(s, std::move(location)), 60s);
  }

  // Declared first because the store and the rig below build their paths from it in their own
  // initialisers. Members are destroyed in reverse order, so the folder also outlives everything
  // that uses it.
  files::TempDir dir_{"qv-pipeline-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::SessionKeyring& keyring_ = test::SessionKeyring::forProcess();
  test::LoopbackServer server_{test::LoopbackServer::Options{.https = true}};
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  std::vector<PostConnectProbeRequest> probes_;
  // Takes effect at the next makeContainer call; setting it alone leaves the current container
  // with the recorder.
  bool realProbe_ = false;
  test::LoopbackServer checkPage_;
  // No test registers a route here: the probe is given just its port as a socket target, not a
  // page to fetch.
  test::LoopbackServer physicalLink_;
  struct RouteChange {
    CoreRoute route;
    std::string main;
    bool countsAsSwitch;
    // Lets EXPECT_EQ compare the whole list of route changes, which checks their number and order
    // along with their fields.
    bool operator==(const RouteChange&) const = default;
  };
  std::vector<RouteChange> routeChanges_;
  std::set<std::string> tried_;
  std::vector<VpnStatus> statuses_;
  async::Subscription watch_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(ConnectPipelineTest, FromDisconnectedAConnectReachesConnectedThroughTheFakeCore) {
  auto& c = controller();
  // A verdict left from an earlier session does not carry over to the new one.
  container_->read(egressHealthProvider.notifier())->setState(EgressHealth::dead);
  container_->read(egressDialFaultProvider.notifier())->setState(EgressDialFault{});
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  // The pipeline's own preparing, then the new runner's phases as it starts.
  EXPECT_EQ(phases(), (std::vector{ConnectionStatus::preparing, ConnectionStatus::preparing, ConnectionStatus::starting,
                                   ConnectionStatus::connected}));
  // The default is Amsterdam although the readings have Frankfurt faster, 25 against 40, so a
  // latency reading does not decide the location of a first connect.
  EXPECT_EQ(c.state().location, "Amsterdam");
  EXPECT_EQ(c.memo().locationInUse, "Amsterdam");
  EXPECT_EQ(c.generation(), 1u);

  EXPECT_TRUE(appLogHas("[vpn] no location chosen yet — defaulting to \"Amsterdam\""));
  EXPECT_TRUE(appLogHas("[vpn] connecting via xray-tun (by=user, 2 servers, selected=Amsterdam, apps direct=0 proxy=0 "
                        "block=0 domains=0 mode=full)"));
  EXPECT_TRUE(appLogHas("[vpn] local proxy: 127.0.0.1:"));
  const auto timeline = test::appLogLinesWith("connect timeline: ");
  ASSERT_EQ(timeline.size(), 1u);
  // The leading space ties a stage to the start of its name, so " core=" cannot match the tail of
  // a longer word. The loop checks that each stage is present, not the order in which they appear.
  for (const char* stage : {"prefs=", " subscription=", " config=", " teardown=", " core=", " sysproxy=", " total="}) {
    EXPECT_NE(timeline.front().find(stage), std::string::npos) << stage << " in " << timeline.front();
  }

  // The choice is remembered for the subscription and the device runs on it.
  EXPECT_EQ(routing().rememberedLocationFor(7), "Amsterdam");
  EXPECT_EQ(container_->read(routingProfileProvider).selectedServer, "Amsterdam");
  // The active subscription is recorded asynchronously, so the test waits for it and does not take
  // it as done when the connect completes.
  async::waitFor([&] { return container_->read(activeSubscriptionChoiceProvider).subscriptionId.has_value(); }, 20s);
  EXPECT_EQ(container_->read(activeSubscriptionChoiceProvider).subscriptionId, 7);

  // The first health probe goes through the mixed inbound, with no account while auth is off.
  ASSERT_EQ(probes_.size(), 1u);
  // The expected port comes from the settings store, so the check follows whatever port the
  // session was prepared with.
  const auto port = store_->getInt(settings::localProxyPort.key).value();
  EXPECT_EQ(probes_.front().proxyAddress, fmt::format("127.0.0.1:{}", port));
  EXPECT_FALSE(probes_.front().proxyCredentials);
  EXPECT_EQ(probes_.front().scope, ProbeScope::tunnelCarriesProbe);
  EXPECT_EQ(probes_.front().generation, 1u);
  // This field and locationInUse are callbacks, so they answer for the moment of the call and not
  // for the moment the probe was requested.
  EXPECT_TRUE(probes_.front().stillConnected());
  EXPECT_EQ(probes_.front().locationInUse(), "Amsterdam");
  // The test set the health to dead before connecting and the recorder yields no verdict, so
  // unknown can only come from the connect clearing the old value.
  EXPECT_EQ(container_->read(egressHealthProvider), EgressHealth::unknown);
  EXPECT_FALSE(container_->read(egressDialFaultProvider));

  // Without automatic failover the plan arms nothing; the route still starts on the main leg.
  EXPECT_FALSE(container_->read(failoverArmingProvider));
  EXPECT_EQ(routeChanges_, (std::vector<RouteChange>{{CoreRoute::main, "", false}}));
}

TEST_F(ConnectPipelineTest, WithAutomaticFailoverTheBackupIsArmedForTheWatcher) {
  // Stored before the container is rebuilt, so the new one starts with automatic failover already
  // on.
  async::runUntil(store_->setBool(settings::autoFailover.key, true));
  makeContainer();
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().memo().backupLocation, "Frankfurt");
  const auto arming = container_->read(failoverArmingProvider);
  ASSERT_TRUE(arming);
  EXPECT_EQ(arming->backupLocation, "Frankfurt");
  EXPECT_EQ(arming->main, "Amsterdam");
  EXPECT_FALSE(arming->engaged);
  EXPECT_FALSE(arming->tags.first.empty());
  EXPECT_FALSE(arming->tags.second.empty());
  // The tags are checked to be present and different, without fixing their spelling. Main and
  // backup sharing one tag would leave the watcher nothing to switch between.
  EXPECT_NE(arming->tags.first, arming->tags.second);

  // A location the failover already tried in this chain is never the backup.
  tried_ = {"Frankfurt"};
  // Amsterdam is in use and Frankfurt now counts as tried, so of the two rows none is left. The
  // second connect must then also clear the arming that the first one set, or the watcher would
  // keep a stale backup.
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().memo().backupLocation, std::nullopt);
  EXPECT_FALSE(container_->read(failoverArmingProvider));
}

TEST_F(ConnectPipelineTest, ARememberedLocationIsRestored) {
  async::runUntil(routing().ready());
  async::runUntil(routing().setSelectedLocation("Frankfurt", 7));
  // Written last, so "Elsewhere" is the current selection while subscription 7 still remembers
  // Frankfurt. The connect has to prefer the subscription's own memory to the current selection,
  // which the list does not even contain.
  async::runUntil(routing().setSelectedLocation("Elsewhere", 9));

  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().state().location, "Frankfurt");
  EXPECT_TRUE(appLogHas("[vpn] subscription 7 remembers location \"Frankfurt\" — restoring it (was \"Elsewhere\")"));
  EXPECT_EQ(routing().rememberedLocationFor(7), "Frankfurt");
}

TEST_F(ConnectPipelineTest, RefusalsFromDisconnectedEndInTheirErrorCodes) {
  struct Case {
    const char* what;
    std::optional<std::string> path;  // none: no key
    VpnErrorCode code;
    std::string logged;
    bool preparing;
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt, VpnErrorCode::seatProvisioning,
       "connect aborted: subscription 21 has no link yet (seat provisioning)", false},
      {"no cache and the server down", "/sub/down", VpnErrorCode::noCachedConfig,
       "connect aborted: no cached config for sub 22 and a fresh fetch failed (offline / blocked) — ", true},
      {"only placeholder rows", "/sub/notices", VpnErrorCode::noUsableLocations,
       "has no dialable locations — all 1 rows are panel placeholders. Panel says: Renew your plan", true},
      {"an empty list", "/sub/empty", VpnErrorCode::connectFailed, "connect failed after ", true},
  };
  // The ids run in step with the table: the first case gets 21 and the second 22, and both numbers
  // appear in the expected log lines. Reordering or inserting cases means changing those texts. A
  // new id per case also keeps one case from finding another's cached list.
  std::int64_t id = 21;
  for (const auto& k : cases) {
    // The previous case left its own phases behind, and the check on the first phase below must
    // see those of this case.
    statuses_.clear();
    auto s = subscription(id++, k.path.value_or(""));
    if (!k.path) s.key.reset();
    connectTo(s);
    EXPECT_EQ(controller().state().status, ConnectionStatus::error) << k.what;
    EXPECT_EQ(errorCodeOf(controller().state()), k.code) << k.what;
    EXPECT_TRUE(appLogHas(k.logged)) << k.what;
    // A missing key is refused before any status is shown, while the other cases get as far as
    // preparing before they fail.
    EXPECT_EQ(!phases().empty() && phases().front() == ConnectionStatus::preparing, k.preparing) << k.what;
    EXPECT_EQ(controller().coreRunner(), nullptr) << k.what;
  }
}

TEST_F(ConnectPipelineTest, RefusalsWhileConnectedKeepTheSession) {
  auto& c = controller();
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  // The runner and the start time are kept to prove that the very same session survives. A quick
  // reconnect would also end in connected, but with another runner.
  const auto runner = c.coreRunner();
  const auto since = c.state().connectedSince;
  std::vector<std::string> notices;
  // A cleared notice arrives as an empty reference and is skipped. The callback writes to a local
  // vector, so the watch is cancelled at the end of the test while that vector still exists.
  auto noticeWatch = container_->listen(refusedConnectNoticeProvider, [&](const RefusedConnectNoticeRef& n) {
    if (n) notices.push_back(std::string(codeText(n->code)));
  });
  // This row gets through the fetch and is rejected when the configuration is built, so the run
  // fails later than the refusals do, but still before the old core is replaced.
  server_.on("GET", "/sub/unsupported",
             test::Reply::text(200, "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls"
                                    "&type=nonsense#Odd\n"));

  struct Case {
    const char* what;
    std::optional<std::string> path;  // none: no key
    std::optional<std::string> notice;  // none: the failure handler kept the session
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt, "vpn-error:seat-provisioning",
       "connect refused (vpn-error:seat-provisioning) while a session is up — leaving the session on \"Amsterdam\" "
       "running"},
      {"no cache and the server down", "/sub/down", "vpn-error:no-cached-config",
       "connect refused (vpn-error:no-cached-config) while a session is up"},
      {"only placeholder rows", "/sub/notices", "vpn-error:no-usable-locations",
       "connect refused (vpn-error:no-usable-locations) while a session is up"},
      {"an empty list", "/sub/empty", std::nullopt, "returned no servers"},
      {"a row the builder cannot render", "/sub/unsupported", std::nullopt, "previous session is still up"},
  };
  std::int64_t id = 40;
  for (const auto& k : cases) {
    // Several cases expect the same words, such as "previous session is still up", so a line left
    // by an earlier case would satisfy a later one.
    resetAppLogForTests();
    notices.clear();
    statuses_.clear();
    // Taken anew for each case because the count moves on. The first connect makes it 1, the three
    // refusals leave it at 1, the empty list raises it to 2 and the row that cannot be rendered to
    // 3.
    const auto generation = c.generation();
    auto s = subscription(id++, k.path.value_or(""));
    if (!k.path) s.key = "";
    connectTo(s);
    EXPECT_EQ(c.state().status, ConnectionStatus::connected) << k.what;
    EXPECT_EQ(c.state().connectedSince, since) << k.what;
    EXPECT_EQ(c.coreRunner(), runner) << k.what;
    // A refusal does not count as an attempt; a failed rebuild does.
    EXPECT_EQ(c.generation(), k.notice ? generation : generation + 1) << k.what;
    // The memo must go on describing the running session: a failed run asked for subscription 43
    // or 44, yet the memo still names 7 and its location.
    EXPECT_EQ(c.memo().subscription->id, 7) << k.what;
    EXPECT_EQ(c.memo().locationInUse, "Amsterdam") << k.what;
    EXPECT_EQ(c.memo().requestedLocation, "Amsterdam") << k.what;
    EXPECT_TRUE(appLogHas(k.logged)) << k.what;
    if (k.notice) {
      EXPECT_EQ(notices, std::vector<std::string>{*k.notice}) << k.what;
      // A refusal before the inputs were had never leaves connected.
      for (const auto& status : statuses_) EXPECT_EQ(status.status, ConnectionStatus::connected) << k.what;
    } else {
      EXPECT_TRUE(notices.empty()) << k.what;
      EXPECT_TRUE(appLogHas("previous session is still up — keeping it")) << k.what;
      ASSERT_FALSE(statuses_.empty()) << k.what;
      // A failed rebuild does pass through other phases, so the last status is compared with the
      // runner's own: the controller has to end on what the surviving core reports, not on an
      // error.
      EXPECT_EQ(statuses_.back().toString(), runner->status().toString()) << k.what;
    }
  }
  EXPECT_EQ(vpnErrorText(*appLEn(), VpnErrorCode::seatProvisioning),
            "The subscription is still connecting. Try again in a few seconds.");
  noticeWatch.cancel();
}

TEST_F(ConnectPipelineTest, ADisconnectDuringTheFetchAbandonsTheConnect) {
  server_.on("GET", "/sub/slow", [](const test::CapturedRequest&) {
    auto reply = test::Reply::text(200, kTwoRows);
    // Holds the answer back long enough for the disconnect to arrive while the fetch is still
    // open. With an immediate reply the connect could get past the check that this test is about.
    reply.delay = 1500ms;
    return reply;
  });
  auto& c = controller();
  auto connecting = c.connect(subscription(30, "/sub/slow"));
  // The server having seen the request shows that the connect has reached its fetch; a disconnect
  // sent earlier would test a different point of the run.
  async::waitFor([&] { return server_.requestCount() > 0; }, 20s);
  auto stopping = c.disconnect();
  async::runUntil(connecting, 60s);
  async::runUntil(stopping, 20s);
  EXPECT_TRUE(appLogHas("connect abandoned after the subscription fetch — the user disconnected; no core was started"));
  EXPECT_EQ(c.state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(c.coreRunner(), nullptr);
}

TEST_F(ConnectPipelineTest, ACoreKilledMidSessionIsReconnectedOnceByTheRecovery) {
  auto& c = controller();
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(c.state().status, ConnectionStatus::connected);
  const auto first = c.coreRunner();
  ::kill(static_cast<pid_t>(first->process()->pid()), SIGKILL);
  // Both conditions are needed. Right after the kill the status may still read connected for the
  // dead core, and a new runner alone does not mean that it has started.
  async::waitFor([&] { return c.coreRunner() != first && c.state().status == ConnectionStatus::connected; }, 60s);
  EXPECT_EQ(c.state().location, "Amsterdam");
  // The first connect is attempt 1, so 2 means the recovery reconnected exactly once.
  EXPECT_EQ(c.generation(), 2u);
  EXPECT_TRUE(appLogHas("connecting via xray-tun (by=egressRecovery, 2 servers, selected=Amsterdam"));
  // Lets the work queued on the controller's chain finish before TearDown takes the container
  // away.
  async::runUntil(c.chainIdle(), 20s);
}

// The session health probe as a connect starts it: through the fake core's mixed inbound to a
// loopback check page, the core's own counters read by the runner.
class PostConnectProbeTest : public ConnectPipelineTest {
 protected:
  // The base SetUp has already built a container with the recorder by the time realProbe_ is set,
  // so a test of this class must call makeContainer again before it connects.
  void SetUp() override {
    ConnectPipelineTest::SetUp();
    auto reply = test::Reply::text(204, "");
    reply.headers.emplace_back("Content-Length", "0");
    checkPage_.on("GET", "/generate_204", reply);
    realProbe_ = true;
  }

  // The fake core's outbounds of both rows carry traffic as `behaviour` says.
  static void scriptOutbounds(const std::string& behaviour) {
    const nlohmann::json script = {
        {"stats", {{"counters", nlohmann::json::object()}}},
        {"traffic", {{"outbounds", {{"srv-001", behaviour}, {"srv-002", behaviour}}}}}};
    ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
  }

  // A connect on an exit that behaves as given, and the probe's verdict on it.
  void connectAndAwaitVerdict(const std::string& behaviour) {
    scriptOutbounds(behaviour);
    makeContainer();
    connectTo(subscription(7, "/sub/7"));
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
    async::waitFor([&] { return container_->read(egressHealthProvider) != EgressHealth::unknown; }, 60s);
  }
};

TEST_F(PostConnectProbeTest, AConnectWhoseExitRelaysIsVerifiedOk) {
  connectAndAwaitVerdict("relay");
  if (HasFatalFailure()) return;
  EXPECT_EQ(container_->read(egressHealthProvider), EgressHealth::ok);
  EXPECT_TRUE(appLogHas("[health] egress OK (verified) — proxy core forwarded +"));
  // A lower bound, since both probe endpoints lead to this page and one probe may ask more than
  // once.
  EXPECT_GE(checkPage_.requestCount(), 1u);
  EXPECT_EQ(container_->read(categoryLocationVerdictProvider),
            (CategoryLocationVerdict{false, EgressHealth::ok, "Amsterdam"}));
  EXPECT_FALSE(container_->read(egressDialFaultProvider));
  EXPECT_FALSE(controller().limiter().egressUnhealthy());
}

TEST_F(PostConnectProbeTest, ADeadExitIsMarkedAndBlamedButTheSessionStays) {
  connectAndAwaitVerdict("silent");
  if (HasFatalFailure()) return;
  EXPECT_EQ(container_->read(egressHealthProvider), EgressHealth::dead);
  EXPECT_TRUE(appLogHas("[health] NO TUNNEL EGRESS — the core wrote +"));
  // The physical link answered, so the dead exit is held against its location.
  EXPECT_EQ(container_->read(categoryLocationVerdictProvider),
            (CategoryLocationVerdict{true, EgressHealth::dead, "Amsterdam"}));
  EXPECT_TRUE(controller().limiter().egressUnhealthy());
  // The failover's line may follow the verdict a little later, so it is awaited before its full
  // text and the unchanged session are checked.
  async::waitFor([] { return appLogHas("[vpn-failover] \"Amsterdam\" passes no traffic while the direct path works"); },
                 20s);
  EXPECT_TRUE(appLogHas("[vpn-failover] \"Amsterdam\" passes no traffic while the direct path works — no automatic "
                        "switch to another location is made; staying"));
  // Nothing reconnects: the same attempt runs on the same location.
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().generation(), 1u);
  EXPECT_EQ(controller().memo().locationInUse, "Amsterdam");
}

TEST_F(PostConnectProbeTest, AVerdictForAnAttemptThatWasReplacedIsDropped) {
  scriptOutbounds("silent");
  makeContainer();
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  // A second connect while the first probe still runs: only the newer attempt's verdict counts.
  scriptOutbounds("relay");
  // Comes without waiting for a verdict on the silent exit, so the first attempt's probe can still
  // be running when the new core takes over. The new core reads the relay script.
  connectTo(subscription(7, "/sub/7"));
  ASSERT_EQ(controller().generation(), 2u);
  // Each probe ends in one line with its probe time: a verdict, or the abort of a session that went.
  const auto probesEnded = [] {
    std::size_t n = 0;
    for (const auto& line : test::appLogLinesWith("[health] ")) n += line.find(" (probe ") != std::string::npos;
    return n;
  };
  // The health is read only after both probes have ended; checked earlier, it could be ok while a
  // late dead verdict from the first attempt was still to come.
  async::waitFor([&] { return probesEnded() >= 2; }, 90s);
  ASSERT_EQ(probesEnded(), 2u);
  EXPECT_EQ(container_->read(egressHealthProvider), EgressHealth::ok) << ::testing::PrintToString(test::appLogLines());
  EXPECT_FALSE(controller().limiter().egressUnhealthy());
  // A dropped verdict must also leave the failover untouched, so not even its line about staying
  // may appear.
  EXPECT_FALSE(appLogHas("[vpn-failover] "));
}

}  // namespace
}  // namespace qv
