/*
 * Decides whether a link belongs to a screen of the client and, when it does, shows that screen. A
 * scope is attached to a widget, usually the window, and found later by walking up the parents, so
 * views need no reference to the router. A link passes a host check, the scope's route rules, the
 * path patterns and finally the router's own match; failing one of them yields no path. Opening
 * takes such a path and navigates without repeating these checks.
 */
#include "features/support/views/in_app_links.h"

#include <glib.h>
#include <gtkmm/widget.h>

#include "platform/regex/regex.h"
#include "platform/router/router.h"
#include "platform/text/text.h"
#include "ui/kit/dialogs.h"

namespace qv {

namespace {

constexpr const char* kInAppLinkScopeKey = "qv-in-app-link-scope";

void freeInAppLinkScope(gpointer data) { delete static_cast<std::shared_ptr<const InAppLinkScope>*>(data); }

// Compiled on the first call and kept for the life of the process, so checking a link does not
// build the expressions again.
const std::vector<regex::Regex>& compiledInAppPatterns() {
  static const std::vector<regex::Regex> compiled = [] {
    std::vector<regex::Regex> out;
    for (const auto& pattern : inAppPathPatterns()) out.emplace_back(pattern);
    return out;
  }();
  return compiled;
}

std::string lowerHostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
  if (!uri) return {};
  const char* host = g_uri_get_host(uri);
  std::string out = host ? text::toLowerAscii(host) : std::string();
  g_uri_unref(uri);
  return out;
}

}  // namespace

const std::vector<std::string>& inAppPathPatterns() {
  static const std::vector<std::string> patterns{
      R"(^/(?:news|support|referrals|coupons|tariffs|gifts|withdrawals|profile|balance|notifications)$)",
      R"(^/news/\d+$)",
      R"(^/subs$)",
      R"(^/subscriptions/\d+(?:/devices)?$)",
  };
  return patterns;
}

void setInAppLinkScope(Gtk::Widget& widget, std::shared_ptr<const InAppLinkScope> scope) {
  // The widget's data slot holds a raw pointer, so a heap copy of the shared_ptr keeps the scope
  // alive. GLib calls the free function when the widget is finalized or the key is set again.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kInAppLinkScopeKey,
                         new std::shared_ptr<const InAppLinkScope>(std::move(scope)), freeInAppLinkScope);
}

std::shared_ptr<const InAppLinkScope> findInAppLinkScope(const Gtk::Widget& widget) {
  for (auto* node = const_cast<GtkWidget*>(widget.gobj()); node != nullptr; node = gtk_widget_get_parent(node)) {
    if (auto* scope = static_cast<std::shared_ptr<const InAppLinkScope>*>(g_object_get_data(G_OBJECT(node), kInAppLinkScopeKey))) {
      // A null scope stored on a widget does not stop the search; the walk goes on to its
      // ancestors.
      if (*scope) return *scope;
    }
  }
  return nullptr;
}

std::optional<std::string> inAppPathForLink(const InAppLinkScope& scope, std::string_view link) {
  const std::string trimmed(text::trim(link));
  if (trimmed.empty() || !scope.routeForLink) return std::nullopt;
  std::optional<std::string> candidate;
  if (trimmed.starts_with('/')) {
    // A link such as "//host/news" starts with a slash but names another host, so it is not a
    // rooted path.
    if (trimmed.starts_with("//")) return std::nullopt;
    candidate = scope.routeForLink(trimmed);
  } else {
    GUri* uri = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
    if (!uri) return std::nullopt;
    // The scheme and host are copied because the strings belong to the GUri, which is released
    // before they are compared.
    const std::string scheme = g_uri_get_scheme(uri);
    const char* rawHost = g_uri_get_host(uri);
    const std::string host = rawHost ? text::toLowerAscii(rawHost) : std::string();
    g_uri_unref(uri);
    if (scheme != "https" && scheme != "http") return std::nullopt;
    const std::string siteHost = lowerHostOf(scope.accountSiteUrl);
    // An account site URL without a readable host matches nothing; otherwise two missing hosts
    // would compare equal.
    if (siteHost.empty() || host != siteHost) return std::nullopt;
    candidate = scope.routeForLink(trimmed);
  }
  if (!candidate) return std::nullopt;
  bool listed = false;
  // The routed result is tested, not the link itself: "/news/12" fits a pattern, "/news/12/edit"
  // fits none.
  for (const auto& pattern : compiledInAppPatterns()) listed = listed || pattern.matchesFully(*candidate);
  if (!listed) return std::nullopt;
  const auto router = scope.router.lock();
  if (!router || !router->matches(*candidate)) return std::nullopt;
  return candidate;
}

std::optional<std::string> inAppPathForLink(const Gtk::Widget& context, std::string_view link) {
  const auto scope = findInAppLinkScope(context);
  if (!scope) return std::nullopt;
  return inAppPathForLink(*scope, link);
}

void openInAppPath(const Gtk::Widget& context, const std::string& path) {
  // Looked up before the dismissal, which may detach the context from the window that carries the
  // scope.
  const auto scope = findInAppLinkScope(context);
  // The sheet or dialog the view lies in goes first, so the screen opens over the page below.
  for (auto* node = const_cast<GtkWidget*>(context.gobj()); node != nullptr; node = gtk_widget_get_parent(node)) {
    if (auto* route = dynamic_cast<ModalRoute*>(Glib::wrap(node))) {
      if (route->dismiss) route->dismiss();
      break;
    }
  }
  if (!scope) return;
  const auto router = scope->router.lock();
  if (!router) return;
  // Without a tab test in the scope, paths are pushed.
  const bool tab = scope->isShellTabPath ? scope->isShellTabPath(path) : false;
  if (tab) {
    router->go(path);
  } else {
    router->push(path);
  }
}

}  // namespace qv
