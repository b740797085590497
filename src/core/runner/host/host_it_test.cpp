// Real processes: the fake core, host programs, scripts standing in for systemd, and (as root)
// setcap'd copies, a nosuid mount in a mount namespace, no_new_privs, another uid and a
// network namespace of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/runner/explain/exec_failure.h"
#include "core/runner/host/core_launch.h"
#include "core/runner/host/core_scope_manager.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/host/stale_core_reaper.h"
#include "core/runner/host/tun_privileges.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/prerequisites.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool isRoot() { return ::geteuid() == 0; }


// A folder other users may enter, holding a copy of the fake core named like the real one.
class CoreFolder {
 public:
  CoreFolder() {
    // Processes of another uid are started from this folder, so both the folder and the copied
    // program get 0755 explicitly, whatever mode the temporary folder was created with.
    fs::permissions(dir_.path(), fs::perms(0755));
    // Each folder holds its own copy, which gives the core a program path unique to the test. A
    // sweep that looks for this path cannot match cores of another test or a real one on the
    // machine.
    fs::copy_file(QV_FAKE_CORE, core());
    fs::permissions(core(), fs::perms(0755));
  }
  fs::path core() const { return dir_.path() / "xray"; }
  const fs::path& path() const { return dir_.path(); }

 private:
  files::TempDir dir_;
};

// The body starts on the second line, after the shebang. Calling this again with the same path
// replaces the script, which the scope tests use to change what systemctl answers halfway through.
void writeScript(const fs::path& path, const std::string& body) {
  files::writeFileAtomically(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
}

// Waits for something outside the main loop (a file, another process): the loop is woken every
// 20 ms to look again.
void pollUntil(const std::function<bool()>& condition, async::Duration limit = 10s) {
  // Reaching the limit is not an error here: the function just returns, so a caller has to check
  // its condition again afterwards. The steady clock keeps the limit unaffected by changes to the
  // wall clock.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition() && std::chrono::steady_clock::now() < end) {
    auto tick = async::delay(20ms);
    // The delay takes 20 ms; the one second is only an upper bound for running it. Callbacks of
    // children and pipes get their turn during this wait.
    async::runUntil(tick, 1s);
  }
}

// Reading as soon as the name exists relies on the report appearing complete under that name,
// since JSON cut short would make the parse throw. After the poll's limit the read is tried
// anyway, so a core that never reported fails the test here.
nlohmann::json waitForReport(const fs::path& report) {
  pollUntil([&] { return fs::exists(report); });
  return nlohmann::json::parse(files::readFile(report));
}

// Running, not merely a zombie waiting for its parent.
bool alive(pid_t pid) {
  // A process already reaped has no status file, while one that was killed but not yet waited for
  // still has one, in state Z. Both count as not alive.
  auto status = files::tryReadFile(fmt::format("/proc/{}/status", pid));
  return status && status->find("State:\tZ") == std::string::npos;
}

class HostIt : public testing::Test {
 protected:
  // The log assertions search whatever has been logged so far, so lines left by an earlier test
  // could satisfy an expected match or break an expected absence.
  void SetUp() override { resetAppLogForTests(); }
};

TEST_F(HostIt, RunProcessKillsAtTheLimitAndKeepsPartialOutput) {
  // With exec the shell becomes the sleep, so the kill at 300 ms hits the very process that holds
  // the output pipe. A sleep left behind as a child of the shell could keep that pipe open for its
  // 30 seconds.
  auto running = runProcess("sh", {"-c", "echo partial; exec sleep 30"}, 300ms);
  const RawProcessResult raw = async::runUntil(running, 10s);
  EXPECT_EQ(raw.exitCode, std::nullopt);
  EXPECT_EQ(raw.stdoutBytes, "partial\n");
  // The raw result keeps the partial output and only lacks an exit code; the outcome variant turns
  // the same timeout into no outcome at all.
  auto outcome = runProcessOutcome("sh", {"-c", "echo partial; exec sleep 30"}, 300ms);
  EXPECT_EQ(async::runUntil(outcome, 10s), std::nullopt);
}

TEST_F(HostIt, RunProcessGivesExitCodeAndBothOutputs) {
  // The shell's printf turns the octal escape 377 into the single byte 0xFF, which is never valid
  // UTF-8. It has to come back as the replacement character, EF BF BD. Exit code 3 is still an
  // outcome: a nonzero exit is not treated as a failure to run.
  auto running = runProcessOutcome("sh", {"-c", "printf 'oops' >&2; printf 'a\\377'; exit 3"}, 5s);
  const auto outcome = async::runUntil(running, 10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exitCode, 3);
  EXPECT_EQ(outcome->stderrText, "oops");
  EXPECT_EQ(outcome->stdoutText, "a\xEF\xBF\xBD");
}

