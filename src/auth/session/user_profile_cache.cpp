/*
 * Keeps one user object as JSON text in the preferences and masks its e-mail on the way in and
 * again on the way out. Building the provider opens the preferences, rewrites a cache that still
 * holds a full address, and only then hands the cache out. Reads turn bad data into no user, while
 * failed saves and clears reach the caller.
 */
#include "auth/session/user_profile_cache.h"

#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"
#include "platform/text/text.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

// Masking a masked address changes nothing, and maskOldCache relies on that: "anna@host" gives
// "ann***@host", which gives itself again, and so do "***@host" and "***".
std::string maskEmail(std::string_view email) {
  const auto at = email.find('@');
  // A second "@" leaves the split between name and host unclear, so "a@b@c" becomes "***" with no
  // part of it kept.
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return "***";
  const std::string_view local = email.substr(0, at);
  const std::string_view domain = email.substr(at + 1);
  // Characters, not bytes: a cut inside a letter of a non-Latin address would leave bytes that
  // are not UTF-8, which the settings file cannot hold.
  const std::u32string letters = text::toCodePoints(local);
  // Three kept letters would show a short name whole: "bob@host" becomes "***@host".
  if (letters.size() < 4) return "***@" + std::string(domain);
  return text::fromCodePoints(std::u32string_view(letters).substr(0, 3)) + "***@" + std::string(domain);
}

nlohmann::ordered_json withMaskedEmail(nlohmann::ordered_json user) {
  if (user.is_object()) {
    auto email = user.find("email");
    if (email != user.end() && email->is_string()) *email = maskEmail(email->get<std::string>());
  }
  return user;
}

void logDiskCacheFailure(std::string_view what, const std::exception_ptr& error) noexcept {
  try {
    appLogWrite("account", "disk cache " + std::string(what) + " failed: " + errorTypeName(error), AppLogLevel::debug);
  } catch (...) {
    // Out of memory while describing a failure that is already dropped: nothing more to do.
  }
}

namespace {

std::optional<nlohmann::ordered_json> storedObject(const prefs::PrefsStore& prefs) {
  std::optional<std::string> text;
  try {
    text = readSetting(prefs, settings::userCache);
  } catch (...) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  auto value = json::tryParseOrdered(*text);
  // Valid JSON of another kind, such as an array, counts as no cache, so callers may use find on
  // the result.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

async::Future<void> UserProfileCache::saveUserCache(nlohmann::ordered_json user) {
  auto writing = writeSetting(*prefs_, settings::userCache, withMaskedEmail(std::move(user)).dump());
  const bool accepted = co_await writing;
  // A refused write comes back as false, not as an exception; throwing here gives callers one way
  // to see a failure.
  if (!accepted) throw prefs::PrefsError("the user cache was not written");
}

std::optional<UserInfo> UserProfileCache::read() const {
  auto stored = storedObject(*prefs_);
  if (!stored) return std::nullopt;
  try {
    // Masked again because the stored text may predate masking and its rewrite may have failed. An
    // object that fromJson rejects by throwing reads as no user.
    return UserInfo::fromJson(withMaskedEmail(std::move(*stored)));
  } catch (...) {
    return std::nullopt;
  }
}

async::Future<void> UserProfileCache::maskOldCache() {
  auto stored = storedObject(*prefs_);
  if (!stored) co_return;
  auto email = stored->find("email");
  if (email == stored->end() || !email->is_string()) co_return;
  // Equal means already masked, which spares a settings write at each launch.
  if (email->get<std::string>() == maskEmail(email->get<std::string>())) co_return;
  try {
    auto saving = saveUserCache(std::move(*stored));
    co_await saving;
  } catch (...) {
    // Tried again at the next launch.
  }
}

async::Future<void> UserProfileCache::clear() {
  auto removing = prefs_->remove(settings::userCache.key);
  co_await removing;
}

async::Future<std::shared_ptr<UserProfileCache>> UserProfileCacheNotifier::build() {
  auto opening = preferencesFor(ref());
  PrefsStorePtr prefs = co_await opening;
  auto cache = std::make_shared<UserProfileCache>(std::move(prefs));
  // Awaited before the cache is returned, so this rewrite of old data cannot land on top of a save
  // made through the provider.
  auto masking = cache->maskOldCache();
  co_await masking;
  co_return cache;
}

const state::AsyncNotifierProvider<UserProfileCacheNotifier> userProfileCacheProvider =
    state::asyncNotifierProvider<UserProfileCacheNotifier>();

}  // namespace qv
