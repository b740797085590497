// The setting notifiers over a real settings file in a private folder.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "ui/settings/state/behaviour_settings.h"
#include "ui/settings/state/local_proxy_settings_notifier.h"
#include "ui/settings/state/transport_mode_setting.h"

namespace qv {
namespace {

// Each test has its own folder and file. Containers are cheap to replace: a new one over the same
// store has loaded nothing yet, so its reads go back to the store.
class SettingNotifiersTest : public testing::Test {
 protected:
  std::shared_ptr<state::ProviderContainer> containerOver(std::shared_ptr<prefs::PrefsStore> s) {
    return std::make_shared<state::ProviderContainer>(
        std::vector<state::Override>{preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(s))});
  }
  // Reads the file from disk again, so callers that check a write wait for whenPersisted() first.
  std::shared_ptr<prefs::PrefsStore> reopen() { return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv"); }

  // Must be declared before store_, because reopen() takes the path from it during initialization.
  files::TempDir dir_{"qv-setting-notifiers-"};
  std::shared_ptr<prefs::PrefsStore> store_ = reopen();
};

TEST_F(SettingNotifiersTest, AFreshInstallationReadsEveryDefault) {
  auto c = containerOver(store_);
  EXPECT_FALSE(async::runUntil(c->read(autoConnectOnLaunchProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(killSwitchEnabledProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(autoFailoverEnabledProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(coreHighPriorityProvider.future())));
  EXPECT_EQ(async::runUntil(c->read(transportModeProvider.future())), VpnTransportMode::tun);
  const auto proxy = async::runUntil(c->read(localProxySettingsProvider.future()));
  EXPECT_FALSE(proxy.enabled);
  EXPECT_EQ(proxy.port, 10808);
  EXPECT_TRUE(proxy.auth);
  EXPECT_FALSE(proxy.lan);
  // The generated pair was stored at once, so the next run reads the same one.
  EXPECT_EQ(proxy.user.size(), std::string("quorvane_").size() + 6);
  EXPECT_EQ(proxy.user.rfind("quorvane_", 0), 0u);
  EXPECT_EQ(proxy.pass.size(), 16u);
  // substr(9) cuts off "quorvane_", which is 9 characters long; just the 6 random characters and
  // the password are held against the alphabet.
  for (char ch : proxy.user.substr(9) + proxy.pass) EXPECT_NE(kProxyCredentialAlphabet.find(ch), std::string::npos) << ch;
  async::runUntil(store_->whenPersisted());
  auto again = containerOver(reopen());
  const auto reread = async::runUntil(again->read(localProxySettingsProvider.future()));
  EXPECT_EQ(reread.user, proxy.user);
  EXPECT_EQ(reread.pass, proxy.pass);
}

TEST_F(SettingNotifiersTest, StoredValuesAreReadByTheirOwnRules) {
  struct Case {
    const char* stored;
    VpnTransportMode mode;
  };
  // The stored word is matched exactly: "PROXY" in capitals and an empty text both fall back to
  // tun. Each case needs its own container, since a mode already loaded would not be read from the
  // store again.
  for (const auto& c : {Case{"proxy", VpnTransportMode::proxy}, Case{"PROXY", VpnTransportMode::tun},
                        Case{"tun", VpnTransportMode::tun}, Case{"", VpnTransportMode::tun}}) {
    SCOPED_TRACE(c.stored);
    async::runUntil(store_->setString(kTransportModeKey, c.stored));
    auto container = containerOver(store_);
    EXPECT_EQ(async::runUntil(container->read(transportModeProvider.future())), c.mode);
  }
  async::runUntil(store_->setBool(kKillSwitchKey, true));
  // 80 lies below the lowest accepted port, 1024, so the load has to answer the default instead.
  async::runUntil(store_->setInt(kLocalProxyPortKey, 80));
  async::runUntil(store_->setBool(kLocalProxyLanKey, true));
  auto container = containerOver(store_);
  EXPECT_TRUE(async::runUntil(container->read(killSwitchEnabledProvider.future())));
  const auto proxy = async::runUntil(container->read(localProxySettingsProvider.future()));
  EXPECT_EQ(proxy.port, 10808);
  EXPECT_TRUE(proxy.lan);
  EXPECT_EQ(store_->getInt(kLocalProxyPortKey), 80) << "the stored number stays as it is";
  // A value of another type under a key is a failed load, shown like loading.
  async::runUntil(store_->setString(kAutoFailoverKey, "yes"));
  auto broken = containerOver(store_);
  // The default covers a missing key only. Here the key exists with a text in it, so getBool
  // throws and the error comes out of the awaited future.
  EXPECT_THROW(async::runUntil(broken->read(autoFailoverEnabledProvider.future())), prefs::PrefsTypeError);
}

// A bool setting whose store writes finish only when the test says so.
struct HeldWrites {
  // Static because the codec's functions are, so the queue is shared by everything that uses this
  // codec. A test has to finish each write it starts, or the next one finds leftovers.
  static inline std::deque<async::Completer<bool>> pending;
  static std::optional<bool> read(const prefs::PrefsStore& store, std::string_view key) { return store.getBool(key); }
  // The real write is started and left to itself. The caller waits on the completer instead, which
  // keeps setSetting in flight until finishOldest() runs.
  static async::Future<bool> write(prefs::PrefsStore& store, std::string_view key, bool value) {
    store.setBool(key, value).detach();
    pending.emplace_back();
    return pending.back().future();
  }
  // Needs a non-empty queue. The completer is taken out before it completes, so code resumed by it
  // sees the queue already shortened. Running the pending work lets the waiting setSetting reach
  // its end before this returns.
  static void finishOldest() {
    auto c = pending.front();
    pending.pop_front();
    c.complete(true);
    async::runPending();
  }
};
// Shares loading, publishing and the pending value with the real settings; the codec alone
// differs. It borrows the kill switch key, which the test also writes directly.
class HeldWriteSetting final : public StoredSettingNotifier<bool, HeldWrites> {
 public:
  HeldWriteSetting() : StoredSettingNotifier(kKillSwitchKey, false) {}
};
const auto heldWriteSettingProvider = state::asyncNotifierProvider<HeldWriteSetting>();

TEST_F(SettingNotifiersTest, AWriteIsShownAtOnceAndAQuickSecondToggleWins) {
  auto c = containerOver(store_);
  // Loaded before listening starts, so the list holds the toggles and not the first value.
  async::runUntil(c->read(heldWriteSettingProvider.future()));
  auto notifier = c->read(heldWriteSettingProvider.notifier());
  std::vector<bool> shown;
  auto watch = c->listen(heldWriteSettingProvider, [&](const state::AsyncValue<bool>& v) {
    if (v.hasData()) shown.push_back(v.value());
  });
  auto on = notifier->setSetting(true);
  EXPECT_EQ(shown, std::vector<bool>{true}) << "shown before the write";
  auto off = notifier->setSetting(false);
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  // Stops the test on a wrong count, because finishOldest() would otherwise take from an empty
  // queue.
  ASSERT_EQ(HeldWrites::pending.size(), 2u);
  // Completes the write of true while the pending value is false. The two differ, so setSetting
  // leaves the pending value in place; without that comparison the reload below would read the
  // store.
  HeldWrites::finishOldest();
  ASSERT_TRUE(on.isReady());
  EXPECT_EQ(notifier->pending(), false) << "the first write does not clear the second one's value";
  // A reload while the second write is pending answers the value being written.
  async::runUntil(store_->setBool(kKillSwitchKey, true));
  c->invalidate(heldWriteSettingProvider);
  // The store was just set to true behind the notifier's back, so false can come only from the
  // pending value.
  EXPECT_FALSE(async::runUntil(c->read(heldWriteSettingProvider.future())));
  HeldWrites::finishOldest();
  ASSERT_TRUE(off.isReady());
  EXPECT_FALSE(notifier->pending().has_value());
  c->invalidate(heldWriteSettingProvider);
  // Nothing is pending after the second write, so the true that the test stored itself comes
  // through.
  EXPECT_TRUE(async::runUntil(c->read(heldWriteSettingProvider.future()))) << "the store again once nothing is pending";
}

TEST_F(SettingNotifiersTest, TheRealSettingsWriteTheirKeys) {
  auto c = containerOver(store_);
  auto kill = c->read(killSwitchEnabledProvider.notifier());
  async::runUntil(setBoolSetting(*kill, true));
  EXPECT_TRUE(c->read(killSwitchEnabledProvider).value());
  // setBoolSetting finishes when the store has answered; the file is read again only after the
  // store reports it written.
  async::runUntil(store_->whenPersisted());
  EXPECT_EQ(reopen()->getBool(kKillSwitchKey), true);

  auto mode = c->read(transportModeProvider.notifier());
  async::runUntil(mode->setTransportMode(VpnTransportMode::proxy));
  EXPECT_EQ(store_->getString(kTransportModeKey), "proxy");
  async::runUntil(mode->setTransportMode(VpnTransportMode::tun));
  EXPECT_EQ(store_->getString(kTransportModeKey), "tun") << "a word, not an index";
}

TEST_F(SettingNotifiersTest, LocalProxySettersChangeTheirFieldsAndKeys) {
  auto c = containerOver(store_);
  auto notifier = c->read(localProxySettingsProvider.notifier());
  // A setter before the first load waits for it instead of writing over the stored value.
  async::runUntil(notifier->setLocalProxyEnabled(true));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().enabled);
  EXPECT_EQ(store_->getBool(kLocalProxyEnabledKey), true);

  // One below the range, one above it and zero. The missing key afterwards shows that a refusal
  // writes nothing, and 1024 is then accepted as the lowest port.
  for (std::int64_t port : {1023LL, 65536LL, 0LL}) EXPECT_FALSE(async::runUntil(notifier->setLocalProxyPort(port)));
  EXPECT_FALSE(store_->contains(kLocalProxyPortKey));
  EXPECT_TRUE(async::runUntil(notifier->setLocalProxyPort(1024)));
  EXPECT_EQ(store_->getInt(kLocalProxyPortKey), 1024);

  // Auth goes off first, so that turning network access on has something to change.
  async::runUntil(notifier->setLocalProxyAuth(false));
  EXPECT_EQ(store_->getBool(kLocalProxyAuthKey), false);
  async::runUntil(notifier->setLocalProxyLan(true));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().auth) << "network access needs the password";
  EXPECT_EQ(store_->getBool(kLocalProxyAuthKey), true);
  async::runUntil(notifier->setLocalProxyLan(false));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().auth) << "turning it off leaves auth as it was";

  const auto before = c->read(localProxySettingsProvider).value();
  async::runUntil(notifier->regenerateProxyCredentials());
  const auto after = c->read(localProxySettingsProvider).value();
  EXPECT_NE(after.user, before.user);
  EXPECT_NE(after.pass, before.pass);
  // Compares the store with the shown pair, since a second draw made for the write would pass the
  // two checks above.
  EXPECT_EQ(store_->getString(kLocalProxyUserKey), after.user);
  EXPECT_EQ(store_->getString(kLocalProxyPassKey), after.pass);
}

}  // namespace
}  // namespace qv