TEST_F(HostIt, MissingAndNonExecutableProgramsFailDistinctly) {
  files::TempDir dir;
  const fs::path plain = dir.path() / "plain";
  files::writeFileAtomically(plain, "not a program");
  // With no execute bit for anyone, the kernel refuses even root, so this case gives the same
  // result whichever user runs the tests.
  fs::permissions(plain, fs::perms(0644));
  auto missing = runProcess((dir.path() / "absent").string(), {}, 1s);
  // Only the wait is inside the assertion, so the failure has to travel through the awaited
  // operation and not be thrown by the call that starts it.
  EXPECT_THROW(async::runUntil(missing, 10s), process::ProgramNotFound);
  auto denied = runProcess(plain.string(), {}, 1s);
  // Caught by hand because the exception object itself is needed below, for the permission check
  // and the classification.
  try {
    async::runUntil(denied, 10s);
    FAIL() << "a file without an execute bit ran";
  } catch (const process::ProgramNotExecutable& error) {
    EXPECT_TRUE(isExecPermissionDenied(error));
    // Nothing of the package's group rule applies to this file, so the refusal is the other one.
    EXPECT_EQ(classifyExecFailure(error, plain, [](const fs::path&) { return false; }).code, VpnErrorCode::coreExecRefused);
  }
  // Here a program that cannot be started gives nullopt, just as a timeout does, so callers of
  // this variant cannot tell the two apart.
  auto quiet = runProcessOutcome(plain.string(), {}, 1s);
  EXPECT_EQ(async::runUntil(quiet, 10s), std::nullopt);
}

TEST_F(HostIt, CoreGetsItsConfigurationFilteredEnvironmentAndFolder) {
  CoreFolder folder;
  files::TempDir data;
  const fs::path configs = data.path() / "configs";
  fs::create_directories(configs);
  const fs::path report = data.path() / "report.json";
  // The fake core takes its orders from the "fake" object of the configuration: where to write its
  // report and what to print. The empty line and the carriage return are there to test how the
  // output is split into lines.
  const std::string config = nlohmann::json{{"fake", {{"report", report.string()}, {"stdout", {"Xray fake", "", "x\ry"}},
                                                      {"stderr", {"warned"}}}}}.dump();
  ::setenv("XRAY_TEST_SECRET", "1", 1);
  ::setenv("xray.vmess.aead.forced", "1", 1);
  ::setenv("XRAYX_KEPT", "1", 1);
  // Declared outside the try block because the three variables live in the environment of the test
  // process itself. They must be unset on both the normal and the throwing path, or children
  // spawned by later tests would inherit them.
  std::shared_ptr<process::ChildProcess> core;
  try {
    core = spawnCore(configs / "abc.xray-tun.json", folder.core(), data.path() / "geo", std::nullopt, config);
  } catch (...) {
    ::unsetenv("XRAY_TEST_SECRET");
    ::unsetenv("xray.vmess.aead.forced");
    ::unsetenv("XRAYX_KEPT");
    throw;
  }
  ::unsetenv("XRAY_TEST_SECRET");
  ::unsetenv("xray.vmess.aead.forced");
  ::unsetenv("XRAYX_KEPT");
  std::vector<std::string> lines;
  wireCoreOutput(core, [&](const std::string& line) { lines.push_back(line); });
  // Checked before the exit is awaited: the pid belongs to the set of spawned cores while the core
  // runs and has to leave it once its exit has been handled, which the opposite check below
  // confirms.
  EXPECT_TRUE(spawnedCorePids().count(core->pid()));
  auto exited = core->exited();
  const auto status = async::runUntil(exited, 10s);
  EXPECT_EQ(status.exitCode, 0);
  // The exit and the output arrive by separate ways, so the exit may be seen while lines are still
  // in the pipes. Four lines are due: "Xray fake", "x" and "y" from stdout, and "warned" from
  // stderr.
  async::waitFor([&] { return lines.size() >= 4; }, 5s);
  async::runPending();
  EXPECT_FALSE(spawnedCorePids().count(core->pid()));

  const auto seen = waitForReport(report);
  // The configuration travels over stdin, and its path only supplies the name of the confdir:
  // abc.xray-tun.json becomes abc.xray-tun.d in the same folder.
  EXPECT_EQ(seen["argv"], (nlohmann::json{folder.core().string(), "run", "-c", "stdin:", "-confdir",
                                          (configs / "abc.xray-tun.d").string()}));
  EXPECT_EQ(seen["config"], config);
  // The working directory is the folder of the configuration path, not that of the test process.
  EXPECT_EQ(seen["cwd"], configs.string());
  EXPECT_EQ(seen["env"]["XRAY_LOCATION_ASSET"], (data.path() / "geo").string());
  EXPECT_FALSE(seen["env"].contains("XRAY_TEST_SECRET"));
  EXPECT_FALSE(seen["env"].contains("xray.vmess.aead.forced"));
  // XRAYX_KEPT has no separator right after XRAY, so it does not belong to the filtered names,
  // unlike the variables starting with "XRAY_" or "xray.".
  EXPECT_TRUE(seen["env"].contains("XRAYX_KEPT"));
  // The test created only the configs folder, so this one comes from the launch itself. It must be
  // empty, as any file in it would be additional configuration for the core, and accessible to its
  // owner alone.
  const auto confDir = files::statEntry(configs / "abc.xray-tun.d");
  ASSERT_TRUE(confDir);
  EXPECT_EQ(confDir->type, files::EntryType::directory);
  EXPECT_EQ(confDir->mode & 0777, 0700u);
  EXPECT_EQ(files::tryListNames(configs / "abc.xray-tun.d")->size(), 0u);
  // Nothing fixes the order between stdout and stderr, so the lines are compared sorted. Uppercase
  // sorts first in ASCII, which puts "Xray fake" before "warned".
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Xray fake", "warned", "x", "y"}));
}

