#pragma once
// The small notifiers of the sign-in area that screens read from the first frame on.

#include <optional>
#include <string>

#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

// Set when the session could not be written to the keyring.
class SessionNotPersistedNotifier : public state::Notifier<bool> {
 public:
  bool build() override { return false; }
};

// The process-wide flag that a damaged stored session raises.
BoolValueNotifier& sessionDamagedFlag();

// Follows the process-wide damaged-session flag while the provider lives.
class SessionDamagedNotifier : public state::Notifier<bool> {
 public:
  bool build() override;

 private:
  async::Subscription flag_;
};

// A notice for the sign-in screens (keyring problems and the like); none at start.
class AuthNoticeNotifier : public state::Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override { return std::nullopt; }
};

inline const auto sessionNotPersistedProvider = state::notifierProvider<SessionNotPersistedNotifier>();
inline const auto sessionDamagedProvider = state::notifierProvider<SessionDamagedNotifier>();
inline const auto authNoticeProvider = state::notifierProvider<AuthNoticeNotifier>();

}  // namespace qv
