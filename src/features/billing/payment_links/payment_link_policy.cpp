#include "features/billing/payment_links/payment_link_policy.h"

#include <glib.h>

#include "features/billing/payment_links/payment_link_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/widget_ref.h"

namespace qv {

std::optional<LinkUri> paymentLinkUri(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty() || !text::isValidUtf8(trimmed)) return std::nullopt;
  const std::string owned(trimmed);
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const std::string scheme = text::toLowerAscii(g_uri_get_scheme(uri));
  const char* userInfo = g_uri_get_userinfo(uri);
  const char* host = g_uri_get_host(uri);
  const bool hasUserInfo = userInfo != nullptr;
  const bool hasHost = host != nullptr && *host != '\0';
  g_uri_unref(uri);
  if (hasUserInfo) return std::nullopt;
  if (scheme == "https" && hasHost) return LinkUri{owned, scheme};
  if (scheme == "tg") return LinkUri{owned, scheme};
  return std::nullopt;
}

async::Future<std::optional<std::string>> openPaymentLink(const Gtk::Widget& context, std::string url) {
  const WidgetRef view(context);
  const std::string refused(paymentLinkTexts.pick(findAppLOf(context)).linkRefused);
  const std::string notOpened(kitTextsOf(context).linkOpenFailed);
  const std::optional<LinkUri> uri = paymentLinkUri(url);
  if (!uri) co_return refused;
  auto opening = openExternalLink(*uri, defaultLinkSchemes(), &context);
  const bool opened = co_await opening;
  if (opened) co_return std::nullopt;
  // Nothing took it: the user can still paste it into a browser.
  if (Gtk::Widget* anchor = view.get()) {
    auto copying = writeClipboardText(*anchor, uri->text);
    co_await copying;
  }
  co_return notOpened;
}

}  // namespace qv