// The sweep against real processes: plain stale cores, one that ignores SIGTERM, one whose
// parent is a live instance of the app, and one of another user.
class SweepIt : public HostIt {
 protected:
  void SetUp() override {
    HostIt::SetUp();
    // GoogleTest calls TearDown even after a skip in SetUp, so TearDown has to cope with no
    // children and no recorded pids.
    QV_REQUIRE_OR_SKIP(isRoot(), "root: a core under a second uid is started with setpriv");
    fs::create_directories(data_.path() / "configs");
    fs::create_directories(data_.path() / "net");
    fs::permissions(data_.path(), fs::perms(0755));
    fs::create_directories(data_.path() / "reports");
    // The core started under uid 65534 writes its report here, so the folder must be writable for
    // everyone; data_ above it only has to be passable.
    fs::permissions(data_.path() / "reports", fs::perms(0777));
    deps_.scopes = &scopes_;
    // The sweep looks for network links in this folder instead of the machine's own list, so a
    // test makes a link "exist" by creating a subfolder with its name.
    deps_.sysClassNet = data_.path() / "net";
    deps_.configDirs = [dir = data_.path() / "configs"] { return std::vector<fs::path>{dir}; };
    // Declares bash to be the app, so a core whose parent is a bash process counts as belonging to
    // a live instance. The path is canonical because /bin may be a symbolic link, while the exe
    // link in /proc names the resolved file.
    deps_.appExecutable = fs::canonical("/bin/bash");
  }
  void TearDown() override {
    // A core whose parent is a shell of the test would outlive it: end every copy of this
    // test's core program first, whatever happened to the test.
    CoreScan scan;
    scan.corePrograms = withResolvedPaths({folder_.core()});
    // Finds cores by program path, which also reaches those that are grandchildren of the test and
    // have no handle in children_. The scan keeps to this user's processes, so the recorded pids
    // below add the core of the other uid.
    for (const auto pid : scanCorePids(scan)) sendSignal(pid, SIGKILL);
    for (const auto& [name, pid] : coresOf_) sendSignal(pid, SIGKILL);
    for (auto& child : children_) child->sendSignal(SIGKILL);
    // Waiting for each exit reaps the children before the members, and with them the folders they
    // run from, are destroyed.
    for (auto& child : children_) {
      auto exited = child->exited();
      async::runUntil(exited, 10s);
    }
  }
  // Starts a core directly when prefix is empty, or through the command in prefix, which receives
  // the core's command line as its last arguments. It returns only after the core's report has
  // been read, so the core is known to be running before any sweep begins.
  std::shared_ptr<process::ChildProcess> start(const std::string& name, std::vector<std::string> prefix, bool ignoreTerm) {
    const fs::path report = data_.path() / "reports" / (name + ".report");
    process::SpawnOptions options;
    // The orders go through the environment because nothing is written to the core's stdin here.
    // Starting from a copy of the current environment keeps PATH for wrappers such as setpriv.
    options.environment = process::currentEnvironment();
    (*options.environment)["QV_FAKE_CORE_SCRIPT"] =
        nlohmann::json{{"stay", true}, {"ignoreTerm", ignoreTerm}, {"report", report.string()}}.dump();
    std::vector<std::string> argv = prefix;
    // The arguments have the shape the process scan recognises as a core: run, configuration from
    // stdin, and a confdir ending in ".d", here below the folder that configDirs names.
    std::vector<std::string> core = {folder_.core().string(), "run", "-c", "stdin:", "-confdir",
                                     (data_.path() / "configs" / (name + ".d")).string()};
    argv.insert(argv.end(), core.begin(), core.end());
    const std::string program = argv.front();
    // After joining, the first word is the program whether or not there was a prefix; spawn takes
    // it apart from the arguments.
    argv.erase(argv.begin());
    auto child = process::ChildProcess::spawn(program, argv, std::move(options));
    children_.push_back(child);
    // The pid comes from the core's own report because it differs from the child's when a shell
    // stays in between, as with the "instance" core.
    coresOf_[name] = waitForReport(report)["pid"].get<pid_t>();
    return child;
  }
  CoreFolder folder_;
  files::TempDir data_;
  // An environment without variables keeps the XDG_RUNTIME_DIR and PATH of the machine away from
  // the manager, so the sweep does not depend on a real user session.
  CoreScopeManager scopes_{CoreScopeManager::Dependencies{
      .env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; }}};
  ReapDependencies deps_;
  std::vector<std::shared_ptr<process::ChildProcess>> children_;
  std::map<std::string, pid_t> coresOf_;
};

