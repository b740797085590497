#pragma once
// What a participant can do with a seat in somebody else's subscription: leave it (after a
// destructive confirmation; the list is then reloaded) and remind its owner to renew it. The
// details screen's "Manage" card and the list's action bar under such a card each own one
// ParticipantActions, with flags of their own, and draw their controls from its state.
//
//   actions_ = std::make_unique<ParticipantActions>(*this, container, subscription, [this] { redraw(); });
//   remind.set_sensitive(actions_->remindEnabled());
//   actions_->remindOwnerToRenew().detach();
//   actions_->leaveAndClose({.canPop = …, .pop = …}).detach();   // the details screen's variant
//
// A refusal ("success": false) is no success: its message (else the generic text) shows in the
// failure tone, a refused leave keeps the subscription and its screen, a refused reminder keeps
// the control enabled. The toasts go to the overlay the host stood in even when it closed.

#include <functional>
#include <string_view>

#include <gtkmm/widget.h>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"

namespace qv {

struct ParticipantActionsState {
  bool remindBusy = false;
  bool reminderSent = false;  // accepted once; stays for the host's life
  bool leaveBusy = false;
  bool operator==(const ParticipantActionsState&) const = default;
};

struct ParticipantActionTexts {
  std::string_view remind, reminderSent, leave;
  std::string_view leaveTitle, leaveMessage;
  std::string_view left;
};
extern const Bilingual<ParticipantActionTexts> kParticipantActionTexts;

// How the details screen closes once its subscription is left.
struct ParticipantRoute {
  std::function<bool()> canPop;
  std::function<void()> pop;
};

class ParticipantActions {
 public:
  // `host` gives the texts, the dialog and the toasts; `changed` runs after every change of state.
  ParticipantActions(const Gtk::Widget& host, state::ProviderContainer& container, Subscription subscription,
                     std::function<void()> changed);

  const ParticipantActionsState& state() const { return state_; }
  bool remindEnabled() const { return !state_.remindBusy && !state_.reminderSent; }
  bool leaveEnabled() const { return !state_.leaveBusy; }
  const Subscription& subscription() const { return subscription_; }

  // True once the service took the leave; false when cancelled, refused, failed or already
  // running. The list reloads after every answer.
  async::Future<bool> leaveSharedSubscription();
  // The same, then back to the previous screen when there is one and the leave went through.
  async::Future<void> leaveAndClose(ParticipantRoute route);
  async::Future<void> remindOwnerToRenew();

 private:
  void set(ParticipantActionsState next);

  const Gtk::Widget* host_;
  state::ProviderContainer* container_;
  Subscription subscription_;
  std::function<void()> changed_;
  ParticipantActionsState state_;
  async::AliveToken alive_;
};

}  // namespace qv
