// The dead-location failover on the real road: a connect through the pipeline to a fake core
// whose exits take traffic and never answer, the real session health probe, the candidates
// asked past the tunnel by a real fake-core probe core bound to the physical interface, and the
// recovery reconnect. All of it runs inside a network namespace whose default route leaves by
// a veth that also holds 1.1.1.1 and 8.8.8.8, so the physical link answers and the egress pin
// finds that veth.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/failover/failover_bindings.h"
#include "connection/pipeline/connect_pipeline.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "features/routing/profile/routing_settings.h"
#include "locations/feed/feed_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "probes/config_probe/config_probe.h"
#include "probes/egress/egress_interface.h"
#include "probes/session_health/session_health.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/fake_service/session_keyring.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::appLogHas;

const std::string kFourRows =
    "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls&sni=a.example.com#A\n"
    "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls&sni=b.example.com#B\n"
    "vless://33333333-3333-3333-3333-333333333333@127.0.0.1:9443?security=tls&sni=c.example.com#C\n"
    "vless://44444444-4444-4444-4444-444444444444@127.0.0.1:10443?security=tls&sni=d.example.com#D\n";
const std::string kEgressLink = "qv-eg0";
const std::string kEgressAddress = "10.233.0.1";

test::Reply noContent() {
  auto reply = test::Reply::text(204, "");
  reply.headers.emplace_back("Content-Length", "0");
  return reply;
}

// The machine as the test sees it: a default route by a veth that owns the public resolvers'
// addresses, answered by listeners of their own.
struct EgressNamespace {
  EgressNamespace() {
    test::linkVeth(near, kEgressLink, kEgressAddress + "/24", far, "qv-egf0", "10.233.0.2/24");
    near.ip({"route", "add", "default", "via", "10.233.0.2"});
    near.ip({"addr", "add", "1.1.1.1/32", "dev", kEgressLink});
    near.ip({"addr", "add", "8.8.8.8/32", "dev", kEgressLink});
  }
  test::NetNamespace near;
  test::NetNamespace far;
};

class DeadLocationFailoverRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_OR_SKIP(!test::netnsPrerequisiteMissing(), *test::netnsPrerequisiteMissing());
    resetAppLogForTests();
    lab_.emplace();
    inside_.emplace(lab_->near);
    resolverA_.emplace("1.1.1.1", 443);
    resolverB_.emplace("8.8.8.8", 443);
    server_.emplace(test::LoopbackServer::Options{.https = true});
    sessionCheck_.emplace();
    pastTunnelCheck_.emplace(test::LoopbackServer::Options{.address = kEgressAddress});
    server_->on("GET", "/sub/7", test::Reply::text(200, kFourRows));
    sessionCheck_->on("GET", "/generate_204", noContent());
    pastTunnelCheck_->on("GET", "/generate_204", noContent());
    fs::create_directories(dir_.path() / "configs");
    async::runUntil(TransportModeCodec::write(*store_, settings::transportMode.key, VpnTransportMode::proxy));
    async::runUntil(store_->setInt(settings::localProxyPort.key, test::freeLoopbackPort()));
    async::runUntil(store_->setBool(settings::autoFailover.key, true));
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : test::appLogLines()) std::cerr << line << "\n";
    }
    if (rig_) rig_->stopAll();
    container_.reset();
    // A persist still on its way would make the data folder again once it is removed.
    async::runUntil(store_->whenPersisted());
    ::unsetenv("QV_FAKE_CORE_SCRIPT");
    pastTunnelCheck_.reset();
    sessionCheck_.reset();
    server_.reset();
    resolverB_.reset();
    resolverA_.reset();
    inside_.reset();
    lab_.reset();
  }

  // The session core's exits relay until its timeline turns them silent, 0 ms after start;
  // `probeOutbounds`: how the probe core's outbounds carry traffic.
  void makeContainer(const nlohmann::json& probeOutbounds) {
    const nlohmann::json silent = {{"srv-001", "silent"}, {"srv-002", "silent"}, {"srv-003", "silent"},
                                   {"srv-004", "silent"}};
    const nlohmann::json script = {
        {"stats", {{"counters", nlohmann::json::object()}}},
        {"traffic", nlohmann::json::object()},
        {"timeline", {{{"atMs", 0}, {"outbounds", silent}, {"stdout", {"exits stopped answering"}}}}}};
    ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
    rig_.emplace(QV_FAKE_CORE, dir_.path() / "configs");
    auto configs = dir_.path() / "configs";
    const nlohmann::json probeScript = {{"traffic", {{"outbounds", probeOutbounds}}}};
    auto overrides = rig_->sessionOverrides(store_, dir_.path(), *server_);
    overrides.insert(overrides.end(), {
        // No latency readings: the candidates go in list order.
        readingsSnapshotProvider.overrideWithValue(std::function<ReadingsMapPtr()>([] { return emptyReadings(); })),
        // The session probe's check page on loopback through the session's mixed inbound; the
        // physical link is checked at 1.1.1.1 and 8.8.8.8 as always.
        sessionProberProvider.overrideWith([this](state::Ref&) {
          auto p = std::make_shared<SessionProber>();
          p->endpoints = {sessionCheck_->url("/generate_204"), sessionCheck_->url("/generate_204")};
          p->socketTargets = {{"1.1.1.1", 443}, {"8.8.8.8", 443}};
          p->httpLimit = 1s;
          p->socketLimit = 2s;
          return p;
        }),
        configProbeServiceProvider.overrideWith([this, configs, probeScript](state::Ref&) {
          ConfigProbeHooks hooks;
          hooks.coreBinaryPath = [] { return std::string(QV_FAKE_CORE); };
          hooks.coreEnvironment = [probeScript] {
            return process::Environment{{"QV_FAKE_CORE_SCRIPT", probeScript.dump()}, {"PATH", "/usr/bin:/bin"}};
          };
          hooks.configsDirectory = [configs] { return configs; };
          hooks.rememberSpawnedCorePid = [](std::int64_t) {};
          hooks.forgetSpawnedCorePid = [](std::int64_t) {};
          const std::string page = pastTunnelCheck_->url("/generate_204");
          hooks.targets = {{page, page}, {page, page}};
          return std::make_shared<ConfigProbeService>(std::move(hooks));
        }),
        connectPipelineOverride(),
        deadLocationFailoverOverride(),
    });
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    notices_ = container_->listen(failoverToastProvider, [this](const std::optional<FailoverNotice>& n) {
      if (n) posted_.push_back(n->kind);
    });
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }

  Subscription subscription() const {
    Subscription s;
    s.id = 7;
    s.key = server_->url("/sub/7");
    s.isActive = true;
    return s;
  }

  files::TempDir dir_{"qv-failover-road-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::SessionKeyring& keyring_ = test::SessionKeyring::forProcess();
  std::optional<EgressNamespace> lab_;
  std::optional<test::EnterNamespace> inside_;
  std::optional<test::TcpListener> resolverA_;
  std::optional<test::TcpListener> resolverB_;
  std::optional<test::LoopbackServer> server_;
  std::optional<test::LoopbackServer> sessionCheck_;
  std::optional<test::LoopbackServer> pastTunnelCheck_;
  std::optional<test::FakeCoreSessionRig> rig_;
  std::unique_ptr<state::ProviderContainer> container_;
  async::Subscription notices_;
  std::vector<FailoverNoticeKind> posted_;
};

