/*
 * Backs two flags of the sign-in area. The damaged-session notifier mirrors a process-wide value,
 * which outlives the notifier, for as long as its provider lives. The keyring hint is loaded from
 * the preferences when its provider is built and written back on dismissal, with the state changed
 * ahead of the write.
 */
#include "auth/session/session_notifiers.h"

#include "shell/log/best_effort.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

BoolValueNotifier& sessionDamagedFlag() {
  static BoolValueNotifier flag(false);
  return flag;
}

bool SessionDamagedNotifier::build() {
  // The listener captures this while the holder is static, so the subscription must be cancelled
  // on dispose; otherwise a later change would call into a destroyed notifier.
  flag_ = sessionDamagedFlag().listen([this](bool damaged) { setState(damaged); });
  ref().onDispose([this] { flag_.cancel(); });
  return sessionDamagedFlag().value();
}

async::Future<bool> loadKeyringHintDismissed(state::Ref& ref) {
  try {
    auto opening = preferencesFor(ref);
    auto prefs = co_await opening;
    co_return readSetting(*prefs, settings::keyringHintDismissed);
  } catch (...) {
    noteDropped("session", "read whether the keyring hint was dismissed", std::current_exception());
  }
  co_return false;
}

async::Future<bool> KeyringHintDismissedNotifier::build() {
  auto loading = loadKeyringHintDismissed(ref());
  co_return co_await loading;
}

async::Future<void> KeyringHintDismissedNotifier::dismissKeyringHint() {
  // Set before the first co_await, so the banner does not wait for the preferences to open.
  setState(state::AsyncValue<bool>::data(true));
  try {
    auto opening = preferencesFor(ref());
    auto prefs = co_await opening;
    auto writing = writeSetting(*prefs, settings::keyringHintDismissed, true);
    co_await writing;
  } catch (...) {
    // Hidden for the rest of this run; the next launch asks again.
  }
}

const state::NotifierProvider<SessionDamagedNotifier> sessionDamagedProvider =
    state::notifierProvider<SessionDamagedNotifier>();

const state::NotifierProvider<AuthNoticeNotifier> authNoticeProvider = state::notifierProvider<AuthNoticeNotifier>();

const state::AsyncNotifierProvider<KeyringHintDismissedNotifier> keyringHintDismissedProvider =
    state::asyncNotifierProvider<KeyringHintDismissedNotifier>();

}  // namespace qv
