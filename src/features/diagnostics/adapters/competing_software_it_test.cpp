// The scan on the real kernel: a network namespace of the test's own with TUN and TAP devices,
// a bridge with a member, addressed interfaces and link-local-only ones, its own view of the
// interface directory, and running copies of sleep named after the process tables, some of
// them under other users, read by a second user who cannot see every program.
#include "features/diagnostics/adapters/competing_software.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/runner/tunnel/physical_network.h"
#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"
#include "support/netns.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildNames = "QV_SCAN_CHILD_NAMES";
constexpr const char* kChildOut = "QV_SCAN_CHILD_OUT";

// Running copies of sleep under the names a test gives them, in a folder every user may enter;
// each is known to run its copy before start() returns, and all are killed at the end.
class NamedSleepers {
 public:
  NamedSleepers() { ::chmod(dir_.path().c_str(), 0755); }
  ~NamedSleepers() {
    for (auto& p : running_) p->sendSignal(SIGKILL);
    for (auto& p : running_) async::runUntil(p->exited(), 10s);
  }
  // `prefix` runs it as another user ("setpriv", "--reuid=…", …, "--").
  void start(const std::string& name, std::vector<std::string> prefix = {}) {
    const fs::path copy = dir_.path() / name;
    fs::copy_file("/bin/sleep", copy);
    ::chmod(copy.c_str(), 0755);
    std::vector<std::string> argv = std::move(prefix);
    argv.push_back(copy.string());
    argv.emplace_back("120");
    const std::string program = argv.front();
    argv.erase(argv.begin());
    auto child = process::ChildProcess::spawn(program, argv);
    const fs::path exe = "/proc/" + std::to_string(child->pid()) + "/exe";
    ASSERT_TRUE(test::pumpUntil([&] { return files::tryReadLink(exe) == copy.string(); }, 10s)) << name;
    running_.push_back(std::move(child));
  }

 private:
  files::TempDir dir_{"qv-sleepers-"};
  std::vector<std::shared_ptr<process::ChildProcess>> running_;
};

class ScanInNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
  }
  const test::NetNamespace& ns() const { return *network.ns; }
  // A veth whose peer, up, stays in here too.
  void veth(const std::string& name, const std::vector<std::string>& cidrs) const {
    ns().ip({"link", "add", name, "type", "veth", "peer", "name", name + "p"});
    for (const auto& c : cidrs) ns().ip({"address", "add", c, "dev", name});
    ns().ip({"link", "set", name + "p", "up"});
    ns().ip({"link", "set", name, "up"});
  }
  void tuntap(const std::string& name, const char* mode, const std::optional<std::string>& cidr) const {
    ns().ip({"tuntap", "add", "dev", name, "mode", mode});
    if (cidr) ns().ip({"address", "add", *cidr, "dev", name});
    ns().ip({"link", "set", name, "up"});
  }
  CompetingSoftwareScanner scanner() const {
    CompetingSoftwareScanner s;
    s.sysfsRoot = sysfs->classNet();
    // The route table of the namespace this thread lives in.
    s.routeFile = "/proc/thread-self/net/route";
    return s;
  }

  test::OwnNetwork network;
  std::optional<test::NamespaceSysfs> sysfs;
};

TEST_F(ScanInNamespaceTest, OnlyTheOtherTunnelAndTheListedProcessAreLogged) {
  tuntap("quorvane-tun", "tun", "192.0.2.1/30");
  ns().ip({"link", "add", "br0", "type", "bridge"});
  tuntap("tap0", "tap", "10.77.0.1/24");
  ns().ip({"link", "set", "tap0", "master", "br0"});
  ns().ip({"link", "set", "br0", "up"});
  tuntap("tun3", "tun", "10.8.0.2/24");
  tuntap("tun5", "tun", "10.9.0.2/24");       // a second of one product
  veth("wg7", {"169.254.10.1/16"});           // link-local only, under a signature name
  veth("tailscale9", {});                     // only its automatic fe80 address
  veth("eth0", {"10.20.0.2/24"});
  ns().ip({"route", "add", "default", "via", "10.20.0.1", "dev", "eth0"});
  sysfs.emplace(ns());
  NamedSleepers processes;
  processes.start("nekoray");

  async::runUntil(logCompetingSoftware(scanner()), 30s);
  EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{
                                     "warning [netdiag] competing VPN/proxy software (2):",
                                     "warning [netdiag]   Another VPN (tun/tap)  [adapter: tun3]",
                                     "warning [netdiag]   NekoRay  [process: nekoray]",
                                 }));
}

