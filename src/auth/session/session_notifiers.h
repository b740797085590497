#pragma once
// The small notifiers of the sign-in area that screens read from the first frame on. The
// not-persisted flag is the token store's (sessionNotPersistedProvider).

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/tokens/token_store.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

// The process-wide holder of the damaged-session value. Nothing in the application raises it.
BoolValueNotifier& sessionDamagedFlag();
inline BoolValueNotifier& savedSessionDamaged() { return sessionDamagedFlag(); }

// Follows the process-wide damaged-session holder while the provider lives.
class SessionDamagedNotifier : public state::Notifier<bool> {
 public:
  bool build() override;

 private:
  async::Subscription flag_;
};

// A notice the sign-in screen shows once it opens.
enum class AuthNotice { passwordChanged, accountDeleted };

class AuthNoticeNotifier : public state::Notifier<std::optional<AuthNotice>> {
 public:
  std::optional<AuthNotice> build() override { return std::nullopt; }
  void set(std::optional<AuthNotice> notice) { setState(notice); }
};

// Whether the user dismissed the keyring banner for good; false for an unreadable setting.
class KeyringHintDismissedNotifier : public state::AsyncNotifier<bool> {
 public:
  async::Future<bool> build() override;
  // Hides the banner at once, then stores the dismissal; a failed write keeps it for this run.
  async::Future<void> dismissKeyringHint();
};

async::Future<bool> loadKeyringHintDismissed(state::Ref& ref);

extern const state::NotifierProvider<SessionDamagedNotifier> sessionDamagedProvider;
extern const state::NotifierProvider<AuthNoticeNotifier> authNoticeProvider;
extern const state::AsyncNotifierProvider<KeyringHintDismissedNotifier> keyringHintDismissedProvider;

}  // namespace qv
