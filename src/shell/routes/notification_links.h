#pragma once
// Links from notifications and the service, read as places in the client: the route a link
// stands for, whether it asks for the satisfaction survey, and which routes are the tabs.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// "/", "/subs", "/support", "/settings".
const std::set<std::string>& shellTabPaths();
// One of shellTabPaths, or anything under "/support/".
bool isShellTabPath(std::string_view route);

// The route a link opens, none when it names no place of the client (see the .cpp for the
// rules, first match wins). Only places a link may open come out: paths of the desktop route
// table outside "/debug".
std::optional<std::string> routeForLink(std::string_view link);

// The desktop route table's patterns ("/news/:id") that a link may open: every route the
// desktop router registers except the developer pages under "/debug". A test holds it equal
// to the router's table.
const std::vector<std::string>& linkRoutePatterns();

// True when `path` (percent-encoded as it came, no query or fragment) is a location of one of
// linkRoutePatterns: literal segments as written, a parameter any one segment that decodes to
// a plain value. Empty segments ("//host"), "." and "..", malformed escapes and encoded
// slashes are refused; one trailing "/" is allowed, since the router drops it.
bool isLinkableRoute(std::string_view path);

// True when the link parses as a URI whose path is "/survey/nps" or whose query parameter
// "survey" is "nps".
bool isSurveyLink(std::string_view link);

}  // namespace qv
