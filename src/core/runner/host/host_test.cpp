/*
 * Checks the parsing and decision functions around starting the core, on literal text and values,
 * without starting a process or needing root. The launch tests cover the command line, the
 * environment and telling a failed wrapper from a failed core. The FakeProcFs tests write a small
 * process tree into a temporary folder, which ProcFs and scanCorePids then read in place of /proc.
 * The remaining tests hand mount tables, route listings and ready-made privilege facts to the
 * functions that draw a verdict or a log line from them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/runner/host/core_launch.h"
#include "core/runner/host/proc_fs.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/host/tun_privileges.h"
#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(CoreLaunch, ArgvNamesTheConfdirBesideTheConfiguration) {
  EXPECT_EQ(coreArgv("/data/configs/abc.xray-tun.json"),
            (std::vector<std::string>{"run", "-c", "stdin:", "-confdir", "/data/configs/abc.xray-tun.d"}));
}

TEST(CoreLaunch, EnvironmentDropsXrayVariablesOfAnyCase) {
  // A variable is dropped when its name starts with XRAY, in any case, followed by "_" or ".".
  // XRAYX lacks the separator and MYXRAY_A has the word in the middle, so both stay.
  const process::Environment app = {{"XRAY_LOCATION_ASSET", "/old"}, {"xray.vmess.aead", "1"}, {"Xray_x", "2"},
                                    {"XRAYX", "kept"}, {"PATH", "/usr/bin"}, {"MYXRAY_A", "kept"}};
  const process::Environment without = coreEnvironment(std::nullopt, app);
  EXPECT_EQ(without, (process::Environment{{"XRAYX", "kept"}, {"PATH", "/usr/bin"}, {"MYXRAY_A", "kept"}}));
  const process::Environment with = coreEnvironment(fs::path("/geo"), app);
  EXPECT_EQ(with.at("XRAY_LOCATION_ASSET"), "/geo");
  // Three variables survive the filter and the asset folder is the fourth; the app's own value
  // "/old" is replaced, not kept.
  EXPECT_EQ(with.size(), 4u);
}

TEST(CoreLaunch, WrapperFailureNeedsASystemdLineAndNoBanner) {
  struct Case {
    std::int64_t exit;
    std::vector<std::string> lines;
    bool wrapper;
  };
  // The wrapper is to blame only if the exit code is nonzero, a line reads like a systemd error
  // and no core banner appears. "Xray 1.8 started" proves that the core was reached, so the
  // "Failed to" after it is the core's own. Leading blanks do not matter.
  const Case cases[] = {
      {1, {"  Failed to start transient scope unit: Access denied"}, true},
      {1, {"Unit quorvane-core-1-00ab.scope already exists."}, true},
      {1, {"Unit x.scope was already loaded"}, true},
      {0, {"Failed to connect"}, false},
      {1, {"Xray 1.8 started", "Failed to read"}, false},
      {1, {"something else"}, false},
      {1, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isWrapperFailure(c.exit, c.lines), c.wrapper) << c.lines.size();
}

TEST(ProcessRunner, OutcomeNeedsAnExitCodeAndDecodesLossily) {
  // Output alone is not enough: without an exit code there is no outcome.
  EXPECT_EQ(toProcessOutcome(RawProcessResult{std::nullopt, "x", "y"}), std::nullopt);
  const auto outcome = toProcessOutcome(RawProcessResult{3, "ok\xff", ""});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exitCode, 3);
  EXPECT_EQ(outcome->stdoutText, "ok\xEF\xBF\xBD");
  // Latin-1 maps each byte to the code point of the same number, so 0xE9 becomes U+00E9, written
  // C3 A9 in UTF-8. No byte is replaced, unlike in the lossy decoding above.
  EXPECT_EQ(decodeLatin1("\xe9"), "\xC3\xA9");
}

TEST(ProcessRunner, PermissionDeniedByErrnoOrMessage) {
  EXPECT_TRUE(isExecPermissionDenied(process::ProgramNotExecutable("x", EACCES, "denied")));
  // With errno 0 the message decides, and its case is ignored.
  EXPECT_TRUE(isExecPermissionDenied(process::SpawnError("x", 0, "Permission Denied")));
  EXPECT_FALSE(isExecPermissionDenied(process::SpawnError("x", 0, "no such file")));
  EXPECT_FALSE(isExecPermissionDenied(process::ProgramNotFound("x", "missing")));
}

TEST(CoreArgv, MatchesBothCommandLineForms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(matchCoreArgv(V{"/x", "run", "-c", "stdin:", "-confdir", "/c/a.d"}), "/c/a.d");
  EXPECT_EQ(matchCoreArgv(V{"/x", "run", "-c", "/c/a.json"}), "/c/a.json");
  // A confdir counts only with the ending ".d", and below only the exact option "-c" is accepted,
  // not "-config".
  EXPECT_EQ(matchCoreArgv(V{"/x", "run", "-c", "stdin:", "-confdir", "/c/a"}), std::nullopt);
  EXPECT_EQ(matchCoreArgv(V{"/x", "version"}), std::nullopt);
  EXPECT_EQ(matchCoreArgv(V{"/x", "run", "-config", "/c/a.json"}), std::nullopt);
  EXPECT_TRUE(isProbeConfig("/c/probe.12.json"));
  EXPECT_TRUE(isProbeConfig("/c/probe.12.d"));
  EXPECT_FALSE(isProbeConfig("/c/probe.12.txt"));
  EXPECT_FALSE(isProbeConfig("/c/main.json"));
}

// A proc tree of our own: the readers follow the same files the kernel's has.
std::string nulJoined(const std::vector<std::string>& parts) {
  std::string out;
  // Every part is ended by a NUL, the last one too, as in a real cmdline file.
  for (const auto& part : parts) out += part + '\0';
  return out;
}

class FakeProcFs : public testing::Test {
 protected:
  void addProcess(std::int64_t pid, const std::string& exe, const std::string& cmdline, const std::string& status) {
    const fs::path dir = root_.path() / std::to_string(pid);
    fs::create_directories(dir);
    // An empty exe leaves the link out, which stands for a process whose program cannot be read.
    // The link's target need not exist, as only its text matters.
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
    files::writeFileAtomically(dir / "cmdline", cmdline);
    files::writeFileAtomically(dir / "status", status);
  }
  files::TempDir root_;
};

TEST_F(FakeProcFs, ReadersHandleDeletedProgramsCmdlinesAndStatus) {
  // The kernel appends " (deleted)" to the link once the program file is gone, for example after
  // an upgrade; the reader has to cut it off. The extra blank before the parent pid must be
  // tolerated as well.
  addProcess(10, "/opt/q/xray (deleted)", nulJoined({"/opt/q/xray", "run", "-c", "a\xff"}), "Name:\tx\nPPid:\t 7\nUid:\t1000\t1000\t1000\t1000\n");
  addProcess(11, "", "", "Uid:\tnope\n");
  const ProcFs proc(root_.path());
  EXPECT_EQ(proc.processExePath(10), "/opt/q/xray");
  EXPECT_EQ(proc.readCmdline(10), (std::vector<std::string>{"/opt/q/xray", "run", "-c", "a\xEF\xBF\xBD"}));
  EXPECT_EQ(proc.processUid(10), 1000);
  EXPECT_EQ(proc.parentPid(10), 7);
  EXPECT_EQ(proc.processExePath(11), std::nullopt);
  // An empty cmdline gives an empty list, while pid 99, which has no folder, gives nullopt.
  EXPECT_EQ(proc.readCmdline(11), std::vector<std::string>{});
  EXPECT_EQ(proc.processUid(11), std::nullopt);
  EXPECT_EQ(proc.readCmdline(99), std::nullopt);
  auto ids = proc.listProcessIds();
  ASSERT_TRUE(ids);
  // Directory entries come in no fixed order.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{10, 11}));
}

TEST_F(FakeProcFs, ScanKeepsOnlyThisUsersCoresWhicheverWayTheyAreRecognised) {
  const std::string ours = "Uid:\t1000\t1000\t1000\t1000\nPPid:\t1\n";
  const std::string theirs = "Uid:\t1001\t1001\t1001\t1001\nPPid:\t1\n";
  const auto argv = [](const std::string& ref) { return nulJoined({"/opt/q/xray", "run", "-c", "stdin:", "-confdir", ref}); };
  addProcess(1, "", "", ours);  // unused: "self" below is what counts
  // The scan learns its own uid, 1000, from this status, so the result does not depend on who runs
  // the tests.
  fs::create_directories(root_.path() / "self");
  files::writeFileAtomically(root_.path() / "self" / "status", ours);
  addProcess(20, "/opt/q/xray", argv("/home/u/configs/a.d"), ours);            // ours by program
  addProcess(21, "/opt/q/xray", argv("/home/u/configs/b.d"), theirs);          // our program, another user
  addProcess(22, "", argv("/home/u/configs/c.d"), ours);                       // unreadable program, our folder
  addProcess(23, "", argv("/home/u/configs/c.d"), theirs);                     // same, another user
  addProcess(24, "", argv("/home/other/configs/d.d"), ours);                   // outside our folder
  addProcess(25, "/opt/q/xray", argv("/home/u/configs/probe.1.d"), ours);      // a probe
  addProcess(26, "/usr/bin/sleep", "sleep\0", ours);
  addProcess(30, "/usr/bin/q", "q\0", ours);                                   // a live instance
  addProcess(31, "/opt/q/xray", argv("/home/u/configs/e.d"), "Uid:\t1000\nPPid:\t30\n");
  CoreScan scan;
  scan.corePrograms = {"/opt/q/xray"};
  scan.configDirs = {"/home/u/configs"};
  scan.procRoot = root_.path();
  scan.ownPid = 99;
  auto sorted = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // 20, 25 and 31 are found by their program and 22 by its configuration folder. 21 and 23 belong
  // to another uid, 24 lies outside the folder, and 26 and 30 are no cores.
  EXPECT_EQ(sorted(scanCorePids(scan)), (std::vector<std::int64_t>{20, 22, 25, 31}));
  scan.skipProbes = true;
  scan.appPrograms = {"/usr/bin/q"};
  // 25 goes because it is a probe, and 31 because its parent 30 runs the app's program.
  EXPECT_EQ(sorted(scanCorePids(scan)), (std::vector<std::int64_t>{20, 22}));
  scan.skipProbes = false;
  scan.appPrograms.clear();
  scan.ownPid = 20;
  // Being in a scope lets 24 in despite its foreign folder, but does not excuse the other checks:
  // 21 still has the wrong uid and 26 has no core command line. Pid 20 is now the scanner itself
  // and is left out.
  scan.scopePids = {21, 26, 24};
  EXPECT_EQ(sorted(scanCorePids(scan)), (std::vector<std::int64_t>{22, 24, 25, 31}));
}

TEST(MountInfo, LongestMountPointWinsAndEscapesAreDecoded) {
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:5 / /opt rw,nosuid shared:2 - tmpfs tmpfs rw\n"
      "31 22 0:6 / /opt/my\\040app rw,relatime - tmpfs tmpfs rw\n"
      "32 22 0:7 / /home rw,nosuid - tmpfs tmpfs rw\n"
      "33 22 0:8 / /home rw,relatime - tmpfs tmpfs rw\n"
      "short line\n";
  EXPECT_EQ(nosuidMountOf(info, "/opt/q/xray"), true);
  // The mount point with the escaped space is longer than /opt, so its options win over the nosuid
  // of /opt.
  EXPECT_EQ(nosuidMountOf(info, "/opt/my app/xray"), false);
  // /opt matches whole path components only, so /optional falls to the root mount.
  EXPECT_EQ(nosuidMountOf(info, "/optional/xray"), false);
  EXPECT_EQ(nosuidMountOf(info, "/home/u/xray"), false);  // the later of equal mount points
  // If no line can be parsed the answer is unknown, not "no nosuid".
  EXPECT_EQ(nosuidMountOf("short\n", "/x"), std::nullopt);
}

TunPrivilegeFacts facts(std::optional<bool> noCap, std::optional<bool> nosuid, std::optional<bool> nnp,
                        std::optional<RpFilterFacts> rp, bool root) {
  TunPrivilegeFacts f;
  f.noCapability = noCap;
  f.nosuidMount = nosuid;
  f.noNewPrivs = nnp;
  // Fixed to installed, because the refusal tests do not vary it; the log line test changes it
  // afterwards.
  f.polkitRule = true;
  f.rpFilter = rp;
  f.runningAsRoot = root;
  return f;
}

TEST(TunRefusal, OrderOfTheChecks) {
  const RpFilterFacts loose{0, "eth0", 0};
  struct Case {
    TunPrivilegeFacts f;
    std::optional<VpnErrorCode> code;
    std::string fragment;
  };
  // The order is nosuid mount, file capability, no_new_privs, then rp_filter. Root skips the first
  // three but not the last. The larger rp_filter value counts: 1 and 0 give 1 and refuse, 1 and 2
  // give 2 and pass. An unknown uplink value or any other unknown fact does not refuse.
  const Case cases[] = {
      {facts(true, true, true, loose, false), VpnErrorCode::tunNoCapability, "sits on a nosuid mount"},
      {facts(true, false, true, loose, false), VpnErrorCode::tunNoCapability, "has no file capability"},
      {facts(false, false, true, loose, false), VpnErrorCode::tunBringUp, "no_new_privs"},
      {facts(true, true, true, RpFilterFacts{1, "eth0", 0}, true), VpnErrorCode::strictRpFilter,
       "net.ipv4.conf.all.rp_filter=1, net.ipv4.conf.eth0.rp_filter=0)"},
      {facts(false, false, false, RpFilterFacts{0, std::nullopt, 1}, false), VpnErrorCode::strictRpFilter,
       "net.ipv4.conf.<uplink>.rp_filter=1"},
      {facts(false, false, false, RpFilterFacts{1, "eth0", 2}, false), std::nullopt, ""},
      {facts(false, false, false, RpFilterFacts{1, "eth0", std::nullopt}, false), std::nullopt, ""},
      {facts(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false), std::nullopt, ""},
      {facts(true, true, true, loose, true), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto refusal = tunRefusal(c.f, "/opt/q/xray");
    ASSERT_EQ(refusal.has_value(), c.code.has_value()) << c.f.toString();
    if (!refusal) continue;
    EXPECT_EQ(refusal->code, *c.code);
    EXPECT_NE(refusal->explanation.find(c.fragment), std::string::npos) << refusal->explanation;
  }
  EXPECT_NE(tunRefusal(facts(true, false, false, loose, false), "/opt/q/xray")->explanation.find("(/opt/q/xray)"),
            std::string::npos);
}

TEST(TunRefusal, FactsLineAndItsLevel) {
  auto f = facts(std::nullopt, false, false, RpFilterFacts{1, std::nullopt, std::nullopt}, true);
  EXPECT_EQ(tunPrivilegesLine(f),
            "pre-connect privilege check: file capability=unknown, mount=ok, no_new_privs=clear, polkit rule=installed, "
            "rp_filter=all:1 uplink:?, running as root");
  // An unknown capability does not raise the level here, where the process is root; a polkit rule
  // known to be absent does.
  EXPECT_FALSE(tunPrivilegesWarn(f));
  f.polkitRule = false;
  EXPECT_TRUE(tunPrivilegesWarn(f));
  auto g = facts(true, true, true, std::nullopt, false);
  g.polkitRule = std::nullopt;
  EXPECT_EQ(tunPrivilegesLine(g),
            "pre-connect privilege check: file capability=missing, mount=nosuid, no_new_privs=set, polkit rule=unknown, "
            "rp_filter=unknown");
  EXPECT_TRUE(tunPrivilegesWarn(g));
}

TEST(Uplink, LowestMetricOfThePhysicalDefaultRoutes) {
  // The tun is excluded by name and wg0 as not physical, although both have lower metrics. Of the
  // rest, eth0 and eth1 tie at 100, ahead of wlan0 at 600, and the first listed wins. The
  // unreachable route names no device.
  const std::string routes =
      "default via 10.0.0.1 dev wlan0 proto dhcp metric 600\n"
      "default via 10.1.0.1 dev eth0 metric 100\n"
      "default dev quorvane-tun metric 5\n"
      "default dev wg0 metric 1\n"
      "default via 10.2.0.1 dev eth1 metric 100\n"
      "unreachable default metric 0\n";
  EXPECT_EQ(pickDefaultInterface(routes, {"quorvane-tun"}, defaultAdapterPatterns()), "eth0");
  EXPECT_EQ(pickDefaultInterface("default via 1.1.1.1 dev lo\n", {}, defaultAdapterPatterns()), std::nullopt);
  // A default route without a metric still counts.
  EXPECT_EQ(pickDefaultInterface("default via 1.1.1.1 dev enp1s0\n", {}, defaultAdapterPatterns()), "enp1s0");
}

}  // namespace
}  // namespace qv
