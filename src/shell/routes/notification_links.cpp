/*
 * Turns a link into an in-app route, and tells whether a path is a linkable route, a shell tab or
 * a survey link. routeForLink reduces the link to its path, then tries rules from specific to
 * general: regexes for numbered items, section roots, and finally isLinkableRoute, which checks
 * each segment and compares the path with the pattern table. Survey links get no route there;
 * isSurveyLink recognises them separately, by path or by query. The regexes and tables are
 * function-local statics, built on first use and constant afterwards.
 */
#include "shell/routes/notification_links.h"

#include <glib.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/regex/regex.h"
#include "platform/router/route_uri.h"

namespace qv {
namespace {

struct UriParts {
  std::string path;
  std::string query;
};

// Absolute links and bare paths alike; none when GLib cannot read it.
std::optional<UriParts> parseLink(std::string_view link) {
  // GLib needs a terminated string, which a string_view does not promise.
  const std::string text(link);
  GError* error = nullptr;
  // The base lets a link without a scheme resolve: "survey/nps" gets the path "/survey/nps".
  GUri* base = g_uri_parse("app://local/", G_URI_FLAGS_NONE, nullptr);
  // ENCODED keeps percent escapes in the path, so an escaped "?" is not taken for the start of a
  // query later and plainSegment still sees the raw escapes.
  GUri* uri = g_uri_parse_relative(base, text.c_str(), G_URI_FLAGS_ENCODED, &error);
  g_uri_unref(base);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // The getters return pointers owned by uri, so both strings are copied before the unref. A link
  // without a query yields null, stored here as "".
  UriParts parts{g_uri_get_path(uri) ? g_uri_get_path(uri) : "", g_uri_get_query(uri) ? g_uri_get_query(uri) : ""};
  g_uri_unref(uri);
  return parts;
}

// The slash check keeps a longer word from passing as a child: "/news/5" is under "/news",
// "/newsletter" is not.
bool equalOrUnder(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

const regex::Regex& supportThread() {
  static const regex::Regex r(R"(^/support(?:/tickets)?/[\w-]+/?$)");
  return r;
}
// Not anchored, so it also matches behind a prefix: "/app/subscriptions/7/devices" gives 7.
const regex::Regex& subscriptionDevices() {
  static const regex::Regex r(R"(/subscriptions/(\d+)/devices)");
  return r;
}
const regex::Regex& subscription() {
  static const regex::Regex r(R"(/subscriptions/(\d+))");
  return r;
}
const regex::Regex& subscriptionsList() {
  static const regex::Regex r(R"(^/(?:subscriptions|dashboard)/?$)");
  return r;
}
const regex::Regex& newsItem() {
  static const regex::Regex r(R"(/news/(\d+))");
  return r;
}

constexpr std::array<std::string_view, 10> kSectionRoots{"/news",     "/support",     "/referrals", "/coupons",
                                                         "/tariffs",  "/gifts",       "/withdrawals", "/profile",
                                                         "/balance",  "/notifications"};

// The developer pages: never opened from outside.
constexpr std::string_view kDeveloperRoot = "debug";

// Expects a leading slash and skips it. Empty segments are kept: "/a/b" gives "a" and "b", "/a/"
// gives "a" and "", and "/" gives a single "". The views point into path, which must outlive them.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool wellEscaped(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') continue;
    // Two digits must follow the percent sign: in "%4" i is 0 and 0 + 2 reaches the size 2, so it
    // fails, while "%41" passes.
    if (i + 2 >= segment.size() || !isHexDigit(segment[i + 1]) || !isHexDigit(segment[i + 2])) return false;
    i += 2;
  }
  return true;
}

// One segment as the router would hand it to a screen: a value, not a path of its own.
bool plainSegment(std::string_view segment) {
  if (segment.empty() || !wellEscaped(segment)) return false;
  // The checks below run on the decoded value, so "%2F" or "%2e%2e" cannot bring in a slash or a
  // parent step.
  const auto value = router::percentDecode(segment, false);
  if (value.empty() || value == "." || value == "..") return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control character
  // test.
  for (unsigned char c : value)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// Literal segments are compared undecoded, so an escape can stand only where the pattern has a ":"
// parameter.
bool matchesPattern(const std::vector<std::string_view>& segments, std::string_view pattern) {
  const auto want = splitPath(pattern);
  if (want.size() != segments.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].empty() && want[i].front() == ':') continue;  // checked by plainSegment
    if (want[i] != segments[i]) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& linkRoutePatterns() {
  static const std::vector<std::string> patterns{
      // The tabs.
      "/", "/subs", "/support", "/support/:id", "/settings",
      // Signing in.
      "/splash", "/login", "/register", "/verify", "/forgot-password", "/sign-up/google", "/sign-in/google/link",
      "/sign-up/telegram", "/guest-link",
      // The account and the service's pages.
      "/news", "/news/:id", "/profile", "/referrals", "/referral", "/coupons", "/link-tv", "/tariffs", "/gifts",
      "/gifts/new", "/withdrawals", "/balance", "/change-password", "/account/email", "/account/delete", "/update",
      "/notifications",
      // Settings.
      "/settings/notifications", "/settings/routing", "/settings/routing/presets", "/settings/routing/category/:id",
      "/settings/routing/category/:id/apps", "/support/self-test", "/settings/advanced", "/settings/proxy",
      "/settings/system",
      // Subscriptions.
      "/subscriptions/:id", "/subscriptions/:id/devices", "/subscriptions/seats/:id/devices",
      "/subscriptions/:id/link-tv", "/subscriptions/:id/share", "/join-subscription", "/share/:code",
      "/subscriptions"};
  return patterns;
}

bool isLinkableRoute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path == "/") return true;
  // Drops one trailing slash, so "/settings/" matches "/settings"; a second one leaves an empty
  // segment, which plainSegment refuses.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto segments = splitPath(path);
  // front() is valid because splitPath returns at least one segment for a non-empty path.
  if (segments.front() == kDeveloperRoot) return false;
  for (auto segment : segments)
    if (!plainSegment(segment)) return false;
  for (const auto& pattern : linkRoutePatterns())
    if (matchesPattern(segments, pattern)) return true;
  return false;
}

