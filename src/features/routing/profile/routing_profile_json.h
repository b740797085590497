#pragma once
// The JSON form of the routing rules: stored in the settings, exported and imported. The
// reader takes the stored form, the export form (the same, pretty-printed) and the older form
// without categories; it is strict about the kinds of the fields it reads (a wrong kind fails
// the whole read with a json::JsonReadError) and ignores keys it does not know.

#include "features/routing/profile/domain_rule.h"
#include "features/routing/profile/routing_category.h"
#include "features/routing/profile/routing_profile.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The platform this build writes into "platform" and keeps applications for.
inline constexpr std::string_view kRoutingPlatform = "linux";

// {"categories", "selectedServer" (null when none), "global", "defaultDirect", "platform"}.
nlohmann::ordered_json routingProfileToJson(const RoutingProfile& profile);
// {"id", "name", "action", "apps", "domains"} and, when set, "presetId", "presetVersion", "exit".
nlohmann::ordered_json routingCategoryToJson(const RoutingCategory& category);
// {"pattern", "action"} and "exit" when set.
nlohmann::ordered_json domainRuleToJson(const DomainRule& rule);

// Reads a profile object. Throws json::JsonReadError (a wrong kind, or not an object).
RoutingProfile parseRoutingProfile(const nlohmann::ordered_json& object);
// Reads one category object (also the categories inside presets). Throws json::JsonReadError.
RoutingCategory parseRoutingCategory(const nlohmann::ordered_json& object);
// Reads one rule of the older form. Throws json::JsonReadError.
DomainRule parseDomainRule(const nlohmann::ordered_json& object);

// "windows" for a name ending in ".exe", "android" for a package name of three or more dotted
// parts, else none.
std::optional<std::string> appPlatformOf(std::string_view app);
// Whether an application of a profile written on `sourcePlatform` (none = unknown) can match
// a process here: never from another platform, always from this one, and when unknown only
// when the name does not look like another platform's.
bool isAppForThisPlatform(std::string_view app, const std::optional<std::string>& sourcePlatform);

// What parseRoutingProfile drops, counted from the raw document for messages and logs: the
// applications that fail the platform test, and the entries in the core's matcher syntax.
std::vector<std::string> foreignPlatformApps(const nlohmann::ordered_json& object);
std::vector<std::string> matcherSyntaxRules(const nlohmann::ordered_json& object);

// A JSON value as text: a string as it stands, numbers and booleans as written, anything else
// as compact JSON.
std::string jsonValueText(const nlohmann::ordered_json& value);

}  // namespace qv
