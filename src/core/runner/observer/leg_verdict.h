#pragma once
// What the output observer concludes about one per-category exit leg.

#include <string>

#include "platform/json/data_class.h"

namespace qv {

struct LegVerdict {
  // The leg got bytes back.
  bool answers = false;
  // The evidence ("5000 B back after 2 flow(s)").
  std::string text;
  std::string location;
  std::string tag;
  bool operator==(const LegVerdict&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Why this machine refuses the core's outbound dials.
enum class EgressDialFault { addressNotAvailable, networkUnreachable };

std::string_view toString(EgressDialFault fault);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::LegVerdict);
