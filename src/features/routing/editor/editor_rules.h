#pragma once
// The category editor's rules without a display: what the rule input refuses and offers
// instead, how an entry is shown, what a prefix chip leaves in the field, the name an unnamed
// new category settles on, which locations a category may leave through, and the ping badge.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/routing/editor/editor_texts.h"
#include "features/routing/profile/routing_category.h"

namespace qv {

struct GeoTagCatalog;
struct LocationEntry;
struct LocationReading;

// What the rule input shows under its field: the message, and the whole entry the user may
// take instead.
struct RuleInputIssue {
  std::string message;
  std::optional<std::string> suggestion;
  bool operator==(const RuleInputIssue&) const = default;
};

// The check of a domain-list entry (trimmed), first match wins: a core matcher prefix, an
// address or subnet the parser refuses, a geo tag the loaded catalogue lacks (skipped while
// `catalog` is none). Everything else passes.
std::optional<RuleInputIssue> validateDomainEntry(std::string_view trimmed, const GeoTagCatalog* catalog,
                                                  const RuleInputTexts& texts);

enum class RuleEntryKind { domain, keyword, address, geoip, geosite, other };

struct RuleEntryDisplay {
  RuleEntryKind kind = RuleEntryKind::other;
  std::string icon;                // an icon name of the icon font
  std::optional<std::string> tag;  // the kind tag at the right
  std::string text;                // what the row shows
  bool operator==(const RuleEntryDisplay&) const = default;
};
RuleEntryDisplay ruleEntryDisplay(std::string_view entry, const RuleInputTexts& texts);

// The shortcuts of the advanced block.
enum class RulePrefix { geosite, geoip, keyword };
struct RulePrefixEdit {
  std::string text;  // the whole field text
  int cursor = 0;    // characters before the caret
  bool operator==(const RulePrefixEdit&) const = default;
};
RulePrefixEdit rulePrefixEdit(RulePrefix prefix);

// Lists longer than this show only the first kCollapsedRuleRows until expanded.
inline constexpr std::size_t kRuleRowsBeforeToggle = 10;
inline constexpr std::size_t kCollapsedRuleRows = 8;
// How many of `count` entries show while collapsed (all of them when no toggle is needed).
std::size_t shownRuleRows(std::size_t count, bool expanded);

// The name a new category with entries but no name gets when its editor closes: the default
// name, else the default name + " " + 2, 3, … — the first that no category (trimmed) bears.
std::string settledCategoryName(const std::vector<RoutingCategory>& categories, std::string_view defaultName);

// The entries that are not panel placeholders and that the core can dial, in list order; none
// while the list has no value.
std::optional<std::vector<LocationEntry>> connectableLocationsOf(const std::vector<LocationEntry>* entries);
// Some entry has exactly that name, is no panel placeholder and can be dialled.
bool isLocationOffered(std::string_view name, const std::vector<LocationEntry>& entries);

// Why a category's own exit cannot be used at the moment, if at all.
enum class CategoryExitProblem { none, missing, fellBack };
CategoryExitProblem categoryExitProblem(const std::optional<std::string>& exit, const std::vector<LocationEntry>* entries,
                                        const std::set<std::string>& fellBack);

enum class PingTone { success, warning, danger };
struct PingBadgeLook {
  std::optional<std::string> latency;  // "42 ms"; none for the bad-signal icon
  PingTone tone = PingTone::success;
  bool operator==(const PingBadgeLook&) const = default;
};
PingTone pingToneOf(long long latencyMs);
// None when the reading shows nothing (no reading, 0 ms, not measured, a soft failure).
std::optional<PingBadgeLook> pingBadgeOf(const LocationReading* reading);

}  // namespace qv