TEST_F(ScanInNamespaceTest, SignatureNamesAndPrefixesCountAndBridgeMembersAndMachineTapsDoNot) {
  veth("tailscale0", {"100.64.0.2/10"});
  veth("eth5", {"26.12.0.7/8"});
  tuntap("vnet3", "tap", "10.66.0.1/24");
  ns().ip({"link", "add", "br1", "type", "bridge"});
  veth("wg2", {"10.67.0.1/24"});
  ns().ip({"link", "set", "wg2", "master", "br1"});
  veth("eth0", {"10.20.0.2/24"});
  ns().ip({"route", "add", "default", "via", "10.20.0.1", "dev", "eth0"});
  sysfs.emplace(ns());
  const auto s = scanner();
  EXPECT_EQ(findVpnAdapters(s.listInterfaces(), s.sysfsRoot, s.routeFile),
            (std::vector<SoftwareConflict>{{"tailscale0", std::nullopt, "Tailscale", ConflictSource::adapter},
                                           {"eth5", std::nullopt, "Radmin VPN", ConflictSource::adapter}}));
  EXPECT_EQ(defaultRouteInterfaces(s.routeFile), (std::set<std::string>{"eth0"}));
  const auto eth0 = readInterfaceFacts(s.sysfsRoot, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_TRUE(eth0->isUp);
  EXPECT_EQ(readInterfaceFacts(s.sysfsRoot, "vnet3")->tunFlags.value_or(0) & 2, 2);
  EXPECT_TRUE(readInterfaceFacts(s.sysfsRoot, "wg2p").has_value());
  EXPECT_TRUE(readInterfaceFacts(s.sysfsRoot, "wg2")->hasMaster);
}

TEST_F(ScanInNamespaceTest, APhysicalNetworkIsNeitherOurTunnelNorAnotherProductsAdapter) {
  tuntap("quorvane-tun", "tun", "192.0.2.1/30");
  veth("tailscale0", {"100.64.0.2/10"});
  veth("eth1", {"169.254.7.7/16"});
  EXPECT_FALSE(physicalAdapterHasAddress(net::listInterfaces()));
  // The kill switch's own listing also holds link-local addresses; the judgement is the same.
  EXPECT_FALSE(hasPhysicalNetwork(physicalAdapterHasAddress));
  veth("eth0", {"10.20.0.2/24"});
  EXPECT_TRUE(physicalAdapterHasAddress(net::listInterfaces()));
  EXPECT_TRUE(hasPhysicalNetwork(physicalAdapterHasAddress));
}

// Run only as the child of the next test, as a second user: the names of /proc it may see.
TEST(CompetingProcessesChild, DISABLED_ListWhatASecondUserSees) {
  const char* wanted = std::getenv(kChildNames);
  const char* out = std::getenv(kChildOut);
  ASSERT_TRUE(wanted && out);
  ASSERT_NE(::getuid(), 0u);
  const auto names = listProcessNames(ProcFs("/proc"));
  ASSERT_TRUE(names);
  std::ofstream file(out);
  for (const auto& name : *names) {
    if (name.starts_with(wanted)) file << name << "\n";
  }
}

TEST(CompetingProcesses, ASecondUserSeesItsOwnAndRootsProcessesButNotAThirdUsers) {
  QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root (processes under other users)");
  // Short names, unique to this run: a process's comm holds 15 characters.
  const std::string stem = "qv" + std::to_string(::getpid());
  NamedSleepers processes;
  processes.start(stem + "own", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  processes.start(stem + "root");
  processes.start(stem + "other", {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--"});

  files::TempDir dir("qv-scan-child-");
  ::chmod(dir.path().c_str(), 0777);
  const fs::path out = dir.path() / "names";
  std::string output;
  const int code = test::runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=CompetingProcessesChild.*"},
                                    {std::string(kChildNames) + "=" + stem, std::string(kChildOut) + "=" + out.string()},
                                    &output);
  ASSERT_EQ(code, 0) << output;
  std::ifstream in(out);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  // Its own by the program, root's by its comm; a third user's program cannot be read, and
  // what that user calls its process is not believed.
  EXPECT_EQ(names, (std::vector<std::string>{stem + "own", stem + "root"})) << output;
}

}  // namespace
}  // namespace qv
