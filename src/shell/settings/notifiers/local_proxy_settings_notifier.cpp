/*
 * Loads, changes and wipes the local proxy's settings, whose password lives in the keyring or,
 * failing that, in the settings file. Loading assembles one record and creates a credential pair
 * when half of it is missing. The setters hand a change and a write to a shared update routine,
 * which publishes the new record before storing it. Loading and storing the password both rest on
 * one rule: a copy in the file is newer than the keyring's, so it is looked for first.
 */
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto/crypto.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// A keyring that does not answer within this is treated as not usable for this call.
constexpr auto kKeyringLimit = 4s;

// Shared by all containers of the process and never reset.
std::atomic<bool> warnedWithoutKeyring{false};

void warnPasswordStaysInFile(const char* why) {
  // The exchange returns the earlier value, so of several simultaneous callers just one gets past
  // this line.
  if (warnedWithoutKeyring.exchange(true)) return;
  appLogWrite("local_proxy", std::string("no usable keyring, the proxy password stays in the settings file: ") + why,
              AppLogLevel::warning);
}

// Keyring first; the file copy goes once the keyring has it. Without a usable keyring the
// password is written to the file instead. The caller keeps the store alive until it ends.
async::Future<void> storeProxyPassword(std::shared_ptr<SecureStorage> storage, prefs::PrefsStore* store, std::string pass) {
  // Carries the failure out of the handler, because C++ does not allow co_await inside a catch
  // block and the fallback has to await.
  std::string failure;
  try {
    auto writing = storage->write(std::string(settings::localProxyPassSecret.key), pass, kKeyringLimit);
    co_await writing;
  } catch (const std::exception& e) {
    failure = e.what();
    // An empty text means success further down, so an exception without a message needs some text
    // here.
    if (failure.empty()) failure = "keyring write failed";
  }
  if (failure.empty()) {
    // Removed only after the keyring has accepted the password, so a failure in between leaves two
    // copies, not none.
    if (store->contains(settings::localProxyPass.key)) {
      auto removing = store->remove(settings::localProxyPass.key);
      co_await removing;
    }
    co_return;
  }
  warnPasswordStaysInFile(failure.c_str());
  // The keyring may still hold an earlier password at this point, which is why loading prefers the
  // file.
  auto writing = writeSetting(*store, settings::localProxyPass, pass);
  co_await writing;
}

// The stored password, or an empty text when there is none. A password still in the file is the
// newest one (the file is written only while the keyring is not usable), so it moves over.
async::Future<std::string> loadProxyPassword(std::shared_ptr<SecureStorage> storage, prefs::PrefsStore* store) {
  const std::string inFile = readSetting(*store, settings::localProxyPass);
  if (!inFile.empty()) {
    // Repeated on each load that finds a file copy. If the keyring is still unusable, the same
    // text is written back to the file.
    auto moving = storeProxyPassword(storage, store, inFile);
    co_await moving;
    co_return inFile;
  }
  std::optional<std::string> kept;
  std::string failure;
  try {
    auto reading = storage->read(std::string(settings::localProxyPassSecret.key), kKeyringLimit);
    kept = co_await reading;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "keyring read failed";
  }
  // A failed read ends in an empty text, as an absent entry does, and build() then creates a new
  // pair.
  if (!failure.empty()) warnPasswordStaysInFile(failure.c_str());
  co_return kept.value_or("");
}

}  // namespace

ProxyCredentials generateProxyCredentials() {
  return ProxyCredentials{"quorvane_" + crypto::randomChoice(kProxyCredentialAlphabet, 6),
                          crypto::randomChoice(kProxyCredentialAlphabet, 16)};
}

// Both ends are included: 1024 and 65535 pass, 1023 and 65536 do not.
bool isLocalProxyPort(std::int64_t port) { return port >= kLocalProxyMinPort && port <= kLocalProxyMaxPort; }

async::Future<LocalProxySettings> LocalProxySettingsNotifier::build() {
  auto pendingPrefs = preferencesFor(ref());
  // Fetched before the first suspension, so ref() is not needed after it.
  auto storage = ref().read(secureStorageProvider);
  auto store = co_await pendingPrefs;
  LocalProxySettings s;
  s.user = readSetting(*store, settings::localProxyUser);
  // The raw pointer stays valid because the local store handle lives in this coroutine until the
  // load ends.
  auto loadingPass = loadProxyPassword(storage, store.get());
  s.pass = co_await loadingPass;
  // User and password are replaced as a pair; a stored user without a password is not kept.
  if (s.user.empty() || s.pass.empty()) {
    auto fresh = generateProxyCredentials();
    s.user = fresh.user;
    s.pass = fresh.pass;
    auto writeUser = writeSetting(*store, settings::localProxyUser, fresh.user);
    co_await writeUser;
    auto writePass = storeProxyPassword(storage, store.get(), fresh.pass);
    co_await writePass;
  }
  s.enabled = readSetting(*store, settings::localProxyEnabled);
  const std::int64_t port = readSetting(*store, settings::localProxyPort);
  // A stored 80 is read as the default port, and the file keeps its 80.
  s.port = isLocalProxyPort(port) ? port : settings::localProxyPort.defaultValue;
  s.auth = readSetting(*store, settings::localProxyAuth);
  s.lan = readSetting(*store, settings::localProxyLan);
  co_return s;
}

