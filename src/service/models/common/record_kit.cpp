/*
 * Turns an optional list of JSON values into one ordered array, or null when there is none.
 */
#include "service/models/common/record_kit.h"

namespace qv::records {

OrderedJson jsonListJson(const std::optional<std::vector<Json>>& items) {
  if (!items) return nullptr;
  OrderedJson out = OrderedJson::array();
  // The two JSON types differ in how they store objects, so each item crosses over as text.
  for (const auto& item : *items) out.push_back(OrderedJson::parse(item.dump()));
  return out;
}

}  // namespace qv::records
