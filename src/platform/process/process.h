#pragma once
// Host programs run directly (never through a shell), on the main loop.
//
// - run(): a short-lived program with an argv, an explicit or inherited environment, a working
//   directory and a time limit. At the limit it gets SIGKILL; after it exited (or was killed)
//   its output pipes get at most the drain limit (2 s) to reach end of file, so a grandchild
//   that keeps them open cannot hold the caller. Whatever was read stays in the outcome.
// - ChildProcess::spawn(): a long-running child with its standard input written and then
//   closed, its output to files, to line streams, or discarded, an exit future and signals.
//
// A program that does not exist fails with ProgramNotFound, one that exists but cannot be
// executed with ProgramNotExecutable; both are SpawnErrors carrying the errno.
//
// Writing to a child whose end of the pipe is gone must fail the write, not end this process:
// the first spawn sets SIGPIPE to "ignore" when it is at its default, and every child starts
// with SIGPIPE back at its default.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/json/data_class.h"

namespace qv::process {

using Environment = std::map<std::string, std::string>;
// This process's environment as a map.
Environment currentEnvironment();

class SpawnError : public std::runtime_error {
 public:
  SpawnError(const std::string& program, int errorNumber, const std::string& detail)
      : SpawnError("SpawnError", program, errorNumber, detail) {}
  const std::string& program() const { return program_; }
  // The operating system's error number of the failed start (ENOENT, EACCES, ENOEXEC, ...).
  int errorNumber() const { return errno_; }

 protected:
  SpawnError(const std::string& type, const std::string& program, int errorNumber, const std::string& detail)
      : std::runtime_error(type + ": " + program + ": " + detail), program_(program), errno_(errorNumber) {}

 private:
  std::string program_;
  int errno_;
};

class ProgramNotFound : public SpawnError {
 public:
  ProgramNotFound(const std::string& program, const std::string& detail)
      : SpawnError("ProgramNotFound", program, ENOENT, detail) {}
};

class ProgramNotExecutable : public SpawnError {
 public:
  ProgramNotExecutable(const std::string& program, int errorNumber, const std::string& detail)
      : SpawnError("ProgramNotExecutable", program, errorNumber, detail) {}
};

// How a process ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> exitCode;
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct RunOptions {
  // None: this process's environment. Otherwise exactly these variables, nothing inherited.
  std::optional<Environment> environment;
  // None: this process's working directory.
  std::optional<std::filesystem::path> workingDirectory;
  async::Duration timeLimit = std::chrono::seconds(10);
  async::Duration drainLimit = std::chrono::seconds(2);
  // Written to the program's standard input, which is then closed; none: /dev/null.
  std::optional<std::string> stdinData;
};

struct RunOutcome {
  // Set when the program exited by itself.
  std::optional<int> exitCode;
  // Set when a signal ended it (SIGKILL after the time limit among them).
  std::optional<int> signal;
  bool timedOut = false;
  // Everything read before the streams ended or the drain limit passed.
  std::string stdoutBytes;
  std::string stderrBytes;
  // The same, decoded as UTF-8 with malformed sequences replaced.
  std::string stdoutText;
  std::string stderrText;
  bool operator==(const RunOutcome&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Runs `program` (a path, or a name looked up in the PATH of the environment it will run
// with) with `args` after the program name. Fails with SpawnError and its kinds when the
// program cannot be started; never for what the program itself does.
async::Future<RunOutcome> run(std::string program, std::vector<std::string> args, RunOptions options = {});

// Where a spawned child's standard output or error goes.
struct OutputTarget {
  enum class Kind { discard, lines, file, inherit };
  Kind kind = Kind::discard;
  std::filesystem::path path;  // for file
  bool append = false;         // for file: add to the end instead of truncating
  static OutputTarget discard() { return {}; }
  // Delivered as lines (without "\n" or "\r\n", decoded as UTF-8 with replacement; a last
  // line without a line feed is delivered at end of file).
  static OutputTarget lines() { return {Kind::lines, {}, false}; }
  static OutputTarget file(std::filesystem::path path, bool append = false) {
    return {Kind::file, std::move(path), append};
  }
  static OutputTarget inherit() { return {Kind::inherit, {}, false}; }
};

struct SpawnOptions {
  std::optional<Environment> environment;
  std::optional<std::filesystem::path> workingDirectory;
  // Written to standard input, which is then closed; none: /dev/null.
  std::optional<std::string> stdinData;
  OutputTarget stdoutTo;
  OutputTarget stderrTo;
};

class ChildProcess {
 public:
  // Starts the child. Throws SpawnError (ProgramNotFound, ProgramNotExecutable) when it
  // cannot be started.
  static std::shared_ptr<ChildProcess> spawn(std::string program, std::vector<std::string> args,
                                             SpawnOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::int64_t pid() const;
  // Completes once the child has exited and been reaped.
  async::Future<ExitStatus> exited() const;
  bool hasExited() const;
  // Completes when the standard input data has been written and the pipe closed; fails when
  // the child stopped reading first (a closed pipe).
  async::Future<void> stdinWritten() const;
  // Line streams for outputs spawned with OutputTarget::lines(); they end at end of file.
  // Each is single-subscription: lines before the listener arrives are kept for it.
  async::Stream<std::string> stdoutLines() const;
  async::Stream<std::string> stderrLines() const;

  // Sends the signal while the child runs; does nothing once it has been reaped.
  void sendSignal(int signal);
  // Sends `signal`, and SIGKILL when the child has not exited within `grace`.
  async::Future<ExitStatus> stop(int signal, async::Duration grace);

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qv::process

QV_DATA_CLASS_HASH(qv::process::ExitStatus);
QV_DATA_CLASS_HASH(qv::process::RunOutcome);
