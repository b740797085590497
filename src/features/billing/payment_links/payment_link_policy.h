#pragma once
// Which payment links the app hands to the browser, and handing one over. A provider's link
// is opened only as https with a host or as tg; never with user information in it.
//
//   auto opening = openPaymentLink(*this, response.paymentUrl.value());
//   std::optional<std::string> error = co_await opening;   // none: a handler took it

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "ui/kit/links.h"

namespace Gtk {
class Widget;
}

namespace qv {

// The trimmed link when the policy lets it through, else none.
std::optional<LinkUri> paymentLinkUri(std::string_view text);

// None once a handler took the link. A refused link is not opened: the refusal text. A link
// nothing on this desktop takes goes to the clipboard instead, with the kit's text for that,
// and the payment stays pending for its return link.
async::Future<std::optional<std::string>> openPaymentLink(const Gtk::Widget& context, std::string url);

}  // namespace qv
