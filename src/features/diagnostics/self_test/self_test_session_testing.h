#pragma once
// Tests only: a live session for the self-test, as the self-test's own tests and the connection
// check page's run it: the fake core as the session's core in proxy mode, its mixed inbound
// relaying the check request to a loopback "/generate_204", silent, or asking for the local
// proxy's account, and its log printing a refused dial; an empty machine for the conflicts.
//
//   class MyTest : public ::testing::Test, protected test::SelfTestSessionRig {
//     void SetUp() override { setUpSession(); }
//     void TearDown() override { tearDownSession(HasFailure()); }
//   };
//   startSession("relay");
//   const SelfTestState s = run();

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_providers.h"
#include "connection/controller/fake_core_session_testing.h"
#include "core/runner/explain/core_log_paths.h"
#include "features/diagnostics/self_test/self_test_controller.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "service/api/server_clock.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct LocalAccount {
  std::string user;
  std::string pass;
};

// A scanner over an empty machine: the conflicts step has nothing to find.
inline std::shared_ptr<const CompetingSoftwareScanner> quietScanner(const fs::path& emptyProc) {
  CompetingSoftwareScanner s;
  s.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
  s.procRoot = emptyProc;
  return std::make_shared<const CompetingSoftwareScanner>(s);
}

class SelfTestSessionRig {
 protected:
  // `extra` overrides go in after the rig's own.
  void setUpSession(std::vector<state::Override> extra = {}) {
    resetAppLogForTests();
    resetServerClockForTests();
    fs::create_directories(dir_.path() / "configs");
    fs::create_directories(dir_.path() / "logs");
    fs::create_directories(dir_.path() / "proc");
    auto noContent = test::Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    check_.on("GET", "/generate_204", noContent);
    SelfTestHost host = defaultSelfTestHost();
    host.checkUrl = check_.url("/generate_204");
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_)),
        coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        selfTestHostProvider.overrideWithValue(host),
        conflictScannerProvider.overrideWithValue(quietScanner(dir_.path() / "proc")),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    async::runUntil(container_->read(transportModeProvider.notifier())->setTransportMode(VpnTransportMode::proxy), 10s);
  }
  void tearDownSession(bool failed) {
    test::endFakeCoreSession(failed, rig_, *store_, [this] { container_.reset(); });
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }

  // A session whose core relays its mixed inbound through the "proxy" exit, which behaves as
  // told; with an account the inbound asks for it. The session publishes its listener as the
  // local proxy settings make it, with or without the account.
  void startSession(const std::string& behaviour, std::optional<LocalAccount> account = std::nullopt,
                    std::vector<std::string> errorLog = {}, bool listenerHasAccount = true) {
    const auto apiPort = test::freeLoopbackPort();
    mixedPort_ = test::freeLoopbackPort();
    CoreLaunchPlan p;
    p.configPath = (dir_.path() / "configs" / "7.xray-tun.json").string();
    Json mixed = {{"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"port", mixedPort_}, {"protocol", "mixed"}};
    if (account) mixed["settings"] = {{"auth", "password"}, {"accounts", {{{"user", account->user}, {"pass", account->pass}}}}};
    Json fake = {{"traffic", {{"outbounds", {{"proxy", behaviour}}}}}, {"stats", {{"counters", Json::object()}}}};
    if (!errorLog.empty()) fake["errorLog"] = errorLog;
    const Json config = {
        {"log", {{"error", coreLogPathFor(p.configPath).string()}}},
        {"inbounds", {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"}}, mixed}},
        {"outbounds", {{{"tag", "proxy"}, {"protocol", "vless"}}, {{"tag", "direct"}, {"protocol", "freedom"}}}},
        {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"mixed-in"}}, {"outboundTag", "proxy"}}}}}},
        {"api", {{"tag", "api"}, {"services", {"StatsService"}}}},
        {"fake", fake}};
    p.configJson = config.dump();
    p.apiAddress = CoreApiTcpAddress{"127.0.0.1", apiPort};
    p.inboundPorts = {{"mixed-in", mixedPort_}};
    p.subscriptionId = 7;
    async::runUntil(rig_.startSession(controller(), rig_.deps(), p), 30s);
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
    ProxyListener listener{"mixed-in", "127.0.0.1", mixedPort_, std::nullopt, std::nullopt};
    if (account && listenerHasAccount) {
      listener.user = account->user;
      listener.pass = account->pass;
    }
    container_->read(proxyListenersProvider.notifier())->setState({listener});
    // The first statistics reading, so that the byte step has counters to compare.
    ASSERT_TRUE(test::pumpUntil([&] { return controller().coreRunner()->readSessionTraffic().has_value(); }, 20s));
    if (!errorLog.empty()) {
      ASSERT_TRUE(test::pumpUntil([&] { return controller().coreRunner()->dialErrorText().has_value(); }, 20s));
    }
  }

  SelfTestState run() {
    auto test = container_->read(selfTestStateProvider.notifier());
    async::runUntil(test->runSelfTest(), 90s);
    return container_->read(selfTestStateProvider);
  }
  std::string proxy() const { return "127.0.0.1:" + std::to_string(mixedPort_); }
  static const SelfTestRow& row(const SelfTestState& s, SelfTestStepId id) {
    for (const auto& r : s.rows)
      if (r.id == id) return r;
    throw std::runtime_error("no row " + std::string(toString(id)));
  }

  files::TempDir dir_{"qv-self-test-"};
  PrefsStorePtr store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  test::LoopbackServer check_;
  std::unique_ptr<state::ProviderContainer> container_;
  std::int64_t mixedPort_ = 0;
};

}  // namespace qv::test
