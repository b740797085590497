/*
 * Keeps one account's subscription list as JSON text in the keyring, with a separate time stamp in
 * the settings for when that list was last confirmed. A save encodes the list and compares it with
 * what this run wrote last: a difference rewrites the keyring entry, a match moves the stamp
 * alone. A read checks the account inside the entry and dates the copy by the later of the two
 * times. Saves and clears pass through one serial chain, while reads do not wait for it. Failures
 * are swallowed here, so callers see a missing copy instead of an exception.
 */
#include "features/subscriptions/state/subscriptions_cache.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/async/timer.h"
#include "shell/log/best_effort.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeyringLimit = 4s;
// The range of a date-time: ±100,000,000 days around the epoch, and no further than the wall
// clock's own type reaches (the year 2262 in nanoseconds).
constexpr std::int64_t kLatestMs = std::min<std::int64_t>(
    8'640'000'000'000'000,
    std::chrono::duration_cast<std::chrono::milliseconds>(async::WallTime::duration::max()).count() - 1);

// Goes through the replaceable clock, so tests can set the times that are stored.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().now().time_since_epoch()).count();
}

}  // namespace

std::string encodeSubscriptionsList(const std::vector<Subscription>& list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& s : list) array.push_back(s.toJson());
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw and the save
  // would fail over one bad note.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Joined by hand because the list is already encoded: `encodedList` must be valid JSON and is
// inserted as it is. The account goes through the JSON writer to get its quotes and escapes.
std::string subscriptionsCacheText(std::int64_t fetchedAtMs, std::string_view account, std::string_view encodedList) {
  std::string text = "{\"fetchedAt\":";
  text += std::to_string(fetchedAtMs);
  text += ",\"account\":";
  text += nlohmann::json(std::string(account)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += ",\"subscriptions\":";
  text += encodedList;
  text += '}';
  return text;
}

std::optional<DecodedSubscriptionsCache> decodeSubscriptionsCache(std::string_view text, std::string_view account) {
  if (text.empty() || account.empty()) return std::nullopt;
  // With exceptions off, broken text parses to a discarded value, which is not an object and so
  // fails the next check.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto named = value.find("account");
  if (named == value.end() || !named->is_string() || named->get<std::string>() != account) return std::nullopt;
  const auto items = value.find("subscriptions");
  if (items == value.end() || !items->is_array()) return std::nullopt;
  DecodedSubscriptionsCache decoded;
  try {
    for (const auto& item : *items) {
      // An item that is no object is skipped, while an object that fromJson refuses drops the
      // whole copy.
      if (item.is_object()) decoded.subscriptions.push_back(Subscription::fromJson(item));
    }
  } catch (...) {
    // One record the reader refuses makes the whole copy unusable.
    return std::nullopt;
  }
  const auto fetched = value.find("fetchedAt");
  // The unsigned case must come first, as the library also calls unsigned numbers integers.
  // Reading a value above the signed range through the branch below would wrap it to a wrong,
  // possibly negative time. A missing or non-integer time leaves 0.
  if (fetched != value.end() && fetched->is_number_unsigned()) {
    // Past the latest date-time: kept out of range, so that the read refuses it below.
    const auto ms = fetched->get<std::uint64_t>();
    decoded.fetchedAtMs = ms > static_cast<std::uint64_t>(kLatestMs) ? kLatestMs + 1 : static_cast<std::int64_t>(ms);
  } else if (fetched != value.end() && fetched->is_number_integer()) {
    decoded.fetchedAtMs = fetched->get<std::int64_t>();
  }
  return decoded;
}

std::shared_ptr<SubscriptionsCache> SubscriptionsCache::make(std::shared_ptr<SecureStorage> keyring,
                                                             SettingsAccess settings) {
  return std::shared_ptr<SubscriptionsCache>(new SubscriptionsCache(std::move(keyring), std::move(settings)));
}

async::Future<std::optional<std::int64_t>> SubscriptionsCache::confirmedAt() {
  std::optional<std::int64_t> stamp;
  try {
    auto opening = settings_();
    const PrefsStorePtr store = co_await opening;
    stamp = readSetting(*store, settings::subscriptionsCacheConfirmedAt);
  } catch (...) {
    // Absent, of another type or unreadable: no stamp.
    stamp.reset();
  }
  co_return stamp;
}

async::Future<std::optional<CachedSubscriptions>> SubscriptionsCache::readSubscriptionsCache(std::string account) {
  if (account.empty()) co_return std::nullopt;
  std::optional<std::string> text;
  try {
    // The limit is given twice: the keyring gets it as its own bound, and the outer timeout ends
    // the wait should the keyring not keep to it.
    auto reading = async::timeout(keyring_->read(std::string(settings::subscriptionsCache.key), kKeyringLimit), kKeyringLimit);
    text = co_await reading;
  } catch (...) {
    // A locked, stopped or silent keyring: no copy to show.
    text.reset();
  }
  if (!text) co_return std::nullopt;
  auto decoded = decodeSubscriptionsCache(*text, account);
  if (!decoded) co_return std::nullopt;
  auto stamping = confirmedAt();
  const auto confirmed = co_await stamping;
  std::int64_t savedAtMs = decoded->fetchedAtMs;
  // A copy written at 1000 and confirmed at 5000 is dated 5000. A stamp left from an earlier copy
  // is older than the entry and changes nothing.
  if (confirmed && *confirmed > savedAtMs) savedAtMs = *confirmed;
  // Must come before the conversion below, where milliseconds outside this range would overflow
  // the clock's finer unit.
  if (savedAtMs > kLatestMs || savedAtMs < -kLatestMs) co_return std::nullopt;
  co_return CachedSubscriptions{std::move(decoded->subscriptions),
                                async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(
                                    std::chrono::milliseconds(savedAtMs)))};
}

