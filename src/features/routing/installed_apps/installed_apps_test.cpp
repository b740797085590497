#include "features/routing/installed_apps/installed_apps.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "platform/async/main_loop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using engine::ChannelList;
using engine::ChannelMap;
using engine::ChannelValue;

bool fails(async::Future<std::vector<InstalledApp>> f) {
  try {
    async::runUntil(f, 5s);
  } catch (const InstalledAppsUnavailable&) {
    return true;
  }
  return false;
}

TEST(InstalledApps, NoEngineOrNoHostFails) {
  EXPECT_TRUE(fails(listInstalledAppsViaChannel(nullptr, false)));
  engine::MessengerPair pair;
  EXPECT_TRUE(fails(listInstalledAppsViaChannel(&pair.app(), true)));
}

TEST(InstalledApps, TheHostsRowsAndItsRefusal) {
  engine::MessengerPair pair;
  engine::MethodChannel host(pair.host(), kVpnChannel);
  ChannelValue answer;
  bool refuse = false;
  std::vector<ChannelValue> asked;
  host.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
    EXPECT_EQ(call.method, "listInstalledApps");
    asked.push_back(call.arguments);
    if (refuse) return result.respond(engine::MethodResponse::error("denied"));
    result.respond(engine::MethodResponse::success(answer));
  });

  answer = ChannelList{
      ChannelMap{{"id", "tv.player"}, {"name", "Player"}, {"icon", engine::ChannelBytes{1, 2}}},
      ChannelMap{{"id", "tv.bank"}},                 // no name: named by its id
      ChannelMap{{"name", "No id"}},                 // skipped
      ChannelValue("not a row"),                     // skipped
      ChannelMap{{"id", "tv.news"}, {"icon", engine::ChannelBytes{}}},  // an empty icon is none
  };
  const auto apps = async::runUntil(listInstalledAppsViaChannel(&pair.app(), true), 5s);
  const std::vector<InstalledApp> expected{{"tv.player", "Player", std::vector<std::uint8_t>{1, 2}},
                                           {"tv.bank", "tv.bank", std::nullopt},
                                           {"tv.news", "tv.news", std::nullopt}};
  EXPECT_EQ(apps, expected);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], ChannelValue(ChannelMap{{"includeSystem", true}, {"withIcons", true}}));

  answer = ChannelValue();  // nothing: the empty list
  EXPECT_TRUE(async::runUntil(listInstalledAppsViaChannel(&pair.app(), false), 5s).empty());
  EXPECT_EQ(asked.back(), ChannelValue(ChannelMap{{"includeSystem", false}, {"withIcons", true}}));

  refuse = true;
  EXPECT_TRUE(fails(listInstalledAppsViaChannel(&pair.app(), false)));
}

}  // namespace
}  // namespace qv
