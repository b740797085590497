#pragma once
// The offline copy of the account's subscription list: the keyring entry
// settings::subscriptionsCache, one text
//
//   {"fetchedAt":<ms since the epoch>,"account":"<user id>","subscriptions":[<subscription>,…]}
//
// each subscription its 24-key record (Subscription::toJson) and no blank added, beside the
// setting settings::subscriptionsCacheConfirmedAt, the last time a load returned that same
// list. The entry names the account it was written for; an entry of another account, or one
// naming none (written by an earlier build), is no copy at all, so that a sign-out whose
// delete failed never shows the next account the last one's subscriptions.
//
//   auto cache = container.read(subscriptionsCacheProvider);
//   cache->saveSubscriptionsCache(list, accountId).detach();   // never fails
//   auto reading = cache->readSubscriptionsCache(accountId);
//   std::optional<CachedSubscriptions> cached = co_await reading;  // none: no usable copy
//
// Writes and the clear run one after another, so a clear at sign-out never lands before a
// write it was asked after. Nothing here reports a failure or writes a log line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/serial_chain.h"
#include "platform/state/state.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/settings/prefs_access.h"

namespace qv {

struct CachedSubscriptions {
  std::vector<Subscription> subscriptions;
  // The later of the entry's "fetchedAt" and the confirm stamp.
  async::WallTime savedAt;
  bool operator==(const CachedSubscriptions&) const = default;
};

// The compact JSON array of the subscriptions' records: the same list always gives the same text.
std::string encodeSubscriptionsList(const std::vector<Subscription>& list);
// The keyring text of an encoded list.
std::string subscriptionsCacheText(std::int64_t fetchedAtMs, std::string_view account, std::string_view encodedList);
// The entry's list and its "fetchedAt" (0 when not an integer) when it is a readable copy of
// `account`'s list; none for anything else, and for an item the subscription reader refuses.
struct DecodedSubscriptionsCache {
  std::vector<Subscription> subscriptions;
  std::int64_t fetchedAtMs = 0;
};
std::optional<DecodedSubscriptionsCache> decodeSubscriptionsCache(std::string_view text, std::string_view account);

class SubscriptionsCache : public std::enable_shared_from_this<SubscriptionsCache> {
 public:
  using SettingsAccess = std::function<async::Future<PrefsStorePtr>()>;

  // Use make(): queued writes keep the cache alive until they have run.
  static std::shared_ptr<SubscriptionsCache> make(std::shared_ptr<SecureStorage> keyring, SettingsAccess settings);

  // The copy of `account`'s list, or none (no entry, another account's, unreadable, or the
  // keyring not answering within 4 s). Never fails.
  async::Future<std::optional<CachedSubscriptions>> readSubscriptionsCache(std::string account);
  // Writes the list as `account`'s copy; when it is the text this run wrote last for that
  // account, only the confirm stamp moves. Never fails.
  async::Future<void> saveSubscriptionsCache(std::vector<Subscription> list, std::string account);
  // Forgets the copy: the keyring entry (within 4 s) and the confirm stamp. Never fails.
  async::Future<void> clearSubscriptionsCache();

  // Completes once every write and clear asked so far has run; never fails.
  async::Future<void> whenWritten() const { return writes_.whenIdle(); }
  // The encoded list this run last wrote to the keyring; none at start and after a clear.
  const std::optional<std::string>& lastWrittenList() const { return lastWritten_; }

 private:
  SubscriptionsCache(std::shared_ptr<SecureStorage> keyring, SettingsAccess settings)
      : keyring_(std::move(keyring)), settings_(std::move(settings)) {}
  async::Future<void> write(std::vector<Subscription> list, std::string account);
  async::Future<void> clear();
  async::Future<void> stampCacheConfirmed(std::int64_t nowMs);
  async::Future<std::optional<std::int64_t>> confirmedAt();

  std::shared_ptr<SecureStorage> keyring_;
  SettingsAccess settings_;
  std::optional<std::string> lastWritten_;
  std::string lastWrittenAccount_;
  async::SerialChain writes_;
};

extern const state::Provider<std::shared_ptr<SubscriptionsCache>> subscriptionsCacheProvider;

}  // namespace qv
