/*
 * Gathers the core's recent output from both log tails and the observer, then judges it for a TUN
 * fault and logs what it finds.
 */
#include "core/runner/observer/core_failure_context.h"

#include "shell/log/app_log.h"

namespace qv {

std::vector<std::string> coreFailureContext(const CoreFailureSources& sources, const CoreOutputObserver& observer) {
  auto lines = readLogTail(sources.coreLog, sources.coreLogMark);
  auto stdoutLines = readLogTail(sources.stdoutLog, sources.stdoutLogMark);
  // These strings are moved because stdoutLines is not used again.
  lines.insert(lines.end(), std::make_move_iterator(stdoutLines.begin()), std::make_move_iterator(stdoutLines.end()));
  lines.insert(lines.end(), observer.recentLines().begin(), observer.recentLines().end());
  return lines;
}

CoreOutputAnalysis analyseCoreOutput(const CoreFailureSources& sources, CoreOutputObserver& observer) {
  CoreOutputAnalysis analysis;
  analysis.lines = coreFailureContext(sources, observer);
  analysis.verdict = detectTunFault(analysis.lines);
  // The observer remembers lines it has reported and may stay silent on a repeat; the name warning
  // below has no such memory.
  if (analysis.verdict.detected) observer.logTunBringUpReport(analysis.lines);
  if (analysis.verdict.nameTaken) appLogWrite("core-xray", kTunNameTakenWarning, AppLogLevel::warning);
  return analysis;
}

}  // namespace qv
