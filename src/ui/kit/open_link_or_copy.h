#pragma once
// Opening a link the screen offers, and when it cannot be opened (not a link, a scheme not
// allowed here, no handler, a failing launch) copying it with a neutral toast: only while the
// screen is still shown, so a screen closed meanwhile ends silently.
//
//   co_await openLinkOrCopyWithToast(*this, link, {"https"}, texts.copiedInstead, false);

#include <string>

#include "platform/async/future.h"
#include "ui/kit/links.h"

namespace Gtk {
class Widget;
}

namespace qv {

// Never fails. `haptic`: the tap haptic fires with the copy.
async::Future<void> openLinkOrCopyWithToast(const Gtk::Widget& context, std::string link, LinkSchemes allowed,
                                            std::string toast, bool haptic);

}  // namespace qv
