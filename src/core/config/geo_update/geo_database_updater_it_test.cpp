// The updater against a loopback HTTPS release feed (a CA only this test trusts), a private
// download area and a settings file, with the due rules on the virtual clock.
#include "core/config/geo/geo_test_files.h"
#include "core/config/geo_update/geo_database_updater.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both tags have the feed's 12-digit form. kBuiltIn is the earlier one, so a served kNewTag counts
// as newer than the bundled set that currentSet reports.
constexpr const char* kNewTag = "202601010000";
constexpr const char* kBuiltIn = "202501010000";

// Hex text of the SHA-256, the form the digest files carry; serveRelease publishes it so that a
// download matches unless a test replaces the digest.
std::string sha(const std::string& bytes) {
  return crypto::hexEncode(crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

using test::appLogHas;

// What the parent of a killed update hands its child run.
constexpr const char* kChildArea = "QV_GEO_CHILD_AREA";
constexpr const char* kChildFeed = "QV_GEO_CHILD_FEED";
constexpr const char* kChildCa = "QV_GEO_CHILD_CA";
constexpr const char* kChildActive = "QV_GEO_CHILD_ACTIVE";
constexpr const char* kChildReady = "QV_GEO_CHILD_READY";

// Throws when the variable is absent, so the disabled child test, if started by hand, ends with
// the reason instead of working on an empty path.
std::string requiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string("this test runs only as the child of a killed update: ") + name);
  return value;
}

// Runs a real updater on private resources. The option callbacks capture the fixture and read
// policy, area and activeTag when called, so a test may change these after building the updater;
// the overrides and beforeActivation are copied by updater() and must be set first.
class GeoUpdaterTest : public testing::Test {
 protected:
  test::LoopbackServer feed{test::LoopbackServer::Options{.https = true}};
  // Declared before the paths and the store because they are built from it; members are destroyed
  // in reverse order, so the store goes before the folder does.
  files::TempDir dir{"qv-geo-"};
  fs::path install = dir.path() / "install";
  fs::path area = dir.path() / "support" / "geo";
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  PresetGeoPolicy policy;
  int refreshes = 0;
  // What currentSet reports as active. An activation does not change it; a test that continues
  // from an activated release sets it by hand.
  std::optional<std::string> activeTag;
  // Contents of the served release. serveRelease computes the digests from them when called, so a
  // test that wants other contents assigns them first.
  std::string geoip = geo_test::geoImage({"PRIVATE", "RU", "US"});
  std::string geosite = geo_test::geoImage({"PRIVATE", "CATEGORY-RU", "YOUTUBE"});
  // A child run works on its parent's area and feed.
  std::optional<std::string> feedOverride, caOverride;
  std::function<void(const fs::path&)> beforeActivation;

