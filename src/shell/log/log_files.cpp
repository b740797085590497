#include "shell/log/log_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "shell/log/app_log.h"
#include "shell/log/app_log_store.h"
#include "shell/log/best_effort.h"
#include "shell/log/record_log.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// Completes once the main loop has nothing of a higher priority left, window paints included:
// the launch's file work (rotation, a sweep of the temporary folder) then comes after the
// first frame is on screen rather than between it and the window showing.
async::Future<void> afterPendingPaints() {
  auto* done = new async::Completer<void>();
  auto future = done->future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* completer = static_cast<async::Completer<void>*>(data);
        try {
          completer->complete();
        } catch (...) {
          // Out of memory queueing the continuation: the attach then never runs, as if quit.
        }
        delete completer;
        return G_SOURCE_REMOVE;
      },
      done, nullptr);
  return future;
}

constexpr auto kDiagnosticsMaxAge = std::chrono::hours(24 * 7);

std::string errorTypeOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const files::FileError&) {
    return "FileError";
  } catch (const std::system_error&) {
    return "FileError";
  } catch (...) {
    // Any other failure is an "Error".
  }
  return "Error";
}

std::string errorKindOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const files::FileError&) {
    return "fs";
  } catch (const std::filesystem::filesystem_error&) {
    return "fs";
  } catch (const async::TimeoutError&) {
    return "timeout";
  } catch (...) {
    // Any other failure is an "error".
  }
  return "error";
}

// Only entries of this user, and never through a link: the shared temporary folder is
// writable by everyone.
files::RemoveOptions ownOnly() {
  files::RemoveOptions o;
  o.requireOwner = ::geteuid();
  return o;
}

}  // namespace

fs::path logsDirectory(const AppSupportDirectory& appSupport) { return files::ensureDirectory(appSupport() / "logs"); }

fs::path tempDirectory() { return files::tempDirectory(); }

fs::path privateTempDirectoryPath() {
  if (const auto runtime = files::xdgRuntimeDir()) return *runtime / "quorvane";
  return files::tempDirectory() / fmt::format("quorvane-{}", ::geteuid());
}

fs::path privateTempDirectory() {
  // Made and checked through descriptors: the folder's parent may be the shared temporary
  // folder, where anyone can plant a link or a folder of their own under this name between a
  // check by name and a use by name.
  const fs::path dir = privateTempDirectoryPath();
  const fs::path parent = dir.parent_path();
  const std::string name = dir.filename().string();
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) throw files::FileError("open own temporary folder's parent", parent, errno);
  if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int e = errno;
    ::close(parentFd);
    throw files::FileError("create own temporary folder", dir, e);
  }
  // A link (ELOOP) or anything not a folder (ENOTDIR) is refused here, before anything
  // follows it.
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int openError = errno;
  ::close(parentFd);
  if (fd < 0) throw files::FileError("open own temporary folder", dir, openError);
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (info.st_uid != ::geteuid()) {
    failure = EPERM;  // someone else's folder: nothing of ours goes into it
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    failure = errno;
  }
  ::close(fd);
  if (failure != 0) throw files::FileError("own temporary folder", dir, failure);
  return dir;
}

bool isDiagnosticsFileName(std::string_view name) {
  static const regex::Regex pasted(R"X(^pasted_\d{12,14}\.png$)X");
  return name.starts_with("quorvane-diag-") || name.starts_with("quorvane-support-") || pasted.matchesFully(name);
}

void rotateLogsAtLaunch(const fs::path& logsDir) {
  const auto current = logsDir / "app-core.log";
  const auto previous = logsDir / "app-core.prev.log";
  bool keepCurrent = false;
  const auto info = files::statEntry(current);
  if (info && info->type == files::EntryType::file && info->size > 0) {
    // The rename replaces the previous log in one step, so the previous log goes only when the
    // last run's takes its place. Something else squatting on the name is no log.
    const auto squatter = files::statEntry(previous);
    if (squatter && squatter->type != files::EntryType::file)
      bestEffort("startup", "remove the non-file at app-core.prev.log", [&] { files::removeEntry(logsDir, "app-core.prev.log"); });
    std::error_code ec;
    fs::rename(current, previous, ec);
    if (ec) {
      keepCurrent = true;
      appLogWrite("startup",
                  fmt::format("log rotation: app-core.log could not become app-core.prev.log ({}) — both kept",
                              ec.message()),
                  AppLogLevel::warning);
    }
  }
  const auto entries = files::listEntries(logsDir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.name == "app-core.prev.log" || e.type == files::EntryType::directory) continue;
    if (keepCurrent && e.name == "app-core.log") continue;
    bestEffort("startup", "remove the old log " + e.name, [&] { files::removeEntry(logsDir, e.name); });
  }
}

