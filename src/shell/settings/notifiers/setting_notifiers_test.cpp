// The setting notifiers over a real settings file in a private folder.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "platform/keyring/keyring.h"
#include "platform/prefs/prefs.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/network_plan_settings.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/locale_setting.h"
#include "shell/theme/theme_settings.h"

namespace qv {
namespace {

// These tests read the settings file alone: a desktop without a secret service, where the proxy
// password keeps its place in the file (the keyring's part is in the keyring test).
class NoSecretService final : public SecureStorage {
 public:
  // The failure arrives through the future, so it is raised where the notifier awaits it, as with
  // a real keyring call.
  async::Future<std::optional<std::string>> read(std::string, Limit) override { return fail<std::optional<std::string>>(); }
  async::Future<void> write(std::string, std::string, Limit) override { return fail<void>(); }
  async::Future<void> remove(std::string, Limit) override { return fail<void>(); }

 private:
  template <class T>
  static async::Future<T> fail() {
    // The notifier catches this as a std::exception and falls back to the settings file.
    return async::makeFailed<T>(std::make_exception_ptr(keyring::SecretServiceUnavailable("no secret service")));
  }
};

class SettingNotifiersTest : public async::AsyncTest {
 protected:
  // Each call gives a container with nothing loaded yet, so its first read goes to the given
  // store.
  std::shared_ptr<state::ProviderContainer> containerOver(std::shared_ptr<prefs::PrefsStore> s) {
    return std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(s)),
        secureStorageProvider.overrideWithValue(std::shared_ptr<SecureStorage>(std::make_shared<NoSecretService>()))});
  }
  // Opens a second store on the same file, which sees only what has been persisted; tests
  // therefore wait for whenPersisted() first.
  std::shared_ptr<prefs::PrefsStore> reopen() { return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv"); }

  files::TempDir dir_{"qv-setting-notifiers-"};
  // Calls reopen(), which uses the folder, so it has to be declared after it.
  std::shared_ptr<prefs::PrefsStore> store_ = reopen();
};

