#pragma once
// Which sections the diagnostics report carries, as the report screen edits them.

#include <string>
#include <vector>

#include "platform/state/state.h"

namespace qv {

struct DiagnosticsReportSections {
  std::vector<std::string> included;
  bool withLogs = false;
  std::vector<std::string> notes;
  bool operator==(const DiagnosticsReportSections&) const = default;
};

inline const auto diagnosticsReportSectionsProvider =
    state::stateProvider([](state::Ref&) { return DiagnosticsReportSections{}; });

}  // namespace qv
