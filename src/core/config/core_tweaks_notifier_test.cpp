/*
 * Runs the notifier against a real preferences file in a temporary directory. A test puts raw text
 * into the store, builds a container over it, waits for the read, then compares the published
 * tweaks, the log lines and the text left in the store. The log is shared by the whole process, so
 * it is cleared before a test, and before each case of the table, to keep the exact comparisons
 * valid.
 */
#include "core/config/core_tweaks_notifier.h"

#include "platform/async/main_loop.h"
#include "platform/async/microtask.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;

class CoreTweaksNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    // mkdtemp() writes the chosen name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/qv-tweaks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    store = prefs::PrefsStore::openNow(dir / "prefs.json", "app");
  }
  void TearDown() override {
    // Writes started with detach() may still be under way; they have to end before their directory
    // is removed.
    async::runUntil(store->whenPersisted());
    async::drainMicrotasks();
    fs::remove_all(dir);
  }

  // A fresh container over the store, with the notifier built and its read finished.
  std::unique_ptr<state::ProviderContainer> hydratedContainer() {
    // The caller must hold the returned container for as long as it uses the notifier, which
    // belongs to it.
    auto c = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{coreTweaksSettingsProvider.overrideWithValue(store)});
    auto notifier = c->read(coreTweaksProvider.notifier());
    // Without this wait a test would see the defaults that build() returns, whatever the store
    // holds.
    async::runUntil(notifier->hydrated());
    return c;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    for (const auto& e : appLogLinesSnapshot()) out.push_back(e.message);
    return out;
  }

  fs::path dir;
  std::shared_ptr<prefs::PrefsStore> store;
};

TEST_F(CoreTweaksNotifierTest, HydratesAndRepairsStoredValues) {
  // Only the refused field goes back to its default: "0-50" is dropped because the range starts at
  // zero, while fragmentEnabled stays true.
  CoreTweaks repairedLength;
  repairedLength.fragmentEnabled = true;
  CoreTweaks keptNoise;
  // The hex packet "abc" has three digits, an odd number, so entry 0 is removed and the valid str
  // entry behind it moves up to take its place.
  keptNoise.noises = {{NoiseType::str, "hello", "5"}};
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    CoreTweaks expected;
    std::vector<std::string> log;
    bool rewritten;
  };
  const Case cases[] = {
      {"absent", std::nullopt, CoreTweaks{}, {}, false},
      {"not a map", "[]", CoreTweaks{}, {}, false},
      {"not JSON", "{oops", CoreTweaks{}, {}, false},
      {"zero length", R"({"fragmentEnabled":true,"fragmentLength":"0-50"})", repairedLength,
       {"[vpn] core tweaks: stored fragmentLength rejected by xray, reset to default"}, true},
      {"odd hex noise", R"({"noises":[{"type":"hex","packet":"abc","delay":"1"},{"type":"str","packet":"hello","delay":"5"}]})",
       keptNoise, {"[vpn] core tweaks: stored noises[0] rejected by xray, reset to default"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetAppLogForTests();
    if (c.stored) {
      async::runUntil(store->setString(settings::coreTweaks.key, *c.stored));
    } else {
      // The store is shared by all the cases, so the absent case has to clear the key itself and
      // not rely on being first.
      async::runUntil(store->remove(settings::coreTweaks.key));
    }
    auto container = hydratedContainer();
    EXPECT_EQ(container->read(coreTweaksProvider), c.expected);
    EXPECT_EQ(logLines(), c.log);
    if (c.rewritten) {
      // The repair has to reach the store as well as the state, or the next start would find the
      // same bad value and warn again.
      EXPECT_EQ(store->getString(settings::coreTweaks.key), json::compact(coreTweaksToJson(c.expected)));
    } else {
      // Text that could not be used stays as it was, and an absent key stays absent: defaults are
      // not written back.
      EXPECT_EQ(store->getString(settings::coreTweaks.key), c.stored);
    }
  }
}

// One wrong type fails the whole decode, so the valid muxEnabled next to it is not taken over
// either.
TEST_F(CoreTweaksNotifierTest, AWrongTypeKeepsTheDefaultsAndTheStoredText) {
  const std::string stored = R"({"fragmentEnabled":"yes","muxEnabled":true})";
  async::runUntil(store->setString(settings::coreTweaks.key, stored));
  auto container = hydratedContainer();
  EXPECT_EQ(container->read(coreTweaksProvider), CoreTweaks{});
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, since the rest is the JSON layer's own wording.
  EXPECT_TRUE(lines[0].starts_with("[core-tweaks] tweaks hydrate failed: JsonTypeError")) << lines[0];
  EXPECT_EQ(store->getString(settings::coreTweaks.key), stored);
}

TEST_F(CoreTweaksNotifierTest, WarnsAboutAnUnusableCustomDnsButKeepsIt) {
  async::runUntil(store->setString(settings::coreTweaks.key, R"({"dnsProvider":"custom","customDns":" 192.168.1.1 "})"));
  auto container = hydratedContainer();
  // The state keeps the spaces around the address; only the logged text is trimmed.
  EXPECT_EQ(container->read(coreTweaksProvider).customDns, " 192.168.1.1 ");
  EXPECT_EQ(logLines(), std::vector<std::string>{"[vpn] core tweaks: stored custom DNS \"192.168.1.1\" is an address on "
                                                 "the local network only, which no VPN exit can reach; using the "
                                                 "Cloudflare preset 1.1.1.1 instead"});
  // dnsProvider keeps its default here, which is not custom, so the text says "would use" where
  // the case above says "using".
  CoreTweaks named;
  named.customDns = "dns.example";
  EXPECT_EQ(customDnsProblemText(named),
            "core tweaks: stored custom DNS \"dns.example\" is not an IP address; would use the Cloudflare preset 1.1.1.1 instead");
}

TEST_F(CoreTweaksNotifierTest, SetsShowAtOnceAndPersistOnlyChanges) {
  auto container = hydratedContainer();
  auto notifier = container->read(coreTweaksProvider.notifier());
  std::vector<bool> seenMux;
  // The subscription does not report the current value, so seenMux holds changes only and is still
  // empty after the equal edit below.
  auto sub = container->listen(coreTweaksProvider, [&](const CoreTweaks& t) { seenMux.push_back(t.muxEnabled); });

  // The state after an empty read equals CoreTweaks{}, so this completes with true without
  // touching the store.
  EXPECT_TRUE(async::runUntil(notifier->setCoreTweaks(CoreTweaks{})));
  EXPECT_FALSE(store->contains(settings::coreTweaks.key));  // an equal value writes nothing
  EXPECT_TRUE(seenMux.empty());

  CoreTweaks next;
  next.muxEnabled = true;
  auto done = notifier->setCoreTweaks(next);
  // Read before the loop runs again, which proves that the state does not wait for the write.
  EXPECT_EQ(container->read(coreTweaksProvider), next);  // before the write completes
  EXPECT_TRUE(async::runUntil(done));
  EXPECT_EQ(seenMux, std::vector<bool>{true});
  EXPECT_EQ(store->getString(settings::coreTweaks.key), json::compact(coreTweaksToJson(next)));

  // A new run reads back what was stored.
  container.reset();
  // A second notifier over the same store has to get the value by decoding the JSON, so this also
  // checks that muxEnabled survives the round trip.
  EXPECT_EQ(hydratedContainer()->read(coreTweaksProvider), next);
}

}  // namespace
}  // namespace qv
