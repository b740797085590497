/*
 * Works out how much traffic belongs to the session itself by taking the listed legs' bytes off
 * the core's totals. readSessionTraffic decides whether there is anything to report and gathers
 * the leg tags; subtractLegTraffic then does the arithmetic. Neither keeps state, so a result is
 * only as fresh as the stored sample.
 */
#include "core/runner/traffic/session_traffic.h"

namespace qv {

std::size_t SessionTraffic::hash() const {
  return hashFields<SessionTraffic>(up, down, upExit, downExit, legsUp, legsDown, sampledAt, total);
}

std::string SessionTraffic::toString() const {
  return DataString("SessionTraffic")
      .field("up", up)
      .field("down", down)
      .field("upExit", upExit)
      .field("downExit", downExit)
      .field("legsUp", legsUp)
      .field("legsDown", legsDown)
      .field("sampledAt", sampledAt)
      .field("total", total)
      .str();
}

SessionTraffic subtractLegTraffic(const TrafficSample& sample, const std::vector<std::string>& legs,
                                  std::optional<async::WallTime> sampledAt) {
  SessionTraffic out;
  if (sample.perTag) {
    for (const auto& tag : legs) {
      auto it = sample.perTag->find(tag);
      // A leg without counters in this sample subtracts nothing. A tag listed twice would be
      // subtracted twice; readSessionTraffic passes map keys, which are unique.
      if (it == sample.perTag->end()) continue;
      out.legsUp += it->second.up;
      out.legsDown += it->second.down;
    }
  }
  out.up = sample.upTotal - out.legsUp;
  out.down = sample.downTotal - out.legsDown;
  if (sample.upExit) out.upExit = *sample.upExit - out.legsUp;
  if (sample.downExit) out.downExit = *sample.downExit - out.legsDown;
  out.sampledAt = sampledAt;
  // One missing exit figure drops both: 500 and 3800 give 4300, otherwise 600 + 4000 gives 4600.
  out.total = (out.upExit && out.downExit) ? *out.upExit + *out.downExit : out.up + out.down;
  return out;
}

std::optional<SessionTraffic> readSessionTraffic(const SessionTrafficSource& runner) {
  if (runner.phase != ConnectionStatus::connected || !runner.lastSample) return std::nullopt;
  std::vector<std::string> legs;
  if (runner.categoryLegs) {
    for (const auto& [tag, location] : *runner.categoryLegs) legs.push_back(tag);
  }
  return subtractLegTraffic(*runner.lastSample, legs, runner.lastSampleAt);
}

}  // namespace qv
