/*
 * Runs the proxy core as a child process to learn its version and shortens the answer for display.
 * The notifier takes the path from the executable provider, coreVersionText checks that a file is
 * there, readCoreVersionLine runs it and picks a line, and shortVersionText cuts out the number. A
 * core that is absent, cannot be run or hangs comes out as an empty optional, not as an error.
 */
#include "features/diagnostics/core_version/core_version.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "core/config/location_checks.h"
#include "platform/process/process.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// Skips blank lines and trims the one it returns: "\n  a  \nb" gives "a".
std::optional<std::string> firstLine(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = text::trim(output.substr(0, end));
    if (!line.empty()) return std::string(line);
    // The last line has no newline. Without this break, end + 1 would wrap round to 0, nothing
    // would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string installedCorePath() { return coreBinaryPath(); }

async::Future<std::optional<std::string>> readCoreVersionLine(std::string corePath) {
  process::RunOptions options;
  options.timeLimit = std::chrono::seconds(3);
  std::optional<process::RunOutcome> outcome;
  try {
    auto running = process::run(std::move(corePath), {"version"}, options);
    outcome = co_await running;
  } catch (const std::exception&) {
    // Missing or not runnable: there is no version to show.
    co_return std::nullopt;
  }
  // Output of a killed run is dropped even if it holds a line. The exit code is not looked at, so
  // a core that prints its version and then exits with an error still gives that line.
  if (outcome->signal || outcome->timedOut) co_return std::nullopt;
  if (auto line = firstLine(outcome->stdoutText)) co_return line;
  co_return firstLine(outcome->stderrText);
}

async::Future<std::optional<std::string>> coreVersionText(std::string corePath) {
  std::error_code ec;
  // The error_code overload reports a bad path as false instead of throwing, and no process is
  // started for it.
  if (!std::filesystem::is_regular_file(corePath, ec)) co_return std::nullopt;
  auto reading = readCoreVersionLine(std::move(corePath));
  std::optional<std::string> line = co_await reading;
  co_return line;
}

std::string shortVersionText(std::string_view line) {
  // Needs at least one dot, and the suffix ends at the first character outside its set:
  // "v2.1+build.7 ready" gives "2.1+build.7".
  static const regex::Regex pattern(R"(\d+\.\d+(?:\.\d+)?(?:[-+][0-9A-Za-z.-]+)?)");
  try {
    if (auto match = pattern.search(line)) return std::string(match->text());
  } catch (const std::exception&) {
    // A line the search gives up on is shown as it stands.
  }
  return std::string(text::trim(line));
}

async::Future<CoreVersionInfo> CoreVersionNotifier::build() {
  std::string path = ref().watch(coreVersionExecutableProvider);
  auto reading = coreVersionText(std::move(path));
  std::optional<std::string> line = co_await reading;
  if (!line) co_return CoreVersionInfo{};
  co_return CoreVersionInfo{shortVersionText(*line)};
}

const state::Provider<std::string> coreVersionExecutableProvider =
    state::provider([](state::Ref&) { return installedCorePath(); });

const state::AsyncNotifierProvider<CoreVersionNotifier> coreVersionProvider =
    state::asyncNotifierProvider<CoreVersionNotifier>();

}  // namespace qv
