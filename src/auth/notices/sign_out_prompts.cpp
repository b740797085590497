/*
 * Asks the TV's confirmation question and, on a yes, runs the session controller's sign-out,
 * waiting for each in turn.
 */
#include "auth/notices/sign_out_prompts.h"

#include <string>

#include "auth/notices/session_notice_texts.h"
#include "auth/session/session_controller.h"
#include "ui/kit/dialogs.h"

namespace qv {

async::Future<void> confirmTvSignOut(const Gtk::Widget& context, state::ProviderContainer& container,
                                     async::AliveHandle view) {
  const SessionNoticeTexts& texts = sessionNoticeTextsOf(context);
  auto asking = showConfirmDialog(context, std::string(texts.tvSignOutMessage), std::string(texts.tvSignOutConfirm),
                                  {.title = std::string(texts.tvSignOutTitle), .destructive = true,
                                   .cancelAutofocus = true});
  const bool confirmed = co_await asking;
  // The view can disappear while the dialog is open, so its handle is tested after the wait and
  // before the container is used.
  if (!confirmed || !view) co_return;
  auto signingOut = container.read(sessionProvider.notifier())->signOut();
  co_await signingOut;
}

}  // namespace qv
