/*
 * Defines the provider of the report's section choices, initially empty and without logs.
 */
#include "features/diagnostics/report/report_sections.h"

namespace qv {

const state::NotifierProvider<state::StateController<DiagnosticsReportSections>> diagnosticsReportSectionsProvider =
    state::stateProvider([](state::Ref&) { return DiagnosticsReportSections{}; });

}  // namespace qv
