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

extern const state::NotifierProvider<state::StateController<DiagnosticsReportSections>>
    diagnosticsReportSectionsProvider;

}  // namespace qv
