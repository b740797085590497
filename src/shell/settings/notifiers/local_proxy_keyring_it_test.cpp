// The local proxy's password against a real gnome-keyring-daemon: it lives in the keyring and
// not in the settings file, a password left in the file moves over, a locked keyring keeps it in
// the file with one warning, and sign-out removes both places.
#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

// Has to stay a fragment of the warning written by the notifier's source. If the wording there
// changed, the check for zero warnings would go on passing without testing anything.
constexpr std::string_view kWarning = "the proxy password stays in the settings file";

// Containers made here share one store and one keyring but no loaded state, so a fresh container
// plays the part of the next run.
class LocalProxyKeyringTest : public async::AsyncTest {
 protected:
  std::shared_ptr<state::ProviderContainer> freshContainer() {
    return std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_))});
  }
  LocalProxySettings load(state::ProviderContainer& c) { return async::runUntil(c.read(localProxySettingsProvider.future())); }
  std::optional<std::string> inKeyring() { return async::runUntil(KeyringSecureStorage().read(std::string(settings::localProxyPassSecret.key))); }
  // What the next run finds in the settings file.
  std::shared_ptr<prefs::PrefsStore> fileOnDisk() {
    // Persisting is asynchronous; opening the second store earlier could read the file without the
    // latest writes.
    async::runUntil(store_->whenPersisted());
    return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  }

  test::SessionKeyring keyring_;
  files::TempDir dir_{"qv-local-proxy-keyring-"};
  // Must be declared after the folder, because its initialiser uses the folder's path and members
  // are initialised in declaration order.
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
};

TEST_F(LocalProxyKeyringTest, AFreshPasswordGoesToTheKeyringAndNeverToTheFile) {
  auto c = freshContainer();
  const auto first = load(*c);
  ASSERT_EQ(first.pass.size(), 16u);
  EXPECT_EQ(inKeyring(), first.pass);
  auto disk = fileOnDisk();
  EXPECT_EQ(disk->getString(settings::localProxyUser.key), first.user);
  EXPECT_FALSE(disk->contains(settings::localProxyPass.key));

  // The next run reads the same pair.
  EXPECT_EQ(load(*freshContainer()), first);

  // Regeneration has to replace the keyring entry as well as the published value, again without
  // leaving a copy in the file.
  async::runUntil(c->read(localProxySettingsProvider.notifier())->regenerateProxyCredentials());
  const auto fresh = c->read(localProxySettingsProvider).value();
  EXPECT_NE(fresh.pass, first.pass);
  EXPECT_EQ(inKeyring(), fresh.pass);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));
  EXPECT_EQ(test::appLogCount(kWarning), 0);
}

TEST_F(LocalProxyKeyringTest, APasswordInTheFileMovesToTheKeyring) {
  // Two different passwords are planted, so the result shows which place wins and that the loser
  // is overwritten.
  async::runUntil(KeyringSecureStorage().write(std::string(settings::localProxyPassSecret.key), "olderKeyringPass"));
  async::runUntil(store_->setString(settings::localProxyUser.key, "quorvane_abcdef"));
  async::runUntil(store_->setString(settings::localProxyPass.key, "fromTheFile23456"));
  const auto loaded = load(*freshContainer());
  EXPECT_EQ(loaded.user, "quorvane_abcdef");
  EXPECT_EQ(loaded.pass, "fromTheFile23456") << "the file copy is the newer one";
  EXPECT_EQ(inKeyring(), "fromTheFile23456");
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));
  // The file copy is gone by now, so this load can only get the password from the keyring.
  EXPECT_EQ(load(*freshContainer()).pass, "fromTheFile23456");
}

TEST_F(LocalProxyKeyringTest, ALockedKeyringKeepsThePasswordInTheFileWithOneWarning) {
  // Locked before the first load, so even the generated password has to fall back to the file.
  keyring_.lock();
  auto c = freshContainer();
  const auto first = load(*c);
  EXPECT_EQ(fileOnDisk()->getString(settings::localProxyPass.key), first.pass);
  async::runUntil(c->read(localProxySettingsProvider.notifier())->regenerateProxyCredentials());
  const auto second = c->read(localProxySettingsProvider).value();
  EXPECT_EQ(fileOnDisk()->getString(settings::localProxyPass.key), second.pass);
  // This load finds the file copy, tries to move it, fails and writes the same text back, so the
  // pair is unchanged.
  EXPECT_EQ(load(*freshContainer()), second);
  // The warning flag belongs to the process, so the failed writes of two containers and a
  // regeneration add up to one line.
  EXPECT_EQ(test::appLogCount(kWarning), 1) << "one warning per run";

  // Once the keyring opens again, the password moves there.
  keyring_.unlock();
  // Loading is itself what moves the password; no separate migration step has to run.
  EXPECT_EQ(load(*freshContainer()), second);
  EXPECT_EQ(inKeyring(), second.pass);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));
}

TEST_F(LocalProxyKeyringTest, ForgettingRemovesTheFileKeysAndTheKeyringEntry) {
  auto c = freshContainer();
  const auto first = load(*c);
  // Stores the network-access and auth keys too, giving the wipe more to remove than the
  // credentials.
  async::runUntil(c->read(localProxySettingsProvider.notifier())->setLocalProxyLan(true));
  ASSERT_TRUE(inKeyring());
  async::runUntil(forgetLocalProxySettings(*c));
  EXPECT_EQ(inKeyring(), std::nullopt);
  auto disk = fileOnDisk();
  for (auto key : {settings::localProxyEnabled.key, settings::localProxyPort.key, settings::localProxyAuth.key, settings::localProxyUser.key, settings::localProxyPass.key,
                   settings::localProxyLan.key}) {
    EXPECT_FALSE(disk->contains(key)) << key;
  }
  // The same container can be used again because forgetting invalidates the provider, which drops
  // the loaded record.
  const auto next = load(*c);
  EXPECT_NE(next.user, first.user) << "the next read generates a new pair";
  EXPECT_NE(next.pass, first.pass);
  EXPECT_FALSE(next.lan);
}

TEST_F(LocalProxyKeyringTest, ForgettingWithoutASecretServiceStillClearsTheFile) {
  // With the service stopped, removing the keyring entry throws; the file keys must be gone
  // regardless.
  keyring_.stop();
  auto c = freshContainer();
  const auto first = load(*c);
  // The store's memory is enough here, so nothing waits for the file.
  EXPECT_EQ(store_->getString(settings::localProxyPass.key), first.pass);
  async::runUntil(forgetLocalProxySettings(*c));
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyUser.key));
}

}  // namespace
}  // namespace qv
