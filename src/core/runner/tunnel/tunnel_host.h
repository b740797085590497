#pragma once
// The host programs and files the tunnel steps use, injectable so that tests can run them
// against fakes on a test PATH or inside a network namespace of their own.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/process/process.h"

namespace qv {

// Runs one host program directly (no shell) with a time limit; fails with process::SpawnError
// when it cannot be started. A kill at the limit is an outcome with `timedOut` set.
using HostProgramRunner = std::function<async::Future<process::RunOutcome>(
    const std::string& program, const std::vector<std::string>& args, async::Duration limit)>;

// Every command runs as `prefix... program args...` (for example "ip netns exec <name>").
HostProgramRunner directHostRunner(std::vector<std::string> prefix = {});

struct TunnelHost {
  HostProgramRunner run = directHostRunner();
  // Names are looked up on PATH; a path runs that program.
  std::string resolvectl = "resolvectl";
  std::string ip = "ip";
  std::filesystem::path resolvConf = "/etc/resolv.conf";
  std::function<bool(const std::string& link)> linkExists = linkExistsInSysfs;

  // True when /sys/class/net/<name> is a directory; false on any error.
  static bool linkExistsInSysfs(const std::string& link);
};

}  // namespace qv
