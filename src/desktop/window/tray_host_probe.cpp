/*
 * Asks the session bus for one boolean property by running command-line tools in turn and
 * comparing their printed output with the text that means true. A tool that can't be run, is too
 * slow or exits with an error passes the question on. The first clean exit decides, and if none
 * comes the answer is false.
 */
#include "desktop/window/tray_host_probe.h"

#include <exception>

#include "platform/async/errors.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

struct ProbeTool {
  const char* program;
  std::vector<std::string> arguments;
  const char* registered;
};

const std::vector<ProbeTool>& probeTools() {
  // Each tool's own timeout of 2 seconds lies below kProbeCommandLimit, so a silent watcher
  // normally ends the tool before it has to be killed.
  static const std::vector<ProbeTool> tools{
      {"gdbus",
       {"call", "--session", "--timeout", "2", "--dest", kStatusNotifierWatcherName, "--object-path",
        kStatusNotifierWatcherPath, "--method", "org.freedesktop.DBus.Properties.Get", kStatusNotifierWatcherName,
        "IsStatusNotifierHostRegistered"},
       "(<true>,)"},
      {"busctl",
       {"--user", "--timeout=2", "get-property", kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
        kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered"},
       "b true"},
  };
  return tools;
}

}  // namespace

async::Future<ProcessOutcome> runProbeCommand(std::string program, std::vector<std::string> arguments,
                                              async::Duration limit) {
  process::RunOptions options;
  options.timeLimit = limit;
  auto running = process::run(program, std::move(arguments), options);
  const process::RunOutcome outcome = co_await running;
  // Tested first, because a program killed at its limit was ended by a signal too.
  if (outcome.timedOut) throw async::TimeoutError(program + " did not finish in time");
  if (!outcome.exitCode) throw std::runtime_error(program + " was ended by a signal");
  co_return ProcessOutcome{*outcome.exitCode, outcome.stdoutText, outcome.stderrText};
}

async::Future<bool> probeTrayHost(ProbeRunner runner) {
  if (!runner) runner = [](std::string p, std::vector<std::string> a, async::Duration l) {
    return runProbeCommand(std::move(p), std::move(a), l);
  };
  for (const ProbeTool& tool : probeTools()) {
    std::optional<ProcessOutcome> outcome;
    try {
      auto running = runner(tool.program, tool.arguments, kProbeCommandLimit);
      outcome = co_await running;
    } catch (...) {
      noteDropped("tray", std::string("tray host check via ") + tool.program, std::current_exception());
      continue;
    }
    if (outcome->exitCode != 0) continue;
    // Trimming drops the line end: "(<true>,)" gives true, while "(<false>,)" gives false without
    // asking busctl.
    co_return text::trim(outcome->stdoutText) == tool.registered;
  }
  co_return false;
}

const state::Provider<std::function<async::Future<bool>()>> trayHostProbeProvider =
    state::provider([](state::Ref&) { return TrayHostProbe([] { return probeTrayHost(); }); });

}  // namespace qv