TEST_F(SettingNotifiersTest, AFreshInstallationReadsEveryDefault) {
  auto c = containerOver(store_);
  EXPECT_FALSE(async::runUntil(c->read(autoConnectOnLaunchProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(killSwitchEnabledProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(autoFailoverEnabledProvider.future())));
  EXPECT_FALSE(async::runUntil(c->read(coreHighPriorityProvider.future())));
  // With no stored word, the mode is tun.
  EXPECT_EQ(async::runUntil(c->read(transportModeProvider.future())), VpnTransportMode::tun);
  const auto proxy = async::runUntil(c->read(localProxySettingsProvider.future()));
  EXPECT_FALSE(proxy.enabled);
  // The default port, which the next test also expects in place of a stored port outside the
  // range.
  EXPECT_EQ(proxy.port, 10808);
  EXPECT_TRUE(proxy.auth);
  EXPECT_FALSE(proxy.lan);
  // The generated pair was stored at once, so the next run reads the same one.
  EXPECT_EQ(proxy.user.size(), std::string("quorvane_").size() + 6);
  EXPECT_EQ(proxy.user.rfind("quorvane_", 0), 0u);
  EXPECT_EQ(proxy.pass.size(), 16u);
  // The first 9 characters are the "quorvane_" prefix. They are skipped because its "o" is
  // deliberately not in the alphabet.
  for (char ch : proxy.user.substr(9) + proxy.pass) EXPECT_NE(kProxyCredentialAlphabet.find(ch), std::string::npos) << ch;
  async::runUntil(store_->whenPersisted());
  // A new container over a reopened store leaves the file as the only source of the pair.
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
  // Matching is exact: "PROXY" in capitals and an empty text both fall back to tun.
  for (const auto& c : {Case{"proxy", VpnTransportMode::proxy}, Case{"PROXY", VpnTransportMode::tun},
                        Case{"tun", VpnTransportMode::tun}, Case{"", VpnTransportMode::tun}}) {
    SCOPED_TRACE(c.stored);
    async::runUntil(store_->setString(settings::transportMode.key, c.stored));
    // Made anew for each case, because a provider that has loaded keeps its value when the store
    // changes underneath.
    auto container = containerOver(store_);
    EXPECT_EQ(async::runUntil(container->read(transportModeProvider.future())), c.mode);
  }
  async::runUntil(store_->setBool(settings::killSwitch.key, true));
  // Port 80 is below the minimum of 1024, so the record must show the default instead.
  async::runUntil(store_->setInt(settings::localProxyPort.key, 80));
  async::runUntil(store_->setBool(settings::localProxyLan.key, true));
  auto container = containerOver(store_);
  EXPECT_TRUE(async::runUntil(container->read(killSwitchEnabledProvider.future())));
  // Network access was stored without an auth key, so this also covers a record that mixes stored
  // and default values.
  const auto proxy = async::runUntil(container->read(localProxySettingsProvider.future()));
  EXPECT_EQ(proxy.port, 10808);
  EXPECT_TRUE(proxy.lan);
  EXPECT_EQ(store_->getInt(settings::localProxyPort.key), 80) << "the stored number stays as it is";
  // A value of another type under a key is a failed load, shown like loading.
  async::runUntil(store_->setString(settings::autoFailover.key, "yes"));
  auto broken = containerOver(store_);
  // The text "yes" is not converted to a boolean; the load fails with the store's type error.
  EXPECT_THROW(async::runUntil(broken->read(autoFailoverEnabledProvider.future())), prefs::PrefsTypeError);
}

// A bool setting whose store writes finish only when the test says so.
struct HeldWrites {
  // Oldest write first. It is static and so shared by all instances, which means a test has to
  // finish each write it starts.
  static inline std::deque<async::Completer<bool>> pending;
  using Entry = settings::Setting<settings::Flag>;
  // These three functions are what StoredSettingNotifier asks of its access type; only the write
  // differs from plain store access.
  static bool defaultOf(const Entry& entry) { return entry.defaultValue; }
  static std::optional<bool> read(const prefs::PrefsStore& store, std::string_view key) { return store.getBool(key); }
  static async::Future<bool> write(prefs::PrefsStore& store, std::string_view key, bool value) {
    // The store changes straight away. Only the future that the notifier waits for is held back,
    // so to the notifier the write is still under way.
    store.setBool(key, value).detach();
    pending.emplace_back();
    return pending.back().future();
  }
  static void finishOldest() {
    // Taken off the queue before completing, so code resumed by the completion finds the queue
    // already advanced.
    auto c = pending.front();
    pending.pop_front();
    c.complete(true);
    // Runs the resumed continuations now, so the caller can check their effects on the next line.
    async::runPending();
  }
};
// Uses the kill switch entry for its key and default, with the held writes in place of real ones.
class HeldWriteSetting final : public StoredSettingNotifier<bool, HeldWrites> {
 public:
  HeldWriteSetting() : StoredSettingNotifier(settings::killSwitch) {}
};
const auto heldWriteSettingProvider = state::asyncNotifierProvider<HeldWriteSetting>();

TEST_F(SettingNotifiersTest, AWriteIsShownAtOnceAndAQuickSecondToggleWins) {
  auto c = containerOver(store_);
  // Loaded before listening starts, so the recorded values come from the two toggles and not from
  // the first load.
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
  // Both writes were started; the second did not wait for the first to finish.
  ASSERT_EQ(HeldWrites::pending.size(), 2u);
  HeldWrites::finishOldest();
  ASSERT_TRUE(on.isReady());
  // Completing the first write must leave the pending value alone, since it now belongs to the
  // second write.
  EXPECT_EQ(notifier->pending(), false) << "the first write does not clear the second one's value";
  // A reload while the second write is pending answers the value being written.
  async::runUntil(store_->setBool(settings::killSwitch.key, true));
  c->invalidate(heldWriteSettingProvider);
  EXPECT_FALSE(async::runUntil(c->read(heldWriteSettingProvider.future())));
  HeldWrites::finishOldest();
  ASSERT_TRUE(off.isReady());
  EXPECT_FALSE(notifier->pending().has_value());
  c->invalidate(heldWriteSettingProvider);
  // The true written directly into the store shows up now, because no pending value hides it any
  // more.
  EXPECT_TRUE(async::runUntil(c->read(heldWriteSettingProvider.future()))) << "the store again once nothing is pending";
}

TEST_F(SettingNotifiersTest, TheRealSettingsWriteTheirKeys) {
  auto c = containerOver(store_);
  auto kill = c->read(killSwitchEnabledProvider.notifier());
  async::runUntil(setBoolSetting(*kill, true));
  EXPECT_TRUE(c->read(killSwitchEnabledProvider).value());
  async::runUntil(store_->whenPersisted());
  // Read through a reopened store, which proves that the value reached the file and not just
  // memory.
  EXPECT_EQ(reopen()->getBool(settings::killSwitch.key), true);

  auto mode = c->read(transportModeProvider.notifier());
  async::runUntil(mode->setTransportMode(VpnTransportMode::proxy));
  EXPECT_EQ(store_->getString(settings::transportMode.key), "proxy");
  // Going back to the default mode stores its word too; the key is not removed.
  async::runUntil(mode->setTransportMode(VpnTransportMode::tun));
  EXPECT_EQ(store_->getString(settings::transportMode.key), "tun") << "a word, not an index";
}

TEST_F(SettingNotifiersTest, LocalProxySettersChangeTheirFieldsAndKeys) {
  auto c = containerOver(store_);
  auto notifier = c->read(localProxySettingsProvider.notifier());
  // A setter before the first load waits for it instead of writing over the stored value.
  async::runUntil(notifier->setLocalProxyEnabled(true));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().enabled);
  EXPECT_EQ(store_->getBool(settings::localProxyEnabled.key), true);

  // One below the range, one above it, and zero.
  for (std::int64_t port : {1023LL, 65536LL, 0LL}) EXPECT_FALSE(async::runUntil(notifier->setLocalProxyPort(port)));
  // A refused port must not leave a key behind.
  EXPECT_FALSE(store_->contains(settings::localProxyPort.key));
  // The lower bound itself is accepted.
  EXPECT_TRUE(async::runUntil(notifier->setLocalProxyPort(1024)));
  EXPECT_EQ(store_->getInt(settings::localProxyPort.key), 1024);

  // Auth is on by default, so it is switched off first; otherwise the effect of turning network
  // access on would not show.
  async::runUntil(notifier->setLocalProxyAuth(false));
  EXPECT_EQ(store_->getBool(settings::localProxyAuth.key), false);
  async::runUntil(notifier->setLocalProxyLan(true));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().auth) << "network access needs the password";
  EXPECT_EQ(store_->getBool(settings::localProxyAuth.key), true);
  async::runUntil(notifier->setLocalProxyLan(false));
  EXPECT_TRUE(c->read(localProxySettingsProvider).value().auth) << "turning it off leaves auth as it was";

  const auto before = c->read(localProxySettingsProvider).value();
  async::runUntil(notifier->regenerateProxyCredentials());
  const auto after = c->read(localProxySettingsProvider).value();
  EXPECT_NE(after.user, before.user);
  EXPECT_NE(after.pass, before.pass);
  EXPECT_EQ(store_->getString(settings::localProxyUser.key), after.user);
  // No secret service exists in this fixture, so the new password is expected in the file's key.
  EXPECT_EQ(store_->getString(settings::localProxyPass.key), after.pass);
}