TEST_F(DeadLocationFailoverRoadTest, ADeadExitSwitchesToTheVerifiedCandidateAndASecondDeadOneOnlyTellsTheUser) {
  // Every exit of the session takes traffic and never answers; past the tunnel only "B" does.
  makeContainer({{"probe-out-2", "silent"}, {"probe-out-3", "silent"}});
  async::runUntil(controller().connect(subscription(), std::string("A")), 60s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);

  async::waitFor([] { return appLogHas("verified just now, past the tunnel: "); }, 90s);
  const auto verified = test::appLogLinesWith("verified just now, past the tunnel: ");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_NE(verified[0].find("warning [vpn-failover] verified just now, past the tunnel: \"B\" "), std::string::npos)
      << verified[0];
  EXPECT_NE(verified[0].find("ms of 3 asked"), std::string::npos) << verified[0];
  EXPECT_TRUE(appLogHas(
      "[vpn-failover] \"A\" passes no traffic while the direct path works — switching to \"B\" (auto-failover is on)"));

  // Connected on "B": the switch is told once; "B" is as dead, which ends the chain's switching.
  async::waitFor([this] { return posted_.size() >= 2; }, 120s);
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[0], FailoverNoticeKind(SwitchedNotice{"A", "B"}));
  EXPECT_EQ(posted_[1], FailoverNoticeKind(TwoDeadNotice{}));
  EXPECT_EQ(controller().memo().locationInUse, "B");
  EXPECT_EQ(test::appLogCount("switching to \""), 1);
  EXPECT_TRUE(appLogHas("connecting via xray-tun (by=failover, 4 servers, selected=B"));
  async::runUntil(controller().chainIdle(), 20s);
}

TEST_F(DeadLocationFailoverRoadTest, CandidatesThatAllStaySilentLeaveTheSessionAndTheSwitchUnspent) {
  makeContainer({{"probe-out-1", "silent"}, {"probe-out-2", "silent"}, {"probe-out-3", "silent"}});
  async::runUntil(controller().connect(subscription(), std::string("A")), 60s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  async::waitFor([] { return appLogHas("answered through its config either"); }, 120s);
  EXPECT_TRUE(appLogHas("[vpn-failover] \"A\" passes no traffic, and none of the 3 location(s) asked just now "
                        "answered through its config either (\"B\", \"C\", \"D\") — staying; the switch is not spent"));
  EXPECT_FALSE(controller().limiter().isRecoverySpent(RecoveryReason::failover));
  EXPECT_EQ(controller().memo().locationInUse, "A");
  EXPECT_EQ(controller().generation(), 1u);
  EXPECT_TRUE(posted_.empty());
}

}  // namespace
}  // namespace qv
