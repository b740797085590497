#pragma once
// The core output a failure report is judged on: the tails of both core log files and the
// last standard output lines, in that order.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/explain/core_failure.h"
#include "core/runner/observer/core_output_observer.h"
#include "core/runner/observer/log_tail.h"

namespace qv {

struct CoreFailureSources {
  std::filesystem::path coreLog;    // coreLogPathFor(configuration)
  std::filesystem::path stdoutLog;  // coreStdoutLogPath(configuration)
  // Where an earlier attempt's output ended in each file, when that output was kept.
  std::optional<LogTailMark> coreLogMark;
  std::optional<LogTailMark> stdoutLogMark;
};

std::vector<std::string> coreFailureContext(const CoreFailureSources& sources, const CoreOutputObserver& observer);

struct CoreOutputAnalysis {
  std::vector<std::string> lines;
  TunFaultVerdict verdict;
};

// The context lines and their TUN fault verdict. A detected fault gets its bring-up report,
// and a taken interface name a warning (both under "core-xray").
CoreOutputAnalysis analyseCoreOutput(const CoreFailureSources& sources, CoreOutputObserver& observer);

}  // namespace qv
