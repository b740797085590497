/*
 * Works out the core's command line, environment and folders, starts it as a child process and
 * passes its output on. spawnCore draws on the helpers above it and runs either the core itself or
 * the ready-made scoped command, with the same environment, folder and input in both cases. Output
 * goes nowhere until the caller hands the returned child to wireCoreOutput. isWrapperFailure works
 * afterwards, on the exit code and the collected lines.
 */
#include "core/runner/host/core_launch.h"

#include <stdexcept>
#include <system_error>

#include "core/runner/host/process_runner.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/core_output.h"

namespace qv {

namespace fs = std::filesystem;

std::size_t ScopedSpawn::hash() const { return hashFields<ScopedSpawn>(arguments, executable, unit); }

std::string ScopedSpawn::toString() const {
  return DataString("ScopedSpawn").field("arguments", arguments).field("executable", executable).field("unit", unit).str();
}

fs::path coreConfDir(const fs::path& configPath) {
  // The extension is removed and ".d" joined to the name itself, so /x/config.json gives
  // /x/config.d; joining with "/" would give a folder inside /x/config instead.
  fs::path dir = configPath;
  dir.replace_extension();
  dir += ".d";
  return dir;
}

std::vector<std::string> coreArgv(const fs::path& configPath) {
  return {"run", "-c", "stdin:", "-confdir", coreConfDir(configPath).string()};
}

process::Environment coreEnvironment(const std::optional<fs::path>& assetDir, const process::Environment& appEnvironment) {
  // The separator is part of the match: XRAY_LOCATION_CONFDIR and xray.buf are dropped, while
  // XRAYPATH stays.
  static const regex::Regex dropped("^xray[._]", regex::Options{.caseInsensitive = true});
  process::Environment env;
  for (const auto& [name, value] : appEnvironment) {
    if (!dropped.contains(name)) env.emplace(name, value);
  }
  // Set after the filter, which drops an inherited value of this same name; without `assetDir` the
  // core therefore sees no such variable.
  if (assetDir) env["XRAY_LOCATION_ASSET"] = assetDir->string();
  return env;
}

fs::path appExecutablePath() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // An empty path here makes appInstallDir empty too, and appDirFilePath then returns the bare
  // file name, relative to the current folder.
  if (error) return {};
  fs::path resolved = fs::weakly_canonical(exe, error);
  return error ? exe : resolved;
}

fs::path appInstallDir() { return appExecutablePath().parent_path(); }

fs::path appDirFilePath(const std::string& name) { return appInstallDir() / name; }

std::shared_ptr<process::ChildProcess> spawnCore(const fs::path& configPath, const fs::path& corePath,
                                                 const std::optional<fs::path>& assetDir,
                                                 const std::optional<ScopedSpawn>& scopedSpawn,
                                                 std::optional<std::string> stdinData) {
  // The core refuses to run when the folder it was told to read extra files from is missing;
  // only the folder is made here, never anything inside it.
  const fs::path confDir = coreConfDir(configPath);
  if (!files::isDirectoryNoThrow(confDir)) {
    try {
      files::ensurePrivateDirectory(confDir);
    } catch (const files::FileError& error) {
      // A folder that cannot be made is only logged and the start goes on, so this warning may be
      // the sole hint when the core then refuses to run.
      appLogWrite("core-xray", fmt::format("could not create {}: {}", confDir.string(), error.what()),
                  AppLogLevel::warning);
    }
  }
  process::SpawnOptions options;
  options.environment = coreEnvironment(assetDir);
  // A bare file name such as config.json has an empty parent, which is not a usable working
  // directory, so "." stands in for it.
  options.workingDirectory = configPath.parent_path().empty() ? fs::path(".") : configPath.parent_path();
  options.stdinData = stdinData ? std::move(stdinData) : std::optional<std::string>(std::string());
  options.stdoutTo = process::OutputTarget::lines();
  options.stderrTo = process::OutputTarget::lines();
  auto child = scopedSpawn
                   ? process::ChildProcess::spawn(scopedSpawn->executable, scopedSpawn->arguments, std::move(options))
                   : process::ChildProcess::spawn(corePath.string(), coreArgv(configPath), std::move(options));
  // The quit path kills whatever is still in the set, so every started core enters it at once
  // and leaves it only when its exit has been seen.
  const std::int64_t pid = child->pid();
  rememberSpawnedCorePid(pid);
  // The callback holds only the pid, not the child, so waiting for the exit does not keep the
  // process object alive.
  child->exited().onComplete([pid](const auto&) { forgetSpawnedCorePid(pid); });
  return child;
}

namespace {
// The platform splits at "\n"; a lone "\r" ends a line too for the core's output.
void forEachLine(const std::string& chunk, const std::function<void(const std::string&)>& fn) {
  // The loop runs one step past the last character so that the tail without a "\r" is handed over
  // too: "a\rb" gives "a" and "b". "a\r" gives "a" and an empty piece, which the blank check in
  // follow drops.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= chunk.size(); ++i) {
    if (i == chunk.size() || chunk[i] == '\r') {
      fn(chunk.substr(start, i - start));
      start = i + 1;
    }
  }
}

void follow(async::Stream<std::string> lines, std::function<void(const std::string&)> onLine, EngineLogLevel level,
            const char* name) {
  auto handle = [onLine, level](const std::string& line) {
    if (text::trim(line).empty()) return;
    if (onLine) onLine(line);
    routeCoreOutputLine(line, std::nullopt, level);
  };
  // The end-of-stream callback shares this handle, so the subscription outlives this function and
  // is released when the stream finishes.
  auto subscription = std::make_shared<async::Subscription>();
  *subscription = lines.listen(
      [handle](const std::string& chunk) { forEachLine(chunk, handle); },
      [name](std::exception_ptr error) {
        std::string what = "?";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
          // Not a std::exception: the line says "?".
        }
        appLogAppendWarning(fmt::format("{} stream error: {}", name, what));
      },
      [subscription]() mutable { subscription.reset(); });
}
}  // namespace

void wireCoreOutput(const std::shared_ptr<process::ChildProcess>& process,
                    std::function<void(const std::string& line)> onLine) {
  async::Stream<std::string> out;
  async::Stream<std::string> err;
  // Both streams are fetched before either is followed, so a failure on the second cannot leave
  // the first one already wired.
  try {
    out = process->stdoutLines();
    err = process->stderrLines();
  } catch (const std::exception&) {
    throw std::logic_error("stdio is not connected");
  }
  follow(std::move(out), onLine, EngineLogLevel::info, "stdout");
  follow(std::move(err), onLine, EngineLogLevel::warning, "stderr");
}

bool isWrapperFailure(std::int64_t exitCode, const std::vector<std::string>& lines) {
  if (exitCode == 0) return false;
  // A line starting with "Xray " shows that the core itself got to run and outweighs any wrapper
  // message, before or after it. That is why a match only sets the flag and the loop goes on: exit
  // code 1 with "Failed to connect" gives true, but false once an "Xray " line is also present.
  static const regex::Regex wrapper(R"(^(Failed to |Unit \S+ (already exists|was already loaded)))");
  bool failed = false;
  for (const auto& line : lines) {
    const std::string_view trimmed = text::trimLeft(line);
    if (trimmed.starts_with("Xray ")) return false;
    if (wrapper.contains(trimmed)) failed = true;
  }
  return failed;
}

}  // namespace qv
