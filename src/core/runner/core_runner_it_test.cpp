// The core runner against real processes: the fake core program as the core, a loopback h2c
// statistics peer (or the fake core's own) as its API, the virtual clock where the limits are
// seconds long.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <deque>
#include <iterator>
#include <thread>

#include "core/runner/core_runner.h"
#include "core/runner/core_runner_testing.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/host/process_runner.h"
#include "platform/async/async.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "support/app_log_lines.h"
#include "platform/state/state.h"
#include "shell/log/app_log.h"
#include "support/grpc_stats_peer.h"
#include "support/v2ray_stats_peer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GrpcStatsPeer;
using test::GrpcStatsReply;



// Runs what the main loop has ready until nothing has happened for `quiet` of real time.
void pumpUntilQuiet(std::chrono::milliseconds quiet) {
  // The quiet period starts at entry, so a call lasts at least `quiet` even when nothing is ready.
  auto lastEvent = std::chrono::steady_clock::now();
  for (;;) {
    bool dispatched = false;
    while (g_main_context_iteration(nullptr, FALSE)) dispatched = true;
    // Work run here does not itself set `dispatched`; only main-loop dispatches restart the quiet
    // period.
    async::runPending();
    const auto now = std::chrono::steady_clock::now();
    if (dispatched) {
      lastEvent = now;
    } else if (now - lastEvent >= quiet) {
      return;
    }
    // The short sleep keeps the non-blocking loop from spinning while child processes and peers
    // get time to act.
    std::this_thread::sleep_for(500us);
  }
}

// The deadline is checked only between quiet rounds, so a busy main loop can stretch the call
// beyond `span`.
void pumpFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) pumpUntilQuiet(5ms);
}

// Drives real events and virtual time together: virtual time moves to the next timer only
// once the real loop has gone quiet, so answers of real processes and peers land before a
// virtual limit passes.
void driveUntil(async::TestClock& clock, const std::function<bool()>& done,
                std::chrono::seconds realLimit = std::chrono::seconds(120)) {
  // This limit is measured in real time, because virtual time moves only when the loop below moves
  // it.
  const auto giveUp = std::chrono::steady_clock::now() + realLimit;
  while (!done()) {
    // A failed ASSERT returns from this helper only. The calling test carries on, so its next
    // checks must cope with a condition that never came true.
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the condition never came true";
    pumpUntilQuiet(50ms);
    // Real events may just have met the condition; checking again here keeps virtual time from
    // jumping past it.
    if (done()) return;
    // Each step goes exactly to the nearest timer, so limits fire in order. With no timer pending
    // the loop just waits for real events until the real limit.
    if (auto next = clock.nextTimerIn()) clock.advance(*next);
  }
}

// Both counters belong to the proxy outbound. As a peer's default reply this keeps the totals
// constant, enough for tests that only need an API that answers.
GrpcStatsReply counters(std::int64_t up, std::int64_t down) {
  GrpcStatsReply reply;
  reply.counters = {{"outbound>>>proxy>>>traffic>>>uplink", up}, {"outbound>>>proxy>>>traffic>>>downlink", down}};
  return reply;
}

// A gRPC call that fails without a message carries its status in the trailers alone, which is the
// shape built here.
GrpcStatsReply unavailable() {
  GrpcStatsReply reply;
  reply.kind = GrpcStatsReply::Kind::trailersOnly;
  reply.grpcStatus = "14";
  reply.grpcMessage = "unavailable";
  return reply;
}

