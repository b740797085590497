#pragma once
// Test-only: what a session on the real connect pipeline needs around it — a loopback HTTPS
// subscription server, its feed and sealed cache in the process's keyring, the real
// configuration builder, a core runner over the fake core as a child process, proxy mode on a
// free local port, settings in a private folder and no health probe.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/session_health_hooks.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscription_state.h"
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

namespace qv::test {

inline const std::string kFourLoopbackRows =
    "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls&sni=nl.example.com#Amsterdam\n"
    "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls&sni=de.example.com#Frankfurt\n"
    "vless://33333333-3333-3333-3333-333333333333@127.0.0.1:9443?security=tls&sni=fr.example.com#Paris\n"
    "vless://44444444-4444-4444-4444-444444444444@127.0.0.1:10443?security=tls&sni=at.example.com#Vienna\n";

class PipelineSessionRig {
 public:
  // "/sub/7" serves the four rows above.
  explicit PipelineSessionRig(const char* tempPrefix) : dir_(tempPrefix) {
    resetAppLogForTests();
    prepareFakeCoreProxySession(*store_, dir_.path());
    server_.on("GET", "/sub/7", Reply::text(200, kFourLoopbackRows));
  }
  PipelineSessionRig(const PipelineSessionRig&) = delete;
  PipelineSessionRig& operator=(const PipelineSessionRig&) = delete;

  // Stops every core left running and lets the settings file settle; prints the log when the
  // test failed.
  ~PipelineSessionRig() {
    if (::testing::Test::HasFailure()) {
      for (const auto& line : appLogLines()) std::cerr << line << "\n";
    }
    cores_.stopAll();
    // A persist still on its way would make the data folder again once it is removed.
    try {
      async::runUntil(store_->whenPersisted());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the settings file was still being written: " << e.what();
    }
    ::unsetenv("QV_FAKE_CORE_SCRIPT");
  }

  // The container's overrides, the controller's hooks built by `hooks` over the pipeline's.
  std::vector<state::Override> overrides(
      std::function<ConnectionControllerHooks(state::ProviderContainer&, ConnectionControllerHooks)> hooks) {
    auto out = cores_.sessionOverrides(store_, dir_.path(), server_);
    // No health probe: these sessions are judged by their status alone.
    out.push_back(sessionHealthHooksProvider.overrideWith([](state::Ref&) {
      SessionHealthHooks none;
      none.startPostConnectProbe = [](PostConnectProbeRequest) {};
      return none;
    }));
    // The current subscription is what the test sets: no list behind it rebuilds it.
    out.push_back(currentSubscriptionProvider.overrideWith([] {
      return std::make_shared<state::StateController<std::optional<Subscription>>>(
          [](state::Ref&) { return std::optional<Subscription>(); });
    }));
    out.push_back(connectionControllerHooksProvider.overrideWith([hooks](state::Ref& ref) {
      return hooks(ref.container(), connectPipelineHooks(ref.container()));
    }));
    return out;
  }

  // An active subscription over `path` of the server (none: no link yet).
  Subscription subscription(std::int64_t id, std::optional<std::string> path = "/sub/7") const {
    Subscription s;
    s.id = id;
    if (path) s.key = server_.url(*path);
    s.isActive = true;
    return s;
  }

  prefs::PrefsStore& store() { return *store_; }
  LoopbackServer& server() { return server_; }

 private:
  files::TempDir dir_;
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  SessionKeyring& keyring_ = SessionKeyring::forProcess();
  LoopbackServer server_{LoopbackServer::Options{.https = true}};
  FakeCoreSessionRig cores_{QV_FAKE_CORE, dir_.path() / "configs"};
};

}  // namespace qv::test
