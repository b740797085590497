#pragma once
// The location outbounds of one document with their tags, the main and backup choice, and the
// registry that turns category exit locations into outbound tags.

#include "core/config/core_assembly.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// A location outbound's entry and tag. The entry points into the build's input, which outlives
// every set built from it.
using TaggedLocation = std::pair<const LocationEntry*, std::string>;

struct ExitRegistry {
  std::vector<TaggedLocation> pairs;
  const LocationEntry* mainEntry = nullptr;
  std::optional<std::string> mainTag;
  std::set<std::string> excludedExitNames;
  std::map<std::string, std::string> outboundLocations;
  std::vector<std::string> routedThroughMain;  // insertion order, no repeats
};

// The outbound tag for flows of a category whose exit is `name` (none: the main location).
std::optional<std::string> exitTagFor(ExitRegistry& registry, const std::optional<std::string>& name);

struct OutboundSet {
  std::vector<TaggedLocation> pairs;
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  std::optional<std::string> mainTag;
  ExitRegistry exits;
  std::optional<std::string> backupTag;

  // The location behind a location outbound's tag, or nothing.
  const LocationEntry* entryOfTag(const std::string& tag) const;
};

// "srv-001"…; the width grows past three digits with a thousand locations or more.
std::string locationTag(std::size_t index, std::size_t count);

OutboundSet buildOutbounds(const std::vector<LocationEntry>& locations, const CoreAssemblyInput& input);
std::optional<nlohmann::ordered_json> buildDnsOutbound(const CoreAssemblyInput& input, const DnsPlan& dnsPlan,
                                                       const std::optional<std::string>& mainTag);

}  // namespace qv