// Shared ground for the tests: it builds runners whose outside effects are counted or gated,
// records each status they publish, and stops them all at the end. Runners, recorded statuses and
// subscriptions are appended together, so the same index in each belongs to the same runner.
class CoreRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Errors that escape asynchronous work have no caller to fail, so they are collected as text
    // and turned into test failures in TearDown.
    previousHandler_ = async::setUncaughtErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        uncaught_.push_back(x.what());
      } catch (...) {
        uncaught_.push_back("?");
      }
    });
    // The log outlives a single test, and lines left by an earlier one could satisfy this test's
    // log checks.
    resetAppLogForTests();
    fs::create_directories(dir_.path() / "configs");
    fs::create_directories(dir_.path() / "logs");
    // A PATH without systemd-run: cores start directly.
    CoreScopeManager::Dependencies scopeDeps;
    // Every name other than PATH reads as unset, so the environment of the machine running the
    // tests has no say in whether scopes are used.
    scopeDeps.env = [bin = bin_.path()](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return bin.string();
      return std::nullopt;
    };
    scopes_ = std::make_unique<CoreScopeManager>(scopeDeps);
  }

  void TearDown() override {
    // The captured log is printed only for a test that has already failed, to show what the runner
    // was doing.
    if (HasFailure()) {
      for (const auto& entry : appLogLinesSnapshot()) std::cerr << entry.level << " " << entry.message << "\n";
    }
    for (const auto& error : uncaught_) ADD_FAILURE() << "uncaught: " << error;
    uncaught_.clear();
    // Every runner ends stopped, so nothing of one test runs on into the next.
    for (auto& runner : runners_) {
      try {
        // This wait runs in real time, so a test that used a virtual clock should have stopped its
        // runner before that clock went away.
        async::runUntil(runner->stopCore(), 20s);
      } catch (...) {
        // A runner that will not stop is the test's failure to report, not this clean-up's.
      }
    }
    // The order matters: listeners write through raw pointers into `statuses_`, so the
    // subscriptions must be gone before the vectors they point at.
    runners_.clear();
    subscriptions_.clear();
    statuses_.clear();
    // Work queued by the stops and the releases runs now, while this fixture's error handler is
    // still installed.
    pumpFor(20ms);
    // The installed handler captures `this`, so it must be replaced before the fixture is
    // destroyed.
    async::setUncaughtErrorHandler(previousHandler_);
  }

  // Stops a runner on the virtual clock, where the fixture's own stop could not run.
  void stopOn(async::TestClock& clock, const std::shared_ptr<CoreRunner>& runner) {
    // The stop's limits hang on virtual timers, which only driveUntil moves forward; waiting for
    // the future alone could leave them pending.
    auto stop = runner->stopCore();
    driveUntil(clock, [&] { return stop.isReady(); });
  }

  // Cores start through a systemd-run of the test's own: a script on the test PATH, beside a
  // systemctl that says the user manager answers.
  // argv0Of, when given, sees every scope check's look at a process.
  void useScopes(const std::string& systemdRun,
                 std::function<std::optional<std::string>(std::int64_t)> argv0Of = {}) {
    // The stream is a temporary, closed at the end of its statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    auto write = [](const fs::path& path, const std::string& body) {
      std::ofstream(path) << "#!/bin/sh\n" << body;
      fs::permissions(path, fs::perms::owner_all);
    };
    write(bin_.path() / "systemctl", "exit 0\n");
    write(bin_.path() / "systemd-run", systemdRun);
    // A copy of the path, so the lambdas below hold it by value and need nothing from the fixture.
    const fs::path bin = bin_.path();
    CoreScopeManager::Dependencies scopeDeps;
    // Only a bare "systemctl" is redirected to the test's script; any other program runs under the
    // name it was given.
    scopeDeps.runner = [bin](std::string exe, std::vector<std::string> args, async::Duration limit) {
      return runProcessOutcome(exe == "systemctl" ? (bin / "systemctl").string() : exe, std::move(args), limit);
    };
    scopeDeps.argv0Of = std::move(argv0Of);
    // A runtime directory is reported here, unlike in SetUp, because this manager is meant to find
    // a user session it can use.
    scopeDeps.env = [bin](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_RUNTIME_DIR") return std::string("/run/user/0");
      if (name == "PATH") return bin.string();
      return std::nullopt;
    };
    // This replaces the manager made in SetUp. deps() hands out a raw pointer to the current one,
    // so call this before making the runner that should use it.
    scopes_ = std::make_unique<CoreScopeManager>(scopeDeps);
  }

  // Default dependencies for a runner. The lambdas read the fixture's fields when called, not when
  // made, so a test can change a field up to the moment the start uses it. They capture `this`,
  // and the scope manager is passed as a raw pointer, so the fixture must outlive the runner.
  CoreRunnerDependencies deps() {
    CoreRunnerDependencies d;
    d.coreBinaryPath = [this] { return corePath_; };
    d.sweepStaleCores = [this](fs::path) {
      // The counter rises before the gate is consulted, so a test can wait for `sweeps_` to know
      // that a start has reached the sweep and is held there.
      ++sweeps_;
      return sweepGate_ ? sweepGate_->future() : async::makeReady();
    };
    d.coreScopeManager = scopes_.get();
    d.isBlockedByCoreGroup = [this](std::string) { return async::makeReady(groupGate_); };
    // Fixed facts keep a TUN start independent of the privileges of the account and machine
    // running the tests.
    d.collectTunPrivileges = [](fs::path) {
      TunPrivilegeFacts facts;
      facts.noCapability = false;
      facts.noNewPrivs = false;
      facts.nosuidMount = false;
      facts.polkitRule = true;
      facts.runningAsRoot = true;
      return async::makeReady(facts);
    };
    // No statsquery fallback: the API peer alone decides whether the core answers.
    d.newCoreStatsSource = [](CoreApiAddress address, std::optional<std::string>) {
      return newCoreStatsSource(std::move(address), std::nullopt);
    };
    d.startProcess = [this](const fs::path& configPath, const fs::path& corePath,
                            const std::optional<fs::path>& assetDir, const std::optional<ScopedSpawn>& scope,
                            std::optional<std::string> stdinData) {
      // Counted before the spawn is tried, so a spawn that fails counts as well; zero means that
      // no start got this far.
      ++spawns_;
      return spawnCore(configPath, corePath, assetDir, scope, std::move(stdinData));
    };
    return d;
  }

  // Creates a runner and begins recording its statuses at once, before any start, so that
  // `preparing` is already among them.
  std::shared_ptr<CoreRunner> makeRunner(CoreRunnerDependencies d) {
    auto runner = CoreRunner::create(std::move(d));
    runners_.push_back(runner);
    statuses_.push_back({});
    // The pointer stays valid when more runners are added, because appending to a deque does not
    // move its existing elements; a vector could reallocate and leave it dangling.
    auto* seen = &statuses_.back();
    subscriptions_.push_back(runner->statusStream().listen([seen](const VpnStatus& s) { seen->push_back(s); }));
    return runner;
  }
  std::shared_ptr<CoreRunner> makeRunner() { return makeRunner(deps()); }

  // A plan whose configuration scripts the fake core; the API port is the peer's unless given.
  CoreLaunchPlan plan(nlohmann::json script, std::int64_t apiPort, bool tun = false) {
    CoreLaunchPlan p;
    p.configPath = (dir_.path() / "configs" / "s1.xray-tun.json").string();
    nlohmann::json config;
    // The API port is written both here and in `apiAddress` below, and the two must agree: one is
    // what the core reads, the other is where the runner looks for an answer.
    config["inbounds"] = nlohmann::json::array(
        {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"}}});
    // The script travels inside the configuration itself, under a key of its own, so the fake core
    // needs no other channel to learn its behaviour.
    config["fake"] = std::move(script);
    p.configJson = config.dump();
    p.apiAddress = CoreApiTcpAddress{"127.0.0.1", apiPort};
    p.tun = tun;
    return p;
  }

  // Only the server name is filled in; it comes back as the location in the runner's status, which
  // lets tests tell sessions apart.
  RoutingProfile routing(std::string location = "Amsterdam") {
    RoutingProfile r;
    r.selectedServer = std::move(location);
    return r;
  }

  // The index follows the order in which runners were made, so the default 0 is the test's first
  // runner. Statuses are kept in the order they were published, repeats included.
  std::vector<ConnectionStatus> phases(std::size_t runner = 0) const {
    std::vector<ConnectionStatus> out;
    for (const auto& s : statuses_.at(runner)) out.push_back(s.status);
    return out;
  }

  files::TempDir dir_{"qv-runner-"};
  files::TempDir bin_{"qv-runner-bin-"};
  std::unique_ptr<CoreScopeManager> scopes_;
  std::string corePath_ = QV_FAKE_CORE;
  // Empty means that sweeps finish at once. When set, every sweep that begins waits until the
  // completer is completed.
  std::optional<async::Completer<void>> sweepGate_;
  bool groupGate_ = false;
  int sweeps_ = 0;
  int spawns_ = 0;
  std::vector<std::shared_ptr<CoreRunner>> runners_;
  std::deque<std::vector<VpnStatus>> statuses_;
  std::vector<async::Subscription> subscriptions_;
  std::vector<std::string> uncaught_;
  async::UncaughtErrorHandler previousHandler_;
};

TEST_F(CoreRunnerTest, ConnectsOnlyOnceTheFirstQueryStatsAnswersAndLogsItsTimeline) {
  const auto callLog = dir_.path() / "calls.log";
  const nlohmann::json script = {
      {"stats",
       {{"counters", {{"outbound>>>proxy>>>traffic>>>uplink", 100}, {"outbound>>>proxy>>>traffic>>>downlink", 2000}}},
        {"callLog", callLog.string()}}}};
  // Counts the newlines in the call log, one per call. A file that does not exist yet reads as
  // empty and gives zero.
  auto callsMade = [&] {
    std::ifstream in(callLog);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  auto runner = makeRunner();
  auto container = std::make_unique<state::ProviderContainer>();
  // The samples provider follows whichever runner is active, so without this line it would not see
  // this session.
  container->read(activeCoreRunnerProvider.notifier())->setState(runner);
  std::vector<TrafficSample> samples;
  auto sampleWatch = container->listen(trafficSamplesProvider, [&](const state::AsyncValue<TrafficSample>& value) {
    if (value.hasValue()) samples.push_back(value.value());
  });

  std::size_t callsAtConnect = 0;
  auto watch = runner->statusStream().listen([&](const VpnStatus& s) {
    // The count is taken at the moment `connected` is published. Had the runner announced it
    // before an answer, the fake core's log could still be empty and the check for at least one
    // call would fail.
    if (s.status == ConnectionStatus::connected) callsAtConnect = callsMade();
  });
  // The script has a stats section and the port is free, so the fake core answers its own API here
  // and no separate peer is needed.
  async::runUntil(runner->startCore(plan(script, test::freeLoopbackPort()), routing()), 30s);

  EXPECT_EQ(phases(), (std::vector{ConnectionStatus::preparing, ConnectionStatus::starting,
                                   ConnectionStatus::connected}));
  EXPECT_GE(callsAtConnect, 1u);
  EXPECT_EQ(runner->status().location, "Amsterdam");
  EXPECT_TRUE(runner->status().connectedSince.has_value());
  ASSERT_TRUE(runner->process());
  EXPECT_TRUE(spawnedCorePids().contains(runner->process()->pid()));
  EXPECT_TRUE(test::appLogHas("[core-xray] phase=preparing"));
  EXPECT_TRUE(test::appLogHas("[core-xray] phase=connected"));
  for (const auto* stage : {"xray start timeline: ", "tailers=", "reap-stale=", "helper-probe=", "spawn=",
                            "api-ready(probes=1)="}) {
    EXPECT_TRUE(test::appLogHas(stage)) << stage;
  }

  // The session's readings reach the samples provider, labelled with the location.
  async::waitFor([&] { return !samples.empty() && samples.back().label.has_value(); }, 20s);
  EXPECT_EQ(samples.back().upTotal, 100);
  EXPECT_EQ(samples.back().downTotal, 2000);
  EXPECT_EQ(samples.back().label, "Amsterdam");
  ASSERT_TRUE(runner->readSessionTraffic().has_value());
  // The session total is the sum of both directions: 100 up plus 2000 down gives 2100.
  EXPECT_EQ(runner->readSessionTraffic()->total, 2100);

  // The runner lets go of the process when it stops, so a handle is kept here to read how the core
  // ended.
  auto core = runner->process();
  async::runUntil(runner->stopCore(), 20s);
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
  ASSERT_TRUE(core->hasExited());
  EXPECT_EQ(core->exited().value().signal, SIGINT);
  EXPECT_FALSE(runner->process());
  EXPECT_FALSE(test::CoreRunnerTesting::hasLogTailers(*runner));
  // After the stop the samples lose their label, which marks the change from the session's
  // readings to the idle zero reading.
  async::waitFor([&] { return !samples.empty() && !samples.back().label.has_value(); }, 10s);
  EXPECT_EQ(samples.back(), zeroTrafficSample(true));
  // The listener writes into the local `samples`, so it is cancelled before the container is torn
  // down.
  sampleWatch.cancel();
  container.reset();
}

TEST_F(CoreRunnerTest, StopSendsSigintAndSigkillOnlyToACoreThatIgnoresIt) {
  struct Case {
    bool ignoresInterrupt;
    int endedBy;
  };
  for (const auto& c : {Case{false, SIGINT}, Case{true, SIGKILL}}) {
    SCOPED_TRACE(c.ignoresInterrupt);
    GrpcStatsPeer peer;
    peer.setDefaultReply(counters(1, 1));
    async::TestClock clock;
    auto runner = makeRunner();
    // `ignoreTerm` is the only difference between the two cases, so the signal that ends the core
    // depends on it alone.
    auto start = runner->startCore(plan({{"stay", true}, {"ignoreTerm", c.ignoresInterrupt}}, peer.port()), routing());
    driveUntil(clock, [&] { return start.isReady(); });
    ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
    auto core = runner->process();
    // Taken after the connection is up, so virtual time spent on the start does not count towards
    // the stop.
    const auto before = clock.monotonicNow();
    auto stop = runner->stopCore();
    driveUntil(clock, [&] { return stop.isReady(); });
    // A future that failed is ready too; reading its value rethrows the error, so a failed stop
    // cannot pass unnoticed.
    stop.value();
    EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
    // The exit of a real process arrives in real time, so this wait does not use the virtual
    // clock.
    async::runUntil(core->exited(), 10s);
    EXPECT_EQ(core->exited().value().signal, c.endedBy);
    // The kill comes at the 4 s limit, not before.
    if (c.ignoresInterrupt) {
      EXPECT_GE(clock.monotonicNow() - before, 4s);
    }
  }
}

TEST_F(CoreRunnerTest, StopDuringTheSweepAbortsTheStartBeforeItStarts) {
  // The gate must exist before the start, or the sweep would finish at once and leave no moment to
  // abort in.
  sweepGate_.emplace();
  auto runner = makeRunner();
  auto start = runner->startCore(plan({{"stay", true}}, test::freeLoopbackPort()), routing());
  // From here the start is held inside the sweep, so everything up to the gate's completion
  // happens in the middle of it.
  async::waitFor([&] { return sweeps_ == 1; }, 10s);
  EXPECT_EQ(runner->status().status, ConnectionStatus::preparing);
  // A second start while the first is in progress is refused and changes nothing.
  auto busy = runner->startCore(plan({}, 1), routing());
  // The refusal comes back as an already failed future, with no waiting, and its text names the
  // phase the runner is in.
  ASSERT_TRUE(busy.isReady());
  try {
    busy.value();
    ADD_FAILURE() << "a busy runner started";
  } catch (const RunnerStateError& e) {
    EXPECT_STREQ(e.what(), "xray-core engine already busy: preparing");
  }

  // The abort is requested while the sweep is still held, so when the gate opens the start resumes
  // with the request already in place and gives up before it spawns anything.
  runner->abortStartIfStarting();
  sweepGate_->complete();
  async::runUntil(start, 20s);
  // `starting` is missing from the list: the start went straight from `preparing` to
  // `disconnected`.
  EXPECT_EQ(phases(), (std::vector{ConnectionStatus::preparing, ConnectionStatus::disconnected}));
  EXPECT_TRUE(test::appLogHas("[core-xray] start aborted: the user asked to stop"));
  EXPECT_EQ(spawns_, 0);
  EXPECT_FALSE(test::CoreRunnerTesting::hasLogTailers(*runner));

  // The controller's queued stop then finds nothing to do.
  const auto counter = test::CoreRunnerTesting::launchCounter(*runner);
  async::runUntil(runner->stopCore(), 10s);
  // Even a stop with nothing to end raises the launch counter, yet it publishes no further status,
  // as the next check shows.
  EXPECT_EQ(test::CoreRunnerTesting::launchCounter(*runner), counter + 1);
  EXPECT_EQ(phases().size(), 2u);
}

TEST_F(CoreRunnerTest, AStopWhileTheStartWaitsForTheApiTearsItsCoreDownQuietly) {
  auto runner = makeRunner();
  // Nobody answers on the API port: the start waits in its readiness loop.
  auto start = runner->startCore(plan({{"stay", true}}, test::freeLoopbackPort()), routing());
  // A process handle means that the spawn is over and only the API's answer is outstanding.
  async::waitFor([&] { return runner->process() != nullptr; }, 20s);
  auto core = runner->process();
  async::runUntil(runner->stopCore(), 20s);
  // The overtaken start must finish as well, and without an error, because runUntil would pass
  // that error on.
  async::runUntil(start, 20s);
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
  EXPECT_TRUE(core->hasExited());
  // The stop owns the ending here, so the start adds neither an abort line nor an error phase of
  // its own.
  EXPECT_FALSE(test::appLogHas("start aborted"));
  EXPECT_FALSE(test::appLogHas("phase=error"));
}

TEST_F(CoreRunnerTest, AnOlderStartOvertakenByANewerOneLeavesTheNewSessionAlone) {
  GrpcStatsPeer peer;
  peer.setDefaultReply(counters(5, 5));
  sweepGate_.emplace();
  auto runner = makeRunner();
  auto older = runner->startCore(plan({{"stay", true}}, peer.port()), routing("Old"));
  async::waitFor([&] { return sweeps_ == 1; }, 10s);
  // The stop finishes although the older start still hangs in its sweep, which leaves the runner
  // free for the next start.
  async::runUntil(runner->stopCore(), 10s);

  // The copy still completes the future the older start waits on. Emptying the field then lets the
  // newer start's sweep pass at once.
  auto gate = *sweepGate_;
  sweepGate_.reset();
  async::runUntil(runner->startCore(plan({{"stay", true}}, peer.port()), routing("New")), 30s);
  ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
  auto core = runner->process();

  // The older start wakes only now, with the newer session connected, which is the moment it could
  // do harm.
  gate.complete();
  async::runUntil(older, 10s);
  // Whatever the older start left queued runs before the checks; nothing of it waits on time.
  pumpUntilQuiet(5ms);
  EXPECT_EQ(runner->status().status, ConnectionStatus::connected);
  EXPECT_EQ(runner->status().location, "New");
  EXPECT_EQ(runner->process(), core);
  EXPECT_FALSE(core->hasExited());
  // One spawn in total: the older start ended without launching a core of its own.
  EXPECT_EQ(spawns_, 1);
  EXPECT_FALSE(test::appLogHas("start aborted"));
}

TEST_F(CoreRunnerTest, FailedStartsReportTheirCodes) {
  struct Case {
    const char* name;
    nlohmann::json script;
    VpnErrorCode error;
    const char* logged;
  };
  // Both cores exit with code 23, so the exit code cannot tell the cases apart; what the core
  // printed decides which error is reported.
  const std::vector<Case> cases = {
      {"port taken", {{"stdout", {"Failed to start: listen tcp 127.0.0.1:1080: bind: address already in use"}},
                      {"exitCode", 23}},
       VpnErrorCode::portInUse, "a local port is already taken"},
      {"rejected config", {{"stderr", {"Failed to Parse config: bad json"}}, {"exitCode", 23}},
       VpnErrorCode::configRejected, "xray exited unexpectedly (code 23)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppLogForTests();
    auto runner = makeRunner();
    // The start's future completes normally even though the start fails. The failure is carried by
    // the status, not by an exception.
    async::runUntil(runner->startCore(plan(c.script, test::freeLoopbackPort()), routing()), 30s);
    EXPECT_EQ(runner->status().status, ConnectionStatus::error);
    ASSERT_TRUE(runner->status().error);
    EXPECT_EQ(runner->status().error->code, c.error);
    EXPECT_TRUE(test::appLogHas(c.logged));
    // The explanation that was logged stays with the status.
    EXPECT_NE(runner->status().error->detail.find(c.logged), std::string::npos) << runner->status().error->detail;
    EXPECT_TRUE(test::appLogHas("process crash: xray exited unexpectedly (exitCode=23)"));
    EXPECT_FALSE(runner->process());
  }
}

TEST_F(CoreRunnerTest, ExecFailuresAndAMissingCoreAreExplained) {
  const auto noExec = dir_.path() / "xray";
  std::ofstream(noExec) << "#!/bin/sh\nexit 0\n";
  // Without any execute bit the kernel refuses to run the file even for root, so the case does not
  // depend on the account running the tests.
  fs::permissions(noExec, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string core;
    bool gated;
    VpnErrorCode error;
    const char* logged;
  };
  // The first two cases use the same file and meet the same refusal. Only the answer about the
  // group gate differs, and it turns `coreExecRefused` into `coreExecDenied` with different
  // advice.
  const std::vector<Case> cases = {
      {noExec.string(), false, VpnErrorCode::coreExecRefused, "it is not the package's quorvane group gate"},
      {noExec.string(), true, VpnErrorCode::coreExecDenied, "sudo usermod -aG quorvane $USER"},
      {(dir_.path() / "absent").string(), false, VpnErrorCode::coreMissing, "xray core not found at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(codeText(c.error));
    resetAppLogForTests();
    corePath_ = c.core;
    groupGate_ = c.gated;
    auto runner = makeRunner();
    async::runUntil(runner->startCore(plan({}, test::freeLoopbackPort()), routing()), 20s);
    EXPECT_EQ(runner->status().status, ConnectionStatus::error);
    ASSERT_TRUE(runner->status().error);
    EXPECT_EQ(runner->status().error->code, c.error);
    EXPECT_TRUE(test::appLogHas(c.logged));
    // The explanation that was logged stays with the status.
    EXPECT_NE(runner->status().error->detail.find(c.logged), std::string::npos) << runner->status().error->detail;
    EXPECT_FALSE(test::appLogHas("xray.exe"));
    EXPECT_FALSE(test::CoreRunnerTesting::hasLogTailers(*runner));
    EXPECT_FALSE(runner->process());
  }
}

TEST_F(CoreRunnerTest, ACoreThatDiesWhileConnectedIsReportedAsDead) {
  GrpcStatsPeer peer;
  peer.setDefaultReply(counters(1, 1));
  auto runner = makeRunner();
  async::runUntil(runner->startCore(plan({{"stay", true}}, peer.port()), routing()), 30s);
  ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
  auto core = runner->process();
  // The signal goes straight to the process, not through the runner, so to the runner this is an
  // exit that nobody asked for.
  core->sendSignal(SIGTERM);
  async::waitFor([&] { return runner->status().status == ConnectionStatus::error; }, 20s);
  EXPECT_EQ(errorCodeOf(runner->status()), VpnErrorCode::coreDied);
  EXPECT_TRUE(test::appLogHas("the session had been up"));
  // A death by signal is logged as the negated signal number; SIGTERM is 15 on Linux, so the line
  // reads exitCode=-15.
  EXPECT_TRUE(test::appLogHas(fmt::format("process crash: xray exited unexpectedly (exitCode={})", -SIGTERM)));
  // The restart of the controller's recovery is allowed from here.
  async::runUntil(runner->stopCore(), 10s);
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
}

TEST_F(CoreRunnerTest, ASilentCoreFailsAtTheTenSecondLimit) {
  async::TestClock clock;
  auto runner = makeRunner();
  const auto began = clock.monotonicNow();
  // This core stays alive but prints nothing and serves no API, so only the time limit can end the
  // start.
  auto start = runner->startCore(plan({{"stay", true}}, test::freeLoopbackPort()), routing());
  driveUntil(clock, [&] { return start.isReady(); });
  EXPECT_EQ(errorCodeOf(runner->status()), VpnErrorCode::coreNoResponse);
  EXPECT_GE(clock.monotonicNow() - began, 10s);
  // The upper bound shows that the wait was not extended: a silent core gets 10 s and no more.
  EXPECT_LT(clock.monotonicNow() - began, 12s);
  EXPECT_TRUE(test::appLogHas("xray gRPC API did not respond in 10s — the core produced no output at all"));
  EXPECT_TRUE(test::appLogHas("api-ready(probes=0)"));
  EXPECT_FALSE(test::appLogHas("api never answered"));
  EXPECT_FALSE(runner->process());
}

TEST_F(CoreRunnerTest, AnAdapterStillBeingCreatedExtendsTheWaitOnce) {
  async::TestClock clock;
  auto runner = makeRunner();
  const auto began = clock.monotonicNow();
  // The printed line about creating the adapter, together with the TUN flag, sets this start apart
  // from the silent one and earns the longer wait.
  auto start = runner->startCore(plan({{"stay", true}, {"stdout", {"[Info] creating adapter quorvane-tun"}}},
                                      test::freeLoopbackPort(), true),
                                 routing());
  driveUntil(clock, [&] { return start.isReady(); });
  EXPECT_EQ(errorCodeOf(runner->status()), VpnErrorCode::tunBringUp);
  // The first 10 s and the single 30 s extension make 40 s. The output line never changes, so a
  // count of one below shows that it buys no second extension.
  EXPECT_GE(clock.monotonicNow() - began, 40s);
  EXPECT_LT(clock.monotonicNow() - began, 45s);
  EXPECT_EQ(test::appLogCount("but the core is still bringing up its TUN device — waiting 30s more. Killing it here"), 1);
  EXPECT_TRUE(test::appLogHas("xray could not bring up the TUN adapter in 40s"));
  EXPECT_TRUE(test::appLogHas("TUN bring-up, as the core reported it:"));
  EXPECT_TRUE(test::appLogHas("api never answered in 40s"));
}

TEST_F(CoreRunnerTest, AWedgedStreamIsReattachedWhileTheCoreAnswersAndEndsTheSessionWhenItDoesNot) {
  struct Case {
    bool probeAnswers;
  };
  for (const auto& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.probeAnswers);
    resetAppLogForTests();
    GrpcStatsPeer peer;
    peer.setDefaultReply(counters(10, 10));
    async::TestClock clock;
    auto runner = makeRunner();
    auto start = runner->startCore(plan({{"stay", true}}, peer.port()), routing());
    driveUntil(clock, [&] { return start.isReady(); });
    ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
    auto core = runner->process();

    // Three failed readings (two attempts each) end the stream; the probes then find the API
    // answering or not.
    peer.script(std::vector<GrpcStatsReply>(6, unavailable()));
    // With the default failing too, the probes that follow the six replies find no answer either.
    // Otherwise they get the counters again and the stream is attached anew.
    if (!c.probeAnswers) peer.setDefaultReply(unavailable());
    if (c.probeAnswers) {
      driveUntil(clock, [&] { return test::appLogHas("(re-attach 1/3)"); });
      EXPECT_EQ(runner->status().status, ConnectionStatus::connected);
      EXPECT_EQ(test::CoreRunnerTesting::reattachCount(*runner), 1);
      EXPECT_FALSE(core->hasExited());
    } else {
      driveUntil(clock, [&] { return runner->status().status == ConnectionStatus::error; });
      EXPECT_EQ(errorCodeOf(runner->status()), VpnErrorCode::coreDied);
      EXPECT_TRUE(test::appLogHas("its gRPC API no longer answers (probed twice) — a wedged core"));
      EXPECT_FALSE(runner->process());
      // The runner has already let go of the process; this waits until the core has really ended.
      async::runUntil(core->exited(), 10s);
    }
    EXPECT_TRUE(test::appLogHas("stats poll gave up after 3 failed polls in a row"));
    // The clock belongs to this round of the loop, so the runner has to be stopped before the
    // round ends.
    stopOn(clock, runner);
  }
}

TEST_F(CoreRunnerTest, AnAbortAfterTheStartIsMootAndADisposedRunnerStartsNothing) {
  GrpcStatsPeer peer;
  peer.setDefaultReply(counters(1, 1));
  auto runner = makeRunner();

  async::runUntil(runner->startCore(plan({{"stay", true}}, peer.port()), routing()), 30s);
  ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
  runner->abortStartIfStarting();
  // An abort that left its request behind could cancel a later start, so none may be remembered
  // once the runner is connected.
  EXPECT_FALSE(test::CoreRunnerTesting::stopRequested(*runner));
  async::runUntil(runner->stopCore(), 20s);
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);

  async::runUntil(runner->shutdownCoreRunner(), 10s);
  resetAppLogForTests();
  // After the shutdown a start completes without an error and changes nothing but the log, and the
  // spawn count stays at the one from the first start.
  async::runUntil(runner->startCore(plan({{"stay", true}}, peer.port()), routing()), 10s);
  EXPECT_TRUE(test::appLogHas("start ignored: this controller has been disposed"));
  EXPECT_EQ(runner->status().status, ConnectionStatus::disconnected);
  EXPECT_EQ(spawns_, 1);
}

// A script for a fake core that serves its own statistics, for tests that give it a free port
// instead of a peer's. The nested braces become JSON objects because each inner pair begins with a
// string.
nlohmann::json answeringCore() {
  return {{"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}}};
}

TEST_F(CoreRunnerTest, ACoreRunsInItsScopeWhenSystemdRunHandsOver) {
  std::vector<std::optional<std::string>> looks;
  // The script drops its arguments up to and including `--` and then replaces itself with the
  // rest: `a b -- core x` becomes `core x` under the same process id. The scope check therefore
  // looks at the very process that was spawned.
  useScopes("while [ \"$1\" != \"--\" ]; do shift; done; shift; exec \"$@\"\n", [&](std::int64_t pid) {
    std::optional<std::string> argv0;
    if (auto cmdline = files::tryReadFile(fmt::format("/proc/{}/cmdline", pid))) {
      // Arguments in /proc cmdline are separated by NUL bytes, so the text before the first one is
      // argv[0]. Without a NUL, `find` returns npos and the whole text is taken.
      argv0 = cmdline->substr(0, cmdline->find('\0'));
    }
    // A process that could not be read is recorded as an empty entry, so the number of looks stays
    // exact.
    looks.push_back(argv0);
    return argv0;
  });
  async::TestClock clock;
  auto runner = makeRunner();
  // The first statistics call stalls, so the start is still under way when the scope check
  // comes due 1.5 s after the spawn.
  nlohmann::json core = answeringCore();
  core["stats"]["replies"] = nlohmann::json::array({{{"mode", "stall"}, {"times", 1}}});
  auto start = runner->startCore(plan(core, test::freeLoopbackPort()), routing());
  driveUntil(clock, [&] { return start.isReady(); });
  ASSERT_EQ(runner->status().status, ConnectionStatus::connected);
  EXPECT_TRUE(test::appLogHas("[core-xray] core running in scope quorvane-core-"));
  // The check looked, found the core itself rather than the wrapper, and left it be.
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0], corePath_);
  EXPECT_FALSE(scopes_->scopeOff());
  EXPECT_EQ(spawns_, 1);
  EXPECT_FALSE(runner->process()->hasExited());
  stopOn(clock, runner);
  // The stalled call's own time limit is still pending on the virtual clock: let it pass
  // before the clock goes, as real time would.
  for (int i = 0; i < 100 && clock.nextTimerIn(); ++i) {
    clock.advance(*clock.nextTimerIn());
    pumpUntilQuiet(5ms);
  }
}

TEST_F(CoreRunnerTest, AScopeThatFailsFallsBackToADirectStart) {
  struct Case {
    const char* name;
    std::string systemdRun;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"the unit fails", "echo 'Failed to start transient scope unit: Unit quorvane-core-x.scope already exists.' >&2\nexit 1\n",
       "systemd-run could not start quorvane-core-"},
      {"systemd-run cannot run", "", "systemd-run could not be started ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppLogForTests();
    spawns_ = 0;
    useScopes(c.systemdRun);
    // This has to follow useScopes, which makes the script executable. With only the read bit
    // left, executing it fails, so the wrapper itself never runs.
    if (c.systemdRun.empty()) fs::permissions(bin_.path() / "systemd-run", fs::perms::owner_read);
    auto runner = makeRunner();
    async::runUntil(runner->startCore(plan(answeringCore(), test::freeLoopbackPort()), routing()), 30s);
    EXPECT_EQ(runner->status().status, ConnectionStatus::connected);
    EXPECT_TRUE(test::appLogHas(c.logged));
    // One failure turns scopes off in this manager. The core still connects, and the failed
    // wrapper is not logged as a crash of the core.
    EXPECT_TRUE(scopes_->scopeOff());
    EXPECT_FALSE(test::appLogHas("process crash"));
    // Stopped inside the loop because the next round replaces the scope manager that this runner's
    // dependencies point at.
    async::runUntil(runner->stopCore(), 20s);
  }
}

}  // namespace
}  // namespace qv
