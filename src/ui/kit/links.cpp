/*
 * Finds web addresses in text, checks their schemes and opens them through the desktop.
 * splitLinks() cuts a text into plain and link segments; parseLinkUri() yields the lower-case
 * scheme that is compared with a list of allowed ones before openExternalLink() launches anything.
 * openLinkOrCopy() adds the fallback: if opening fails, the address goes to the clipboard and a
 * toast says so. The asynchronous parts hold widgets through WidgetRef and ask again after each
 * wait, because a view may disappear meanwhile.
 */
#include "ui/kit/links.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "platform/async/gio_bridge.h"
#include "platform/async/launch.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/haptics.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// An address with a scheme or "www.", or a bare host of one to eight labels under one of the
// listed top-level domains that is not part of an e-mail address or a longer word.
const regex::Regex& linkPattern() {
  static const regex::Regex pattern(
      R"re(\b((?:https?://|www\.)[^\s<>"']+|(?<![@\w.-])(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.){1,8}(?:com|net|org|io|ru|me|app|dev|co|info|biz|tv|xyz|site|store|online|shop|cloud|tech|ai|email|link|page|live|space|world|today)(?![\w@-])(?:/[^\s<>"']*)?))re",
      {.caseInsensitive = true});
  return pattern;
}

// Punctuation that ends a sentence around a link rather than belonging to it.
const regex::Regex& trailingPunctuation() {
  static const regex::Regex pattern(R"re([.,;:!?)\]}'"»]+$)re");
  return pattern;
}

