/*
 * Runs a participant's two requests, leaving a shared subscription and reminding its owner, as
 * coroutines that may outlive the object that started them. Both follow one path: a busy flag
 * refuses a second run, what is needed later is copied into the coroutine, the shares API is
 * awaited, and the outcome becomes a toast and a new state. Members are touched after a wait only
 * once the alive handle has been checked. State changes pass through one setter that notifies the
 * owner, and each writes the whole state, carrying over the other request's flags.
 */
#include "features/subscriptions/sharing/participant_actions.h"

#include <optional>

#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {

const Bilingual<ParticipantActionTexts> kParticipantActionTexts{
    .en = {.remind = "Remind to renew",
           .reminderSent = "Reminder sent",
           .leave = "Leave",
           .leaveTitle = "Leave this subscription?",
           .leaveMessage = "You'll lose access to this shared subscription. The owner can invite you again later.",
           .left = "You left the subscription"},
    .ru = {.remind = "Напомнить продлить",
           .reminderSent = "Напоминание отправлено",
           .leave = "Покинуть",
           .leaveTitle = "Выйти из подписки?",
           .leaveMessage = "Вы потеряете доступ к этой общей подписке. Владелец сможет пригласить вас снова.",
           .left = "Вы вышли из подписки"},
};

namespace {

// The service's sentence of a refusal, else the generic failure text.
std::string refusalText(const AppL& texts, const ShareActionResult& answer) {
  return answer.message.empty() ? texts.errorGeneric() : answer.message;
}

}  // namespace

// Host and container are kept as plain pointers and not owned, so both must be valid whenever a
// request starts. The subscription is the object's own copy and does not follow later reloads of
// the list.
ParticipantActions::ParticipantActions(const Gtk::Widget& host, state::ProviderContainer& container,
                                       Subscription subscription, std::function<void()> changed)
    : host_(&host), container_(&container), subscription_(std::move(subscription)), changed_(std::move(changed)) {}

// The new state is stored before the callback runs, so a redraw from it reads current flags. An
// equal state is dropped without a callback.
void ParticipantActions::set(ParticipantActionsState next) {
  if (next == state_) return;
  state_ = next;
  if (changed_) changed_();
}

async::Future<bool> ParticipantActions::leaveSharedSubscription() {
  if (state_.leaveBusy) co_return false;
  // Taken before the first wait: afterwards the object may be gone, and asking a member would
  // already be too late.
  auto alive = alive_.handle();
  // The table itself, not the host's reference to it: the host may go while the call runs.
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*host_)));
  const AppL& texts = *table;
  const ParticipantActionTexts& t = kParticipantActionTexts.pick(texts);
  auto asking = showConfirmDialog(*host_, std::string(t.leaveMessage), std::string(t.leave),
                                  {.title = std::string(t.leaveTitle), .destructive = true});
  const bool confirmed = co_await asking;
  // The busy flag is not set while the dialog is open, so two dialogs can be waiting at once.
  // Testing it again lets only the first confirmation go on. The alive test must stay ahead of it,
  // because state_ is a member.
  if (!confirmed || !alive || state_.leaveBusy) co_return false;
  // Taken while the host stands: the toast still shows once a leave closed its screen.
  const std::optional<ToastService> toasts = maybeToastsOf(*host_);
  // The container pointer and the seat's id go into the coroutine's frame, so the call below needs
  // nothing from the object.
  auto* container = container_;
  const std::int64_t seatId = subscription_.id;
  set({.remindBusy = state_.remindBusy, .reminderSent = state_.reminderSent, .leaveBusy = true});
  std::optional<ShareActionResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto leaving = api->postLeaveSeat(seatId);
    answer = co_await leaving;
  } catch (...) {
    // C++ allows no co_await inside a handler, so the exception is kept and dealt with after the
    // try block.
    failure = std::current_exception();
  }
  if (failure) {
    if (!alive) co_return false;
    if (toasts) showToast(*toasts, apiErrorMessage(texts, failure), {.tone = QuToastTone::failure});
    set({.remindBusy = state_.remindBusy, .reminderSent = state_.reminderSent, .leaveBusy = false});
    co_return false;
  }
  if (!alive) co_return answer->success;
  if (toasts) {
    if (answer->success) {
      showToast(*toasts, answer->message.empty() ? std::string(t.left) : answer->message);
    } else {
      showToast(*toasts, refusalText(texts, *answer), {.tone = QuToastTone::failure});
    }
  }
  // A refusal may still mean the seat changed at the service: the list is read again either way.
  auto reloading = container->read(subscriptionsProvider.notifier())->reloadSubscriptions();
  co_await reloading;
  // The busy flag falls only after the reload, which keeps the control disabled until the list is
  // current. The reload is another wait, hence another alive test.
  if (alive) set({.remindBusy = state_.remindBusy, .reminderSent = state_.reminderSent, .leaveBusy = false});
  co_return answer->success;
}

// The route is taken by value so that its callbacks live in this coroutine while it waits. After
// the wait only locals are used, and the pop comes after the list reload that the leave awaits.
async::Future<void> ParticipantActions::leaveAndClose(ParticipantRoute route) {
  auto leaving = leaveSharedSubscription();
  const bool left = co_await leaving;
  // Both functions are tested for being set, since calling an empty std::function throws.
  if (left && route.canPop && route.canPop() && route.pop) route.pop();
}

async::Future<void> ParticipantActions::remindOwnerToRenew() {
  // Also stops a repeat after an accepted reminder, because remindEnabled is false once
  // reminderSent is set.
  if (!remindEnabled()) co_return;
  auto alive = alive_.handle();
  // The table itself, not the host's reference to it: the host may go while the call runs.
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*host_)));
  const AppL& texts = *table;
  const ParticipantActionTexts& t = kParticipantActionTexts.pick(texts);
  const std::optional<ToastService> toasts = maybeToastsOf(*host_);
  auto* container = container_;
  const std::int64_t seatId = subscription_.id;
  set({.remindBusy = true, .reminderSent = false, .leaveBusy = state_.leaveBusy});
  // Stays empty when the call throws. The final state then has reminderSent false and the busy
  // flag cleared, so a failed or refused reminder can be tried again.
  std::optional<ShareActionResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto reminding = api->postRemindOwner(seatId);
    answer = co_await reminding;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    if (toasts) showToast(*toasts, apiErrorMessage(texts, failure), {.tone = QuToastTone::failure});
  } else if (answer->success) {
    if (toasts) showToast(*toasts, answer->message.empty() ? std::string(t.reminderSent) : answer->message);
  } else if (toasts) {
    showToast(*toasts, refusalText(texts, *answer), {.tone = QuToastTone::failure});
  }
  set({.remindBusy = false, .reminderSent = answer && answer->success, .leaveBusy = state_.leaveBusy});
}

}  // namespace qv
