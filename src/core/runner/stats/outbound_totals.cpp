/*
 * Turns the text of a statistics query into counters and adds them up by direction and outbound
 * tag. Text beginning with a brace is read as JSON, other text line by line, and both forms yield
 * the same counter list, so the summing does not depend on the source. Unusable entries are
 * skipped and unreadable numbers become 0, while broken JSON throws.
 */
#include "core/runner/stats/outbound_totals.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "platform/text/text.h"

namespace qv {
namespace {

constexpr std::string_view kOutboundPrefix = "outbound>>>";
constexpr std::string_view kSeparator = ">>>";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Outbounds that never leave for a server.
bool isLocalTag(std::string_view tag) {
  static const std::set<std::string_view> kLocal = {"fragment", "direct", "block", "dns-out", "api"};
  return kLocal.contains(tag);
}

// Returns what stands between the first two separators: "outbound>>>srv-001>>>traffic>>>uplink"
// gives "srv-001". Without a second separator the whole remainder is the tag.
std::string tagOf(std::string_view name) {
  const auto start = name.find(kSeparator);
  if (start == std::string_view::npos) return {};
  const auto rest = name.substr(start + kSeparator.size());
  return std::string(rest.substr(0, rest.find(kSeparator)));
}

// The whole text must be one number that fits 64 bits; "12x", an empty text or an overflow gives
// 0.
std::int64_t parseDecimal(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return 0;
  return value;
}

// Wraps like the core's own 64-bit counters would rather than overflowing into undefined
// behaviour on a hostile reply.
std::int64_t addWrapping(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t jsonValue(const nlohmann::json& value) {
  // An unsigned value above the signed maximum wraps into the negatives, in line with addWrapping:
  // 2^64-1 becomes -1.
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return 0;
    // Fractions are cut toward zero, so 1.9 gives 1 and -1.9 gives -1.
    const double cut = std::trunc(d);
    // Out-of-range doubles would be undefined to convert; clamp them to the range.
    if (cut >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (cut <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cut);
  }
  if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
  return 0;
}

}  // namespace

OutboundTotals sumOutboundTraffic(const std::vector<StatsCounter>& counters) {
  OutboundTotals totals;
  for (const auto& counter : counters) {
    const std::string_view name = counter.name;
    if (!name.starts_with(kOutboundPrefix)) continue;
    const bool up = endsWith(name, "uplink");
    const bool down = !up && endsWith(name, "downlink");
    if (!up && !down) continue;
    const auto tag = tagOf(name);
    // "fragment" counts only in its own per-tag entry. "direct" also counts in the All sums but
    // not in the Exit sums: 5000 down on srv-001 and 700 on direct give downAll 5700 and downExit
    // 5000.
    const bool all = tag != "fragment";
    const bool exit = !isLocalTag(tag);
    auto& perTag = totals.perTag[tag];
    if (up) {
      if (all) totals.upAll = addWrapping(totals.upAll, counter.value);
      if (exit) totals.upExit = addWrapping(totals.upExit, counter.value);
      perTag.up = addWrapping(perTag.up, counter.value);
    } else {
      if (all) totals.downAll = addWrapping(totals.downAll, counter.value);
      if (exit) totals.downExit = addWrapping(totals.downExit, counter.value);
      perTag.down = addWrapping(perTag.down, counter.value);
    }
  }
  return totals;
}

std::vector<StatsCounter> parseStatsqueryCounters(std::string_view output) {
  std::vector<StatsCounter> counters;
  const auto trimmed = text::trim(output);
  if (trimmed.starts_with("{")) {
    const auto doc = nlohmann::json::parse(trimmed);
    if (!doc.is_object()) return counters;
    const auto stat = doc.find("stat");
    if (stat == doc.end() || !stat->is_array()) return counters;
    for (const auto& element : *stat) {
      if (!element.is_object()) continue;
      const auto name = element.find("name");
      if (name == element.end() || !name->is_string()) continue;
      const auto value = element.find("value");
      // An element without a value still counts as a reading of 0, whereas one without a name is
      // dropped above.
      counters.push_back({name->get<std::string>(), value == element.end() ? 0 : jsonValue(*value)});
    }
    return counters;
  }
  for (const auto line : text::split(trimmed, '\n')) {
    const auto tokens = text::splitWhiteSpace(text::trim(line));
    // The first token is the name and the last the value, whatever stands between; a line with
    // fewer than two tokens is no counter.
    if (tokens.size() < 2) continue;
    counters.push_back({std::string(tokens.front()), parseDecimal(tokens.back())});
  }
  return counters;
}

OutboundTotals parseStatsqueryOutput(std::string_view output) { return sumOutboundTraffic(parseStatsqueryCounters(output)); }

}  // namespace qv
