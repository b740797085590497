/*
 * Puts a notice into a box once the widget hierarchy provides texts, and cancels the scheduled
 * deletion from the notice's button. Attaching to a hierarchy leads to a rebuild, and the button
 * starts a coroutine that calls the service and then refreshes the current user. The busy flag
 * links the two paths: it blocks a second cancellation and sets the state of a rebuilt button.
 */
#include "features/account/screens/scheduled_deletion_card.h"

#include "auth/session/session_controller.h"
#include "features/account/screens/account_blocks.h"
#include "features/account/screens/account_flow_screen.h"
#include "features/account/screens/account_screen_texts.h"
#include "features/account/security/account_security_api.h"
#include "features/account/security/account_security_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/toast.h"

namespace qv {

ScheduledDeletionCard::ScheduledDeletionCard(state::ProviderContainer& container, std::optional<ApiTime> notBefore)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(&container), notBefore_(notBefore) {
  set_name("ScheduledDeletionCard");
}

ScheduledDeletionCard::~ScheduledDeletionCard() = default;

void ScheduledDeletionCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* texts = findAppLOf(*this);
  // Moving the widget under the same texts keeps the existing notice; only a different texts
  // object causes a rebuild.
  if (texts && texts != builtFor_) rebuild();
}

void ScheduledDeletionCard::rebuild() {
  const AppL& texts = appLOf(*this);
  builtFor_ = &texts;
  const AccountScreenTexts& t = accountScreenTexts.pick(texts);
  if (card_) remove(*card_);
  const std::string text = notBefore_ ? fillIn(t.scheduledTextWithDate, "{date}", accountDateText(texts, *notBefore_))
                                      : std::string(t.scheduledText);
  card_ = Gtk::manage(new NoticeCard(&AppPalette::warning, "schedule", text,
                                     {.title = std::string(t.scheduledTitle),
                                      .actionLabel = std::string(t.cancelDeletion),
                                      .action = [this] {
                                        work_ = cancelDeletionFromCard();
                                        work_->detach();
                                      }}));
  pack_start(*card_, Gtk::PACK_SHRINK);
  card_->show_all();
  // A rebuild can happen during a cancellation, and the fresh button must then start out disabled.
  if (auto* button = cancelButton()) button->set_sensitive(!busy_);
}

async::Future<void> ScheduledDeletionCard::cancelDeletionFromCard() {
  if (busy_) co_return;
  busy_ = true;
  if (auto* button = cancelButton()) button->set_sensitive(false);
  // The handle and the container pointer are taken before the first suspension, because the widget
  // may be destroyed while a call is pending.
  const async::AliveHandle alive = alive_.handle();
  state::ProviderContainer* c = container_;
  std::exception_ptr failure;
  try {
    auto building = c->read(accountSecurityApiProvider.future());
    std::shared_ptr<AccountSecurityApi> api = co_await building;
    auto cancelling = cancelScheduledDeletion(api);
    co_await cancelling;
    auto refreshing = c->read(sessionProvider.notifier())->refreshCurrentUser();
    co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Everything below uses members, so a destroyed widget ends the coroutine here, with no toast
  // even on failure.
  if (!alive) co_return;
  if (auto toasts = maybeToastsOf(*this)) {
    const AppL& texts = appLOf(*this);
    if (failure) {
      showToast(*toasts, accountErrorText(texts, failure), {.tone = QuToastTone::failure});
    } else {
      showToast(*toasts, std::string(accountScreenTexts.pick(texts).deletionCancelled), {.tone = QuToastTone::success});
    }
  }
  busy_ = false;
  if (auto* button = cancelButton()) button->set_sensitive(true);
}

}  // namespace qv
