/*
 * Reads process facts out of a proc tree and uses them to decide which running processes are this
 * app's cores. The ProcFs readers turn files and links into optional values, and scanCorePids
 * combines them. It first judges the process table by executable link, or by command line where
 * the link is unreadable, then the ids handed in through scopePids, and last drops this process
 * and cores that a live app instance still parents. Nothing is cached, so each answer holds only
 * for the moment it was read. findCorePids runs the same scan on a worker.
 */
#include "core/runner/host/proc_fs.h"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The key is matched as a line prefix and includes the colon; the first match wins. With "PPid:",
// the line "PPid:\t412" gives "412".
std::optional<std::string> statusField(const fs::path& path, std::string_view key) {
  auto content = files::tryReadFile(path);
  if (!content) return std::nullopt;
  for (const auto line : text::split(*content, '\n')) {
    if (line.starts_with(key)) return std::string(text::trim(line.substr(key.size())));
  }
  return std::nullopt;
}

// The slash added to the folder keeps siblings out: "/a/configs" contains "/a/configs/x.json" but
// not "/a/configs2/x.json". The folder itself is not inside, and an empty folder contains nothing.
bool strictlyInside(const fs::path& reference, const std::string& folder) {
  const std::string ref = reference.string();
  std::string prefix = folder;
  if (prefix.empty()) return false;
  if (prefix.back() != '/') prefix += '/';
  return ref.size() > prefix.size() && ref.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

std::optional<std::vector<std::int64_t>> ProcFs::listProcessIds() const {
  auto names = files::tryListNames(root_);
  if (!names) return std::nullopt;
  std::vector<std::int64_t> pids;
  for (const auto& name : *names) {
    // The proc root also lists names such as "self" and "meminfo"; whatever does not parse as a
    // number is left out.
    if (auto pid = text::parseInt64(name)) pids.push_back(*pid);
  }
  return pids;
}

std::optional<std::string> ProcFs::processExePath(std::int64_t pid) const {
  auto target = files::tryReadLink(root_ / std::to_string(pid) / "exe");
  if (!target) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix once the file behind a running program is unlinked. Without the cut, a
  // core whose binary was replaced by an update would no longer match corePrograms.
  if (target->ends_with(deleted)) target->resize(target->size() - deleted.size());
  if (target->empty()) return std::nullopt;
  return target;
}

std::optional<std::vector<std::string>> ProcFs::readCmdline(std::int64_t pid) const {
  auto bytes = files::tryReadFile(root_ / std::to_string(pid) / "cmdline");
  if (!bytes) return std::nullopt;
  std::vector<std::string> argv;
  // An empty command line, as kernel threads and zombies have, becomes an empty vector rather than
  // none, so callers must test for empty before using front().
  if (bytes->empty()) return argv;
  const std::string decoded = text::decodeUtf8Lossy(*bytes);
  for (const auto part : text::split(decoded, '\0')) argv.emplace_back(part);
  if (!argv.empty() && argv.back().empty()) argv.pop_back();
  return argv;
}

std::optional<std::int64_t> ProcFs::uidFromStatusFile(const fs::path& path) {
  auto rest = statusField(path, "Uid:");
  if (!rest) return std::nullopt;
  auto fields = text::splitWhiteSpace(*rest);
  // The line holds the real, effective, saved and file system ids in that order, so for "1000 0 0
  // 0" the answer is 1000.
  if (fields.empty()) return std::nullopt;
  return text::parseInt64(fields.front());
}

std::optional<std::int64_t> ProcFs::processUid(std::int64_t pid) const {
  return uidFromStatusFile(root_ / std::to_string(pid) / "status");
}

std::optional<std::int64_t> ProcFs::parentPid(std::int64_t pid) const {
  auto rest = statusField(root_ / std::to_string(pid) / "status", "PPid:");
  if (!rest) return std::nullopt;
  return text::parseInt64(*rest);
}

std::optional<std::int64_t> ProcFs::ownUid() const { return uidFromStatusFile(root_ / "self" / "status"); }

PathSet withResolvedPaths(const std::vector<fs::path>& paths) {
  PathSet set;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    set.insert(path.string());
    // canonical fails for a path that does not exist, and then only the form as given is kept.
    // Both forms matter because the exe link shows the resolved path while argv[0] may still carry
    // a symlinked one.
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (!error) set.insert(resolved.string());
  }
  return set;
}

std::optional<std::string> matchCoreArgv(const std::vector<std::string>& argv) {
  // With the main configuration on stdin the reference is the -confdir folder, which must end in
  // ".d"; in the four-word form it is the word after "-c". argv[0] is not judged here, so callers
  // compare it themselves.
  if (argv.size() == 6 && argv[1] == "run" && argv[2] == "-c" && argv[3] == "stdin:" && argv[4] == "-confdir" &&
      argv[5].ends_with(".d"))
    return argv[5];
  if (argv.size() == 4 && argv[1] == "run" && argv[2] == "-c") return argv[3];
  return std::nullopt;
}

