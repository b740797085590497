/*
 * Derives a core's log paths from its configuration path by path arithmetic alone, without
 * touching the disk.
 */
#include "core/runner/explain/core_log_paths.h"

namespace qv {

std::filesystem::path coreLogPathFor(const std::filesystem::path& configPath) {
  return configPath.parent_path().parent_path() / "logs" / (configPath.stem().string() + ".log");
}

std::filesystem::path coreStdoutLogPath(const std::filesystem::path& configPath) {
  auto path = configPath;
  // Drops only the last extension, so "ab12.xray-tun.json" keeps ".xray-tun".
  path.replace_extension();
  path += ".stdout.log";
  return path;
}

}  // namespace qv