async::Future<void> SubscriptionsCache::saveSubscriptionsCache(std::vector<Subscription> list, std::string account) {
  // The queued job holds the cache, so a save still waiting survives the last outside reference.
  auto self = shared_from_this();
  return writes_.enqueue([self, list = std::move(list), account = std::move(account)]() mutable {
    return self->write(std::move(list), std::move(account));
  });
}

async::Future<void> SubscriptionsCache::write(std::vector<Subscription> list, std::string account) {
  // Taken when the job's turn comes, not when the save was asked for.
  const std::int64_t now = nowMs();
  std::string encoded = encodeSubscriptionsList(list);
  // Both must match: the same list under another account needs a new entry, as the entry names its
  // account. At the start of a run lastWritten_ is empty, so the first save goes to the keyring
  // even when the stored text already matches.
  if (lastWritten_ == encoded && lastWrittenAccount_ == account) {
    auto stamping = stampCacheConfirmed(now);
    co_await stamping;
    co_return;
  }
  try {
    auto writing = keyring_->write(std::string(settings::subscriptionsCache.key), subscriptionsCacheText(now, account, encoded));
    co_await writing;
  } catch (...) {
    // The next load writes it again.
    co_return;
  }
  // Recorded after the keyring accepted the text. Doing it earlier would make the next save of
  // this list take the short path above and confirm an entry that was not written.
  lastWritten_ = std::move(encoded);
  lastWrittenAccount_ = std::move(account);
}

async::Future<void> SubscriptionsCache::stampCacheConfirmed(std::int64_t now) {
  try {
    auto opening = settings_();
    const PrefsStorePtr store = co_await opening;
    auto writing = writeSetting(*store, settings::subscriptionsCacheConfirmedAt, now);
    co_await writing;
  } catch (...) {
    // The copy then reads as of its own write time.
    co_return;
  }
}

async::Future<void> SubscriptionsCache::clearSubscriptionsCache() {
  // Reset here so that lastWrittenList is empty from the moment of the call, though the removal
  // itself waits its turn.
  lastWritten_.reset();
  lastWrittenAccount_.clear();
  auto self = shared_from_this();
  return writes_.enqueue([self] { return self->clear(); });
}

async::Future<void> SubscriptionsCache::clear() {
  // Reset again: a save queued ahead of this clear may have set both since. Left in place, they
  // would make a later save of that same list move the stamp and leave the keyring empty.
  lastWritten_.reset();
  lastWrittenAccount_.clear();
  // Detached, so settings that are slow to open do not hold up the removal from the keyring. The
  // access function is passed as an argument and so lives in the coroutine's frame; a capture
  // would be gone with the temporary lambda after the first suspension.
  [](SettingsAccess settings) -> async::Future<void> {
    try {
      auto opening = settings();
      const PrefsStorePtr store = co_await opening;
      auto removing = store->remove(settings::subscriptionsCacheConfirmedAt.key);
      co_await removing;
    } catch (...) {
      // A stamp left behind dates no copy: the entry goes below.
      co_return;
    }
  }(settings_).detach();
  try {
    auto removing = keyring_->remove(std::string(settings::subscriptionsCache.key), kKeyringLimit);
    auto bounded = async::timeout(std::move(removing), kKeyringLimit);
    co_await bounded;
  } catch (...) {
    // An entry left behind names its account: nobody else is shown it.
    co_return;
  }
}

const state::Provider<std::shared_ptr<SubscriptionsCache>> subscriptionsCacheProvider =
    state::provider([](state::Ref& ref) {
      // Its writes run on after the container at shutdown: the settings are reached only while it lives.
      return SubscriptionsCache::make(ref.read(secureStorageProvider), preferencesAccessFor(ref));
    });

}  // namespace qv
