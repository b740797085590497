#include "support/road_namespace.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/netns.h"

namespace qv::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "QV_ROAD_NAMESPACES_INSIDE";

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeWhole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void bindOver(const fs::path& file, const std::string& target) {
  const auto mounted = runCommand({"mount", "--bind", file.string(), target});
  if (mounted.exitCode != 0) {
    throw std::runtime_error("cannot bind-mount " + file.string() + " over " + target + ": " + mounted.output);
  }
}

}  // namespace

std::optional<std::string> roadNamespacesMissing() {
  if (::geteuid() != 0) return std::string("root (network and mount namespaces)");
  for (const char* program : {"unshare", "mount", "ip", "openssl"}) {
    if (runProgram({"sh", "-c", std::string("command -v ") + program}) != 0) {
      return std::string("the ") + program + " program";
    }
  }
  return std::nullopt;
}

bool RoadRun::passed() const {
  return exitCode == 0 && output.find("[  PASSED  ] ") != std::string::npos &&
         output.find("[  PASSED  ] 0 tests") == std::string::npos && output.find("[  SKIPPED ]") == std::string::npos;
}

RoadRun runInRoadNamespaces(const std::string& gtestFilter) {
  std::error_code unreadable;
  const std::string self = fs::read_symlink("/proc/self/exe", unreadable).string();
  if (unreadable) return RoadRun{-1, "cannot read /proc/self/exe: " + unreadable.message()};
  // Private propagation keeps the inner bind mounts out of the machine's own mount table; the
  // loopback comes up before any server inside listens on it.
  std::string filter = "--gtest_filter=";
  filter += gtestFilter;
  std::string inside = kInsideVariable;
  inside += "=1";
  const std::vector<std::string> argv = {"unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                                         "ip link set lo up && exec \"$@\" 2>&1", "sh", self,
                                         "--gtest_also_run_disabled_tests", filter};
  RoadRun run;
  run.exitCode = runProgram(argv, {inside}, &run.output);
  return run;
}

bool insideRoadNamespaces() { return std::getenv(kInsideVariable) != nullptr; }

RoadNamespace::RoadNamespace(const std::string& scratchDir, const std::vector<std::string>& hosts) {
  if (!insideRoadNamespaces()) throw std::runtime_error("not inside the namespaces runInRoadNamespaces makes");
  // A link of the machine's would let the program reach the real internet.
  const auto links = runCommand({"ip", "-o", "link", "show"});
  if (links.exitCode != 0) throw std::runtime_error("cannot list the links: " + links.output);
  std::istringstream lines(links.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find(": lo:") == std::string::npos) {
      throw std::runtime_error("a link besides the loopback in the namespace:\n" + links.output);
    }
  }

  // A machine online has an address on a link besides the loopback, and name lookups go by
  // that: asked for one family (as GIO's asynchronous lookups ask, IPv4 and IPv6 apart),
  // getaddrinfo with AI_ADDRCONFIG answers "not found" at once, before it reads the hosts
  // file, where the loopback is all there is. A veth pair with both ends in here gives the
  // namespace such an address while still leading nowhere beyond it.
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"ip", "link", "add", kLinkName, "type", "veth", "peer", "name", kPeerLinkName},
        std::vector<std::string>{"ip", "address", "add", kLinkAddress, "dev", kLinkName},
        std::vector<std::string>{"ip", "link", "set", kLinkName, "up"},
        std::vector<std::string>{"ip", "link", "set", kPeerLinkName, "up"}}) {
    const auto done = runCommand(step);
    if (done.exitCode != 0) throw std::runtime_error("cannot give the namespace its link: " + done.output);
  }

  const fs::path dir = fs::path(scratchDir) / "road-namespace";
  fs::create_directories(dir);
  std::string names = "127.0.0.1 localhost";
  for (const auto& host : hosts) names += " " + host;
  writeWhole(dir / "hosts", names + "\n::1 localhost\n");
  writeWhole(dir / "ca-certificates.crt",
             readWhole(kSystemCaBundle) + "\n" + readWhole(testCertificates().caFile));
  bindOver(dir / "hosts", "/etc/hosts");
  bindOver(dir / "ca-certificates.crt", kSystemCaBundle);
}

}  // namespace qv::test