bool isProbeConfig(const std::string& reference) {
  // Only the last path component counts: "/c/probe.7.json" is a probe, "/c/probe.7/main.json" is
  // not.
  const std::string name = fs::path(reference).filename().string();
  return name.starts_with("probe.") && (name.ends_with(".json") || name.ends_with(".d"));
}

std::vector<std::int64_t> scanCorePids(const CoreScan& scan) {
  const ProcFs proc(scan.procRoot);
  const std::int64_t ownPid = scan.ownPid != 0 ? scan.ownPid : ::getpid();
  const std::optional<std::int64_t> ownUid = proc.ownUid();
  std::vector<std::int64_t> found;
  std::set<std::int64_t> seen;
  // A core can turn up both in the process table and in scopePids; the set keeps the first
  // sighting, so nobody gets it twice.
  auto keep = [&](std::int64_t pid) {
    if (seen.insert(pid).second) found.push_back(pid);
  };
  // Whatever way a process was recognised, it is ours only under this user: as root every
  // program path is readable, and another account's core must never get our signals.
  auto sameUser = [&](std::int64_t pid) {
    if (!ownUid) return false;
    auto uid = proc.processUid(pid);
    return uid && *uid == *ownUid;
  };

  for (const std::int64_t pid : proc.listProcessIds().value_or(std::vector<std::int64_t>{})) {
    if (auto exe = proc.processExePath(pid)) {
      // A readable executable link settles the matter: on a mismatch argv is not consulted, since
      // a process can put any text there.
      if (!scan.corePrograms.count(*exe)) continue;
      if (scan.skipProbes) {
        auto argv = proc.readCmdline(pid);
        auto reference = argv ? matchCoreArgv(*argv) : std::nullopt;
        if (reference && isProbeConfig(*reference)) continue;
      }
      if (sameUser(pid)) keep(pid);
      continue;
    }
    // Without the link only argv is left, which is weaker evidence. So the program name must
    // match, the command line must have a core's shape, and its configuration must lie in one of
    // our folders.
    if (!ownUid || scan.configDirs.empty()) continue;
    auto argv = proc.readCmdline(pid);
    if (!argv || argv->empty() || !scan.corePrograms.count(argv->front())) continue;
    auto reference = matchCoreArgv(*argv);
    if (!reference) continue;
    // Normalising works on the text alone and folds "..", so "/c/configs/../x.json" becomes
    // "/c/x.json" and does not pass as inside "/c/configs".
    const fs::path normal = fs::path(*reference).lexically_normal();
    bool inside = false;
    for (const auto& dir : scan.configDirs) {
      if (strictlyInside(normal, fs::path(dir).lexically_normal().string())) {
        inside = true;
        break;
      }
    }
    if (!inside || !sameUser(pid)) continue;
    if (scan.skipProbes && isProbeConfig(*reference)) continue;
    keep(pid);
  }

  if (ownUid) {
    // For these ids no configuration path is required; a matching program and the same user are
    // enough.
    for (const std::int64_t pid : scan.scopePids) {
      if (!sameUser(pid)) continue;
      auto exe = proc.processExePath(pid);
      if (exe ? scan.corePrograms.count(*exe) > 0 : [&] {
            auto argv = proc.readCmdline(pid);
            return argv && !argv->empty() && scan.corePrograms.count(argv->front()) > 0;
          }())
        keep(pid);
    }
  }

  std::vector<std::int64_t> result;
  for (const std::int64_t pid : found) {
    if (pid == ownPid) continue;
    if (!scan.appPrograms.empty()) {
      auto parent = proc.parentPid(pid);
      // A core whose app died is usually adopted by process 1 and stays in the result. If core 500
      // has parent 400, and 400 runs the app's executable under this user, another live instance
      // owns it and it is left out.
      if (parent && *parent > 1 && *parent != ownPid) {
        auto parentExe = proc.processExePath(*parent);
        auto parentUid = proc.processUid(*parent);
        if (parentExe && scan.appPrograms.count(*parentExe) && parentUid && ownUid && *parentUid == *ownUid) continue;
      }
    }
    result.push_back(pid);
  }
  return result;
}

// The worker gets its own copy of the scan. A std::system_error, which is what a failed thread
// start raises, leads to the same scan on the calling thread, so the caller still gets an answer
// at the cost of blocking.
async::Future<std::vector<std::int64_t>> findCorePids(CoreScan scan) {
  auto worker = async::runInWorker([scan] { return scanCorePids(scan); });
  try {
    co_return co_await worker;
  } catch (const std::system_error&) {
    co_return scanCorePids(scan);
  }
}

}  // namespace qv
