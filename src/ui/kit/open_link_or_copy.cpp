/*
 * Tries to launch a link and falls back to the clipboard and a toast, checking after each wait
 * that the screen is still there.
 */
#include "ui/kit/open_link_or_copy.h"

#include "ui/kit/clipboard.h"
#include "ui/kit/haptics.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

async::Future<void> openLinkOrCopyWithToast(const Gtk::Widget& context, std::string link, LinkSchemes allowed,
                                            std::string toast, bool haptic) {
  const WidgetRef screen(context);
  bool opened = false;
  if (auto uri = parseLinkUri(link)) {
    try {
      auto opening = openExternalLink(*uri, allowed, &context);
      opened = co_await opening;
    } catch (const std::exception&) {
      opened = false;  // a launch that throws is one more way of not opening
    }
  }
  // The widget may have gone during the launch, so from here it is reached through the reference.
  if (opened || !screen.shown()) co_return;
  auto copying = writeClipboardText(*screen.get(), link);
  co_await copying;
  if (haptic) tapHaptic();
  // Copying suspended too, so the earlier check no longer holds.
  if (!screen.shown()) co_return;
  if (auto toasts = maybeToastsOf(*screen.get())) showToast(*toasts, toast);
}

}  // namespace qv
