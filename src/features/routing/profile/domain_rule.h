#pragma once
// One effective domain or address rule handed to the core configuration.

#include "features/routing/profile/rule_action.h"
#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qv {

struct DomainRule {
  std::string pattern;  // as the user entered it
  RuleAction action = RuleAction::direct;
  std::optional<std::string> exit;  // location name, vpn rules only

  bool operator==(const DomainRule&) const = default;
  std::size_t hash() const { return hashOfFields(pattern, action, exit); }
  std::string toString() const {
    return DataString("DomainRule").field("pattern", pattern).field("action", action).field("exit", exit).str();
  }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::DomainRule);
