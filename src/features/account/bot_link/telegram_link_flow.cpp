/*
 * Takes one tap from request to opened link as a chain of coroutines. The handler marks the host
 * busy, awaits the flow for a link, then opens or copies it. The flow asks the status notifier
 * directly, or shows the password dialog when the status says so or the service demands it; the
 * dialog makes its own request through the same notifier and closes with the link. Widgets can go
 * during a wait, so an alive handle or widget reference is checked before they are used again.
 */
#include "features/account/bot_link/telegram_link_flow.h"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "auth/controls/auth_fields.h"
#include "features/account/bot_link/telegram_link_status.h"
#include "features/account/bot_link/telegram_link_texts.h"
#include "features/billing/checkout/checkout_controls.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/open_link_or_copy.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

constexpr int kDialogContentWidth = 360;

}  // namespace

async::Future<std::optional<std::string>> runTelegramLinkFlow(const Gtk::Widget& context,
                                                              state::ProviderContainer& container) {
  const WidgetRef screen(context);
  TelegramLinkStatusNotifier* status = container.read(telegramLinkStatusProvider.notifier()).get();
  if (!status->shouldAskPasswordFirst()) {
    try {
      auto requesting = status->requestTelegramLink(std::nullopt);
      co_return co_await requesting;
    } catch (const TelegramLinkException& e) {
      // Only the demand for a password is dealt with here; other failures go on to the caller. The
      // dialog is opened after the catch because C++ does not allow co_await inside a handler.
      if (e.failure() != TelegramLinkFailure::passwordRequired) throw;
    }
  }
  // The screen may have gone during the request. There is then nothing to show a dialog on, and
  // the caller treats none like a cancel.
  if (!screen.shown()) co_return std::nullopt;
  state::ProviderContainer* c = &container;
  const AppL* texts = findAppLOf(*screen.get());
  std::function<Gtk::Widget*(ModalCloser<std::string>)> builder = [c, texts](ModalCloser<std::string> close) -> Gtk::Widget* {
    return Gtk::manage(new TelegramPasswordDialog(*c, texts, std::move(close)));
  };
  auto asking = showAppDialog<std::string>(*screen.get(), builder);
  co_return co_await asking;
}

async::Future<void> openTelegramLinkOrCopy(const Gtk::Widget& context, std::string link) {
  // The wording is picked before the first wait, while the context is there to tell the language.
  const std::string toast(telegramLinkTexts.pick(findAppLOf(context)).openFailed);
  auto opening = openLinkOrCopyWithToast(context, std::move(link), {"https", "tg"}, toast, true);
  co_await opening;
}

async::Future<void> runTelegramLinkHandler(TelegramLinkHost& card, state::ProviderContainer& container) {
  // No wait stands between this check and setting the flag, so a second tap on the same loop finds
  // it set and starts nothing.
  if (card.linkBusy()) co_return;
  card.setLinkBusy(true);
  const async::AliveHandle alive = card.linkAlive();
  try {
    auto flowing = runTelegramLinkFlow(card.linkContext(), container);
    std::optional<std::string> link = co_await flowing;
    // None means a cancel, a vanished screen or an answer without a link: nothing opens, and a
    // living card still has its busy flag cleared below.
    if (link && alive) {
      auto opening = openTelegramLinkOrCopy(card.linkContext(), *link);
      co_await opening;
    }
  } catch (const TelegramLinkException& e) {
    // Once the card is gone, even asking it for the toast's context would touch a dead object.
    if (!alive) co_return;
    if (auto toasts = maybeToastsOf(card.linkContext())) {
      showToast(*toasts, telegramLinkFailureText(appLOf(card.linkContext()), e));
    }
  }
  if (alive) card.setLinkBusy(false);
}

async::Future<void> startTelegramLink(TelegramLinkHost& card, state::ProviderContainer& container) {
  return runTelegramLinkHandler(card, container);
}

TelegramPasswordDialog::TelegramPasswordDialog(state::ProviderContainer& container, const AppL* texts,
                                               ModalCloser<std::string> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      container_(&container),
      close_(std::move(close)),
      controller_(Gtk::EntryBuffer::create()) {
  set_name("TelegramPasswordDialog");
  const TelegramLinkTexts& t = telegramLinkTexts.pick(texts);
  set_valign(Gtk::ALIGN_START);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* title = Gtk::manage(new Gtk::Label(std::string(t.passwordTitle)));
  title->get_style_context()->add_class("qv-dialog-title");
  title->set_xalign(0.0f);
  title->set_line_wrap(true);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_propagate_natural_width(true);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  content->set_size_request(kDialogContentWidth, -1);
  auto* text = Gtk::manage(new Gtk::Label(std::string(t.passwordText)));
  text->get_style_context()->add_class("qv-dialog-message");
  text->set_xalign(0.0f);
  text->set_line_wrap(true);
  text->set_max_width_chars(44);
  content->pack_start(*text, Gtk::PACK_SHRINK);
  // The block is given the buffer in controller_, so submitTelegramPassword reads the typed text
  // there without going through the entry.
  block_ = Gtk::manage(new CurrentPasswordBlock(
      controller_, false, std::nullopt,
      [this] {
        work_ = submitTelegramPassword();
        work_->detach();
      },
      std::string(t.continueInBot)));
  markAutofocus(block_->field().entry());
  content->pack_start(*block_, Gtk::PACK_SHRINK);
  scroller->add(*content);
  column->pack_start(*scroller, Gtk::PACK_SHRINK);

  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  actions->set_halign(Gtk::ALIGN_END);
  cancel_ = Gtk::manage(new DialogActionButton(std::string(t.cancel), [this] {
    if (!busy_) close_(std::nullopt);
  }));
  cancel_->set_name("TelegramPasswordCancel");
  actions->pack_start(*cancel_, Gtk::PACK_SHRINK);
  column->pack_start(*actions, Gtk::PACK_SHRINK);

  // While busy the dialog stays, whatever the user presses outside it.
  guard_ = Gtk::manage(new BusySheetGuard(*column));
  pack_start(*guard_, Gtk::PACK_SHRINK);
  show_all();
}

TelegramPasswordDialog::~TelegramPasswordDialog() = default;

// Guard, block and cancel button change together with the flag, so the dialog cannot be half
// locked during a request.
void TelegramPasswordDialog::setBusy(bool busy) {
  busy_ = busy;
  guard_->setBusy(busy);
  block_->setBusy(busy);
  cancel_->set_sensitive(!busy);
}

async::Future<void> TelegramPasswordDialog::submitTelegramPassword() {
  if (busy_) co_return;
  setBusy(true);
  block_->setError(std::nullopt);
  const async::AliveHandle alive = alive_.handle();
  TelegramLinkStatusNotifier* status = container_->read(telegramLinkStatusProvider.notifier()).get();
  std::optional<std::string> failureText;
  try {
    auto requesting = status->requestTelegramLink(controller_->get_text());
    std::optional<std::string> link = co_await requesting;
    // Busy stays on after success, so no second request can start while the dialog closes. The
    // link may be none, which closes it just the same.
    if (alive) close_(std::move(link));
    co_return;
  } catch (const TelegramLinkException& e) {
    // The text is made here because the exception ends with the catch; it is shown below once the
    // block is unlocked again.
    if (alive) failureText = telegramLinkFailureText(appLOf(*this), e);
  }
  if (!alive) co_return;
  setBusy(false);
  block_->setError(failureText);
}

}  // namespace qv
