// The local proxy's password against a real gnome-keyring-daemon: it lives in the keyring and
// not in the settings file, a password left in the file moves over, a locked keyring keeps it in
// the file with one warning, and sign-out removes both places.
#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "service/secure_storage/secure_storage.h"
#include "support/app_log_lines.h"
#include "support/fake_service/session_keyring.h"
#include "ui/settings/state/local_proxy_settings_notifier.h"

namespace qv {
namespace {

// The text counted in the application log: the tests expect it zero times while the keyring takes
// the password and once in a run whose keyring is locked.
constexpr std::string_view kWarning = "the proxy password stays in the settings file";

// The fixture is built anew for each test, with its own keyring, folder and store. A later run is
// played by a second container over the same store: it holds no loaded settings, so its first read
// has to build them again.
class LocalProxyKeyringTest : public async::AsyncTest {
 protected:
  std::shared_ptr<state::ProviderContainer> freshContainer() {
    return std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_))});
  }
  LocalProxySettings load(state::ProviderContainer& c) { return async::runUntil(c.read(localProxySettingsProvider.future())); }
  // Asks the keyring directly and not through the notifier, so a password that is merely held in
  // memory does not count. Empty when there is no entry.
  std::optional<std::string> inKeyring() { return async::runUntil(KeyringSecureStorage().read(std::string(kLocalProxyPassSecret))); }
  // What the next run finds in the settings file.
  std::shared_ptr<prefs::PrefsStore> fileOnDisk() {
    // The wait has to come first: a store opened on the same path sees only what has reached the
    // disk, not what store_ still holds in memory.
    async::runUntil(store_->whenPersisted());
    return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  }

  test::SessionKeyring keyring_;
  // Must stay above store_, whose initializer takes its path from this folder; members are
  // initialized in the order they are declared.
  files::TempDir dir_{"qv-local-proxy-keyring-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
};

TEST_F(LocalProxyKeyringTest, AFreshPasswordGoesToTheKeyringAndNeverToTheFile) {
  auto c = freshContainer();
  const auto first = load(*c);
  ASSERT_EQ(first.pass.size(), 16u);
  EXPECT_EQ(inKeyring(), first.pass);
  auto disk = fileOnDisk();
  EXPECT_EQ(disk->getString(kLocalProxyUserKey), first.user);
  EXPECT_FALSE(disk->contains(kLocalProxyPassKey));

  // The next run reads the same pair.
  EXPECT_EQ(load(*freshContainer()), first);

  async::runUntil(c->read(localProxySettingsProvider.notifier())->regenerateProxyCredentials());
  const auto fresh = c->read(localProxySettingsProvider).value();
  EXPECT_NE(fresh.pass, first.pass);
  EXPECT_EQ(inKeyring(), fresh.pass);
  EXPECT_FALSE(fileOnDisk()->contains(kLocalProxyPassKey));
  EXPECT_EQ(test::appLogCount(kWarning), 0);
}

TEST_F(LocalProxyKeyringTest, APasswordInTheFileMovesToTheKeyring) {
  // Plants a different password in the keyring, so the test shows which copy wins:
  // "fromTheFile23456" has to replace "olderKeyringPass" and not the other way round.
  async::runUntil(KeyringSecureStorage().write(std::string(kLocalProxyPassSecret), "olderKeyringPass"));
  async::runUntil(store_->setString(kLocalProxyUserKey, "quorvane_abcdef"));
  async::runUntil(store_->setString(kLocalProxyPassKey, "fromTheFile23456"));
  const auto loaded = load(*freshContainer());
  EXPECT_EQ(loaded.user, "quorvane_abcdef");
  EXPECT_EQ(loaded.pass, "fromTheFile23456") << "the file copy is the newer one";
  EXPECT_EQ(inKeyring(), "fromTheFile23456");
  EXPECT_FALSE(fileOnDisk()->contains(kLocalProxyPassKey));
  // The file no longer has the key here, so this load can get the password only from the keyring.
  EXPECT_EQ(load(*freshContainer()).pass, "fromTheFile23456");
}

TEST_F(LocalProxyKeyringTest, ALockedKeyringKeepsThePasswordInTheFileWithOneWarning) {
  // Locked before the first container exists, so the very first load already meets a keyring it
  // cannot use.
  keyring_.lock();
  auto c = freshContainer();
  const auto first = load(*c);
  EXPECT_EQ(fileOnDisk()->getString(kLocalProxyPassKey), first.pass);
  async::runUntil(c->read(localProxySettingsProvider.notifier())->regenerateProxyCredentials());
  const auto second = c->read(localProxySettingsProvider).value();
  EXPECT_EQ(fileOnDisk()->getString(kLocalProxyPassKey), second.pass);
  EXPECT_EQ(load(*freshContainer()), second);
  // The password was handled three times by now: at the first load, when the pair was regenerated
  // and at the load in a fresh container. The count still has to be one.
  EXPECT_EQ(test::appLogCount(kWarning), 1) << "one warning per run";

  // Once the keyring opens again, the password moves there.
  keyring_.unlock();
  EXPECT_EQ(load(*freshContainer()), second);
  EXPECT_EQ(inKeyring(), second.pass);
  EXPECT_FALSE(fileOnDisk()->contains(kLocalProxyPassKey));
}

TEST_F(LocalProxyKeyringTest, ForgettingRemovesTheFileKeysAndTheKeyringEntry) {
  auto c = freshContainer();
  const auto first = load(*c);
  // Turning network access on stores both the lan and the auth key, so there is more than the
  // credentials to remove from the file.
  async::runUntil(c->read(localProxySettingsProvider.notifier())->setLocalProxyLan(true));
  ASSERT_TRUE(inKeyring());
  async::runUntil(forgetLocalProxySettings(*c));
  EXPECT_EQ(inKeyring(), std::nullopt);
  auto disk = fileOnDisk();
  for (auto key : {kLocalProxyEnabledKey, kLocalProxyPortKey, kLocalProxyAuthKey, kLocalProxyUserKey, kLocalProxyPassKey,
                   kLocalProxyLanKey}) {
    EXPECT_FALSE(disk->contains(key)) << key;
  }
  // Reads through the same container on purpose: settings still cached there after the forgetting
  // would show up as the old user and password.
  const auto next = load(*c);
  EXPECT_NE(next.user, first.user) << "the next read generates a new pair";
  EXPECT_NE(next.pass, first.pass);
  EXPECT_FALSE(next.lan);
}

TEST_F(LocalProxyKeyringTest, ForgettingWithoutASecretServiceStillClearsTheFile) {
  // Stopped rather than locked, so there is no service to answer at all. The removal from the
  // keyring cannot succeed, and the file must be cleared all the same.
  keyring_.stop();
  auto c = freshContainer();
  const auto first = load(*c);
  EXPECT_EQ(store_->getString(kLocalProxyPassKey), first.pass);
  async::runUntil(forgetLocalProxySettings(*c));
  EXPECT_FALSE(fileOnDisk()->contains(kLocalProxyPassKey));
  EXPECT_FALSE(fileOnDisk()->contains(kLocalProxyUserKey));
}

}  // namespace
}  // namespace qv
