/*
 * Keeps the local proxy's settings as one value, loaded from the settings store and changed field
 * by field. A load fills gaps with defaults and creates the user and password when either is
 * missing. The setters share one path: updateLocalProxySettings takes the current value, or waits
 * for the first load, publishes the changed copy and then writes the keys concerned. Listeners
 * therefore see a change before it is stored.
 */
#include "ui/settings/state/local_proxy_settings_notifier.h"

#include "platform/crypto/crypto.h"

namespace qv {

// The user is the fixed prefix and 6 random characters, 15 in all; the password is 16 random
// characters.
ProxyCredentials generateProxyCredentials() {
  return ProxyCredentials{"quorvane_" + crypto::randomChoice(kProxyCredentialAlphabet, 6),
                          crypto::randomChoice(kProxyCredentialAlphabet, 16)};
}

bool isLocalProxyPort(std::int64_t port) { return port >= kLocalProxyMinPort && port <= kLocalProxyMaxPort; }

async::Future<LocalProxySettings> LocalProxySettingsNotifier::build() {
  auto pendingPrefs = preferencesFor(ref());
  auto store = co_await pendingPrefs;
  LocalProxySettings s;
  s.user = store->getString(kLocalProxyUserKey).value_or("");
  s.pass = store->getString(kLocalProxyPassKey).value_or("");
  // One missing half replaces both: a stored user with an empty password gets a new user too, so
  // the two always come from the same draw.
  if (s.user.empty() || s.pass.empty()) {
    auto fresh = generateProxyCredentials();
    s.user = fresh.user;
    s.pass = fresh.pass;
    auto writeUser = store->setString(kLocalProxyUserKey, fresh.user);
    co_await writeUser;
    auto writePass = store->setString(kLocalProxyPassKey, fresh.pass);
    co_await writePass;
  }
  s.enabled = store->getBool(kLocalProxyEnabledKey).value_or(false);
  const auto port = store->getInt(kLocalProxyPortKey);
  // A stored port out of range is read as the default but not rewritten: with 80 in the store the
  // value is 10808 and the key keeps 80.
  s.port = port && isLocalProxyPort(*port) ? *port : kLocalProxyDefaultPort;
  s.auth = store->getBool(kLocalProxyAuthKey).value_or(true);
  s.lan = store->getBool(kLocalProxyLanKey).value_or(false);
  co_return s;
}

// With a value loaded, the change applies to what is published now, so a second change made during
// the first one's write builds on the first.
async::Future<void> LocalProxySettingsNotifier::updateLocalProxySettings(Change change, Write write) {
  auto alive = aliveHandle();
  std::optional<LocalProxySettings> current;
  if (state().hasData()) current = state().value();
  if (!current) {
    auto pendingLoad = future();
    current = co_await pendingLoad;
    // The notifier may be gone after the wait; nothing is published or written then.
    if (!alive) co_return;
  }
  const auto next = change(*current);
  setState(state::AsyncValue<LocalProxySettings>::data(next));
  auto pendingPrefs = preferencesFor(ref());
  auto store = co_await pendingPrefs;
  // The writer gets references to the store and to next, and the lan writer reads its captured
  // flag after a suspension. All of them have to live until this write ends.
  auto pendingWrite = write(*store, next);
  co_await pendingWrite;
}

namespace {
async::Future<void> writeBool(prefs::PrefsStore& store, std::string_view key, bool value) {
  auto pending = store.setBool(key, value);
  co_await pending;
}
}  // namespace

async::Future<void> LocalProxySettingsNotifier::setLocalProxyEnabled(bool enabled) {
  return updateLocalProxySettings(
      [enabled](LocalProxySettings s) {
        s.enabled = enabled;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) { return writeBool(store, kLocalProxyEnabledKey, s.enabled); });
}

// The range is checked before anything is published, so a refused port changes neither the shown
// value nor the store. True comes only after the write has finished.
async::Future<bool> LocalProxySettingsNotifier::setLocalProxyPort(std::int64_t port) {
  if (!isLocalProxyPort(port)) co_return false;
  auto pendingUpdate = updateLocalProxySettings(
      [port](LocalProxySettings s) {
        s.port = port;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) -> async::Future<void> {
        auto pending = store.setInt(kLocalProxyPortKey, s.port);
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
      [](prefs::PrefsStore& store, const LocalProxySettings& s) { return writeBool(store, kLocalProxyAuthKey, s.auth); });
}

// Turning it on also turns auth on, in the shown value and in the store. Turning it off leaves
// auth alone: auth off, lan on, lan off ends with auth on.
async::Future<void> LocalProxySettingsNotifier::setLocalProxyLan(bool lan) {
  return updateLocalProxySettings(
      [lan](LocalProxySettings s) {
        s.lan = lan;
        if (lan) s.auth = true;
        return s;
      },
      [lan](prefs::PrefsStore& store, const LocalProxySettings&) -> async::Future<void> {
        auto writeLan = store.setBool(kLocalProxyLanKey, lan);
        co_await writeLan;
        if (lan) {
          auto writeAuth = store.setBool(kLocalProxyAuthKey, true);
          co_await writeAuth;
        }
      });
}

// The pair is drawn once, outside the change, and the writer stores what was published, so the
// shown and stored credentials are the same.
async::Future<void> LocalProxySettingsNotifier::regenerateProxyCredentials() {
  const auto fresh = generateProxyCredentials();
  return updateLocalProxySettings(
      [fresh](LocalProxySettings s) {
        s.user = fresh.user;
        s.pass = fresh.pass;
        return s;
      },
      [](prefs::PrefsStore& store, const LocalProxySettings& s) -> async::Future<void> {
        auto writeUser = store.setString(kLocalProxyUserKey, s.user);
        co_await writeUser;
        auto writePass = store.setString(kLocalProxyPassKey, s.pass);
        co_await writePass;
      });
}

}  // namespace qv