TEST_F(SweepIt, EndsStaleCoresSparesALiveInstanceAndNeverAnotherUser) {
  start("plain", {}, false);
  start("stubborn", {}, true);
  // The word after the script becomes $0 and the core's command line becomes "$@". Running it in
  // the background and waiting keeps bash alive as the parent; a plain command at the end could be
  // exec'd in place of bash, and the live instance would be gone.
  start("instance", {"/bin/bash", "-c", "\"$@\" & wait", "bash"}, false);
  // setpriv changes the uid and then execs the core, so the core keeps the pid of the direct
  // child.
  start("other", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, false);

  // The flag true makes the sweep spare cores whose parent is a running instance of the app; the
  // second sweep passes false and ends the same core.
  auto sweep = reapStaleCores({folder_.core()}, "startup", true, deps_);
  async::runUntil(sweep, 20s);
    auto plainExit = children_[0]->exited();
  EXPECT_EQ(async::runUntil(plainExit, 5s).signal, SIGTERM);
  // The signal in the exit status shows the two stages: a core that obeys ends by SIGTERM, one
  // that ignores it has to be ended by SIGKILL.
  auto stubbornExit = children_[1]->exited();
  EXPECT_EQ(async::runUntil(stubbornExit, 5s).signal, SIGKILL);
  EXPECT_TRUE(alive(coresOf_["instance"]));
  EXPECT_TRUE(alive(coresOf_["other"]));
  // The count of 2 covers both cores that were sent SIGTERM, the stubborn one included, which is
  // then named once more in the SIGKILL line.
  EXPECT_TRUE(test::appLogHas("[startup] reaped 2 stale core(s) of ours still running (SIGTERM): ["));
  EXPECT_TRUE(test::appLogHas(fmt::format("[startup] SIGKILLed 1 core(s) that ignored SIGTERM: [{}]", coresOf_["stubborn"])));

  // The sweep before a start spares nobody of this user, and still no other user.
  auto before = reapStaleCores({folder_.core()}, "core-xray", false, deps_);
  async::runUntil(before, 20s);
  // This core is a child of bash and not of the test, so there is no exit to await, and its end
  // has to be read from /proc.
  pollUntil([&] { return !alive(coresOf_["instance"]); });
  EXPECT_FALSE(alive(coresOf_["instance"]));
  EXPECT_TRUE(alive(coresOf_["other"]));
}

TEST_F(SweepIt, OrphanLinkIsDeletedOnlyWhenNoCoreMayHoldIt) {
  const fs::path bin = data_.path() / "bin";
  fs::create_directories(bin);
  const fs::path calls = data_.path() / "ip.calls";
  // The fake ip only records its arguments and changes nothing. The calls file therefore does not
  // exist until ip has been run for the first time.
  writeScript(bin / "ip", "echo \"$@\" >> '" + calls.string() + "'\n");
  CoreScopeManager scopes(CoreScopeManager::Dependencies{
      .runner = [bin](std::string exe, std::vector<std::string> args, async::Duration limit) {
        return runProcessOutcome(exe == "ip" ? (bin / "ip").string() : exe, std::move(args), limit);
      },
      .env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; }});
  // deps_ now points at a local of this test, which is enough because TearDown runs no sweep.
  deps_.scopes = &scopes;
  fs::create_directories(data_.path() / "net" / "quorvane-tun");

  // Another user's core is beyond this sweep, and may be the link's holder.
  start("other", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, false);
  auto held = reapStaleCores({folder_.core()}, "core-xray", false, deps_);
  async::runUntil(held, 20s);
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_TRUE(test::appLogHas("\"quorvane-tun\" is still up after the sweep"));

  // setpriv has become the core by exec, so this signal ends the possible holder of the link
  // itself.
  children_[0]->sendSignal(SIGKILL);
  auto gone = children_[0]->exited();
  async::runUntil(gone, 10s);
  // Cleared so that the last check sees only what the second sweep logs. The folder standing for
  // the link is still there, because the fake ip deletes nothing.
  resetAppLogForTests();
  auto orphan = reapStaleCores({folder_.core()}, "core-xray", false, deps_);
  async::runUntil(orphan, 20s);
  EXPECT_EQ(files::readFile(calls), "link delete quorvane-tun\n");
  EXPECT_FALSE(test::appLogHas("is still up after the sweep"));  // once per run
}

// A process kept running in an arrangement (a namespace, a privilege flag) for its files in /proc.
class Holder {
 public:
  // With a ready path, the constructor returns when that file appears or the child ends, so a
  // failed setup does not use up the whole limit; the caller must still check that the file
  // exists. Without one it returns right after the spawn, and the caller polls for the state it
  // needs.
  explicit Holder(std::vector<std::string> argv, const fs::path& ready = {}) {
    const std::string program = argv.front();
    argv.erase(argv.begin());
    child_ = process::ChildProcess::spawn(program, argv);
    if (!ready.empty()) pollUntil([&] { return fs::exists(ready) || child_->hasExited(); });
  }
  // The wait makes sure the process is gone, and with it a namespace that only this process kept
  // alive, before objects declared earlier, such as the temporary folder, are destroyed.
  ~Holder() {
    child_->sendSignal(SIGKILL);
    auto exited = child_->exited();
    async::runUntil(exited, 10s);
  }
  fs::path proc(const std::string& file) const { return fs::path("/proc") / std::to_string(child_->pid()) / file; }

 private:
  std::shared_ptr<process::ChildProcess> child_;
};

class ScopeIt : public HostIt {
 protected:
  void SetUp() override {
    HostIt::SetUp();
    fs::permissions(bin_.path(), fs::perms(0755));
  }
  // Builds a manager that sees only scripts: systemctl ends every call with the given exit code,
  // and systemd-run is found only if the test has written it. The lambdas copy what they need, so
  // the manager may outlive this call, though not bin_.
  CoreScopeManager manager(std::optional<std::string> runtimeDir, std::string systemctlExit) {
    writeScript(bin_.path() / "systemctl", "exit " + systemctlExit + "\n");
    const fs::path bin = bin_.path();
    return CoreScopeManager(CoreScopeManager::Dependencies{
        .runner = [bin](std::string exe, std::vector<std::string> args, async::Duration limit) {
          return runProcessOutcome(exe == "systemctl" ? (bin / "systemctl").string() : exe, std::move(args), limit);
        },
        .env = [bin, runtimeDir](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_RUNTIME_DIR") return runtimeDir;
          // The empty and the nonexistent entry come first on purpose: the search for systemd-run
          // has to get past both to reach the folder of scripts.
          if (name == "PATH") return ":/nonexistent:" + bin.string();
          return std::nullopt;
        },
        .ownPid = 4242});
  }
  files::TempDir bin_;
};

