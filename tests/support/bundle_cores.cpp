/*
 * Finds a bundle's running cores by walking the numeric entries of /proc and comparing each one's
 * exe link with the bundle's program. Command lines are split into arguments, and the session's
 * core is then told from the others by its -confdir argument.
 */
#include "support/bundle_cores.h"

#include <filesystem>

#include "support/read_file.h"

namespace qv::test {

namespace fs = std::filesystem;

// The first -confdir wins; one standing last, with no value after it, counts as none.
std::optional<std::string> CoreProcess::confDir() const {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-confdir") return argv[i + 1];
  }
  return std::nullopt;
}

std::vector<CoreProcess> coresOf(const std::string& bundleDir) {
  std::error_code failed;
  // The exe links hold resolved paths, so symlinks in bundleDir must be resolved too. A missing
  // program gives an empty list.
  const auto program = fs::canonical(bundleDir + "/xray", failed);
  std::vector<CoreProcess> found;
  if (failed) return found;
  for (const auto& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    // A process may end during the walk or deny reading its link; it is skipped.
    const auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
    if (unreadable || exe != program) continue;
    // A process that has ended but is not reaped yet runs nothing.
    const std::string stat = readFile(entry.path() / "stat");
    // The state follows the name's closing bracket, and the name may itself hold brackets, hence
    // the last one: in "812 (xray) Z" it is at 9 and the state at 11.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    CoreProcess core;
    core.pid = static_cast<pid_t>(std::stol(name));
    const std::string cmdline = readFile(entry.path() / "cmdline");
    // Each argument ends in a NUL, so the final one leaves `at` at the size and adds no empty
    // argument.
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto end = cmdline.find('\0', at);
      core.argv.push_back(cmdline.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    found.push_back(std::move(core));
  }
  return found;
}

std::optional<CoreProcess> sessionCoreOf(const std::string& bundleDir) {
  for (auto& core : coresOf(bundleDir)) {
    if (core.isSession()) return core;
  }
  return std::nullopt;
}

}  // namespace qv::test
