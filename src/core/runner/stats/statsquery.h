#pragma once
// The statistics fallback: the core's own "api statsquery" command.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/stats/stats_types.h"
#include "platform/async/future.h"
#include "platform/process/process.h"

namespace qv {

// Runs one host program; the default is process::run. Tests and the runner may put their
// own in its place.
using StatsqueryProcessRunner = std::function<async::Future<process::RunOutcome>(
    std::string program, std::vector<std::string> args, process::RunOptions options)>;

// The core's standard output of one statsquery. Fails with StatsStateError (no executable, an
// address it cannot reach, a non-zero exit: "xray api statsquery exited <status>"),
// async::TimeoutError("xray api statsquery") when it was killed at its 3 s limit, and the
// runner's SpawnError when it could not be started.
async::Future<std::string> runStatsquery(std::optional<std::filesystem::path> executable, CoreApiAddress address,
                                         StatsqueryProcessRunner runner = {});

}  // namespace qv
