/*
 * Checks listInstalledAppsViaChannel against a messenger pair, with the app's end asking and a
 * scripted host answering on the other. The cases cover a missing engine, a missing handler, good
 * rows, a null answer, unreadable answers and a refusal. The futures are driven by async::runUntil
 * with a limit of five seconds.
 */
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

// True for InstalledAppsUnavailable alone. A listing that succeeds gives false, and another
// exception leaves the helper and fails the test by itself.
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
  // Here a messenger exists, but nothing handles the channel at the host's end.
  engine::MessengerPair pair;
  EXPECT_TRUE(fails(listInstalledAppsViaChannel(&pair.app(), true)));
}

TEST(InstalledApps, TheHostsRowsAndItsRefusal) {
  engine::MessengerPair pair;
  engine::MethodChannel host(pair.host(), kVpnChannel);
  ChannelValue answer;
  bool refuse = false;
  std::vector<ChannelValue> asked;
  // The handler captures by reference, so changing `answer` or `refuse` between calls changes what
  // the host says next, and `asked` gathers the arguments of the calls.
  host.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
    EXPECT_EQ(call.method, "listInstalledApps");
    asked.push_back(call.arguments);
    if (refuse) return result.respond(engine::MethodResponse::error("denied"));
    result.respond(engine::MethodResponse::success(answer));
  });

  // Five elements give four applications. "AQI=" decodes to the bytes 1 and 2, and the extra
  // "system" key is ignored.
  answer = ChannelList{
      ChannelMap{{"package", "tv.player"}, {"name", "Player"}, {"icon", "AQI="}, {"system", true}},
      ChannelMap{{"package", "tv.bank"}},   // no name: empty
      ChannelMap{{"name", "No package"}},   // no package: empty
      ChannelValue("not a row"),            // carries nothing
      ChannelMap{{"package", "tv.news"}, {"icon", ChannelValue()}},
  };
  const auto apps = async::runUntil(listInstalledAppsViaChannel(&pair.app(), true), 5s);
  const std::vector<InstalledApp> expected{{"tv.player", "Player", std::vector<std::uint8_t>{1, 2}},
                                           {"tv.bank", "", std::nullopt},
                                           {"", "No package", std::nullopt},
                                           {"tv.news", "", std::nullopt}};
  EXPECT_EQ(apps, expected);
  // An assertion that stops the test, since the next line indexes the first element.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], ChannelValue(ChannelMap{{"includeSystem", true}, {"withIcons", true}}));

  answer = ChannelValue();  // nothing: the empty list
  EXPECT_TRUE(async::runUntil(listInstalledAppsViaChannel(&pair.app(), false), 5s).empty());
  EXPECT_EQ(asked.back(), ChannelValue(ChannelMap{{"includeSystem", false}, {"withIcons", true}}));

  // One icon that is no base64 fails the whole answer, as does an answer that is no list.
  for (const ChannelValue& bad : {ChannelValue(ChannelList{ChannelMap{{"package", "a"}, {"icon", "AQI="}},
                                                           ChannelMap{{"package", "b"}, {"icon", "not base64!"}}}),
                                  ChannelValue("a text")}) {
    // In the list case a good row comes before the bad one, so returning the rows read so far
    // would not pass.
    answer = bad;
    auto listing = listInstalledAppsViaChannel(&pair.app(), false);
    EXPECT_THROW(async::runUntil(listing, 5s), InstalledAppsAnswerError);
  }

  // An error response must surface as the same exception as a missing handler, even though
  // `answer` still holds a value.
  refuse = true;
  EXPECT_TRUE(fails(listInstalledAppsViaChannel(&pair.app(), false)));
}

}  // namespace
}  // namespace qv
