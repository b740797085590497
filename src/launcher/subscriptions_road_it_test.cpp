// A signed-in account's subscriptions through the real bundle against the fake service and a
// real keyring: the home shows the account's subscription (its router plan left out), the
// keyring keeps the offline copy naming the account; started again with the service gone, the
// home shows the same subscription from that copy. In English and Russian, light and dark.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/async.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/fake_service/session_keyring.h"
#include "support/launcher_fixture.h"
#include "support/prerequisites.h"
#include "support/road_namespace.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous limits: several of these roads may run side by side under ASan.
constexpr auto kRoadStart = 90s;
constexpr auto kRoadAnswer = 60s;

// The home's location list with its first row chosen: the row's check mark, far from the
// background in either theme, where the list's first row stands below the chosen location's
// chip (a list still loading or failed has only background there).
bool showsChosenLocation(const ScreenImage& screen) {
  const auto mark = screen.at(434, 626);
  const auto background = screen.at(441, 780);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(mark[i] - background[i]) > 60) return true;
  }
  return false;
}

struct Look {
  const char* name;
  const char* lang;
  const char* theme;
};

// Runs inside the namespaces the outer test made for it, where the system trusts the fake
// service's certificate for the subscription's link as well; never on its own.
class SubscriptionsRoadInside : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(insideRoadNamespaces()) << "run only by SubscriptionsRoad, inside its namespaces";
    const auto root = fs::path(fixture.scratchDir()) / "road";
    fs::create_directories(root);
    try {
      namespace_.emplace(root.string(), std::vector<std::string>{});
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    env = fixture.privateHomes();
    env["LANG"] = GetParam().lang;
    env["LANGUAGE"] = "";
    env["LC_ALL"] = "";
    env["LC_MESSAGES"] = "";
    env["QUORVANE_TEST_API_BASE_URL"] = service->baseUrl();
    env["QUORVANE_TEST_SITE_URL"] = service->baseUrl();
    env["QUORVANE_TEST_CA_FILE"] = service->caFile();

    auto home = subscriptions->subscription(11);
    home["note"] = "Home";

    auto router = subscriptions->subscription(12);
    router["tariff_type"] = "router";
    router["note"] = "Router";
    subscriptions->setSubscriptions(nlohmann::json::array({home, router}));
    subscriptions->serveLink(11, {.rows = FakeSubscriptions::rows({"Amsterdam", "Frankfurt"}), .intervalHours = "12"});

    const fs::path appDir = fs::path(env.at("XDG_DATA_HOME")) / "com.quorvane.app";
    fs::create_directories(appDir);
    std::ofstream(appDir / "shared_preferences.json")
        << nlohmann::json{{"qv.quor.theme_mode", GetParam().theme}, {"qv.quor.transport_mode", "proxy"}}.dump();

    // Signed in: the pair the service issued, where the client keeps it.
    const auto pair = service->startSession(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count() +
                                            24 * 3600);
    SessionBusAt bus(fixture.busAddress());
    TokenStore tokens(std::make_shared<KeyringSecureStorage>(), nullptr);
    async::runUntil(tokens.saveTokens({pair.access, pair.refresh}), 20s);
  }

  // The keyring's offline copy, once there is one.
  std::optional<std::string> cachedList() {
    SessionBusAt bus(fixture.busAddress());
    KeyringSecureStorage keyring;
    std::optional<std::string> text;
    waitUntil(
        [&] {
          text = async::runUntil(keyring.read("quor.subscriptions_cache_v1", 4s), 20s);
          return text.has_value();
        },
        kRoadAnswer);
    return text;
  }

  // What reached the service, for a road that stopped half-way.
  std::string requestsSeen() const {
    std::string seen = "\nrequests:";
    for (const auto& r : service->requests()) seen += "\n  " + r.method + " " + r.path;
    for (const auto& entry : fs::recursive_directory_iterator(fixture.scratchDir())) {
      if (entry.path().extension() == ".log") {
        std::ifstream in(entry.path());
        seen += "\n" + entry.path().string() + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return seen;
  }

  std::unique_ptr<FakeService> service = std::make_unique<FakeService>();
  std::unique_ptr<FakeSubscriptions> subscriptions = std::make_unique<FakeSubscriptions>(*service);
  LauncherFixture fixture{LauncherFixture::Options{.keyring = true}};
  ScreenRoad road{fixture, std::string("launcher-subscriptions-road-") + GetParam().name};
  std::map<std::string, std::string> env;
  std::optional<RoadNamespace> namespace_;
};

TEST_P(SubscriptionsRoadInside, DISABLED_TheHomeShowsTheAccountsSubscriptionOnlineAndFromItsOfflineCopy) {
  auto& first = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kRoadStart)) << first.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  ASSERT_TRUE(waitUntil([&] { return subscriptions->listRequests() >= 1; }, kRoadAnswer)) << first.errorOutput();
  // The load binds this device to the one connectable subscription: its link is pulled with
  // the device's identity.
  ASSERT_TRUE(waitUntil([&] { return !subscriptions->pullsOf(11).empty(); }, kRoadAnswer))
      << first.errorOutput() << requestsSeen();
  EXPECT_FALSE(subscriptions->pullsOf(11).front().hwid.empty());
  EXPECT_TRUE(subscriptions->pullsOf(12).empty()) << "a router plan is never listed, so never pulled";

  const auto text = cachedList();
  ASSERT_TRUE(text);
  const auto copy = nlohmann::json::parse(*text);
  EXPECT_EQ(text->rfind(R"({"fetchedAt":)", 0), 0u);
  EXPECT_EQ(copy.at("account"), "7");
  ASSERT_EQ(copy.at("subscriptions").size(), 1u);
  EXPECT_EQ(copy["subscriptions"][0].at("id"), 11);
  EXPECT_EQ(copy["subscriptions"][0].at("note"), "Home");
  const ScreenImage online = road.stillWhere("01-home-online", showsChosenLocation);

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.waitExit(kRoadAnswer), std::optional<int>(0)) << first.errorOutput();

  // The service is gone: the next start is still signed in, and lists the copy.
  subscriptions.reset();
  service.reset();
  auto& second = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kRoadStart)) << second.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage offline = road.stillWhere("02-home-offline", showsChosenLocation);
  EXPECT_LT(offline.differenceFrom(online, road.window()), 0.02) << "the same home, its locations from their cache";
  EXPECT_EQ(cachedList(), text) << "a list served from the copy is not written back";
  ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
  EXPECT_EQ(second.waitExit(kRoadAnswer), std::optional<int>(0)) << second.errorOutput();
}

const auto kLooks = ::testing::Values(Look{"en_light", "en_US.UTF-8", "light"}, Look{"ru_dark", "ru_RU.UTF-8", "dark"},
                                     Look{"en_dark", "en_US.UTF-8", "dark"}, Look{"ru_light", "ru_RU.UTF-8", "light"});
std::string lookName(const ::testing::TestParamInfo<Look>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Looks, SubscriptionsRoadInside, kLooks, lookName);

// The road above in one look, run in network and mount namespaces of its own.
class SubscriptionsRoad : public ::testing::TestWithParam<Look> {};

TEST_P(SubscriptionsRoad, TheHomeShowsTheAccountsSubscriptionOnlineAndFromItsOfflineCopy) {
  const auto missing = roadNamespacesMissing();
  QV_REQUIRE_OR_SKIP(!missing, missing.value_or(""));
  const auto run = runInRoadNamespaces(std::string("Looks/SubscriptionsRoadInside.*/") + GetParam().name);
  EXPECT_TRUE(run.passed()) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Looks, SubscriptionsRoad, kLooks, lookName);

}  // namespace
}  // namespace qv::test
