// The in-core failover watcher on a real session: a connect through the pipeline with automatic
// failover on arms it, and the fake core, run as the session's core, reports its legs' byte
// counters over its statistics API and prints the core's own line about falling back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "connection/failover/core_failover_watcher.h"
#include "connection/failover/failover_notice.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/failover_arming.h"
#include "connection/pipeline/readings_testing.h"
#include "connection/switch/pipeline_session_testing.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::string downlink(const std::string& tag) { return "outbound>>>" + tag + ">>>traffic>>>downlink"; }

TEST(CoreFailoverWatcherRoad, TheCoreFallingBackToTheBackupLegIsFollowedPublishedAndTold) {
  test::PipelineSessionRig rig("qv-watcher-road-");
  async::runUntil(rig.store().setBool(settings::autoFailover.key, true));
  // The outbounds take the rows' order: Amsterdam (the main leg) is "srv-001", Frankfurt (the
  // backup) "srv-002". A second after start the core gives up on the main leg; from then on
  // only the backup leg's downlink grows, 6000 bytes a reading.
  const nlohmann::json script = {
      {"stats",
       {{"replies", {{{"counters", {{downlink("srv-001"), 100}, {downlink("srv-002"), 0}}}, {"times", 2}}}},
        {"counters", {{downlink("srv-001"), 100}, {downlink("srv-002"), 0}}},
        {"perCall", {{downlink("srv-002"), 6000}}}}},
      {"traffic", nlohmann::json::object()},
      {"timeline",
       {{{"atMs", 1000},
         {"stdout", {"2026/12/19 10:00:01 [Info] app/observatory: the main leg stopped answering — fallback to "
                     "[srv-002]"}}}}}};
  ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);

  auto overrides = rig.overrides([](state::ProviderContainer&, ConnectionControllerHooks hooks) { return hooks; });
  // No grace after the connect: the change is told as it happens.
  overrides.push_back(failoverGraceProvider.overrideWithValue(async::Duration(0)));
  // The last sweep's readings: both answered, so Frankfurt can stand behind Amsterdam.
  overrides.push_back(test::answeredReadingsOverride({{"Amsterdam", 40}, {"Frankfurt", 25}}));
  state::ProviderContainer container(std::move(overrides));
  std::vector<std::optional<std::string>> published;
  auto backupWatch = container.listen(backupLegLocationProvider,
                                      [&](const std::optional<std::string>& backup) { published.push_back(backup); });
  std::vector<FailoverNoticeKind> posted;
  auto noticeWatch = container.listen(failoverToastProvider, [&](const std::optional<FailoverNotice>& notice) {
    if (notice) posted.push_back(notice->kind);
  });

  auto* controller = container.read(connectionControllerProvider.notifier()).get();
  auto connecting = controller->connect(rig.subscription(7), std::string("Amsterdam"));
  async::runUntil(connecting, 60s);
  ASSERT_EQ(controller->state().status, ConnectionStatus::connected);
  const auto arming = container.read(failoverArmingProvider);
  ASSERT_TRUE(arming);
  ASSERT_EQ(arming->backupLocation, "Frankfurt");
  ASSERT_EQ(arming->tags, (std::pair<std::string, std::string>("srv-002", "srv-001")));

  async::waitFor([&] { return container.read(backupLegLocationProvider) == "Frankfurt"; }, 30s);
  ASSERT_EQ(container.read(backupLegLocationProvider), "Frankfurt") << "the backup leg was never published";
  EXPECT_TRUE(test::appLogHas("fallback to [srv-002]"));
  EXPECT_TRUE(test::appLogHas("[vpn-failover]"));
  async::waitFor([&] { return !posted.empty(); }, 10s);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.front(), FailoverNoticeKind(OnBackupNotice{"Amsterdam", "Frankfurt"}));

  // The session's end takes the backup leg off the screens.
  auto stopping = controller->disconnect();
  async::runUntil(stopping, 30s);
  async::waitFor([&] { return !container.read(backupLegLocationProvider).has_value(); }, 10s);
  EXPECT_FALSE(container.read(backupLegLocationProvider).has_value());
  async::runUntil(controller->chainIdle(), 30s);
}

}  // namespace
}  // namespace qv