const std::set<std::string>& shellTabPaths() {
  static const std::set<std::string> paths{"/", "/subs", "/support", "/settings"};
  return paths;
}

// Takes a bare path: "/subs?x=1" is not found in the set. Anything below "/support/" counts as
// part of the support tab.
bool isShellTabPath(std::string_view route) {
  return shellTabPaths().count(std::string(route)) > 0 || route.starts_with("/support/");
}

std::optional<std::string> routeForLink(std::string_view link) {
  if (link.empty()) return std::nullopt;
  std::string text(link);
  if (text.starts_with("http")) {
    auto parts = parseLink(text);
    if (!parts) return std::nullopt;
    text = parts->path;
  }
  text = text.substr(0, text.find_first_of("?#"));

  if (supportThread().fullMatch(text)) return "/support";
  // Must come before the plain subscription search, which also matches "/subscriptions/7/devices"
  // and would return "/subscriptions/7".
  if (auto m = subscriptionDevices().search(text)) return "/subscriptions/" + std::string(*m->group(1)) + "/devices";
  if (auto m = subscription().search(text)) return "/subscriptions/" + std::string(*m->group(1));
  if (subscriptionsList().fullMatch(text)) return "/subs";
  // Stops before the unanchored news search, which would otherwise claim a path such as
  // "/survey/news/3".
  if (equalOrUnder(text, "/survey")) return std::nullopt;
  // Precedes the section roots, where "/news/12" would shrink to "/news".
  if (auto m = newsItem().search(text)) return "/news/" + std::string(*m->group(1));
  // Deeper paths collapse to their section: "/gifts/new" returns "/gifts".
  for (auto root : kSectionRoots)
    if (equalOrUnder(text, root)) return std::string(root);
  if (isLinkableRoute(text)) return text;
  return std::nullopt;
}

bool isSurveyLink(std::string_view link) {
  auto parts = parseLink(link);
  if (!parts) return false;
  if (parts->path == "/survey/nps") return true;
  // The query is put behind a dummy "/" path so that the router's own parser can read its
  // parameters.
  const auto query = router::parseRouteUri("/?" + parts->query);
  return query.queryParameter("survey") == "nps";
}

}  // namespace qv
