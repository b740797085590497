/*
 * Ranks locations by their latest ping readings, for an automatic choice and for failover. Both
 * entry points filter with eligible() and sort readings by probe level: a core result outranks a
 * transport one whatever their times. chooseBestLocation returns a single measured location or
 * nothing, while failoverCandidates returns a capped list that also holds unmeasured ones at its
 * end. Names under the RU flag are kept out of both results, at different points.
 */
#include "probes/best/best_location.h"

#include <algorithm>
#include <cstdint>

#include "core/config/location_checks.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr char32_t kRegionalIndicatorA = 0x1F1E6;
constexpr char32_t kRegionalIndicatorZ = 0x1F1FF;

bool underRussianFlag(std::string_view name) { return flagCountryCode(name) == std::optional<std::string>("RU"); }

// A reading that can rank a location: available, with a time.
const LocationReading* usableReading(const ReadingsMap& readings, const std::string& name) {
  const auto it = readings.find(name);
  if (it == readings.end() || !it->second) return nullptr;
  const auto& reading = *it->second;
  if (!reading.available || !reading.latencyMs) return nullptr;
  return &reading;
}

enum class EligibilityFor { best, failover };

// Decides who may be ranked, not how well. The current and the excluded locations are out for both
// uses; the flag is tested here only for failover, because fastestLocation() drops such names
// itself for the best choice. A location without a reading can still pass.
bool eligible(const LocationEntry& entry, const ReadingsMap& readings, const std::optional<std::string>& currentName,
              const std::set<std::string>& excluded, EligibilityFor use) {
  if (entry.port <= 1) return false;
  if (entry.host == "0.0.0.0" || entry.host == "::") return false;
  if (!isConnectableLocation(entry)) return false;
  if (currentName && entry.name == *currentName) return false;
  if (excluded.contains(entry.name)) return false;
  if (use == EligibilityFor::failover && underRussianFlag(entry.name)) return false;
  // A live session through it carried no traffic.
  const auto it = readings.find(entry.name);
  if (it != readings.end() && it->second && it->second->failureKind == PingFailureKind::tunnel) return false;
  return true;
}

}  // namespace

// Reads a leading flag only; a name that starts with anything else gives nullopt. Each symbol is
// an offset from regional indicator A: U+1F1F7 is 17 past it and gives 'R', U+1F1FA is 20 past it
// and gives 'U', so the result is "RU".
std::optional<std::string> flagCountryCode(std::string_view name) {
  // Two flag symbols take at most 8 bytes; decoding only those keeps long names cheap.
  const auto points = text::toCodePoints(name.substr(0, 8));
  if (points.size() < 2) return std::nullopt;
  std::string code;
  for (std::size_t i = 0; i < 2; ++i) {
    if (points[i] < kRegionalIndicatorA || points[i] > kRegionalIndicatorZ) return std::nullopt;
    code.push_back(static_cast<char>('A' + (points[i] - kRegionalIndicatorA)));
  }
  return code;
}

std::optional<LocationPick> fastestLocation(const std::vector<std::string>& names, const ReadingsMap& readings) {
  std::optional<LocationPick> core;
  std::optional<LocationPick> transport;
  for (const auto& name : names) {
    if (underRussianFlag(name)) continue;
    const auto* reading = usableReading(readings, name);
    if (reading == nullptr) continue;
    auto& pick = reading->level == PingProbeLevel::core ? core : transport;
    // The strict comparison keeps the earlier name on a tie, so the order of names matters.
    if (!pick || *reading->latencyMs < pick->latencyMs) pick = LocationPick{name, *reading->latencyMs};
  }
  // A core pick at 90 ms wins over a transport pick at 20 ms; transport counts only when no core
  // reading is usable.
  if (core) return core;
  return transport;
}

std::optional<std::string> chooseBestLocation(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                              const std::optional<std::string>& currentName,
                                              const std::set<std::string>& excluded) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (eligible(entry, readings, currentName, excluded, EligibilityFor::best)) names.push_back(entry.name);
  }
  auto pick = fastestLocation(names, readings);
  if (!pick) return std::nullopt;
  return std::move(pick->name);
}

// With core readings of 80 and 40 ms, a transport reading of 10 ms and one unmeasured location,
// the order is 40, 80, 10, then the unmeasured one. Unmeasured also covers a location whose last
// reading failed, other than with a tunnel failure.
std::vector<std::string> failoverCandidates(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                            const std::optional<std::string>& currentName,
                                            const std::set<std::string>& excluded) {
  struct Measured {
    std::string name;
    std::int64_t ms;
  };
  std::vector<Measured> core;
  std::vector<Measured> transport;
  std::vector<std::string> unmeasured;
  for (const auto& entry : entries) {
    if (!eligible(entry, readings, currentName, excluded, EligibilityFor::failover)) continue;
    const auto* reading = usableReading(readings, entry.name);
    if (reading == nullptr) {
      unmeasured.push_back(entry.name);
    } else {
      (reading->level == PingProbeLevel::core ? core : transport).push_back({entry.name, *reading->latencyMs});
    }
  }
  const auto byMs = [](const Measured& a, const Measured& b) { return a.ms < b.ms; };
  // Stable sorting keeps the order of entries for equal times, and so the result repeatable.
  std::stable_sort(core.begin(), core.end(), byMs);
  std::stable_sort(transport.begin(), transport.end(), byMs);
  std::vector<std::string> result;
  for (auto* group : {&core, &transport}) {
    for (auto& m : *group) {
      // The cap is checked before each push, so unmeasured names only fill places the measured
      // ones left free.
      if (result.size() == kMaxFailoverCandidates) return result;
      result.push_back(std::move(m.name));
    }
  }
  for (auto& name : unmeasured) {
    if (result.size() == kMaxFailoverCandidates) break;
    result.push_back(std::move(name));
  }
  return result;
}

}  // namespace qv
