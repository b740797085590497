#pragma once
// How the proxy core is started: its command line, its environment, its working directory and
// the child process with the output wiring every core start shares.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/json/data_class.h"
#include "platform/process/process.h"

namespace qv {

// The command that starts the core in a transient systemd user scope.
struct ScopedSpawn {
  std::vector<std::string> arguments;
  std::string executable;  // the systemd-run path
  std::string unit;
  bool operator==(const ScopedSpawn&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The core's command line after its program name: the configuration comes on standard input,
// and "-confdir" names the configuration's ".d" folder beside it.
std::vector<std::string> coreArgv(const std::filesystem::path& configPath);
// The folder coreArgv names for "-confdir".
std::filesystem::path coreConfDir(const std::filesystem::path& configPath);

// The core's complete environment: `appEnvironment` without any variable whose name starts with
// "xray" (any case) followed by "." or "_", and XRAY_LOCATION_ASSET set to `assetDir` when
// given.
process::Environment coreEnvironment(const std::optional<std::filesystem::path>& assetDir,
                                     const process::Environment& appEnvironment = process::currentEnvironment());

// The folder of this app's executable with links resolved; the core programs lie there.
std::filesystem::path appInstallDir();
std::filesystem::path appDirFilePath(const std::string& name);
// The app's own executable, links resolved.
std::filesystem::path appExecutablePath();

// Starts the core (or systemd-run with the scoped command) directly, in the folder holding
// `configPath`, with exactly coreEnvironment(assetDir), standard input piped for the
// configuration and both outputs as lines. `stdinData` is written and the pipe closed. The
// "-confdir" folder is created (0700) first when missing. Throws process::SpawnError.
std::shared_ptr<process::ChildProcess> spawnCore(const std::filesystem::path& configPath,
                                                 const std::filesystem::path& corePath,
                                                 const std::optional<std::filesystem::path>& assetDir,
                                                 const std::optional<ScopedSpawn>& scopedSpawn,
                                                 std::optional<std::string> stdinData = std::nullopt);

// Hands every non-blank line of the core's outputs to `onLine` and then to the app log
// (standard output at info, standard error at warning). Throws std::logic_error
// "stdio is not connected" when the process was not spawned with line outputs.
void wireCoreOutput(const std::shared_ptr<process::ChildProcess>& process,
                    std::function<void(const std::string& line)> onLine);

// A scoped start that ended failed in systemd-run rather than in the core.
bool isWrapperFailure(std::int64_t exitCode, const std::vector<std::string>& lines);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ScopedSpawn);
