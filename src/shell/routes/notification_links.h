#pragma once
// Links from notifications and the service, read as places in the client: the route a link
// stands for, whether it asks for the satisfaction survey, and which routes are the tabs.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv {

// "/", "/subs", "/support", "/settings".
const std::set<std::string>& shellTabPaths();
// One of shellTabPaths, or anything under "/support/".
bool isShellTabPath(std::string_view route);

// The route a link opens, none when it names no place of the client (see the .cpp for the
// rules, first match wins).
std::optional<std::string> routeForLink(std::string_view link);

// True when the link parses as a URI whose path is "/survey/nps" or whose query parameter
// "survey" is "nps".
bool isSurveyLink(std::string_view link);

}  // namespace qv
