#pragma once
// Whether a link of the assistant or the knowledge base opens a screen of the client or the
// browser, and opening it: links of the account web site and rooted paths that name one of a
// few screens stay in the client; anything else goes to the browser.
//
//   // the screen that hosts the views, once:
//   setInAppLinkScope(window, std::make_shared<InAppLinkScope>(InAppLinkScope{
//       .router = router, .routeForLink = routeForLink, .isShellTabPath = isShellTabPath,
//       .accountSiteUrl = accountSiteUrl()}));
//   // a chip:
//   if (auto path = inAppPathForLink(*this, link.url)) openInAppPath(*this, *path);
//   else openLinkOrCopy(*this, link.url);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Gtk {
class Widget;
}
namespace qv::router {
class Router;
}

namespace qv {

// The four patterns a candidate path must match whole.
const std::vector<std::string>& inAppPathPatterns();

// What the views reach of the application's navigation from their context. The link rules of
// the route table are handed in, so that the views do not depend on the table's module.
struct InAppLinkScope {
  std::weak_ptr<router::Router> router;
  std::function<std::optional<std::string>(std::string_view)> routeForLink;
  std::function<bool(std::string_view)> isShellTabPath;
  std::string accountSiteUrl;  // only its host is used
};

// Every view at or below `widget` reaches the scope (the window, for sheets and dialogs too).
void setInAppLinkScope(Gtk::Widget& widget, std::shared_ptr<const InAppLinkScope> scope);
std::shared_ptr<const InAppLinkScope> findInAppLinkScope(const Gtk::Widget& widget);

// The in-app route path the link opens, none when it belongs to the browser.
std::optional<std::string> inAppPathForLink(const InAppLinkScope& scope, std::string_view link);
std::optional<std::string> inAppPathForLink(const Gtk::Widget& context, std::string_view link);

// Shows the path's screen: the sheet or dialog the view lies in closes first; a tab path is
// gone to (replacing the location), any other pushed.
void openInAppPath(const Gtk::Widget& context, const std::string& path);

}  // namespace qv