TEST_F(SettingNotifiersTest, EveryBooleanReadsItsDefaultAndItsStoredValue) {
  struct Case {
    const char* name;
    // Each provider has a type of its own; wrapping the reads in functions lets one table hold
    // them all.
    std::function<state::AsyncValue<bool>(state::ProviderContainer&)> read;
    std::function<async::Future<bool>(state::ProviderContainer&)> load;
    std::string_view key;
  };
  // The lambdas keep a reference to the provider, which works because the providers passed in are
  // globals that outlive the table.
  const auto row = [](const char* name, const auto& provider, std::string_view key) {
    return Case{name, [&provider](state::ProviderContainer& c) { return c.read(provider); },
                [&provider](state::ProviderContainer& c) { return c.read(provider.future()); }, key};
  };
  const std::vector<Case> cases = {
      row("start minimised", startMinimizedProvider, settings::startMinimized.key),
      row("centre window", centerWindowProvider, settings::centerWindowOnLaunch.key),
      row("close to tray", closeToTrayProvider, settings::closeToTray.key),
      row("branded flyout", brandedFlyoutProvider, settings::brandedTrayFlyout.key),
      row("no animations", noAnimationsSettingProvider, settings::reduceMotion.key),
      row("auto-connect", autoConnectOnLaunchProvider, settings::autoConnectOnLaunch.key),
      row("kill switch", killSwitchEnabledProvider, settings::killSwitch.key),
      row("auto-failover", autoFailoverEnabledProvider, settings::autoFailover.key),
      row("core priority", coreHighPriorityProvider, settings::coreHighPriority.key),
  };
  auto fresh = containerOver(store_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // False is the default of every boolean setting listed here.
    EXPECT_FALSE(async::runUntil(c.load(*fresh)));
  }
  for (const auto& c : cases) async::runUntil(store_->setBool(c.key, true));
  // The first container has its values loaded already, so the stored ones need a new container.
  auto stored = containerOver(store_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(async::runUntil(c.load(*stored)));
  }
  // A value of another type is a failed load, shown like loading, and the key keeps it.
  async::runUntil(store_->setString(settings::closeToTray.key, "yes"));
  auto broken = containerOver(store_);
  EXPECT_THROW(async::runUntil(broken->read(closeToTrayProvider.future())), prefs::PrefsTypeError);
  // The failure is part of the published state too, not just of the future.
  EXPECT_TRUE(broken->read(closeToTrayProvider).hasError());
  async::runUntil(store_->whenPersisted());
  // Neither the failed load nor opening the file again repairs or removes the mistyped value.
  EXPECT_EQ(reopen()->getString(settings::closeToTray.key), "yes");
}

