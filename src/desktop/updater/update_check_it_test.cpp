// The update check against the fake service: what the request carries, what each answer
// becomes, the build-number rule, and the provider's one check a run.
#include "desktop/updater/update_check.h"

#include <gtest/gtest.h>

#include "desktop/updater/updater_test_support.h"
#include "platform/json/json.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::UpdaterHarness;

// Calls checkForUpdate directly with the harness's services and goes round latestReleaseProvider,
// so no kept result is involved. The two time limits bound the waiting for the services and for
// the check.
UpdateCheckResult check(UpdaterHarness& h) {
  auto obtaining = h.container->read(updateServicesProvider.future());
  auto services = async::runUntil(obtaining, 20s);
  return async::runUntil(checkForUpdate(services), 30s);
}

TEST(UpdateCheck, TheRequestAsksForThisPlatformOnly) {
  UpdaterHarness h;
  // The answer hardly matters here, since the test looks at the request; a 404 is the shortest way
  // to a finished check.
  h.serve(Reply::json(404, R"({"detail":"Not found"})"));
  check(h);
  const auto requests = h.service.requestsTo(kLatestReleasePath);
  // Exactly one request also shows that a 404 is not asked again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The whole parameter map is compared, so an "arch" parameter would fail the test. It is left
  // out because releaseArchitecture gives none on this platform.
  EXPECT_EQ(requests[0].params, (std::map<std::string, std::string>{{"platform", "linux"}}));
  // It goes out as the service client's own request.
  EXPECT_EQ(requests[0].header("User-Agent"), "Quorvane/1.4.0+140 (Linux)");
  EXPECT_EQ(requests[0].header("X-Requested-With"), "XMLHttpRequest");
}