TEST_F(ScopeIt, LookupReasons) {
  // systemd-run is present for both cases below, so the reason logged cannot be its absence. The
  // first case also shows that an empty XDG_RUNTIME_DIR counts as not set.
  writeScript(bin_.path() / "systemd-run", "exec true\n");
  struct Case {
    std::optional<std::string> runtimeDir;
    std::string exit;
    std::string reason;
  };
  const Case cases[] = {
      {"", "0", "XDG_RUNTIME_DIR is not set — no user session manager"},
      {"/run/user/1", "1", "the systemd user manager does not answer (`systemctl --user show-environment` exited 1)"},
  };
  for (const auto& c : cases) {
    resetAppLogForTests();
    auto scopes = manager(c.runtimeDir, c.exit);
    auto lookup = scopes.lookUpSystemdRun();
    EXPECT_EQ(async::runUntil(lookup, 10s), std::nullopt);
    EXPECT_TRUE(test::appLogHas("no systemd user scope for the core: " + c.reason)) << c.reason;
    EXPECT_FALSE(scopes.hasUserScopes());
  }
  // Now everything else is in order and only the program is absent, which must give the third
  // reason.
  fs::remove(bin_.path() / "systemd-run");
  auto scopes = manager("/run/user/1", "0");
  auto lookup = scopes.lookUpSystemdRun();
  EXPECT_EQ(async::runUntil(lookup, 10s), std::nullopt);
  EXPECT_TRUE(test::appLogHas("systemd-run is not on the PATH"));
}

TEST_F(ScopeIt, ScopedCoreIsWrappedAndClassifiedAndScopesSwitchOffOnce) {
  CoreFolder folder;
  files::TempDir data;
  // Hands over to the core as systemd-run does: everything after "--" is the command.
  writeScript(bin_.path() / "systemd-run", "while [ \"$1\" != \"--\" ]; do shift; done; shift; exec \"$@\"\n");
  auto scopes = manager("/run/user/1", "0");
  auto wrapping = scopes.wrapInUserScope(folder.core().string(), coreArgv(data.path() / "a.json"));
  const auto spawn = async::runUntil(wrapping, 10s);
  ASSERT_TRUE(spawn);
  EXPECT_EQ(spawn->executable, (bin_.path() / "systemd-run").string());
  EXPECT_TRUE(test::appLogHas("cores run in a systemd user scope (quorvane-core-*) via " + spawn->executable));
  // The unit name is the prefix, the pid injected by manager() and eight more characters. Those
  // eight vary, so only their number is checked.
  ASSERT_EQ(spawn->unit.size(), std::string("quorvane-core-4242-").size() + 8);
  EXPECT_TRUE(spawn->unit.starts_with("quorvane-core-4242-"));
  const std::vector<std::string> head = {"--user", "--scope", "-q", "--collect", "--unit=" + spawn->unit, "-p",
                                         "TimeoutStopSec=5s", "-p", "PartOf=graphical-session.target",
                                         "--description=Quorvane core", "--", folder.core().string(), "run"};
  // Compares the arguments up to "run" only; the rest of the core's command line follows them.
  EXPECT_EQ(std::vector<std::string>(spawn->arguments.begin(), spawn->arguments.begin() + head.size()), head);

  const fs::path report = data.path() / "r.json";
  auto core = spawnCore(data.path() / "a.json", folder.core(), std::nullopt, spawn,
                        nlohmann::json{{"fake", {{"report", report.string()}, {"stay", true}}}}.dump());
  // Classifying has to wait for the report: until the script has exec'd the core, the same pid
  // still belongs to the shell running the script.
  waitForReport(report);
  EXPECT_EQ(scopes.classifyScopedProcess(core->pid(), folder.core().string()), ScopeLaunchState::core);
  auto stopped = core->stop(SIGKILL, 1s);
  async::runUntil(stopped, 10s);

  // A wrapper that never hands over stays systemd-run.
  files::TempDir other;
  const fs::path wrapper = other.path() / "systemd-run";
  // A binary copy is needed here because /proc shows a running shell script under the program of
  // its interpreter, not under the name systemd-run.
  fs::copy_file(QV_FAKE_CORE, wrapper);
  fs::permissions(wrapper, fs::perms(0755));
  const fs::path wrapperReport = other.path() / "w.json";
  process::SpawnOptions stay;
  stay.environment = process::Environment{
      {"QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stay", true}, {"report", wrapperReport.string()}}.dump()}};
  auto waiting = process::ChildProcess::spawn(wrapper.string(), {"--", "sleep", "30"}, stay);
  waitForReport(wrapperReport);
  EXPECT_EQ(scopes.classifyScopedProcess(waiting->pid(), folder.core().string()), ScopeLaunchState::wrapper);
  auto waited = waiting->stop(SIGKILL, 1s);
  async::runUntil(waited, 10s);

  auto dollar = scopes.wrapInUserScope(folder.core().string(), {"run", "-c", "$HOME"});
  EXPECT_EQ(async::runUntil(dollar, 10s), std::nullopt);
  EXPECT_TRUE(test::appLogHas("the core argv contains \"$\", which systemd-run would expand — spawned directly"));

  // Only the first call logs its reason. From then on wrapping gives nullopt, although the scripts
  // would still answer as before.
  scopes.disableScopeForRun("systemd-run could not be started (boom)");
  scopes.disableScopeForRun("second");
  EXPECT_TRUE(test::appLogHas("systemd-run could not be started (boom) — scope off for this run, the core is spawned directly"));
  EXPECT_FALSE(test::appLogHas("second"));
  auto off = scopes.wrapInUserScope(folder.core().string(), {"run"});
  EXPECT_EQ(async::runUntil(off, 10s), std::nullopt);
}

