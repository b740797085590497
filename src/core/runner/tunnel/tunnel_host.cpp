/*
 * Starts host commands for the tunnel steps, optionally behind a launcher prefix, and tells from
 * sysfs whether a network link exists.
 */
#include "core/runner/tunnel/tunnel_host.h"

#include <system_error>

namespace qv {

HostProgramRunner directHostRunner(std::vector<std::string> prefix) {
  return [prefix = std::move(prefix)](const std::string& program, const std::vector<std::string>& args,
                                      async::Duration limit) {
    process::RunOptions options;
    options.timeLimit = limit;
    if (prefix.empty()) return process::run(program, args, options);
    // With the prefix "ip netns exec t" and the command "resolvectl status", ip is the program
    // started and these arguments become netns, exec, t, resolvectl, status.
    std::vector<std::string> all(prefix.begin() + 1, prefix.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return process::run(prefix.front(), std::move(all), options);
  };
}

bool TunnelHost::linkExistsInSysfs(const std::string& link) {
  // A name with a separator would look elsewhere under /sys.
  if (link.empty() || link.find('/') != std::string::npos || link == "." || link == "..") return false;
  // The error_code overload returns false where the other one would throw.
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path("/sys/class/net") / link, ec);
}

}  // namespace qv
