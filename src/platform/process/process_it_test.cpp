/*
 * Exercises run() and ChildProcess against real system programs such as sh, cat and sleep, so
 * pipes, signals and exit codes come from the operating system and not from fakes. Each test
 * starts a program, lets async::runUntil or async::waitFor drive the main loop until a future
 * completes or a condition holds, then checks what came back. The short shell scripts each provoke
 * one behaviour, and temporary directories hold the files that some tests need.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"

namespace qv::process {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRun, ExitCodeAndBothOutputs) {
  const auto outcome = async::runUntil(run("sh", {"-c", "printf out; printf 'e\\nrr' >&2; exit 3"}));
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.signal, std::nullopt);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.stdoutText, "out");
  EXPECT_EQ(outcome.stderrText, "e\nrr");
}

TEST(ProcessRun, MalformedOutputIsReplacedNotRejected) {
  // The program printf turns the octal escapes into the bytes FF and C3. FF is never valid in
  // UTF-8, and C3 opens a two-byte sequence that end of file cuts short, so each becomes one
  // U+FFFD (EF BF BD).
  const auto outcome = async::runUntil(run("printf", {"a\\377b\\303"}));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.stdoutBytes, "a\xFF" "b\xC3");
  EXPECT_EQ(outcome.stdoutText, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ProcessRun, HangingProgramIsKilledAtItsLimitKeepingPartialOutput) {
  // exec replaces the shell with sleep, so SIGKILL hits the process that holds the pipes and no
  // grandchild delays end of file.
  const auto outcome = async::runUntil(
      run("sh", {"-c", "echo partial; echo warn >&2; exec sleep 60"}, {.timeLimit = 300ms}));
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, std::nullopt);
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_EQ(outcome.stdoutText, "partial\n");
  EXPECT_EQ(outcome.stderrText, "warn\n");
}

TEST(ProcessRun, DescendantHoldingThePipesCannotHoldTheCaller) {
  // The shell exits at once; a background grandchild keeps stdout open well past the drain limit.
  const auto outcome = async::runUntil(
      run("sh", {"-c", "echo started; sleep 20 & exit 0"}, {.timeLimit = 5s, .drainLimit = 200ms}), 15s);
  // The exit code is the shell's own: passing the drain limit is not a timeout, and what was read
  // by then is kept.
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.stdoutText, "started\n");
}

TEST(ProcessRun, MissingAndNonExecutableProgramsFailDistinctly) {
  files::TempDir dir("qv-process-test-");
  const auto script = dir.path() / "not-executable.sh";
  { std::ofstream(script) << "#!/bin/sh\necho hi\n"; }
  ::chmod(script.c_str(), 0644);

  struct Case {
    std::string program;
    bool notFound;
  };
  // A path with a slash is tried as it stands, a bare name goes through the PATH. Missing files
  // give ENOENT; the 0644 script and the directory exist but cannot be executed, which gives
  // EACCES.
  for (const auto& c : std::vector<Case>{{"/nonexistent/xray", true},
                                         {"qv-no-such-program-on-path", true},
                                         {(dir.path() / "missing").string(), true},
                                         {script.string(), false},
                                         {dir.path().string(), false}}) {
    try {
      async::runUntil(run(c.program, {}));
      ADD_FAILURE() << c.program << " ran";
    } catch (const ProgramNotFound& e) {
      EXPECT_TRUE(c.notFound) << c.program << ": " << e.what();
      EXPECT_EQ(e.errorNumber(), ENOENT);
    } catch (const ProgramNotExecutable& e) {
      EXPECT_FALSE(c.notFound) << c.program << ": " << e.what();
      EXPECT_EQ(e.errorNumber(), EACCES);
    }
  }
  // A name found on the PATH only as a non-executable file is "not executable".
  Environment env{{"PATH", dir.path().string()}};
  // The lookup uses the PATH of the child's environment, so only the temporary directory is
  // searched here.
  EXPECT_THROW(async::runUntil(run("not-executable.sh", {}, {.environment = env})), ProgramNotExecutable);
  EXPECT_THROW(ChildProcess::spawn("/nonexistent/xray", {}), ProgramNotFound);
}

TEST(ProcessRun, ExplicitEnvironmentWorkingDirectoryAndStdin) {
  files::TempDir dir("qv-process-cwd-");
  // PATH has to be among the explicit variables, since it is also what finds the env program
  // itself.
  const Environment env{{"PATH", "/usr/bin:/bin"}, {"XRAY_LOCATION_ASSET", "/opt/geo"}};
  const auto printed = async::runUntil(run("env", {}, {.environment = env}));
  EXPECT_EQ(printed.stdoutText, "PATH=/usr/bin:/bin\nXRAY_LOCATION_ASSET=/opt/geo\n");  // nothing inherited

  // pwd -P prints the path with symbolic links resolved, hence the comparison with the canonical
  // path.
  const auto where = async::runUntil(run("pwd", {"-P"}, {.workingDirectory = dir.path()}));
  EXPECT_EQ(where.stdoutText, std::filesystem::canonical(dir.path()).string() + "\n");

  const auto echoed = async::runUntil(run("cat", {}, {.stdinData = std::string("line 1\nline 2")}));
  EXPECT_EQ(echoed.stdoutText, "line 1\nline 2");
  // Without input data the program reads an empty standard input, never the caller's.
  EXPECT_EQ(async::runUntil(run("cat", {})).stdoutText, "");
  // Arguments reach the program unchanged: no shell expands them.
  EXPECT_EQ(async::runUntil(run("printf", {"%s|", "$HOME", "a b", "*"})).stdoutText, "$HOME|a b|*|");
}

// The listener holds its own reference to the sink, and the caller keeps the subscription in subs
// while lines arrive.
void collect(const async::Stream<std::string>& stream, std::vector<async::Subscription>& subs,
             std::shared_ptr<std::vector<std::string>> sink) {
  subs.push_back(stream.listen([sink](const std::string& line) { sink->push_back(line); }));
}

TEST(ProcessChild, StdinIsWrittenThenClosedAndLinesArrive) {
  auto lines = std::make_shared<std::vector<std::string>>();
  std::vector<async::Subscription> subs;
  // cat echoes the input and ends only when its standard input is closed, so the printf after it
  // proves the close. Its output adds a line ended by "\r\n" and one without any line end.
  auto child = ChildProcess::spawn("sh", {"-c", "cat; printf 'tail\\r\\nno newline'"},
                                   {.stdinData = std::string("{\"log\":{}}\nsecond\n"), .stdoutTo = OutputTarget::lines()});
  EXPECT_GT(child->pid(), 1);
  collect(child->stdoutLines(), subs, lines);
  const auto status = async::runUntil(child->exited());
  async::runUntil(child->stdinWritten());
  // Exit and line delivery are separate events, so the exit status alone does not mean that all
  // four lines have arrived.
  async::waitFor([&] { return lines->size() == 4; });
  EXPECT_EQ(status, (ExitStatus{.exitCode = 0}));
  EXPECT_EQ(*lines, (std::vector<std::string>{"{\"log\":{}}", "second", "tail", "no newline"}));
  EXPECT_THROW(child->stderrLines(), std::logic_error);  // stderr was discarded
}

TEST(ProcessChild, OutputToFiles) {
  files::TempDir dir("qv-process-files-");
  const auto out = dir.path() / "core.stdout.log";
  const auto err = dir.path() / "core.stderr.log";
  { std::ofstream(err) << "earlier\n"; }
  // Standard output goes to a new file, while standard error is opened for appending and must keep
  // the line already there.
  auto child = ChildProcess::spawn("sh", {"-c", "echo to-out; echo to-err >&2"},
                                   {.stdoutTo = OutputTarget::file(out), .stderrTo = OutputTarget::file(err, true)});
  EXPECT_EQ(async::runUntil(child->exited()).exitCode, 0);
  EXPECT_EQ(files::readFile(out), "to-out\n");
  EXPECT_EQ(files::readFile(err), "earlier\nto-err\n");
}

TEST(ProcessChild, ChildIgnoringSigintIsEndedBySigkill) {
  auto lines = std::make_shared<std::vector<std::string>>();
  std::vector<async::Subscription> subs;
  auto child = ChildProcess::spawn(
      "sh", {"-c", "trap 'echo got-int' INT; echo ready; while :; do sleep 0.05; done"},
      {.stdoutTo = OutputTarget::lines()});
  collect(child->stdoutLines(), subs, lines);
  // "ready" is printed after the trap is set. A SIGINT sent earlier could end the shell by the
  // default action.
  async::waitFor([&] { return !lines->empty(); });
  ASSERT_EQ(lines->front(), "ready");
  child->sendSignal(SIGINT);
  async::waitFor([&] { return lines->size() >= 2; });
  EXPECT_EQ((*lines)[1], "got-int");  // it saw the signal and carried on
  EXPECT_FALSE(child->hasExited());

  // The trap swallows this SIGINT too, so the 200 ms grace runs out and the status shows SIGKILL
  // without an exit code.
  const auto status = async::runUntil(child->stop(SIGINT, 200ms));
  EXPECT_EQ(status, (ExitStatus{.signal = SIGKILL}));
  EXPECT_TRUE(child->hasExited());
  child->sendSignal(SIGTERM);  // after the reap: nothing happens, nothing fails
}

TEST(ProcessChild, StopOfACooperativeChildNeedsNoKill) {
  auto child = ChildProcess::spawn("sleep", {"30"});
  // sleep does not handle SIGTERM and dies from it well within the grace; a needless kill would
  // show up as SIGKILL in the status.
  const auto status = async::runUntil(child->stop(SIGTERM, 10s));
  EXPECT_EQ(status, (ExitStatus{.signal = SIGTERM}));
  EXPECT_EQ(status.toString(), "ExitStatus(exitCode: null, signal: 15)");
  // Signal 15 and exit code 15 hold the same number in different fields, and the hash has to tell
  // them apart.
  EXPECT_NE(std::hash<ExitStatus>{}(status), std::hash<ExitStatus>{}(ExitStatus{.exitCode = 15}));
}

TEST(ProcessChild, ChildThatNeverReadsItsInputDoesNotEndThisProcess) {
  // 1 MiB into a pipe nobody reads: the write fails once the child is gone (no SIGPIPE here).
  auto child = ChildProcess::spawn("true", {}, {.stdinData = std::string(1 << 20, 'x')});
  EXPECT_EQ(async::runUntil(child->exited()).exitCode, 0);
  EXPECT_ANY_THROW(async::runUntil(child->stdinWritten()));
}

}  // namespace
}  // namespace qv::process