int sweepDiagnosticsAtLaunch(const fs::path& logsDir, const fs::path& tempDir) {
  const auto cutoff = async::currentClock().now() - kDiagnosticsMaxAge;
  int count = 0;
  const auto sweepFolder = [&](const fs::path& folder) {
    const auto entries = files::listEntries(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
      if (!isDiagnosticsFileName(e.name)) continue;
      // Pasted images and reports live in folders of their own ("quorvane-support-…",
      // "quorvane-diag-…"): those go whole. A link is never followed, and an entry of another
      // user, or a folder holding one, is left as it is.
      const bool fileOrFolder = e.type == files::EntryType::file || e.type == files::EntryType::directory;
      if (!fileOrFolder || e.owner != ::geteuid() || e.modified >= cutoff) continue;
      bestEffort("diagnostics", "remove the old diagnostics file " + e.name, [&] {
        if (files::removeEntry(folder, e.name, ownOnly()) == files::RemoveResult::removed) ++count;
      });
    }
  };
  sweepFolder(tempDir);
  bestEffort("diagnostics", "sweep the own temporary folder", [&] { sweepFolder(privateTempDirectory()); });
  bestEffort("diagnostics", "remove the old app-core.prev.log", [&] {
    const auto prev = files::statEntry(logsDir / "app-core.prev.log");
    if (prev && prev->type == files::EntryType::file && prev->modified < cutoff &&
        files::removeEntry(logsDir, "app-core.prev.log") == files::RemoveResult::removed)
      ++count;
  });
  if (count > 0)
    appLogWrite("diagnostics", fmt::format("launch sweep removed {} leftover diagnostics file(s) older than 7 days", count));
  return count;
}

async::Future<void> attachAppLogMirror(fs::path path) { return appLog().attachMirror(std::move(path)); }

async::Future<void> attachRecordLogMirror(fs::path path) { return recordLog().attachMirror(std::move(path)); }

async::Future<void> attachLogMirrors(AppSupportDirectory appSupport, std::function<async::Future<void>()> staleCoreSweep) {
  {
    auto painted = afterPendingPaints();
    co_await painted;
  }
  if (staleCoreSweep) {
    try {
      auto sweep = staleCoreSweep();
      co_await sweep;
    } catch (...) {
      // The sweep logs its own failures; the mirrors are attached either way.
    }
  }
  std::exception_ptr failure;
  fs::path dir;
  try {
    dir = logsDirectory(appSupport);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    rotateLogsAtLaunch(dir);
    sweepDiagnosticsAtLaunch(dir, tempDirectory());
    auto app = attachAppLogMirror(dir / "app-core.log");
    co_await app;
    auto records = attachRecordLogMirror(dir / "app.log");
    co_await records;
    if (!appLog().hasSink() && !recordLog().mirrorActive()) failure = std::make_exception_ptr(files::FileError("open", dir, EIO));
  }
  if (failure)
    appLogWrite("startup",
                "log mirrors not attached (" + errorTypeOf(failure) + ") — this run is kept in memory only",
                AppLogLevel::warning);
}

async::Future<void> flushAppLogForExit() {
  const auto started = async::currentClock().monotonicNow();
  auto app = appLog().flushForExit();
  co_await app;
  const auto spent = async::currentClock().monotonicNow() - started;
  const auto left = spent >= kExitFlushBudget ? async::Duration::zero() : async::Duration(kExitFlushBudget - spent);
  auto records = recordLog().flushForExit(left);
  co_await records;
}

async::Future<void> clearAppLogStore() { return appLog().clear(); }

async::Future<void> clearRecordLog() { return recordLog().clear(); }

async::Future<void> purgeLogsAndTemp(AppSupportDirectory appSupport) {
  std::vector<std::string> failed;
  try {
    auto f = clearAppLogStore();
    co_await f;
  } catch (...) {
    failed.push_back("core log (" + errorKindOf(std::current_exception()) + ")");
  }
  try {
    auto f = clearRecordLog();
    co_await f;
  } catch (...) {
    failed.push_back("app log (" + errorKindOf(std::current_exception()) + ")");
  }
  try {
    const auto dir = appSupport() / "logs";
    if (files::isDirectoryNoThrow(dir)) {
      const auto entries = files::listEntries(dir);
      if (!entries) throw files::FileError("list", dir, EIO);
      const auto live = [&](const std::string& name) {
        const auto p = (dir / name).lexically_normal();
        const auto a = appLog().mirrorPath(), r = recordLog().mirrorPath();
        return (a && a->lexically_normal() == p) || (r && r->lexically_normal() == p);
      };
      for (const auto& e : *entries) {
        if (e.type == files::EntryType::directory || live(e.name)) continue;
        if (!bestEffort("account", "remove the log " + e.name, [&] { files::removeEntry(dir, e.name); })) {
          // What cannot be removed is at least emptied.
          std::error_code ec;
          if (e.type == files::EntryType::file) fs::resize_file(dir / e.name, 0, ec);
        }
      }
    }
  } catch (...) {
    failed.push_back("logs dir (" + errorKindOf(std::current_exception()) + ")");
  }
  const auto purgeTemp = [&](const fs::path& folder) {
    if (!files::isDirectoryNoThrow(folder)) return;
    const auto entries = files::listEntries(folder);
    if (!entries) throw files::FileError("list", folder, EIO);
    for (const auto& e : *entries) {
      if (!isDiagnosticsFileName(e.name) || e.owner != ::geteuid()) continue;
      bestEffort("account", "remove the diagnostics file " + e.name, [&] { files::removeEntry(folder, e.name, ownOnly()); });
    }
  };
  try {
    purgeTemp(tempDirectory());
    if (files::existsNoThrow(privateTempDirectoryPath())) purgeTemp(privateTempDirectory());
  } catch (...) {
    failed.push_back("temp dir (" + errorKindOf(std::current_exception()) + ")");
  }
  if (!failed.empty()) {
    std::string joined;
    for (const auto& f : failed) joined += (joined.empty() ? "" : ", ") + f;
    appLogAppendWarning(fmt::format("account purge incomplete: {} step(s) failed — {}", failed.size(), joined));
  }
}

}  // namespace qv