  void SetUp() override {
    // The captured log outlives a single test; without the reset appLogHas could match a line of
    // an earlier one.
    resetAppLogForTests();
    // The bundled set, which is the one in use while activeTag is empty and so the one a candidate
    // is compared with.
    geo_test::writeBytes(install / "geoip.dat", geo_test::geoImage({"PRIVATE", "RU"}));
    geo_test::writeBytes(install / "geosite.dat", geo_test::geoImage({"PRIVATE", "YOUTUBE"}));
    // areaNames iterates this folder, and directory_iterator throws when it does not exist.
    fs::create_directories(area);
  }
  void TearDown() override {
    // A persist still on its way would make the folder again once it is removed.
    async::runUntil(store->whenPersisted());
  }
  // Publishes a release under the tag. The latest page only redirects, and the updater takes the
  // tag from the redirect's target: the tag page has no reply here, and the five requests counted
  // in the first test do not include it.
  void serveRelease(const std::string& tag) {
    feed.on("GET", "/releases/latest", test::Reply::redirect(302, feed.url("/releases/tag/" + tag)));
    feed.on("GET", "/releases/download/" + tag + "/geoip.dat", test::Reply::text(200, geoip));
    feed.on("GET", "/releases/download/" + tag + "/geosite.dat", test::Reply::text(200, geosite));
    feed.on("GET", "/releases/download/" + tag + "/geoip.dat.sha256sum", test::Reply::text(200, sha(geoip) + "  geoip.dat\n"));
    feed.on("GET", "/releases/download/" + tag + "/geosite.dat.sha256sum",
            test::Reply::text(200, sha(geosite) + "  geosite.dat\n"));
  }
  // Drops the final slash of the root URL, because baseUrl is written without one, as its default
  // shows.
  std::string feedBase() const { return feed.url("/").substr(0, feed.url("/").size() - 1); }
  // Builds a new updater on each call, with no state from an earlier one except what lies in the
  // store and the area. A null clock means the updater uses the current one.
  std::shared_ptr<GeoDatabaseUpdater> updater(async::Clock* clock = nullptr) {
    GeoUpdaterOptions o;
    o.baseUrl = feedOverride.value_or(feedBase());
    o.extraTrustedCaFiles = {caOverride.value_or(feed.caFile())};
    o.prefs = [this] {
      async::Completer<std::shared_ptr<prefs::PrefsStore>> c;
      c.complete(store);
      return c.future();
    };
    o.policy = [this] {
      async::Completer<PresetGeoPolicy> c;
      c.complete(policy);
      return c.future();
    };
    o.downloadDir = [this] { return area; };
    o.currentSet = [this] {
      async::Completer<GeoDatabaseSet> c;
      // With activeTag "202512010000" the set lies in area/202512010000, without it in install;
      // the bundled tag is kBuiltIn in both cases.
      c.complete(GeoDatabaseSet{activeTag ? (area / *activeTag).string() : install.string(), kBuiltIn, activeTag});
      return c.future();
    };
    o.userRuleTexts = [] {
      async::Completer<std::vector<std::string>> c;
      // The first rule needs the YOUTUBE tag, which the default geosite contents hold; the second
      // names no database tag, so the default release passes the check of the user's rules.
      c.complete(std::vector<std::string>{"geosite:youtube", "example.org"});
      return c.future();
    };
    o.refreshProviders = [this] { ++refreshes; };
    o.beforeActivation = beforeActivation;
    o.clock = clock;
    return std::make_shared<GeoDatabaseUpdater>(o);
  }
  // Forced unless told otherwise, so the due rule does not hold a run back; policy and a
  // remembered refusal still apply.
  GeoUpdateOutcome update(const std::shared_ptr<GeoDatabaseUpdater>& u, bool force = true) {
    return async::runUntil(u->updateGeoDatabases(force), 30s);
  }
  // Sorted because directory_iterator gives no fixed order. Staging folders are listed too, so an
  // empty result also shows that a failed run left nothing behind.
  std::vector<std::string> areaNames() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(area)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(GeoUpdaterTest, ActivatesANewerReleaseAndKeepsThePreviousOne) {
  serveRelease(kNewTag);
  fs::create_directories(area / "202512010000");  // the release in use before
  geo_test::writeBytes(area / "202512010000" / "geoip.dat", geoip);
  geo_test::writeBytes(area / "202512010000" / "geosite.dat", geosite);
  geo_test::writeBytes(area / "active", "202512010000\n");
  fs::create_directories(area / "202511010000");       // an older one goes
  fs::create_directories(area / ".staging-young-1");  // a young leftover stays
  auto u = updater();
  // Both calls are made before either result is awaited, so the second joins the first run and
  // gets its outcome although it is unforced.
  auto first = u->updateGeoDatabases(true);
  auto second = u->updateGeoDatabases(false);
  EXPECT_EQ(async::runUntil(first, 30s), GeoUpdateOutcome::activated);
  EXPECT_EQ(async::runUntil(second, 30s), GeoUpdateOutcome::activated);
  EXPECT_EQ(feed.requestCount(), 5u);  // one run: latest, two digests, two files
  EXPECT_EQ(readActiveGeoMarker(area), kNewTag);
  EXPECT_TRUE(hasGeoFiles(area / kNewTag));
  EXPECT_EQ(areaNames(), (std::vector<std::string>{".staging-young-1", "202512010000", "202601010000", "active"}));
  EXPECT_EQ(refreshes, 1);
  // The earlier tag in this line comes from currentSet, where activeTag is empty, and not from the
  // marker file, which named 202512010000.
  EXPECT_TRUE(appLogHas("geo databases 202601010000 active from the next connect (were 202501010000)"));
  EXPECT_TRUE(store->contains(settings::geoLastCheckMs.key));
  EXPECT_EQ(geoUpdateDiagnosticsSuffix(), "; update: activated");
}

TEST_F(GeoUpdaterTest, ChecksumMismatchIsRefusedAndNothingActivated) {
  serveRelease(kNewTag);
  // Replaces the digest that serveRelease set. 64 hex digits are well formed, so the refusal comes
  // from the comparison and not from an unreadable digest.
  feed.on("GET", std::string("/releases/download/") + kNewTag + "/geosite.dat.sha256sum",
          test::Reply::text(200, std::string(64, 'a') + "  geosite.dat\n"));
  auto u = updater();
  EXPECT_EQ(update(u), GeoUpdateOutcome::failed);
  EXPECT_TRUE(appLogHas("download refused: geosite.dat does not match its published SHA-256"));
  EXPECT_TRUE(areaNames().empty());
  // No successful check is recorded, so the weekly wait does not start; the 20-hour wait for
  // failed attempts applies instead.
  EXPECT_FALSE(store->contains(settings::geoLastCheckMs.key));
}

TEST_F(GeoUpdaterTest, MissingRequiredTagIsRefusedAndNotFetchedAgain) {
  // Leaves RU out of geoip while the digests still match, so the download succeeds and the content
  // check does the refusing.
  geoip = geo_test::geoImage({"PRIVATE", "US"});
  serveRelease(kNewTag);
  auto u = updater();
  EXPECT_EQ(update(u), GeoUpdateOutcome::refused);
  EXPECT_TRUE(appLogHas("release 202601010000 refused: required tags missing: geoip:ru"));
  EXPECT_EQ(store->getString(settings::geoRefusedTag.key), kNewTag);
  const auto requests = feed.requestCount();
  // Even a forced run does not download a tag that was remembered as refused.
  EXPECT_EQ(update(u), GeoUpdateOutcome::refused);
  EXPECT_EQ(feed.requestCount(), requests + 1);  // only the question for the latest release
  EXPECT_TRUE(areaNames().empty());
}

TEST_F(GeoUpdaterTest, DownloadsPastTheCapAreCutOff) {
  // One byte over the cap: 67108864 + 1 = 67108865, the number the first message reports.
  const std::string huge(kGeoFileCap + 1, 'x');
  for (bool announced : {true, false}) {
    resetAppLogForTests();
    serveRelease(kNewTag);
    test::Reply big = test::Reply::text(200, huge);
    // Sent in pieces of 1 MiB without a total, so the updater can notice the excess only while
    // reading; the other pass is refused on the announced length.
    if (!announced) big.chunkSize = 1 << 20;
    feed.on("GET", std::string("/releases/download/") + kNewTag + "/geoip.dat", big);
    // The digest matches the oversized body, so only the cap can cause the refusal.
    feed.on("GET", std::string("/releases/download/") + kNewTag + "/geoip.dat.sha256sum",
            test::Reply::text(200, sha(huge) + "\n"));
    auto u = updater();
    EXPECT_EQ(update(u), GeoUpdateOutcome::failed);
    EXPECT_TRUE(appLogHas(announced ? "download refused: geoip.dat announces 67108865 bytes"
                                 : "download refused: geoip.dat ran past 67108864 bytes"))
        << announced;
    EXPECT_TRUE(areaNames().empty());
  }
}

TEST_F(GeoUpdaterTest, PoliciesAndDueRulesOnTheVirtualClock) {
  async::TestClock clock;
  // Read from the same clock the updater gets, so the ages stored below are exact to the due rule.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  const std::int64_t day = 86'400'000, hour = 3'600'000;
  auto u = updater(&clock);
  policy = {GeoUpdateMode::hold, ""};
  // Force overrides the due rule but not the policy: hold and bundled both end before the feed is
  // asked, hence zero requests.
  EXPECT_EQ(update(u, true), GeoUpdateOutcome::held);
  policy = {GeoUpdateMode::bundled, ""};
  EXPECT_EQ(update(u, true), GeoUpdateOutcome::upToDate);
  EXPECT_EQ(feed.requestCount(), 0u);

  policy = {GeoUpdateMode::latest, ""};
  struct Case {
    std::int64_t checkAgo, attemptAgo;
    // Checked 6 days ago is within the week, so not due. At 8 days the week is over, but an
    // attempt 19 hours ago is inside the 20-hour wait; at 21 hours both waits have passed.
    bool due;
  } cases[] = {{6 * day, 6 * day, false}, {8 * day, 19 * hour, false}, {8 * day, 21 * hour, true}};
  for (const auto& c : cases) {
    async::runUntil(store->setInt(settings::geoLastCheckMs.key, now - c.checkAgo));
    async::runUntil(store->setInt(settings::geoLastAttemptMs.key, now - c.attemptAgo));
    const auto outcome = update(u, false);
    // A due run asks the feed, which has no release here.
    EXPECT_EQ(outcome, c.due ? GeoUpdateOutcome::failed : GeoUpdateOutcome::notDue) << c.attemptAgo;
  }
  EXPECT_EQ(update(u, true), GeoUpdateOutcome::failed);  // forced: not held back by the rule
}

TEST_F(GeoUpdaterTest, SwitchOffDropsDownloadedDatabases) {
  geo_test::writeBytes(area / kNewTag / "geoip.dat", geoip);
  geo_test::writeBytes(area / kNewTag / "geosite.dat", geosite);
  geo_test::writeBytes(area / "active", std::string(kNewTag) + "\n");
  auto u = updater();
  // Switching off removes the release folder and the marker along with storing the choice, so
  // nothing downloaded can remain active.
  EXPECT_EQ(async::runUntil(u->setGeoUpdatesEnabled(false), 30s), GeoUpdateOutcome::disabled);
  EXPECT_TRUE(areaNames().empty());
  EXPECT_TRUE(appLogHas("back on the bundled geo databases: updates switched off by the user"));
  EXPECT_EQ(store->getBool(settings::geoUpdates.key), false);
  // The notifier keeps its shown value apart from the stored one, so both are checked.
  EXPECT_FALSE(u->autoUpdate().current());
}

TEST_F(GeoUpdaterTest, TheRoutingProfilesRulesOfTheContainerJudgeACandidate) {
  state::ProviderContainer container({routingSettingsStoreProvider.overrideWithValue(store)});
  auto routing = container.read(routingProfileProvider.notifier());
  // The profile must have loaded before rules are added to it.
  async::runUntil(routing->ready());
  const std::string category = async::runUntil(routing->createCategory(RuleAction::vpn));
  ASSERT_EQ(async::runUntil(routing->addDomainToCategory(category, "geosite:netflix")), AddDomainResult::added);

  // The candidate lacks the user's tag: the container's rule texts decide the refusal.
  serveRelease(kNewTag);
  // Serves only as a source of fixture options. Just the rule texts are taken from the container's
  // options, so feed, store and area stay those of the test.
  auto bound = updater();
  GeoUpdaterOptions o = bound->options();
  const GeoUpdaterOptions fromContainer = geoUpdaterOptionsFor(container);
  o.userRuleTexts = fromContainer.userRuleTexts;
  auto u = std::make_shared<GeoDatabaseUpdater>(o);
  EXPECT_EQ(update(u), GeoUpdateOutcome::refused);
  EXPECT_TRUE(appLogHas("tags of the user's rules missing: geosite:netflix"));
}

// The update of a child process is killed once both files are downloaded and accepted, right
// before activation: the release active before stays active and whole, and the next run
// activates the new one.
TEST_F(GeoUpdaterTest, AnUpdateKilledBeforeActivationLeavesThePreviousReleaseActiveAndWhole) {
  constexpr const char* kOldTag = "202512010000";
  serveRelease(kOldTag);
  ASSERT_EQ(update(updater()), GeoUpdateOutcome::activated);
  // Kept because the members are overwritten with the next release's contents, which differ so
  // that the byte comparisons can tell the two releases apart.
  const std::string oldGeoip = geoip, oldGeosite = geosite;
  activeTag = kOldTag;

  geoip = geo_test::geoImage({"PRIVATE", "RU", "US", "DE"});
  geosite = geo_test::geoImage({"PRIVATE", "CATEGORY-RU", "YOUTUBE", "NETFLIX"});
  serveRelease(kNewTag);
  const fs::path ready = dir.path() / "child-ready";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string areaEnv = std::string(kChildArea) + "=" + area.string();
  const std::string feedEnv = std::string(kChildFeed) + "=" + feedBase();
  const std::string caEnv = std::string(kChildCa) + "=" + feed.caFile();
  const std::string activeEnv = std::string(kChildActive) + "=" + kOldTag;
  const std::string readyEnv = std::string(kChildReady) + "=" + ready.string();
  // The kill skips the child's own clean-up: what it makes for itself in the temporary
  // folder (its fixture's folder, its feed's CA) goes with this fixture's folder.
  const fs::path childTemp = dir.path() / "child-temp";
  fs::create_directories(childTemp);
  const std::string tempEnv = std::string("TMPDIR=") + childTemp.string();
  // The child's test carries the DISABLED_ prefix and needs the first flag to run; the filter
  // keeps the child from running anything else, this test included.
  const char* argv[] = {self.c_str(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=GeoUpdaterTest.DISABLED_ChildRunHaltsBeforeActivation", nullptr};
  // A copy of the environment, so the variables reach the child without changing this process.
  // g_environ_setenv may move the array, hence the reassignment.
  char** envp = g_get_environ();
  for (const std::string* e : {&areaEnv, &feedEnv, &caEnv, &activeEnv, &readyEnv, &tempEnv}) {
    // Splits at the first equals sign only, so a value that contains one stays whole.
    const auto eq = e->find('=');
    envp = g_environ_setenv(envp, e->substr(0, eq).c_str(), e->substr(eq + 1).c_str(), TRUE);
  }
  GPid child = -1;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and waitpid could not
  // report how it ended.
  const gboolean spawned = g_spawn_async(nullptr, const_cast<char**>(argv), envp,
                                         static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                         nullptr, nullptr, &child, &error);
  g_strfreev(envp);
  ASSERT_TRUE(spawned) << (error ? error->message : "");
  // The result is asserted only after the kill and waitpid, so a child that never halts is not
  // left running.
  const bool halted = test::waitUntil([&] { return fs::exists(ready); }, 60s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  g_spawn_close_pid(child);
  ASSERT_TRUE(halted) << "the child run never reached the activation";
  // Shows that the kill ended the child, not an exit of its own.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(readActiveGeoMarker(area), kOldTag);
  EXPECT_EQ(files::readFile(area / kOldTag / "geoip.dat"), oldGeoip);
  EXPECT_EQ(files::readFile(area / kOldTag / "geosite.dat"), oldGeosite);
  EXPECT_FALSE(fs::exists(area / kNewTag));
  // What the killed run downloaded is complete, synced and left to a later prune.
  const auto staged = fs::path(files::readFile(ready));
  EXPECT_EQ(files::readFile(staged / "geosite.dat"), geosite);

  // A fresh updater downloads the release again; the killed run's leftover folder does not stand
  // in its way.
  EXPECT_EQ(update(updater()), GeoUpdateOutcome::activated);
  EXPECT_EQ(readActiveGeoMarker(area), kNewTag);
  EXPECT_EQ(files::readFile(area / kNewTag / "geoip.dat"), geoip);
}

// The child of the test above; it runs only when started by it (which names the parent's
// area and feed) and never returns: it waits at the activation to be killed.
TEST_F(GeoUpdaterTest, DISABLED_ChildRunHaltsBeforeActivation) {
  // Takes over the parent's area, feed and active tag, but keeps its own store, so the settings it
  // writes do not reach the parent's file.
  area = requiredEnv(kChildArea);
  feedOverride = requiredEnv(kChildFeed);
  caOverride = requiredEnv(kChildCa);
  activeTag = requiredEnv(kChildActive);
  const fs::path ready = requiredEnv(kChildReady);
  beforeActivation = [ready](const fs::path& release) {
    // Written atomically because the parent polls for the file and then reads the folder's path
    // from it. The loop is needed since pause returns after a handled signal.
    files::writeFileAtomically(ready, release.string());
    for (;;) ::pause();
  };
  update(updater());
  // Reached only if update returns, which means the run ended without halting in the hook.
  FAIL() << "the run went past its activation";
}

TEST(GeoStagedSetChecks, Problems) {
  // The catalogue takes geosite tags first and geoip second, whereas GeoFileSizes holds geoip
  // first; mixing them up compiles without complaint.
  const auto cat = GeoTagCatalog::of(GeoTagSet{"PRIVATE", "YOUTUBE"}, GeoTagSet{"PRIVATE", "RU"});
  EXPECT_EQ(checkStagedGeoSet(GeoTagCatalog::of({}, GeoTagSet{"RU"}), {1, 1}, {1, 1}, {}), "a database holds no tags");
  EXPECT_EQ(checkStagedGeoSet(cat, {100, 40}, {100, 100}, {}), "geosite.dat is 40 bytes against 100 in use");
  // A size of 0 in use means there is nothing to compare with, so the same 40 bytes pass.
  EXPECT_EQ(checkStagedGeoSet(cat, {100, 40}, {100, 0}, {}), std::nullopt);
  // Seven texts hold six different tags, as geosite:a appears twice and counts once. Five are
  // named and the sixth, geosite:f, becomes (+1).
  EXPECT_EQ(checkStagedGeoSet(cat, {1, 1}, {1, 1},
                              {"geosite:a", "geosite:b", "geosite:c", "geosite:d", "geosite:e", "geosite:f", "geosite:a"}),
            "tags of the user's rules missing: geosite:a, geosite:b, geosite:c, geosite:d, geosite:e (+1)");
}

}  // namespace
}  // namespace qv
