#pragma once
// Test-only: a signed-in account against the fake service's subscriptions area, through the
// real service client, a real gnome-keyring-daemon (the process's), a real settings file and
// the location feed pulling the fake's links with the test device's identity.
//
//   test::SubscriptionsRig account;
//   account.subscriptions->setSubscriptions(nlohmann::json::array({account.subscriptions->subscription(11)}));
//   account.start();                                   // signed in as the fake's user 7
//   auto list = account.list();                        // the loaded list
//   account.restart();                                 // a new run over the same files and keyring
//
// Every test starts from an empty keyring entry of the list, of guest links and of the token
// pair; the fixture clears them again when it stops.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/session/session_controller.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/guest/guest_link_storage.h"
#include "locations/sealed_cache/server_cache_key_store.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "service/api/api_client.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"

namespace qv::test {

// The ids of a list, in order.
inline std::vector<std::int64_t> idsOf(const std::vector<Subscription>& list) {
  std::vector<std::int64_t> ids;
  for (const auto& s : list) ids.push_back(s.id);
  return ids;
}

inline std::int64_t epochMs(async::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class SubscriptionsRig {
 public:
  using List = std::vector<Subscription>;

  SubscriptionsRig() {
    keyring().unlock();
    for (const auto* key : {&settings::subscriptionsCache.key, &settings::guestLinks.key, &settings::authTokens.key}) {
      async::runUntil(direct_.remove(std::string(*key)), std::chrono::seconds(20));
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    service->setNow(now);
    const auto pair = service->startSession(now + 24 * 3600);
    async::runUntil(tokens().saveTokens({pair.access, pair.refresh}), std::chrono::seconds(20));
    std::filesystem::create_directories(configs());
  }
  ~SubscriptionsRig() { stop(); }
  SubscriptionsRig(const SubscriptionsRig&) = delete;
  SubscriptionsRig& operator=(const SubscriptionsRig&) = delete;

  // A container signed in from the stored pair; `extra` overrides go in after the fixture's.
  void start(std::vector<state::Override> extra = {}) {
    extra_ = std::move(extra);
    prefs_ = prefs::PrefsStore::openNow(data_.path() / "shared_preferences.json", "qv");
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs_)),
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.4.2", "57", ""}),
        apiEndpointProvider.overrideWithValue(ApiEndpoint{baseUrl_, baseUrl_, {caFile_}}),
        locationFeedProvider.overrideWith([ca = caFile_, configs = configs()](state::Ref&) {
          return test::makeTestFeed(ca, configs);
        }),
    };
    for (const auto& o : extra_) overrides.push_back(o);
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    session_ = async::runUntil(container_->read(sessionProvider.future()), std::chrono::seconds(30));
  }
  // The next start signs in with `pair` (an account of the fake's own signed in).
  void useSession(const FakeService::Pair& pair) {
    async::runUntil(tokens().saveTokens({pair.access, pair.refresh}), std::chrono::seconds(20));
  }
  // A run in guest mode: no token pair, the links stored as the client keeps them.
  void startAsGuest(const GuestLinkStore& links, std::vector<state::Override> extra = {}) {
    async::runUntil(tokens().clearTokens(), std::chrono::seconds(20));
    async::runUntil(GuestLinkStorage(std::make_shared<KeyringSecureStorage>()).saveGuestLinks(links),
                    std::chrono::seconds(20));
    start(std::move(extra));
  }
  // The guest links in the keyring now: the entry's text, and the store it reads as (none for a
  // store without links).
  std::optional<std::string> storedGuestLinksText() {
    return async::runUntil(direct_.read(std::string(settings::guestLinks.key)), std::chrono::seconds(20));
  }
  std::optional<GuestLinkStore> storedGuestLinks() {
    const auto raw = storedGuestLinksText();
    if (!raw) return std::nullopt;
    return GuestLinkStore::fromJson(nlohmann::ordered_json::parse(*raw));
  }
  // A new run: the same settings file, keyring and configs, a new container.
  void restart() {
    closeContainer();
    start(extra_);
  }
  // The service goes away: every later call (of this run and the next ones) finds nobody
  // listening at its address.
  void stopService() {
    subscriptions.reset();
    service.reset();
  }
  void stop() {
    closeContainer();
    for (const auto* key : {&settings::subscriptionsCache.key, &settings::guestLinks.key, &settings::authTokens.key}) {
      bestEffortClear(*key);
    }
  }

  state::ProviderContainer& container() { return *container_; }
  const AuthState& session() const { return session_; }
  std::shared_ptr<SubscriptionsNotifier> notifier() { return container_->read(subscriptionsProvider.notifier()); }
  // The list once its current load has ended (throws its error).
  List list() { return async::runUntil(container_->read(subscriptionsProvider.future()), std::chrono::seconds(30)); }
  state::AsyncValue<List> value() { return container_->read(subscriptionsProvider); }
  void reload() { async::runUntil(notifier()->reloadSubscriptions(), std::chrono::seconds(30)); }
  void refresh() { async::runUntil(notifier()->refreshSubscriptionsQuietly(), std::chrono::seconds(30)); }
  // The keyring entry of the offline list, once every write asked so far has run.
  std::optional<std::string> cachedText() {
    async::runUntil(container_->read(subscriptionsCacheProvider)->whenWritten(), std::chrono::seconds(30));
    return async::runUntil(direct_.read(std::string(settings::subscriptionsCache.key)), std::chrono::seconds(20));
  }
  void writeCachedText(const std::string& text) {
    async::runUntil(direct_.write(std::string(settings::subscriptionsCache.key), text), std::chrono::seconds(20));
  }
  PrefsStorePtr prefs() const { return prefs_; }
  std::filesystem::path configs() const { return data_.path() / "configs"; }
  SessionKeyring& keyring() { return keyring_; }

 private:
  SessionKeyring& keyring_ = SessionKeyring::forProcess();
  files::TempDir data_{"qv-subscriptions-"};
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  KeyringSecureStorage direct_;

 public:
  std::unique_ptr<FakeService> service = std::make_unique<FakeService>();
  std::unique_ptr<FakeSubscriptions> subscriptions = std::make_unique<FakeSubscriptions>(*service);

 private:
  // Kept for the runs after the service went: its address then refuses every connection.
  std::string baseUrl_ = service->baseUrl();
  std::string caFile_ = service->caFile();
  static TokenStore tokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  void closeContainer() {
    if (!container_) return;
    // Work the container started (a cache write, a pull) ends before it goes.
    async::runUntil(container_->read(subscriptionsCacheProvider)->whenWritten(), std::chrono::seconds(30));
    pumpPending();
    container_.reset();
    if (prefs_) async::runUntil(prefs_->whenPersisted());
  }
  void bestEffortClear(std::string_view key) {
    try {
      keyring().unlock();
      async::runUntil(direct_.remove(std::string(key)), std::chrono::seconds(20));
    } catch (...) {
      // A keyring a test stopped: the next fixture's set-up starts it again and clears it then.
    }
  }

  std::vector<state::Override> extra_;
  PrefsStorePtr prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
  AuthState session_;
};

}  // namespace qv::test
