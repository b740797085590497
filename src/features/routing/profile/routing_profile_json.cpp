/*
 * Turns routing profiles into JSON and back, and reports which entries a read would drop. Reading
 * a profile first picks the form: an array under "categories" means the current one, anything else
 * goes to the older-form migration. In the current form each category is parsed alone, then
 * filtered by platform and matcher syntax, and last given a unique id. The two reporting functions
 * walk the raw document with the same tests but tolerate wrong kinds, so they can describe a
 * document that the strict reader rejects.
 */
#include "features/routing/profile/routing_profile_json.h"

#include "core/config/geo/rule_target.h"
#include "platform/json/json.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

namespace {

// Matches lower-case dotted names of at least three parts whose first part starts with a letter:
// "com.example.app" fits, "com.example" and "1com.example.app" do not. The pattern is built once,
// on first use.
const regex::Regex& packageNameShape() {
  static const regex::Regex pattern(R"(^[a-z][a-z0-9_]*(\.[a-z0-9_]+){2,}$)");
  return pattern;
}

// A blank text comes back as an empty string, not as none, so callers for which blank means
// missing must test for that too. A value of the wrong kind makes the read fail.
std::optional<std::string> trimmedText(const OrderedJson& object, std::string_view key) {
  auto value = json::optString(object, key);
  if (!value) return std::nullopt;
  return std::string(text::trim(*value));
}

// A value's text trimmed; none when blank or not text.
std::optional<std::string> nonEmptyText(const OrderedJson* value) {
  // A wrong kind counts as none here instead of failing the read, which suits optional fields such
  // as "exit".
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The non-null items of an array member as trimmed, non-blank texts.
std::vector<std::string> itemTexts(const OrderedJson& object, std::string_view key) {
  std::vector<std::string> out;
  // A member that is present but not an array fails the read; looseItemTexts checks the kind first
  // to avoid that.
  const OrderedJson* items = json::optArray(object, key);
  if (items == nullptr) return out;
  for (const auto& item : *items) {
    // Skipped before conversion, since jsonValueText would turn a null into the text "null".
    if (item.is_null()) continue;
    std::string itemText(text::trim(jsonValueText(item)));
    if (!itemText.empty()) out.push_back(std::move(itemText));
  }
  return out;
}

// Missing, non-text and unknown actions all give none, and each caller supplies its own default:
// vpn for a category, direct for an older rule.
std::optional<RuleAction> actionOf(const OrderedJson& object) {
  const OrderedJson* value = json::member(object, "action");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parseRuleAction(value->get_ref<const std::string&>());
}

OrderedJson textArray(const std::vector<std::string>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Only the JSON literal true: any other value of a switch reads as off.
bool isTrue(const OrderedJson* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

void requireObject(const OrderedJson& value, std::string_view what) {
  if (!value.is_object()) throw json::JsonTypeError(std::string(what), "object", json::typeName(value));
}

// Sorts the older per-application and per-domain rules into a direct and a block group, each of
// which becomes one category. Rules with the vpn action are left out, along with their exits.
// Neither the platform test nor the matcher filter is applied to this form.
RoutingProfile parseOlderForm(const OrderedJson& object) {
  OrderedSet<std::string> directApps;
  OrderedSet<std::string> blockedApps;
  std::vector<std::string> directDomains;
  std::vector<std::string> blockedDomains;

  if (const OrderedJson* perApp = json::member(object, "perApp"); perApp != nullptr && perApp->is_object()) {
    for (const auto& [app, actionValue] : perApp->items()) {
      // The application name is the object's key, so it can be empty; such entries and those whose
      // action is not text are passed over.
      if (app.empty() || !actionValue.is_string()) continue;
      const auto action = parseRuleAction(actionValue.get_ref<const std::string&>());
      if (action == RuleAction::direct) directApps.insert(app);
      if (action == RuleAction::block) blockedApps.insert(app);
    }
  }
  if (const OrderedJson* deny = json::member(object, "perAppDeny"); deny != nullptr && deny->is_array()) {
    for (const auto& item : *deny) {
      const std::string app = item.is_null() ? std::string() : jsonValueText(item);
      // Applications on this list join the direct group, and the set absorbs those already added
      // from "perApp".
      if (!app.empty()) directApps.insert(app);
    }
  }
  if (const OrderedJson* rules = json::member(object, "domains"); rules != nullptr && rules->is_array()) {
    for (const auto& item : *rules) {
      if (!item.is_object()) continue;
      // This parser is strict about the pattern: a number there fails the whole read, while an
      // element that is no object was just skipped.
      DomainRule rule = parseDomainRule(item);
      if (rule.pattern.empty()) continue;
      if (rule.action == RuleAction::block) blockedDomains.push_back(std::move(rule.pattern));
      if (rule.action == RuleAction::direct) directDomains.push_back(std::move(rule.pattern));
    }
  }

  RoutingProfile profile;
  // A group with neither applications nor domains makes no category, so an empty object reads as
  // an empty profile. Direct is added before block, and category order is also evaluation order.
  if (!directApps.empty() || !directDomains.empty()) {
    profile.categories.push_back(RoutingCategory{std::string(kMigratedDirectCategoryId), "Без VPN", RuleAction::direct,
                                                 std::move(directApps), std::move(directDomains)});
  }
  if (!blockedApps.empty() || !blockedDomains.empty()) {
    profile.categories.push_back(RoutingCategory{std::string(kMigratedBlockCategoryId), "Заблокировано",
                                                 RuleAction::block, std::move(blockedApps), std::move(blockedDomains)});
  }
  // The two switches are not read from this form and stay off, even if the document sets them.
  profile.selectedServer = json::optString(object, "selectedServer");
  return profile;
}

}  // namespace

std::string jsonValueText(const OrderedJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Must come before the signed test, which is also true for unsigned numbers: a value above the
  // signed 64-bit maximum would otherwise be read as negative.
  if (value.is_number_unsigned()) return fmt::format("{}", value.get<std::uint64_t>());
  if (value.is_number_integer()) return fmt::format("{}", value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // A whole number read as a real keeps its ".0", as the document wrote it.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e21) {
      // 2.0 becomes "2.0", not "2". The size limit in the condition keeps huge values from being
      // written out as long digit strings.
      return fmt::format("{:.1f}", number);
    }
    return fmt::format("{}", number);
  }
  if (value.is_null()) return "null";
  return json::compact(value);
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the key order
// in the stored text. Optional fields without a value are left out rather than written as null.
OrderedJson routingCategoryToJson(const RoutingCategory& category) {
  OrderedJson out = OrderedJson::object();
  out["id"] = category.id;
  out["name"] = category.name;
  out["action"] = std::string(toString(category.action));
  out["apps"] = textArray(category.apps.items());
  out["domains"] = textArray(category.domains);
  if (category.presetId) out["presetId"] = *category.presetId;
  if (category.presetVersion) out["presetVersion"] = *category.presetVersion;
  if (category.exit) out["exit"] = *category.exit;
  return out;
}

OrderedJson routingProfileToJson(const RoutingProfile& profile) {
  OrderedJson out = OrderedJson::object();
  OrderedJson categories = OrderedJson::array();
  for (const auto& category : profile.categories) categories.push_back(routingCategoryToJson(category));
  out["categories"] = std::move(categories);
  // Written as null when none, so the key is present in each stored profile. Both branches build a
  // JSON value because the conditional needs one common type.
  out["selectedServer"] = profile.selectedServer ? OrderedJson(*profile.selectedServer) : OrderedJson(nullptr);
  out["global"] = profile.global;
  out["defaultDirect"] = profile.defaultDirect;
  // Lets a later read on this platform keep all the applications, including names such as
  // "Game.exe" that would be dropped if the source were unknown.
  out["platform"] = std::string(kRoutingPlatform);
  return out;
}

OrderedJson domainRuleToJson(const DomainRule& rule) {
  OrderedJson out = OrderedJson::object();
  out["pattern"] = rule.pattern;
  out["action"] = std::string(toString(rule.action));
  if (rule.exit) out["exit"] = *rule.exit;
  return out;
}

// Reads one category without looking at its neighbours. Unique ids, the platform test and the
// matcher filter are left to parseRoutingProfile, so a direct caller gets the entries unfiltered.
RoutingCategory parseRoutingCategory(const OrderedJson& object) {
  requireObject(object, "category");
  RoutingCategory category;
  category.action = actionOf(object).value_or(RuleAction::vpn);
  // A category switched off by this key is read as vpn whatever its action says: "direct" with
  // enabled false becomes vpn. Values other than the literal false change nothing.
  if (const OrderedJson* enabled = json::member(object, "enabled"); enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
    category.action = RuleAction::vpn;
  }
  const auto id = trimmedText(object, "id");
  category.id = id && !id->empty() ? *id : newCategoryId();
  category.name = trimmedText(object, "name").value_or("");
  // The set keeps the first of repeated names, in document order, whereas the domains below keep
  // their repeats.
  for (auto& app : itemTexts(object, "apps")) category.apps.insert(std::move(app));
  category.domains = itemTexts(object, "domains");
  if (auto presetId = trimmedText(object, "presetId"); presetId && !presetId->empty()) {
    category.presetId = std::move(presetId);
  }
  // A fractional version is cut toward zero, so 4.9 reads as 4; text such as "3" fails the read.
  category.presetVersion = json::optInt(object, "presetVersion", json::IntMode::truncate);
  category.exit = nonEmptyText(json::member(object, "exit"));
  return category;
}

DomainRule parseDomainRule(const OrderedJson& object) {
  requireObject(object, "rule");
  DomainRule rule;
  rule.action = actionOf(object).value_or(RuleAction::direct);
  rule.pattern = std::string(text::trim(json::stringOr(object, "pattern", "")));
  // An exit has meaning for the vpn action alone, so one written beside direct or block is
  // ignored. An empty pattern is returned as it is, for the caller to skip.
  if (rule.action == RuleAction::vpn) rule.exit = nonEmptyText(json::member(object, "exit"));
  return rule;
}

RoutingProfile parseRoutingProfile(const OrderedJson& object) {
  requireObject(object, "profile");
  const OrderedJson* categories = json::member(object, "categories");
  if (categories == nullptr || !categories->is_array()) return parseOlderForm(object);

  // Read once for the document and applied to the applications of all its categories.
  const std::optional<std::string> sourcePlatform = trimmedText(object, "platform");
  RoutingProfile profile;
  std::unordered_set<std::string> usedIds;
  for (const auto& item : *categories) {
    if (!item.is_object()) continue;
    RoutingCategory category = parseRoutingCategory(item);
    // Tested before the id is recorded, so a dropped category does not use up its id for a later
    // one.
    if (category.presetId == kRetiredTorrentPresetId) continue;

    OrderedSet<std::string> apps;
    // Refills a new set in the old order with the names that pass.
    for (const auto& app : category.apps) {
      if (isAppForThisPlatform(app, sourcePlatform)) apps.insert(app);
    }
    category.apps = std::move(apps);
    // Entries are already trimmed here. "keyword:ads" goes, while "geosite:cn", "*ads*" and
    // address ranges stay.
    std::erase_if(category.domains, [](const std::string& entry) { return isMatcherRuleText(entry); });

    // The first category with an id keeps it and later ones get a new id. The set is updated after
    // the replacement, so it holds the ids actually in use.
    if (usedIds.count(category.id) != 0) category.id = newCategoryId();
    usedIds.insert(category.id);
    profile.categories.push_back(std::move(category));
  }
  // Kept exactly as written, with no trimming: " Oslo " stays " Oslo ".
  profile.selectedServer = json::optString(object, "selectedServer");
  profile.global = isTrue(json::member(object, "global"));
  profile.defaultDirect = isTrue(json::member(object, "defaultDirect"));
  return profile;
}

std::optional<std::string> appPlatformOf(std::string_view app) {
  // Lower-casing first makes both tests ignore case, so "Game.EXE" and "Com.Example.App" are
  // recognised.
  const std::string name = text::toLowerAscii(text::trim(app));
  if (name.ends_with(".exe")) return "windows";
  if (packageNameShape().matchesFully(name)) return "android";
  return std::nullopt;
}

bool isAppForThisPlatform(std::string_view app, const std::optional<std::string>& sourcePlatform) {
  if (text::trim(app).empty()) return false;
  // A stated platform decides alone and the name's shape is not looked at. An empty platform text
  // is still a stated one and matches nothing; the guess by name is for documents without one.
  if (sourcePlatform) return *sourcePlatform == kRoutingPlatform;
  return !appPlatformOf(app).has_value();
}

namespace {

// Calls fn(category object) for every object element of "categories" when that is an array.
template <class F>
void forEachCategoryObject(const OrderedJson& object, F fn) {
  const OrderedJson* categories = json::member(object, "categories");
  if (categories == nullptr || !categories->is_array()) return;
  for (const auto& item : *categories) {
    if (item.is_object()) fn(item);
  }
}

// The non-null items of an array member as trimmed, non-blank texts; nothing for other kinds.
std::vector<std::string> looseItemTexts(const OrderedJson& object, std::string_view key) {
  // Checks the kind first so that "apps" given as plain text yields an empty list instead of an
  // exception.
  const OrderedJson* items = json::member(object, key);
  if (items == nullptr || !items->is_array()) return {};
  return itemTexts(object, key);
}

}  // namespace

// Lists names in document order, repeats included, because no set is involved. A document in the
// older form gives an empty list, matching a migration that drops no applications by platform.
std::vector<std::string> foreignPlatformApps(const OrderedJson& object) {
  std::vector<std::string> out;
  std::optional<std::string> sourcePlatform;
  if (auto platform = json::textOf(object, "platform")) sourcePlatform = std::string(text::trim(*platform));
  forEachCategoryObject(object, [&](const OrderedJson& category) {
    for (auto& app : looseItemTexts(category, "apps")) {
      if (!isAppForThisPlatform(app, sourcePlatform)) out.push_back(std::move(app));
    }
  });
  return out;
}

// Applies the same matcher test as the reader, to the same trimmed texts, so the two agree on
// which entries go.
std::vector<std::string> matcherSyntaxRules(const OrderedJson& object) {
  std::vector<std::string> out;
  forEachCategoryObject(object, [&](const OrderedJson& category) {
    for (auto& entry : looseItemTexts(category, "domains")) {
      if (isMatcherRuleText(entry)) out.push_back(std::move(entry));
    }
  });
  return out;
}

}  // namespace qv
