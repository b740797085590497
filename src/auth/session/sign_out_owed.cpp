/*
 * Keeps the owed sign-out mark as one boolean in the preferences, so that it survives a restart.
 * Each function opens the preferences itself and logs a failure instead of passing it on, so a
 * sign-out is not stopped by a broken settings store.
 */
#include "auth/session/sign_out_owed.h"

#include "shell/log/best_effort.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

async::Future<void> markSignOutOwed(state::ProviderContainer& container) {
  try {
    auto opening = preferencesFor(container);
    auto prefs = co_await opening;
    auto writing = writeSetting(*prefs, settings::signOutPending, true);
    co_await writing;
  } catch (...) {
    noteDropped("session", "mark the sign-out as owed", std::current_exception());
  }
}

async::Future<void> clearSignOutOwed(state::ProviderContainer& container) {
  try {
    auto opening = preferencesFor(container);
    auto prefs = co_await opening;
    // Removes the key rather than storing false, so a later read finds no mark at all.
    auto removing = prefs->remove(settings::signOutPending.key);
    co_await removing;
  } catch (...) {
    noteDropped("session", "clear the owed sign-out", std::current_exception());
  }
}

async::Future<bool> isSignOutOwed(state::ProviderContainer& container) {
  try {
    auto opening = preferencesFor(container);
    auto prefs = co_await opening;
    co_return readSetting(*prefs, settings::signOutPending);
  } catch (...) {
    noteDropped("session", "read whether a sign-out is owed", std::current_exception());
  }
  // Reached only after a failed read: an unreadable mark does not start a sign-out.
  co_return false;
}

}  // namespace qv