TEST_F(SettingNotifiersTest, ThemeLanguageAndNetworkPlanReadByTheirRules) {
  auto fresh = containerOver(store_);
  EXPECT_EQ(async::runUntil(fresh->read(themeModeProvider.future())), ThemeMode::system);
  EXPECT_EQ(async::runUntil(fresh->read(localeSettingProvider.future())), std::nullopt);
  // A plan record built from defaults equals one loaded from absent keys.
  EXPECT_EQ(async::runUntil(fresh->read(networkPlanSettingsProvider.future())), NetworkPlanSettings{});

  struct Case {
    std::optional<std::string> theme;
    ThemeMode mode;
    std::optional<std::string> locale;
    std::optional<std::string> language;
  };
  // The theme word is matched by exact case, so "Dark" gives the system theme. The rows also tell
  // an empty language from an absent key, and both must load as none.
  for (const auto& c : {Case{"dark", ThemeMode::dark, "ru", "ru"}, Case{"Dark", ThemeMode::system, "", std::nullopt},
                        Case{"light", ThemeMode::light, "en", "en"}, Case{"", ThemeMode::system, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.theme.value_or("(absent)"));
    // Every row carries a theme, so the optional can be dereferenced without a check.
    async::runUntil(store_->setString(settings::themeMode.key, *c.theme));
    if (c.locale) async::runUntil(store_->setString(settings::locale.key, *c.locale));
    else async::runUntil(store_->remove(settings::locale.key));
    auto container = containerOver(store_);
    EXPECT_EQ(async::runUntil(container->read(themeModeProvider.future())), c.mode);
    EXPECT_EQ(async::runUntil(container->read(localeSettingProvider.future())), c.language);
  }

  async::runUntil(store_->setBool(settings::networkPlanEnabled.key, true));
  async::runUntil(store_->setInt(settings::networkPlanWifi.key, 41));
  auto planned = containerOver(store_);
  // The mobile-data key was never written and must come back as none, not as zero.
  EXPECT_EQ(async::runUntil(planned->read(networkPlanSettingsProvider.future())),
            (NetworkPlanSettings{.enabled = true, .wifi = 41, .cellular = std::nullopt}));
  // A number stored as text is not parsed. This one key fails the whole record, although the other
  // two are readable.
  async::runUntil(store_->setString(settings::networkPlanCellular.key, "7"));
  auto broken = containerOver(store_);
  EXPECT_THROW(async::runUntil(broken->read(networkPlanSettingsProvider.future())), prefs::PrefsTypeError);
}

TEST_F(SettingNotifiersTest, ThemeAndLanguageWriteTheirWords) {
  auto c = containerOver(store_);
  auto theme = c->read(themeModeProvider.notifier());
  // The system theme comes last to show that it is stored as a word, whereas choosing the system
  // language removes its key.
  for (const auto& [mode, word] : {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::light, "light"},
                                   std::pair{ThemeMode::system, "system"}}) {
    auto writing = theme->setThemeMode(mode);
    // Checked before the write is awaited, so the value can only come from the early publication.
    EXPECT_EQ(c->read(themeModeProvider).value(), mode) << "shown before the write";
    async::runUntil(std::move(writing));
    EXPECT_EQ(store_->getString(settings::themeMode.key), word);
  }

  auto locale = c->read(localeSettingProvider.notifier());
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> stored;
  };
  // Two rows are stored in another form than they were chosen: "iw" as "he" and "ru_RU" as "ru".
  // The last row needs the earlier ones, as it checks that an existing key is removed.
  for (const auto& k : {Case{"en", "en"}, Case{"iw", "he"}, Case{"ru_RU", "ru"}, Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(k.chosen.value_or("system"));
    auto writing = locale->setLocale(k.chosen);
    // The normalised code is what gets shown, already before the write ends.
    EXPECT_EQ(c->read(localeSettingProvider).value(), k.stored);
    async::runUntil(std::move(writing));
    EXPECT_EQ(store_->contains(settings::locale.key), k.stored.has_value()) << "the system's language removes the key";
    if (k.stored) {
      EXPECT_EQ(store_->getString(settings::locale.key), k.stored);
    }
  }
  async::runUntil(store_->whenPersisted());
  EXPECT_FALSE(reopen()->contains(settings::locale.key));
}