TEST_F(ScopeIt, ScopeWalkReadsTheUnitsControlGroupsAndKeepsThisUsersProcesses) {
  files::TempDir cgroups;
  const std::string unit = "quorvane-core-7-0000abcd.scope";
  const std::string group = "/user.slice/user-0.slice/app.slice/" + unit;
  // The control group path is absolute, as systemctl prints it. The leading slash is cut off
  // because joining an absolute path with "/" would discard everything to its left.
  fs::create_directories(cgroups.path() / "unified" / group.substr(1));
  Holder mine({"sleep", "600"});
  // proc("") ends in a slash, so its parent is /proc/<pid>, and the last component of that is the
  // pid.
  const std::string minePid = mine.proc("").parent_path().filename().string();
  // Pid 1, the line that is no number and the repeated pid must all drop out, leaving the pid of
  // the sleep exactly once.
  files::writeFileAtomically(cgroups.path() / "unified" / group.substr(1) / "cgroup.procs",
                             fmt::format("1\n{}\njunk\n{}\n", minePid, minePid));
  writeScript(bin_.path() / "systemd-run", "exit 0\n");
  // manager() writes a systemctl of its own, so the script with separate answers has to be written
  // after this call. It switches on $2 because $1 is "--user".
  auto scopes = manager("/run/user/1", "0");
  // The same script answers every systemctl call of the walk.
  writeScript(bin_.path() / "systemctl",
              "case \"$2\" in\n"
              "  show-environment) exit 0 ;;\n"
              "  list-units) echo '  " + unit + " loaded active running Quorvane core'; echo 'quorvane-core-x.service junk' ;;\n"
              "  show) echo '" + group + "' ;;\n"
              "esac\n");
  ReapDependencies deps;
  // The first root does not exist; the walk has to go on to the second, where the group's folder
  // is.
  deps.cgroupRoots = {cgroups.path() / "missing", cgroups.path() / "unified"};
  auto walking = scopedCorePids(scopes, deps);
  EXPECT_EQ(async::runUntil(walking, 10s), (std::vector<std::int64_t>{std::stoll(minePid)}));

  // A control group outside the unit's own is not read.
  writeScript(bin_.path() / "systemctl",
              "case \"$2\" in\n  list-units) echo '" + unit + "' ;;\n  show) echo '/other/../" + unit + "' ;;\nesac\n");
  // A shell case without a matching branch exits 0, so a show-environment call would still succeed
  // with this script. Only the path with ".." in it, which ends in the right unit name, decides
  // the empty result.
  auto escaping = scopedCorePids(scopes, deps);
  EXPECT_EQ(async::runUntil(escaping, 10s), std::vector<std::int64_t>{});
}

// Answers at once that there is no uplink, so collecting facts does not depend on the routes of
// the machine. Tests replace further readers where they need a given answer.
TunPrivilegeReaders quietReaders() {
  TunPrivilegeReaders readers;
  readers.uplink = [] { return async::makeReady(std::optional<std::string>()); };
  return readers;
}

TEST_F(HostIt, CapabilityFactFromARealXattr) {
  QV_REQUIRE_OR_SKIP(isRoot(), "root, to setcap");
  CoreFolder folder;
  // copy_file copies contents and mode but not the capability attribute, so the fresh copy starts
  // without one.
  auto plainFacts = collectTunPrivileges(folder.core(), quietReaders());
  const auto plain = async::runUntil(plainFacts, 10s);
  EXPECT_EQ(plain.noCapability, true) << plain.toString();
  EXPECT_TRUE(plain.runningAsRoot);
  EXPECT_EQ(tunRefusal(plain, folder.core().string()), std::nullopt);  // root needs no capability

  // The same facts for a process without root: the missing capability refuses.
  TunPrivilegeReaders user = quietReaders();
  user.runningAsRoot = [] { return false; };
  auto userFacts = collectTunPrivileges(folder.core(), user);
  const auto asUser = async::runUntil(userFacts, 10s);
  EXPECT_EQ(asUser.noCapability, true);
  ASSERT_TRUE(tunRefusal(asUser, folder.core().string()));
  EXPECT_EQ(tunRefusal(asUser, folder.core().string())->code, VpnErrorCode::tunNoCapability);
  logTunPrivileges(asUser);
  EXPECT_TRUE(test::appLogHas("pre-connect privilege check: file capability=missing, mount="));

  auto setcap = runProcessOutcome("setcap", {"cap_net_admin+ep", folder.core().string()}, 5s);
  const auto done = async::runUntil(setcap, 10s);
  // There is no outcome when setcap could not be started or ran too long, so its error text is
  // printed only if it ran.
  ASSERT_TRUE(done && done->exitCode == 0) << "setcap failed: " << (done ? done->stderrText : "no outcome");
  auto cappedFacts = collectTunPrivileges(folder.core(), quietReaders());
  const auto capped = async::runUntil(cappedFacts, 10s);
  EXPECT_EQ(capped.noCapability, false);

  TunPrivilegeReaders failing = quietReaders();
  // A size of -1 with EIO is a failed read and no proof that the attribute is absent, so the fact
  // has to stay unknown and not turn into "missing".
  failing.capabilitySize = [](const std::string&) { return std::pair<long, int>(-1, EIO); };
  auto unknownFacts = collectTunPrivileges(folder.core(), failing);
  EXPECT_EQ(async::runUntil(unknownFacts, 10s).noCapability, std::nullopt);

}

