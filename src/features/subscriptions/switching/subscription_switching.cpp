/*
 * Carries out two actions of the subscription picker: switching to a tapped subscription and
 * removing a guest link after a confirmation. Both are coroutines that read the language and the
 * toast service from the widget first, because the picker closes partway through. After that they
 * work only through the state container, which must outlive them. A switch records the choice in
 * every case, but touches the tunnel only if another subscription was current, the connection is
 * neither down nor in error, and the target has a key.
 */
#include "features/subscriptions/switching/subscription_switching.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "connection/switch/location_switch.h"
#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/subscription_title.h"
#include "locations/feed/location_feed.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

struct SwitchTexts {
  std::string_view switchingTo;  // the title in quotes follows
  std::string_view stillConnecting;
  std::string_view removeTitle, removeMessage, remove, notRemoved;
};

// The switchingTo patterns are parsed at run time, so the compiler doesn't check them. Each
// language may use only the one argument passed, the title; a malformed pattern or a second {}
// would throw when the toast is built.
const Bilingual<SwitchTexts> kSwitchTexts{
    .en = {.switchingTo = "Switching to “{}”…",
           .stillConnecting = "The subscription is still connecting. Try again in a few seconds.",
           .removeTitle = "Remove this subscription?",
           .removeMessage = "The link to this subscription will be removed from this device. If it's the last one, guest mode ends.",
           .remove = "Remove",
           .notRemoved = "Couldn't remove the subscription from this device. Please try again."},
    .ru = {.switchingTo = "Переключение на «{}»…",
           .stillConnecting = "Подписка ещё подключается, попробуйте через несколько секунд.",
           .removeTitle = "Удалить подписку?",
           .removeMessage = "Ссылка на эту подписку будет удалена с устройства. Если она последняя — гостевой режим завершится.",
           .remove = "Удалить",
           .notRemoved = "Не удалось удалить подписку с устройства. Попробуйте ещё раз."},
};

}  // namespace

// The target and the callback are taken by value because the coroutine outlives the tap that
// started it.
async::Future<void> switchToSubscription(const Gtk::Widget& context, state::ProviderContainer& container,
                                         Subscription target, std::function<void()> closePicker) {
  // Read before the choice is recorded, so that the comparison below is with the subscription in
  // use before the tap.
  const auto current = container.read(currentSubscriptionProvider);
  const std::optional<std::int64_t> previous = current ? std::optional<std::int64_t>(current->id) : std::nullopt;
  const bool keyMissing = !target.key || target.key->empty();
  // The picker goes in a moment: what the toasts need is taken from it now.
  const AppLanguage language = appLanguageOf(appLOf(context));
  const std::optional<ToastService> toasts = maybeToastsOf(context);
  auto* c = &container;

  auto choosing = bestEffort("subscriptions", "record the chosen subscription",
                             c->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(target.id));
  // Not awaited: the picker closes and the switch goes on without waiting for the choice to be
  // recorded.
  choosing.detach();
  if (closePicker) closePicker();
  // Checked only after recording and closing, so a tap on the current tile still does both. With
  // no current subscription, previous is empty and never equals an id.
  if (previous == std::optional<std::int64_t>(target.id)) co_return;

  const ConnectionStatus phase = c->read(connectionControllerProvider).status;
  // With no tunnel to move, the recorded choice is enough. Other statuses, such as connected, go
  // on.
  if (phase == ConnectionStatus::disconnected || phase == ConnectionStatus::error) co_return;

  const SwitchTexts& t = kSwitchTexts.pick(language);
  if (keyMissing) {
    if (toasts) showToast(*toasts, std::string(t.stillConnecting));
    co_return;
  }
  // Shown before the pull, which may take a while, so the tap gets an answer at once.
  if (toasts) {
    showToast(*toasts, fmt::format(fmt::runtime(t.switchingTo), subscriptionTitle(target, language)), {.duration = 2000ms});
  }
  try {
    auto pulling = c->read(locationFeedProvider)->pullLocations(target);
    co_await pulling;
  } catch (...) {
    // The restart connects with what the feed has.
    noteDropped("subscriptions", "pull the locations before a switch", std::current_exception());
  }
  // Outside the try block, so unlike a failed pull, an error from the restart reaches whoever
  // awaits this function.
  auto switching = switchSessionToSubscription(*c, std::move(target));
  co_await switching;
}

async::Future<void> confirmRemoveGuestLink(const Gtk::Widget& context, state::ProviderContainer& container,
                                           Subscription subscription, PickerHandle picker) {
  const AppLanguage language = appLanguageOf(appLOf(context));
  const SwitchTexts& t = kSwitchTexts.pick(language);
  const std::optional<ToastService> toasts = maybeToastsOf(context);
  auto asking = showConfirmDialog(context, std::string(t.removeMessage), std::string(t.remove),
                                  {.title = std::string(t.removeTitle), .destructive = true});
  const bool confirmed = co_await asking;
  // The picker may have gone while the dialog was open. A handle without a shown callback counts
  // as gone too, and nothing is removed then.
  if (!confirmed || !picker.shown || !picker.shown()) co_return;
  if (picker.close) picker.close();
  auto* c = &container;
  auto removing = c->read(sessionProvider.notifier())->removeGuestLink(subscription.id);
  const GuestLinkRemoval removal = co_await removing;
  // Only a failed save is reported. A removal that succeeds, or one asked for outside guest mode,
  // ends without a toast.
  if (removal == GuestLinkRemoval::notSaved && toasts) {
    showToast(*toasts, std::string(t.notRemoved), {.tone = QuToastTone::failure});
  }
}

}  // namespace qv
