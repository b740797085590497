/*
 * Supplies hashing and debug text for the counter value types by listing their fields by hand.
 * Equality is defaulted in the class, so a new field is compared at once but must be added to both
 * lists here.
 */
#include "core/runner/stats/stats_types.h"

namespace qv {

std::size_t CoreApiUnixAddress::hash() const { return hashFields<CoreApiUnixAddress>(path); }
std::string CoreApiUnixAddress::toString() const { return DataString("CoreApiUnixAddress").field("path", path).str(); }

std::size_t StatsCounter::hash() const { return hashFields<StatsCounter>(name, value); }
std::string StatsCounter::toString() const {
  return DataString("StatsCounter").field("name", name).field("value", value).str();
}

// perTag is an ordered map, so its contents are visited in tag order however they were inserted.
std::size_t OutboundTotals::hash() const { return hashFields<OutboundTotals>(perTag, downAll, upAll, downExit, upExit); }
std::string OutboundTotals::toString() const {
  return DataString("OutboundTotals")
      .field("perTag", perTag)
      .field("downAll", downAll)
      .field("upAll", upAll)
      .field("downExit", downExit)
      .field("upExit", upExit)
      .str();
}

}  // namespace qv
