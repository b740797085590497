#pragma once
// The last known user in the settings, so that a launch without the service still shows who
// is signed in. The stored e-mail is always the masked one; the full address never lands on
// disk.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/auth/user_info.h"
#include "shell/settings/prefs_access.h"

namespace qv {

// "abc***@host" for a local part of 4 or more characters, "***@host" for a shorter one, "***"
// unless the text has exactly one "@".
std::string maskEmail(std::string_view email);
// A copy with "email" masked when that entry is text; anything else unchanged.
nlohmann::ordered_json withMaskedEmail(nlohmann::ordered_json user);

// The account's disk caches fail quietly: a failed read is a miss, a failed write only loses the
// copy. `what` is "read", "write" or "clear"; the line is at debug, which the app log drops.
// Never throws.
void logDiskCacheFailure(std::string_view what, const std::exception_ptr& error) noexcept;

class UserProfileCache {
 public:
  explicit UserProfileCache(PrefsStorePtr prefs) : prefs_(std::move(prefs)) {}

  // Writes the user masked; a failed write goes to the caller.
  async::Future<void> saveUserCache(nlohmann::ordered_json user);
  // The cached user; none for anything that is not a readable user object. Never fails.
  std::optional<UserInfo> read() const;
  // Re-saves a cache written before masking; leaves anything unreadable alone. Never fails.
  async::Future<void> maskOldCache();
  async::Future<void> clear();

 private:
  PrefsStorePtr prefs_;
};

class UserProfileCacheNotifier : public state::AsyncNotifier<std::shared_ptr<UserProfileCache>> {
 public:
  async::Future<std::shared_ptr<UserProfileCache>> build() override;
};

extern const state::AsyncNotifierProvider<UserProfileCacheNotifier> userProfileCacheProvider;

}  // namespace qv