TEST_F(HostIt, NosuidMountAndNoNewPrivsFromRealProcesses) {
  QV_REQUIRE_OR_SKIP(isRoot(), "root, for a mount namespace");
  files::TempDir area;
  // The space in the name is deliberate: the kernel writes it as \040 in mountinfo, so the lookup
  // has to decode it to match the path.
  const fs::path mountPoint = area.path() / "my app";
  fs::create_directories(mountPoint);
  const fs::path ready = area.path() / "ready";
  // The mount lives only in the namespace of this process and ends with it.
  Holder mounted({"unshare", "-m", "--propagation", "private", "sh", "-c",
                  "mount -t tmpfs -o nosuid tmpfs \"$1\" && touch \"$2\" && exec sleep 600", "sh", mountPoint.string(),
                  ready.string()},
                 ready);
  ASSERT_TRUE(fs::exists(ready)) << "the namespace could not mount its tmpfs";
  Holder sandboxed({"setpriv", "--no-new-privs", "sleep", "600"});
  // setpriv sets the flag some time after the spawn and leaves no file behind, so its status is
  // polled until the flag shows.
  pollUntil([&] { return files::tryReadFile(sandboxed.proc("status")).value_or("").find("NoNewPrivs:\t1") != std::string::npos; });

  TunPrivilegeReaders readers = quietReaders();
  // The facts are put together from two processes, the mount table of one and the privilege flag
  // of the other. Both are read while collecting, so both Holders must still be running then.
  readers.mountInfo = [&] { return files::tryReadFile(mounted.proc("mountinfo")); };
  readers.selfStatus = [&] { return files::tryReadFile(sandboxed.proc("status")); };
  readers.runningAsRoot = [] { return false; };
  const fs::path core = mountPoint / "xray";
  auto collecting = collectTunPrivileges(core, readers);
  const auto facts = async::runUntil(collecting, 10s);
  EXPECT_EQ(facts.nosuidMount, true);
  EXPECT_EQ(facts.noNewPrivs, true);
  const auto refusal = tunRefusal(facts, core.string());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, VpnErrorCode::tunNoCapability);
  // Both obstacles are present at once, and the nosuid mount is the one reported.
  EXPECT_NE(refusal->explanation.find("sits on a nosuid mount"), std::string::npos);

  // Off the mount, the no_new_privs flag decides.
  auto elsewhere = collectTunPrivileges(area.path() / "xray", readers);
  auto other = async::runUntil(elsewhere, 10s);
  EXPECT_EQ(other.nosuidMount, false);
  // No file exists at this path, so the capability fact is set by hand; otherwise it could refuse
  // before the no_new_privs check is reached.
  other.noCapability = false;
  ASSERT_TRUE(tunRefusal(other, "x"));
  EXPECT_EQ(tunRefusal(other, "x")->code, VpnErrorCode::tunBringUp);

  // This test process itself has neither.
  auto own = collectTunPrivileges(area.path() / "xray", quietReaders());
  EXPECT_EQ(async::runUntil(own, 10s).noNewPrivs, false);
}

