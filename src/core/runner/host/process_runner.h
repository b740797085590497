#pragma once
// Short-lived host programs (systemctl, ip, stat, ...) and the app-wide set of started cores.
//
// Every host command of the core runner goes through runProcess or runProcessOutcome, so each
// has a time limit, is killed with SIGKILL when it outlives it, and can never hold its caller
// for more than two seconds after that through output pipes a grandchild keeps open.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/process/process.h"

namespace qv {

// A host program that ran to its end, both outputs decoded as UTF-8 with replacement.
struct ProcessOutcome {
  std::int64_t exitCode = 0;
  std::string stdoutText;  // "stdout" and "stderr" are C library macros
  std::string stderrText;
  bool operator==(const ProcessOutcome&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// What runProcess hands back: no exit code when the program was killed at its limit (or ended
// by a signal), and every byte it wrote until its streams ended or the drain limit passed.
struct RawProcessResult {
  std::optional<std::int64_t> exitCode;
  std::string stdoutBytes;
  std::string stderrBytes;
  bool operator==(const RawProcessResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The function host commands are run with; tests hand in their own.
using HostRunner = std::function<async::Future<std::optional<ProcessOutcome>>(
    std::string executable, std::vector<std::string> arguments, async::Duration timeLimit)>;

// Runs the program directly (no shell) with this process's environment and working directory.
// A program that cannot be started fails the future with process::SpawnError
// (ProgramNotFound, ProgramNotExecutable).
async::Future<RawProcessResult> runProcess(std::string executable, std::vector<std::string> arguments,
                                           async::Duration timeLimit);
// As runProcess, but none when the program could not start, was killed at its limit, or
// anything else failed. Never fails.
async::Future<std::optional<ProcessOutcome>> runProcessOutcome(std::string executable,
                                                               std::vector<std::string> arguments,
                                                               async::Duration timeLimit);
// runProcessOutcome as a HostRunner.
HostRunner defaultHostRunner();

// None when the program has no exit code.
std::optional<ProcessOutcome> toProcessOutcome(const RawProcessResult& raw);
// One character per byte (ISO-8859-1).
std::string decodeLatin1(std::string_view bytes);

// The ids of every core this process started and has not yet seen exit; the quit path kills
// whatever is left in it.
std::set<std::int64_t> spawnedCorePids();
void rememberSpawnedCorePid(std::int64_t pid);
void forgetSpawnedCorePid(std::int64_t pid);

// The start failed because the system refused to execute the file: errno 13, or no errno with
// "permission denied" in the message.
bool isExecPermissionDenied(const process::SpawnError& startError);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ProcessOutcome);
QV_DATA_CLASS_HASH(qv::RawProcessResult);