TEST(UpdateCheck, AnswersWithoutAReleaseOrWithAFailure) {
  struct Case {
    const char* name;
    Reply reply;
    bool checkFailed;
  };
  // An empty 200 and a 204 end on the same empty-body path. The 503 has no body either, yet counts
  // as a failure, because its status is raised as an error before the body is looked at.
  const Case cases[] = {
      {"404", Reply::json(404, R"({"detail":"Not found"})"), false},
      {"empty body", Reply::text(200, ""), false},
      {"204", Reply::text(204, ""), false},
      {"500", Reply::json(500, R"({"detail":"boom"})"), true},
      {"503 without body", Reply::text(503, ""), true},
      {"403", Reply::json(403, R"({"detail":"no"})"), true},
      {"connection lost", Reply::dropConnection(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, so no provider state carries over from the one before.
    UpdaterHarness h("1.4.0", "140");
    h.serve(c.reply);
    // Comparing the whole struct shows that the installed build and version are filled in even
    // when the check failed.
    EXPECT_EQ(check(h), (UpdateCheckResult{.hasUpdate = false, .currentBuild = 140, .currentVersion = "1.4.0",
                                           .release = std::nullopt, .checkFailed = c.checkFailed}));
  }
}

TEST(UpdateCheck, ARefusedConnectionIsAFailedCheck) {
  UpdaterHarness h;
  // Port 1 of loopback: nothing listens there, so the connection is refused.
  auto services = async::runUntil(h.container->read(updateServicesProvider.future()), 20s);
  // Only the client is exchanged for one that points at the dead port; the package identity stays
  // the harness's. The harness's service therefore plays no part in the answer.
  ApiClient::Config config;
  config.endpoint = {"https://127.0.0.1:1", "https://127.0.0.1:1", {h.service.caFile()}};
  config.tokens = std::make_shared<TokenStore>(std::make_shared<test::MemorySecureStorage>(), nullptr);
  // Both callbacks return a finished future, so they add no work or waiting of their own.
  config.onRevoked = [] { return async::makeReady(); };
  config.onVanished = [] { return async::makeReady(); };
  services.api = ApiClient::make(std::move(config));
  const auto result = async::runUntil(checkForUpdate(services), 30s);
  EXPECT_TRUE(result.checkFailed);
  EXPECT_FALSE(result.hasUpdate);
  EXPECT_EQ(result.release, std::nullopt);
}

TEST(UpdateCheck, OnlyAHigherBuildNumberIsAnUpdate) {
  struct Case {
    const char* installed;
    const char* body;
    bool hasUpdate;
  };
  // Equal builds are no update, whether 140 against 140 or 0 against 0, and a version of "9.9.9"
  // does not change that. An installed "1.4" reads as 0, so even build 1 is newer.
  const Case cases[] = {
      {"140", R"({"version":"1.5.0","build_number":150})", true},
      {"140", R"({"version":"9.9.9","build_number":140})", false},  // the versions are not compared
      {"140", R"({"version":"1.3.0","build_number":130})", false},
      {"140", R"({"version":"1.5.0"})", false},                     // no build number: 0
      {"1.4", R"({"version":"0.0.1","build_number":1})", true},     // not a number here: 0
      {"", R"({"build_number":0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " vs " + c.body);
    UpdaterHarness h("1.4.0", c.installed);
    h.serve(Reply::json(200, c.body));
    const auto result = check(h);
    EXPECT_EQ(result.hasUpdate, c.hasUpdate);
    EXPECT_FALSE(result.checkFailed);
    // The release is reported even when it is no update. An ASSERT is needed because the lines
    // below dereference it.
    ASSERT_TRUE(result.release.has_value());
    EXPECT_EQ(result.release->installMode, "notify");
    // The expected text goes through the same reading and normalising, so this checks that the
    // manifest arrives whole, not how single members are read.
    EXPECT_EQ(result.release->toString(),
              normaliseInstallMode(AppRelease::fromJson(nlohmann::json::parse(c.body))).toString());
  }
}

TEST(UpdateCheck, AnUnreadableManifestEndsInTheProvidersErrorState) {
  // The first two bodies carry build 150, which must not surface as an update. The last is no JSON
  // at all and still has to end in JsonReadError, because fetchLatestRelease parses with
  // json::parse from the platform library, not with nlohmann's parser directly.
  const char* bodies[] = {R"({"mandatory":"yes","build_number":150})", R"([{"build_number":150}])", "null",
                          R"("1.5.0")", "{not json"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    UpdaterHarness h;
    h.serve(Reply::json(200, body));
    // Read through the provider this time, since the error state belongs to it; checkForUpdate
    // alone would merely throw.
    auto checking = h.container->read(latestReleaseProvider.future());
    EXPECT_THROW(async::runUntil(checking, 30s), json::JsonReadError);
    EXPECT_TRUE(h.container->read(latestReleaseProvider).hasError());
  }
}

TEST(LatestRelease, OneCheckARunHoweverManyReadItAndARefreshKeepsTheLastResult) {
  UpdaterHarness h("1.4.0", "140");
  // The answers are used in turn: build 150 for the first check, build 160 for the refresh.
  h.serve({Reply::json(200, R"({"version":"1.5.0","build_number":150})"),
           [] {
             auto later = Reply::json(200, R"({"version":"1.6.0","build_number":160})");
             // The delay keeps the second check under way long enough for the reloading state to
             // be seen below.
             later.delay = 300ms;
             return later;
           }()});
  std::vector<state::AsyncValue<UpdateCheckResult>> seen;
  auto first = h.container->listen(latestReleaseProvider,
                                   [&](const state::AsyncValue<UpdateCheckResult>& v) { seen.push_back(v); },
                                   {.fireImmediately = true});
  // A second listener on the same provider must not cause a second request.
  auto second = h.container->listen(latestReleaseProvider, [](const state::AsyncValue<UpdateCheckResult>&) {});
  auto result = async::runUntil(h.container->read(latestReleaseProvider.future()), 30s);
  EXPECT_EQ(result.release->version, "1.5.0");
  // Nobody watching any more: the result stays, and a new reader gets it without a request.
  first = {};
  second = {};
  // Gives work queued by the listeners' leaving a chance to run, so a result dropped for lack of
  // watchers would show in the next read.
  async::runPending();
  EXPECT_EQ(async::runUntil(h.container->read(latestReleaseProvider.future()), 10s), result);
  EXPECT_EQ(h.asked(), 1u);

  refreshUpdateCheck(*h.container);
  // Read before waiting for the new check, while its answer is still held back. The state then
  // says reloading and keeps carrying version 1.5.0.
  const auto reloading = h.container->read(latestReleaseProvider);
  EXPECT_TRUE(reloading.isReloading());
  ASSERT_NE(reloading.valueOrNull(), nullptr);
  EXPECT_EQ(reloading.valueOrNull()->release->version, "1.5.0");
  const auto again = async::runUntil(h.container->read(latestReleaseProvider.future()), 30s);
  EXPECT_EQ(again.release->version, "1.6.0");
  EXPECT_EQ(h.asked(), 2u);
  // The listener was released before the refresh, so these entries come from the first check:
  // loading, delivered at once by fireImmediately, and then the result.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().isLoading());
}

}  // namespace
}  // namespace qv