// A network namespace with an uplink of its own; removed when the test ends however it ends.
class NetNs {
 public:
  NetNs() : name_(fmt::format("qv-host-{}", ::getpid())) {
    run({"ip", "netns", "add", name_});
    run({"ip", "-n", name_, "link", "add", "up0", "type", "veth", "peer", "name", "up1"});
    run({"ip", "-n", name_, "link", "set", "up0", "up"});
    run({"ip", "-n", name_, "addr", "add", "10.77.0.2/24", "dev", "up0"});
    run({"ip", "-n", name_, "route", "add", "default", "via", "10.77.0.1", "dev", "up0"});
  }
  // Deleting the namespace takes both ends of the veth pair with it, as both were created inside.
  ~NetNs() { run({"ip", "netns", "delete", name_}); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  void sysctl(const std::string& knob, int value) {
    run({"ip", "netns", "exec", name_, "sysctl", "-q", "-w", fmt::format("{}={}", knob, value)});
  }
  // Reads a file of /proc/sys as the namespace sees it: a thread may join another network
  // namespace on its own.
  std::optional<std::string> read(const fs::path& path) const {
    std::optional<std::string> result;
    // The helper thread changes namespace and then ends, so the test's own thread never leaves its
    // namespace and nothing has to be switched back. The join comes before result is read.
    std::thread reader([&] {
      const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      // Without this check a failed setns would return the host's value as if it were the
      // namespace's; the result stays empty instead.
      if (::setns(fd, CLONE_NEWNET) == 0) result = files::tryReadFile(path);
      ::close(fd);
    });
    reader.join();
    return result;
  }

 private:
  void run(std::vector<std::string> argv) {
    const std::string program = argv.front();
    argv.erase(argv.begin());
    auto running = runProcessOutcome(program, argv, 10s);
    const auto outcome = async::runUntil(running, 15s);
    // One failed command clears ok_ for good while later ones still run, so the test can check the
    // whole setup once at its end.
    if (!outcome || outcome->exitCode != 0) ok_ = false;
  }
  std::string name_;
  bool ok_ = true;
};

TEST_F(HostIt, ReversePathFilterOfANetworkNamespace) {
  QV_REQUIRE_OR_SKIP(isRoot(), "root, for a network namespace");
  NetNs ns;
  ASSERT_TRUE(ns.ok()) << "could not set up the network namespace";
  TunPrivilegeReaders readers = quietReaders();
  readers.rpFilterValue = [&](const std::string& name) {
    return ns.read(fs::path("/proc/sys/net/ipv4/conf") / name / "rp_filter");
  };
  const std::string name = ns.name();
  readers.uplink = [name] {
    return physicalDefaultInterface({"quorvane-tun", "singbox-tun"},
                                    [name](std::string exe, std::vector<std::string> args, async::Duration limit) {
                                      // The lookup's command is carried into the namespace by
                                      // prefixing it: a program and its arguments become "ip netns
                                      // exec", the name, the program, then the arguments.
                                      std::vector<std::string> inside = {"netns", "exec", name, exe};
                                      inside.insert(inside.end(), args.begin(), args.end());
                                      return runProcessOutcome("ip", std::move(inside), limit);
                                    });
  };
  struct Case {
    int all;
    int uplink;
    bool refused;
  };
  // The kernel applies the larger of the two values, where 1 is strict and 2 is loose. So 1 and 2
  // give 2 and pass, 0 and 1 give 1 and are refused, and 0 and 0 leave the filter off.
  for (const Case c : {Case{1, 2, false}, Case{0, 1, true}, Case{0, 0, false}}) {
    ns.sysctl("net.ipv4.conf.all.rp_filter", c.all);
    ns.sysctl("net.ipv4.conf.up0.rp_filter", c.uplink);
    // The core path does not exist, but the test runs as root, which needs no file capability, so
    // rp_filter alone decides about the refusal.
    auto collecting = collectTunPrivileges("/nonexistent/xray", readers);
    const auto facts = async::runUntil(collecting, 10s);
    ASSERT_TRUE(facts.rpFilter);
    EXPECT_EQ(facts.rpFilter->uplink, "up0");
    EXPECT_EQ(facts.rpFilter->all, c.all);
    EXPECT_EQ(facts.rpFilter->uplinkValue, c.uplink);
    const auto refusal = tunRefusal(facts, "/nonexistent/xray");
    EXPECT_EQ(refusal.has_value(), c.refused) << c.all << " " << c.uplink;
    if (refusal) {
      EXPECT_EQ(refusal->code, VpnErrorCode::strictRpFilter);
    }
    resetAppLogForTests();
    logTunPrivileges(facts);
    EXPECT_TRUE(test::appLogHas(fmt::format("rp_filter=all:{} up0:{}", c.all, c.uplink)));
  }
}

TEST_F(HostIt, CoreGroupGateAndTheExecRefusalItExplains) {
  QV_REQUIRE_OR_SKIP(isRoot(), "root, to chgrp and to run as a second uid");
  CoreFolder folder;
  constexpr int kGroup = 54321;  // a group id of the fixture's own /etc/group text only
  // A numeric group id needs no entry on the machine. With mode 0750 the group may execute the
  // file and others may not.
  ASSERT_EQ(::chown(folder.core().c_str(), 0, kGroup), 0);
  fs::permissions(folder.core(), fs::perms(0750));
  const std::string status = files::readFile("/proc/self/status");
  // Supplies both texts the gate reads: the group list for /etc/group and the given status for
  // other paths. Only the owner, group and mode of the file are real.
  const auto gate = [&](std::string groups, std::string statusText) {
    CoreGroupReaders readers;
    readers.readText = [groups, statusText](const std::string& path) -> std::optional<std::string> {
      return path == "/etc/group" ? groups : statusText;
    };
    auto asking = isBlockedByCoreGroup(folder.core().string(), readers);
    return async::runUntil(asking, 10s);
  };
  const std::string groupLine = fmt::format("root:x:0:\nquorvane:x:{}:\n", kGroup);
  // Blocked, even though the test runs as root: the file's group is listed as quorvane and the
  // process is not in it. The next two lines each remove one condition, first the group's entry,
  // then the lack of membership.
  EXPECT_TRUE(gate(groupLine, status));
  EXPECT_FALSE(gate("root:x:0:\n", status));
  EXPECT_FALSE(gate(groupLine, fmt::format("Name:\tq\nGroups:\t4 {} \n", kGroup)));

  // Asked beforehand because the gate runs the event loop, while the classifier wants a plain
  // answer from its callback. EACCES then becomes coreExecDenied; with a false answer the same
  // refusal is coreExecRefused.
  const bool blocked = gate(groupLine, status);
  EXPECT_EQ(classifyExecFailure(EACCES, "Permission denied", folder.core(), [&](const fs::path&) { return blocked; }).code,
            VpnErrorCode::coreExecDenied);

  // Once others may execute the file, membership of its group no longer matters.
  fs::permissions(folder.core(), fs::perms(0755));
  EXPECT_FALSE(gate(groupLine, status));
}

}  // namespace
}  // namespace qv
