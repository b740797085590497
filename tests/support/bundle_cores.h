#pragma once
// The cores a launcher run of a bundle copy started, found by their program among the
// machine's processes: the road tests check which run and stop what a failed run left.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A running copy of the bundle's core: its pid and command line.
struct CoreProcess {
  pid_t pid = 0;
  std::vector<std::string> argv;
  // The session's core reads extra files from a folder of its own; the probe cores of the
  // sweeps share the program but not that.
  std::optional<std::string> confDir() const;
  bool isSession() const { return confDir().has_value(); }
};

// Every live process running `<bundleDir>/xray` (ended but unreaped ones left out).
std::vector<CoreProcess> coresOf(const std::string& bundleDir);
// The session's core among them, if one runs.
std::optional<CoreProcess> sessionCoreOf(const std::string& bundleDir);

}  // namespace qv::test