async::Future<void> LocalProxySettingsNotifier::updateLocalProxySettings(Change change, Write write) {
  // Taken before any suspension, so that after the wait it can tell whether the notifier still
  // exists.
  auto alive = aliveHandle();
  std::optional<LocalProxySettings> current;
  if (state().hasData()) current = state().value();
  if (!current) {
    auto pendingLoad = future();
    current = co_await pendingLoad;
    // Past this point members are used, which a notifier disposed of during the load no longer
    // has.
    if (!alive) co_return;
  }
  // With a value already published, nothing suspends between reading it and publishing the next,
  // so quick successive setters build on each other.
  const auto next = change(*current);
  setState(state::AsyncValue<LocalProxySettings>::data(next));
  auto pendingPrefs = preferencesFor(ref());
  auto store = co_await pendingPrefs;
  auto pendingWrite = write(*store, next);
  // A failing write reaches the caller through the returned future; the published value is not
  // rolled back.
  co_await pendingWrite;
}

namespace {
// Gives a flag write the Future<void> form that Write requires.
async::Future<void> writeFlag(prefs::PrefsStore& store, const settings::Setting<settings::Flag>& entry, bool value) {
  auto pending = writeSetting(store, entry, value);
  co_await pending;
}
}  // namespace

async::Future<void> LocalProxySettingsNotifier::setLocalProxyEnabled(bool enabled) {
  return updateLocalProxySettings(
      [enabled](LocalProxySettings s) {
        s.enabled = enabled;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) { return writeFlag(store, settings::localProxyEnabled, s.enabled); });
}

async::Future<bool> LocalProxySettingsNotifier::setLocalProxyPort(std::int64_t port) {
  // Checked before anything is published or stored.
  if (!isLocalProxyPort(port)) co_return false;
  auto pendingUpdate = updateLocalProxySettings(
      [port](LocalProxySettings s) {
        s.port = port;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) -> async::Future<void> {
        auto pending = writeSetting(store, settings::localProxyPort, s.port);
        co_await pending;
      });
  co_await pendingUpdate;
  co_return true;
}

async::Future<void> LocalProxySettingsNotifier::setLocalProxyAuth(bool auth) {
  return updateLocalProxySettings(
      [auth](LocalProxySettings s) {
        s.auth = auth;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) { return writeFlag(store, settings::localProxyAuth, s.auth); });
}

async::Future<void> LocalProxySettingsNotifier::setLocalProxyLan(bool lan) {
  return updateLocalProxySettings(
      [lan](LocalProxySettings s) {
        s.lan = lan;
        // Only turning access on touches auth; turning it off leaves auth as it stands.
        if (lan) s.auth = true;
        return s;
      },
      [lan](prefs::PrefsStore& store, const LocalProxySettings&) -> async::Future<void> {
        auto writeLan = writeSetting(store, settings::localProxyLan, lan);
        co_await writeLan;
        // The closure is held by the update routine until the write ends, so its captured value
        // can still be read after a suspension.
        if (lan) {
          auto writeAuth = writeSetting(store, settings::localProxyAuth, true);
          co_await writeAuth;
        }
      });
}

async::Future<void> LocalProxySettingsNotifier::regenerateProxyCredentials() {
  const auto fresh = generateProxyCredentials();
  auto storage = ref().read(secureStorageProvider);
  return updateLocalProxySettings(
      [fresh](LocalProxySettings s) {
        s.user = fresh.user;
        s.pass = fresh.pass;
        return s;
      },
      [storage](prefs::PrefsStore& store, const LocalProxySettings& s) -> async::Future<void> {
        auto writeUser = writeSetting(store, settings::localProxyUser, s.user);
        co_await writeUser;
        // Goes through the keyring path rather than a plain setting write, so an old file copy is
        // cleared as well.
        auto writePass = storeProxyPassword(storage, &store, s.pass);
        co_await writePass;
      });
}

async::Future<void> forgetLocalProxySettings(state::ProviderContainer& container) {
  // The container is used again after several suspensions, so it must outlive the returned future.
  auto* c = &container;
  auto storage = c->read(secureStorageProvider);
  auto opening = preferencesFor(*c);
  PrefsStorePtr store = co_await opening;
  for (const auto& key : settings::fileKeysWipedBy(WipeStep::localProxy)) {
    auto removing = store->remove(key);
    co_await removing;
  }
  for (const auto& entry : settings::keyringEntriesWipedBy(WipeStep::localProxy)) {
    // Caught per entry, so a keyring that fails neither stops the remaining entries nor skips the
    // invalidation below.
    try {
      auto removing = storage->remove(entry, kKeyringLimit);
      co_await removing;
    } catch (const std::exception&) {
      noteDropped("local_proxy", "remove the proxy password from the keyring", std::current_exception());
    }
  }
  // Comes last, since a reload before the removals could bring the old pair back.
  c->invalidate(localProxySettingsProvider);
}

const state::AsyncNotifierProvider<LocalProxySettingsNotifier> localProxySettingsProvider =
    state::asyncNotifierProvider<LocalProxySettingsNotifier>();

}  // namespace qv
