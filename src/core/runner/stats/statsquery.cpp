/*
 * Runs the core's command-line statistics query as a child process and returns its raw output for
 * parsing elsewhere. The executable and address are checked before anything is started. As this is
 * a coroutine, those errors too reach the caller through the future.
 */
#include "core/runner/stats/statsquery.h"

#include <chrono>
#include <utility>

#include "platform/async/errors.h"

namespace qv {

using namespace std::chrono_literals;

async::Future<std::string> runStatsquery(std::optional<std::filesystem::path> executable, CoreApiAddress address,
                                         StatsqueryProcessRunner runner) {
  if (!executable) throw StatsStateError("no xray executable to run statsquery");
  const auto* tcp = std::get_if<CoreApiTcpAddress>(&address);
  if (!tcp) {
    throw StatsStateError("statsquery cannot reach a unix " + std::get<CoreApiUnixAddress>(address).path + " api");
  }
  std::vector<std::string> args = {"api", "statsquery", "--server=" + tcp->host + ":" + std::to_string(tcp->port),
                                   "-reset=false", "-pattern=outbound"};
  process::RunOptions options;
  options.timeLimit = 3s;
  // An empty std::function tests false, so leaving out the runner selects process::run.
  auto running = runner ? runner(executable->string(), std::move(args), std::move(options))
                        : process::run(executable->string(), std::move(args), std::move(options));
  auto outcome = co_await running;
  // Killed at the limit (or by any signal): there is no exit status to judge.
  if (outcome.timedOut || !outcome.exitCode) throw async::TimeoutError("xray api statsquery");
  // classifyStatsFailure takes the status from this wording ("exited 1" becomes "statsquery exit
  // 1"), so keep the two in step.
  if (*outcome.exitCode != 0) throw StatsStateError("xray api statsquery exited " + std::to_string(*outcome.exitCode));
  co_return outcome.stdoutText;
}

}  // namespace qv
