/*
 * Runs host programs under a time limit and converts their results in two stages. runProcess
 * yields raw bytes and lets start failures through, while runProcessOutcome wraps it, turns every
 * exception into none and decodes the output. A separate process-wide set records the ids of
 * started cores; it is filled and emptied only through the remember and forget functions.
 */
#include "core/runner/host/process_runner.h"

#include <cerrno>
#include <chrono>

#include "platform/text/text.h"

namespace qv {

namespace {
constexpr auto kDrainLimit = std::chrono::seconds(2);

// Created on first use and kept until the process ends. spawnedCorePids hands out a copy, so a
// caller can walk it while ids are being forgotten.
std::set<std::int64_t>& pidSet() {
  static std::set<std::int64_t> pids;
  return pids;
}
}  // namespace

std::size_t ProcessOutcome::hash() const { return hashFields<ProcessOutcome>(exitCode, stdoutText, stderrText); }

std::string ProcessOutcome::toString() const {
  return DataString("ProcessOutcome").field("exitCode", exitCode).field("stdoutText", stdoutText).field("stderrText", stderrText).str();
}

std::size_t RawProcessResult::hash() const {
  return hashFields<RawProcessResult>(exitCode, stdoutBytes, stderrBytes);
}

std::string RawProcessResult::toString() const {
  return DataString("RawProcessResult")
      .field("exitCode", exitCode)
      .field("stdoutBytes", stdoutBytes)
      .field("stderrBytes", stderrBytes)
      .str();
}

async::Future<RawProcessResult> runProcess(std::string executable, std::vector<std::string> arguments,
                                           async::Duration timeLimit) {
  process::RunOptions options;
  options.timeLimit = timeLimit;
  options.drainLimit = kDrainLimit;
  auto running = process::run(std::move(executable), std::move(arguments), std::move(options));
  const process::RunOutcome outcome = co_await running;
  RawProcessResult raw;
  // A timed-out run loses its exit code even if one was reported, so toProcessOutcome answers none
  // and partial output is not mistaken for a finished run.
  if (outcome.exitCode && !outcome.timedOut) raw.exitCode = *outcome.exitCode;
  raw.stdoutBytes = outcome.stdoutBytes;
  raw.stderrBytes = outcome.stderrBytes;
  co_return raw;
}

async::Future<std::optional<ProcessOutcome>> runProcessOutcome(std::string executable,
                                                               std::vector<std::string> arguments,
                                                               async::Duration timeLimit) {
  std::optional<RawProcessResult> raw;
  try {
    auto running = runProcess(std::move(executable), std::move(arguments), timeLimit);
    raw = co_await running;
  } catch (...) {
    co_return std::nullopt;
  }
  // raw is set on this path, because the catch block has already returned for every failure.
  co_return toProcessOutcome(*raw);
}

HostRunner defaultHostRunner() {
  return [](std::string executable, std::vector<std::string> arguments, async::Duration timeLimit) {
    return runProcessOutcome(std::move(executable), std::move(arguments), timeLimit);
  };
}

std::optional<ProcessOutcome> toProcessOutcome(const RawProcessResult& raw) {
  if (!raw.exitCode) return std::nullopt;
  return ProcessOutcome{*raw.exitCode, text::decodeUtf8Lossy(raw.stdoutBytes), text::decodeUtf8Lossy(raw.stderrBytes)};
}

std::string decodeLatin1(std::string_view bytes) { return text::decodeLatin1(bytes); }

std::set<std::int64_t> spawnedCorePids() { return pidSet(); }
void rememberSpawnedCorePid(std::int64_t pid) { pidSet().insert(pid); }
void forgetSpawnedCorePid(std::int64_t pid) { pidSet().erase(pid); }

// The message counts only when the error number is 0: ENOENT answers false whatever its text says.
// Lowering the case first lets "Permission denied" match.
bool isExecPermissionDenied(const process::SpawnError& startError) {
  if (startError.errorNumber() == EACCES) return true;
  return startError.errorNumber() == 0 && text::toLowerAscii(startError.what()).find("permission denied") != std::string::npos;
}

}  // namespace qv
