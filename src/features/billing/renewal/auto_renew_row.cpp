/*
 * Shows one subscription's auto-renewal switch and sends its changes to the service. A flip by the
 * user goes through onFlipped to toggleAutoRenew, which changes the shared list first and then
 * asks the service. The list in turn drives the switch through a listener, and settingSwitch_
 * keeps those moves from being taken for the user's. The change can outlast the row, so alive_
 * guards what touches it afterwards.
 */
#include "features/billing/renewal/auto_renew_row.h"

#include "features/billing/renewal/renewal_texts.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/toast.h"

namespace qv {

AutoRenewRow::AutoRenewRow(state::ProviderContainer& container, Subscription subscription)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      container_(container),
      subscription_(std::move(subscription)),
      icon_("autorenew", 20, &AppPalette::textMuted),
      title_("", {.size = 14, .weight = 500}) {
  set_name("AutoRenewRow");
  icon_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(icon_, Gtk::PACK_SHRINK);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_lines(1);
  title_.set_xalign(0);
  pack_start(title_, Gtk::PACK_SHRINK);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  // Set before the signal is connected below, so that the starting value does not send a change.
  switch_.set_active(subscription_.autoRenew);
  pack_end(switch_, Gtk::PACK_SHRINK);
  switch_.property_active().signal_changed().connect([this] { onFlipped(); });
  // The row follows the list: the local change and the next load both move the switch.
  listWatch_ = container_.listen(subscriptionsProvider, [this](const auto& list) {
    if (!list.hasValue()) return;
    for (const Subscription& s : list.value()) {
      if (s.id == subscription_.id) {
        subscription_ = s;
        showValue(s.autoRenew);
      }
    }
  });
}

// A change still waiting for its answer resumes later and must find its handle dead.
AutoRenewRow::~AutoRenewRow() { alive_.invalidate(); }

void AutoRenewRow::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // This hook also runs on leaving a window; info_ doubles as the mark that texts and tooltip are
  // already in place, so they are added once.
  if (info_ != nullptr || findAppLOf(*this) == nullptr) return;
  // Texts once the row sits under its language scope.
  const RenewTexts& t = renewTextsOf(*this);
  title_.setText(std::string(t.autoRenewal));
  info_ = Gtk::manage(new InfoTooltip(std::string(t.autoRenewalInfoTitle), std::string(t.autoRenewalInfoBody)));
  info_->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*info_, Gtk::PACK_SHRINK);
  info_->show_all();
  if (auto accessible = switch_.get_accessible()) accessible->set_name(std::string(t.toggleAutoRenewal));
}

void AutoRenewRow::showValue(bool value) {
  if (switch_.get_active() == value) return;
  // set_active raises the same signal as a click; without the flag each update from the list would
  // go out as a new change.
  settingSwitch_ = true;
  switch_.set_active(value);
  settingSwitch_ = false;
}

void AutoRenewRow::onFlipped() {
  if (settingSwitch_) return;
  if (busy_) {
    // Input while a change runs is not taken.
    showValue(subscription_.autoRenew);
    return;
  }
  change_ = toggleAutoRenew(switch_.get_active());
  change_.detach();
}

void AutoRenewRow::setBusy(bool busy) {
  busy_ = busy;
  switch_.set_sensitive(!busy);
}

async::Future<void> AutoRenewRow::toggleAutoRenew(bool value) {
  if (busy_) co_return;
  auto alive = alive_.handle();
  const std::int64_t id = subscription_.id;
  // Taken before the list changes, because the listener overwrites subscription_ with the new
  // value.
  const bool previous = subscription_.autoRenew;
  // Whatever is needed after a co_await is held in locals, since the row may be gone by then.
  state::ProviderContainer* container = &container_;
  auto list = container->read(subscriptionsProvider.notifier());
  const std::shared_ptr<const AppL> texts = loadAppL(appLOf(*this).localeName());
  const RenewTexts& t = renewTexts.pick(*texts);
  setBusy(true);
  list->setAutoRenewLocally(id, value);
  std::exception_ptr failure;
  try {
    auto waiting = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    auto changing = api->setAutoRenew(id, value);
    const bool result = co_await changing;
    // The answer is stored, not the request: asked for off but answered on, the list goes back to
    // on and the toast says enabled.
    list->setAutoRenewLocally(id, result);
    if (alive) {
      showToast(toastsOf(*this), std::string(result ? t.autoRenewalEnabled : t.autoRenewalDisabled));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The list is put back even when the row is gone; only the toast and the switch need the row.
    list->setAutoRenewLocally(id, previous);
    if (alive) {
      std::string message;
      try {
        // Thrown again only to sort it by type: service errors get their own message, anything
        // else the general one.
        std::rethrow_exception(failure);
      } catch (const ApiException& e) {
        message = apiErrorMessage(*texts, e);
      } catch (...) {
        message = std::string(t.somethingWentWrong);
      }
      showToast(toastsOf(*this), message, {.tone = QuToastTone::failure});
    }
  }
  if (alive) setBusy(false);
}

}  // namespace qv