bool startsWithHttpScheme(std::string_view link) {
  const auto lower = text::toLowerAscii(link.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string_view withoutHttpScheme(std::string_view link) {
  const auto lower = text::toLowerAscii(link.substr(0, 8));
  if (lower.starts_with("https://")) return link.substr(8);
  if (lower.starts_with("http://")) return link.substr(7);
  return link;
}

}  // namespace

std::string toString(const LinkSegment& segment) {
  return fmt::format("LinkSegment(text: {}, url: {})", segment.text, segment.url.value_or("null"));
}

const LinkSchemes& defaultLinkSchemes() {
  static const LinkSchemes schemes{"https", "http", "tg", "mailto"};
  return schemes;
}

const LinkSchemes& richTextLinkSchemes() {
  static const LinkSchemes schemes{"http", "https", "mailto", "tg", "tel"};
  return schemes;
}

std::optional<LinkUri> parseLinkUri(std::string_view text) {
  if (text.empty() || !text::isValidUtf8(text)) return std::nullopt;
  // The GLib parser needs a terminated string, which a string_view does not promise. It also
  // rejects text without a scheme, so "example.com" gives nullopt here. The scheme is copied
  // before the parsed URI is released.
  const std::string owned(text);
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  LinkUri out{owned, text::toLowerAscii(g_uri_get_scheme(uri))};
  g_uri_unref(uri);
  return out;
}

bool platformOpenLink(const std::string&, const std::string&) { return false; }

async::Future<bool> openExternalLink(const LinkUri& uri, const LinkSchemes& allowed, const Gtk::Widget* where) {
  // A refused scheme never reaches the desktop. (Its refusal is a debug-level note, which
  // this build does not record.)
  if (!allowed.contains(uri.scheme)) co_return false;
  if (platformOpenLink(uri.text, fmt::format("{} link", uri.scheme))) co_return true;
  // Schemes are case-insensitive, but the desktop's handler table is keyed by the lower-case
  // name: "HTTPS://host" must find the https handler.
  std::string launchText = uri.scheme + uri.text.substr(uri.scheme.size());
  GdkDisplay* display = where ? gtk_widget_get_display(const_cast<GtkWidget*>(where->gobj())) : gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  if (context) gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
  auto launching = async::gioCall(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        g_app_info_launch_default_for_uri_async(launchText.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr,
                                                cancellable, callback, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        return g_app_info_launch_default_for_uri_finish(result, error) != FALSE;
      });
  if (context) g_object_unref(context);
  bool opened = false;
  // A launch failure reported by GIO becomes a plain false; other exceptions pass on to whoever
  // awaits the result.
  try {
    opened = co_await launching;
  } catch (const async::GioError&) {
    // No handler for the scheme, or the handler could not be started.
    opened = false;
  }
  co_return opened;
}

std::optional<std::string> safeLinkHref(const std::optional<std::string>& href) {
  if (!href) return std::nullopt;
  // Null, blank, unparsable and disallowed links all end as nullopt. A relative link such as
  // "page.html" is among them because it has no scheme. The result is the trimmed text with its
  // original letter case.
  const std::string_view trimmed = text::trim(*href);
  if (trimmed.empty()) return std::nullopt;
  const auto uri = parseLinkUri(trimmed);
  if (!uri || !richTextLinkSchemes().contains(uri->scheme)) return std::nullopt;
  return std::string(trimmed);
}

void openRichTextLink(const std::string& href, const Gtk::Widget* where) {
  const auto safe = safeLinkHref(href);
  if (!safe) return;
  const auto uri = parseLinkUri(*safe);
  if (!uri) return;
  auto opening = openExternalLink(*uri, richTextLinkSchemes(), where);
  opening.detach();
}

void openLinkOrCopy(const Gtk::Widget& context, const std::string& link) {
  async::spawn([context = WidgetRef(context), link]() -> async::Future<void> {
    // The toast goes to the overlay found now, even when the view itself goes meanwhile.
    WidgetRef overlay;
    std::string failureText;
    if (Gtk::Widget* widget = context.get()) {
      if (OverlayHost* host = rootOverlayOf(*widget)) overlay = WidgetRef(*host);
      // The message is fetched while the widget is known to exist; after the waits below there may
      // be no widget left to ask.
      failureText = std::string(kitTextsOf(*widget).linkOpenFailed);
    }
    bool opened = false;
    // An address that does not parse or has a scheme outside the default list skips the launch and
    // goes straight to the copy.
    if (auto uri = parseLinkUri(link); uri && defaultLinkSchemes().contains(uri->scheme)) {
      try {
        auto opening = openExternalLink(*uri, defaultLinkSchemes(), context.get());
        opened = co_await opening;
      } catch (const std::exception&) {
        opened = false;
      }
    }
    if (opened) co_return;
    // The clipboard belongs to a display: the view's, else the overlay's.
    Gtk::Widget* anchor = context.get();
    if (!anchor) anchor = overlay.get();
    if (!anchor) co_return;
    auto copying = writeClipboardText(*anchor, link);
    co_await copying;
    // Looked up again because the overlay may have gone during the clipboard write. The cast is
    // sound since this reference is only ever set from an OverlayHost.
    if (Gtk::Widget* host = overlay.get()) {
      showToast(ToastService(*static_cast<OverlayHost*>(host)), failureText, {.tone = QuToastTone::failure});
    }
  });
}

async::Future<bool> copyWithToast(const Gtk::Widget& context, std::string text, std::string toast) {
  const WidgetRef view(context);
  WidgetRef overlay;
  if (OverlayHost* host = rootOverlayOf(context)) overlay = WidgetRef(*host);
  auto copying = writeClipboardText(context, std::move(text));
  co_await copying;
  tapHaptic();
  // The copy is finished by now, so false means only that the view is no longer shown and the
  // toast was skipped, not that copying failed.
  if (!view.shown()) co_return false;
  if (Gtk::Widget* host = overlay.get()) showToast(ToastService(*static_cast<OverlayHost*>(host)), toast);
  co_return true;
}

std::vector<LinkSegment> splitLinks(std::string_view text) {
  std::vector<LinkSegment> segments;
  if (text.empty()) return segments;
  std::size_t cursor = 0;
  for (const regex::Match& match : linkPattern().findAll(text)) {
    std::string_view link = match.text();
    if (auto tail = trailingPunctuation().search(link)) link = link.substr(0, tail->start());
    if (link.empty()) continue;
    if (cursor < match.start()) segments.push_back({std::string(text.substr(cursor, match.start() - cursor)), {}});
    const std::string_view rest = withoutHttpScheme(link);
    const std::string_view host = rest.substr(0, rest.find('/'));
    if (host.find('@') != std::string_view::npos) {
      // User information or an e-mail-like text is never opened.
      segments.push_back({std::string(link), {}});
    } else {
      std::string url = startsWithHttpScheme(link) ? std::string(link) : "https://" + std::string(link);
      segments.push_back({std::string(link), std::move(url)});
    }
    // Moves past the trimmed link, not the whole match, so punctuation cut from its end is picked
    // up by the next plain segment or by the tail after the loop.
    cursor = match.start() + link.size();
  }
  if (cursor < text.size()) segments.push_back({std::string(text.substr(cursor)), {}});
  return segments;
}

}  // namespace qv
