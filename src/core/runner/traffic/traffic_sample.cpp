/*
 * Gives the traffic value types their hash and text forms, and supplies two shared zero readings
 * that differ only in their valid flag.
 */
#include "core/runner/traffic/traffic_sample.h"

namespace qv {

std::size_t TagTraffic::hash() const { return hashFields<TagTraffic>(down, up); }

std::string TagTraffic::toString() const { return DataString("TagTraffic").field("down", down).field("up", up).str(); }

std::size_t TrafficSample::hash() const {
  return hashFields<TrafficSample>(upRate, downRate, upTotal, downTotal, upExit, downExit, perTag, label, valid);
}

std::string TrafficSample::toString() const {
  return DataString("TrafficSample")
      .field("upRate", upRate)
      .field("downRate", downRate)
      .field("upTotal", upTotal)
      .field("downTotal", downTotal)
      .field("upExit", upExit)
      .field("downExit", downExit)
      .field("perTag", perTag)
      .field("label", label)
      .field("valid", valid)
      .str();
}

// Both constants are built on the first call and live until the program ends, so callers may hold
// the reference.
const TrafficSample& zeroTrafficSample(bool valid) {
  static const TrafficSample available{};
  // A default sample is valid, so this one has to clear the flag while it is being initialised.
  static const TrafficSample unavailable = [] {
    TrafficSample s;
    s.valid = false;
    return s;
  }();
  return valid ? available : unavailable;
}

}  // namespace qv
