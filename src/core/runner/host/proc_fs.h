#pragma once
// Readers of a proc file system and the scan that finds this app's cores among all processes.
// Every read answers none when the file is gone or unreadable (processes end while we look).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qv {

class ProcFs {
 public:
  explicit ProcFs(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  std::optional<std::vector<std::int64_t>> listProcessIds() const;
  // The program of the process, without a trailing " (deleted)".
  std::optional<std::string> processExePath(std::int64_t pid) const;
  std::optional<std::vector<std::string>> readCmdline(std::int64_t pid) const;
  // The real user id of the "Uid:" line.
  static std::optional<std::int64_t> uidFromStatusFile(const std::filesystem::path& path);
  std::optional<std::int64_t> processUid(std::int64_t pid) const;
  std::optional<std::int64_t> parentPid(std::int64_t pid) const;
  std::optional<std::int64_t> ownUid() const;

 private:
  std::filesystem::path root_;
};

using PathSet = std::set<std::string>;
// Each path, and its form with links resolved where it resolves.
PathSet withResolvedPaths(const std::vector<std::filesystem::path>& paths);

// The configuration reference of a core command line, none for anything else.
std::optional<std::string> matchCoreArgv(const std::vector<std::string>& argv);
bool isProbeConfig(const std::string& reference);

struct CoreScan {
  PathSet corePrograms;
  PathSet configDirs;
  std::vector<std::int64_t> scopePids;
  // The app's own executable when live instances' cores are to be spared; empty otherwise.
  PathSet appPrograms;
  bool skipProbes = false;
  std::int64_t ownPid = 0;  // 0: this process
  std::filesystem::path procRoot = "/proc";
};

// The ids of running cores of ours, in the order of the process table. A core is ours only
// when it runs under this user, whichever way it was recognised.
std::vector<std::int64_t> scanCorePids(const CoreScan& scan);
// scanCorePids off the main loop (inline when no worker can run).
async::Future<std::vector<std::int64_t>> findCorePids(CoreScan scan);

}  // namespace qv