TEST_F(SettingNotifiersTest, OnThenOffBeforeTheFirstWriteLandsEndsOff) {
  auto c = containerOver(store_);
  auto notifier = c->read(closeToTrayProvider.notifier());
  // Both calls are started before either is awaited, which is what lets the two writes overlap.
  auto on = notifier->setBoolSetting(true);
  auto off = notifier->setBoolSetting(false);
  async::runUntil(std::move(on));
  async::runUntil(std::move(off));
  EXPECT_FALSE(c->read(closeToTrayProvider).value());
  // Once both have ended, no pending value may remain to mask later reads.
  EXPECT_FALSE(notifier->pending().has_value());
  async::runUntil(store_->whenPersisted());
  EXPECT_EQ(reopen()->getBool(settings::closeToTray.key), false);
}

// A store whose file refuses every persist from the moment the test says so.
class FailingStoreTest : public SettingNotifiersTest {
 protected:
  std::shared_ptr<prefs::PrefsStore> failing() {
    prefs::PrefsOptions options;
    // Throwing before the rename makes the persist fail with the existing file untouched. The flag
    // is looked up at each persist, so a test can change it on an open store.
    options.beforeRename = [this](const std::filesystem::path&) {
      if (refuse_) throw std::runtime_error("disk full");
    };
    return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv", options);
  }
  bool refuse_ = false;
};

TEST_F(FailingStoreTest, AFailedWriteShowsTheStoredValueAgainAndReportsIt) {
  auto store = failing();
  // Stored while persisting still works, so the file holds a true that the refused write can fall
  // back to.
  async::runUntil(store->setBool(settings::startMinimized.key, true));
  auto c = containerOver(store);
  async::runUntil(c->read(startMinimizedProvider.future()));
  auto mode = c->read(transportModeProvider.notifier());
  // The mode is loaded before refusals begin, leaving its write as the only part that can fail.
  async::runUntil(mode->loadTransportMode());
  refuse_ = true;

  auto notifier = c->read(startMinimizedProvider.notifier());
  auto off = notifier->setBoolSetting(false);
  EXPECT_FALSE(c->read(startMinimizedProvider).value()) << "shown at once";
  // The setter's future completes normally; the failure is reported elsewhere, as the checks below
  // show.
  async::runUntil(std::move(off));
  EXPECT_TRUE(c->read(startMinimizedProvider).value()) << "back to what the file holds";
  EXPECT_FALSE(notifier->pending().has_value());
  EXPECT_EQ(store->getBool(settings::startMinimized.key), true) << "the refused value is not left in memory";
  ASSERT_EQ(uncaught_.size(), 1u);
  // The report has to name the settings key, so that it is clear which write was refused.
  EXPECT_NE(textOf(uncaught_[0]).find("quor.start_minimized"), std::string::npos) << textOf(uncaught_[0]);
  c->invalidate(startMinimizedProvider);
  // A reload must agree with the restored value, which shows that store and notifier were both put
  // back.
  EXPECT_TRUE(async::runUntil(c->read(startMinimizedProvider.future())));

  auto proxy = mode->setTransportMode(VpnTransportMode::proxy);
  async::runUntil(std::move(proxy));
  // No mode was ever stored, so the value shown again is the default.
  EXPECT_EQ(c->read(transportModeProvider).value(), VpnTransportMode::tun);
  EXPECT_FALSE(store->contains(settings::transportMode.key)) << "a key that was absent is absent again";
  // One report for each refused write: the boolean's and the mode's.
  EXPECT_EQ(uncaught_.size(), 2u);

  refuse_ = false;
  // With persisting allowed again, anything still queued gets its chance; the refused values must
  // not reach the file late.
  async::runUntil(store->whenPersisted());
  auto reread = reopen();
  EXPECT_EQ(reread->getBool(settings::startMinimized.key), true);
  EXPECT_FALSE(reread->contains(settings::transportMode.key));
}

}  // namespace
}  // namespace qv
