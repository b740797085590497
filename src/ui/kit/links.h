#pragma once
// Leaving the application for a browser or another handler, only for a short list of schemes;
// opening a link and copying it with a toast when that is not possible; copying a value with
// a toast; and finding links in plain text.
//
//   openLinkOrCopy(*this, "https://quorvane.example/help");
//   async::spawn(copyWithToast(*this, key, texts.copied));
//   for (const LinkSegment& s : splitLinks(text)) ...     // s.url set for a link

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"

namespace Gtk {
class Widget;
}

namespace qv {

// One run of a text: a link when `url` is set (the address to open), else plain text.
struct LinkSegment {
  std::string text;
  std::optional<std::string> url;
  bool operator==(const LinkSegment&) const = default;
};
std::string toString(const LinkSegment& segment);

using LinkSchemes = std::set<std::string>;
// {"https", "http", "tg", "mailto"}: where the application may send the user.
const LinkSchemes& defaultLinkSchemes();
// {"http", "https", "mailto", "tg", "tel"}: the links of the service's rich texts.
const LinkSchemes& richTextLinkSchemes();

// An absolute URI as the launcher gets it: its text and its scheme, lower-cased.
struct LinkUri {
  std::string text;
  std::string scheme;
  bool operator==(const LinkUri&) const = default;
};
// None for a text that is no absolute URI.
std::optional<LinkUri> parseLinkUri(std::string_view text);

// The platform's own way of opening a link, tried first; there is none on this desktop.
bool platformOpenLink(const std::string& link, const std::string& description);

// Opens the URI in the desktop's default handler for its scheme when the scheme is allowed;
// answers whether a handler took it. `where` (optional) gives the display to launch on.
async::Future<bool> openExternalLink(const LinkUri& uri, const LinkSchemes& allowed = defaultLinkSchemes(),
                                     const Gtk::Widget* where = nullptr);

// The trimmed href of a rich text's link when it is an absolute URI of one of the rich-text
// schemes, else none.
std::optional<std::string> safeLinkHref(const std::optional<std::string>& href);
// Opens a rich text's link (only a safe one, only with the rich-text schemes); the outcome is
// not reported.
void openRichTextLink(const std::string& href, const Gtk::Widget* where = nullptr);

// Opens the link, or, when it cannot be opened (refused, no handler, not a link), puts it on
// the clipboard and says so in a failure toast of the widget's window.
void openLinkOrCopy(const Gtk::Widget& context, const std::string& link);

// Puts the text on the clipboard, fires the tap haptic and toasts `toast`; answers false
// (without a toast) when the widget is no longer shown.
async::Future<bool> copyWithToast(const Gtk::Widget& context, std::string text, std::string toast);

// The links of a plain text: addresses starting with "http://", "https://" or "www.", and
// bare host names under a known top-level domain, with trailing punctuation left outside.
std::vector<LinkSegment> splitLinks(std::string_view text);

}  // namespace qv
