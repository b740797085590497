#include "shell/routes/notification_links.h"

#include <glib.h>

#include <array>
#include <memory>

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
  const std::string text(link);
  GError* error = nullptr;
  GUri* base = g_uri_parse("app://local/", G_URI_FLAGS_NONE, nullptr);
  GUri* uri = g_uri_parse_relative(base, text.c_str(), G_URI_FLAGS_ENCODED, &error);
  g_uri_unref(base);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  UriParts parts{g_uri_get_path(uri) ? g_uri_get_path(uri) : "", g_uri_get_query(uri) ? g_uri_get_query(uri) : ""};
  g_uri_unref(uri);
  return parts;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool equalOrUnder(std::string_view path, std::string_view root) {
  return path == root || (startsWith(path, root) && path.size() > root.size() && path[root.size()] == '/');
}

const regex::Regex& supportThread() {
  static const regex::Regex r(R"(^/support(?:/tickets)?/[\w-]+/?$)");
  return r;
}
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

}  // namespace

const std::set<std::string>& shellTabPaths() {
  static const std::set<std::string> paths{"/", "/subs", "/support", "/settings"};
  return paths;
}

bool isShellTabPath(std::string_view route) {
  return shellTabPaths().count(std::string(route)) > 0 || startsWith(route, "/support/");
}

std::optional<std::string> routeForLink(std::string_view link) {
  if (link.empty()) return std::nullopt;
  std::string text(link);
  if (startsWith(text, "http")) {
    auto parts = parseLink(text);
    if (!parts) return std::nullopt;
    text = parts->path;
  }
  text = text.substr(0, text.find_first_of("?#"));

  if (supportThread().fullMatch(text)) return "/support";
  if (auto m = subscriptionDevices().search(text)) return "/subscriptions/" + std::string(*m->group(1)) + "/devices";
  if (auto m = subscription().search(text)) return "/subscriptions/" + std::string(*m->group(1));
  if (subscriptionsList().fullMatch(text)) return "/subs";
  if (equalOrUnder(text, "/survey")) return std::nullopt;
  if (auto m = newsItem().search(text)) return "/news/" + std::string(*m->group(1));
  for (auto root : kSectionRoots)
    if (equalOrUnder(text, root)) return std::string(root);
  if (startsWith(text, "/")) return text;
  return std::nullopt;
}

bool isSurveyLink(std::string_view link) {
  auto parts = parseLink(link);
  if (!parts) return false;
  if (parts->path == "/survey/nps") return true;
  const auto query = router::parseRouteUri("/?" + parts->query);
  return query.queryParameter("survey") == "nps";
}

}  // namespace qv
