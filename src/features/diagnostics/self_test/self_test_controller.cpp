/*
 * Runs the connection self-test as one chain of coroutines over a shared state. runSelfTest
 * refuses or publishes a fresh set of pending rows, runSteps then takes the steps one after
 * another, and each goes through runSelfTestStep, which replaces its row and logs the outcome.
 * When the steps are over, the verdict is decided from the rows in the state. The notifier may go
 * away during a wait, so its members are touched after a co_await only once the alive handle has
 * been checked.
 */
#include "features/diagnostics/self_test/self_test_controller.h"

#include <fmt/format.h>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "core/config/build_inputs.h"
#include "core/runner/core_runner.h"
#include "core/runner/core_runner_providers.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/netdiag/netdiag.h"
#include "features/diagnostics/realtime/realtime_report.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "self-test";
constexpr std::int64_t kDefaultMixedPort = 10808;

// The rows this platform runs, in their order.
const std::vector<SelfTestStepId>& platformSteps() {
  // runSteps takes the steps in this same order by hand, so the two have to be changed together. A
  // step whose id is missing here would still run and be logged, but setSelfTestRow would find no
  // row to show it in.
  static const std::vector<SelfTestStepId> steps = {
      SelfTestStepId::tunnel,     SelfTestStepId::coreDials,   SelfTestStepId::defaultRoute,
      SelfTestStepId::dns,        SelfTestStepId::httpEgress,  SelfTestStepId::tunnelBytes,
      SelfTestStepId::conflicts,  SelfTestStepId::clock,       SelfTestStepId::realtime,
  };
  return steps;
}

// The other platforms check the location's entry and their network filters here; this one
// has neither a pinned dial nor filters to ask.
void platformEntryCheck(const std::string& /*locationHost*/) {}
void platformFilterCheck() {}

// Wraps a result that is already known in a completed future, so that immediate checks fit the
// body signature of runSelfTestStep.
async::Future<SelfTestStepResult> ready(SelfTestStepResult r) { return async::makeReady(std::move(r)); }

}  // namespace

bool SelfTestController::connected() {
  return ref().read(connectionControllerProvider).status == ConnectionStatus::connected;
}

void SelfTestController::setSelfTestRow(SelfTestStepId id, SelfTestStatus status, std::optional<std::string> detail) {
  SelfTestState next = state();
  bool found = false;
  for (auto& row : next.rows) {
    if (row.id != id) continue;
    // The whole row is replaced, so going to running with no detail also clears the detail of an
    // earlier result.
    row = SelfTestRow{std::move(detail), id, status};
    found = true;
    break;
  }
  // Without a matching row nothing is published, not even an equal copy of the state.
  if (found) setState(std::move(next));
}

// The body is taken by value and so lives in the coroutine frame: its captures stay valid until
// the step has ended.
async::Future<void> SelfTestController::runSelfTestStep(SelfTestStepId id,
                                                        std::function<async::Future<SelfTestStepResult>()> body) {
  auto alive = aliveHandle();
  setSelfTestRow(id, SelfTestStatus::running, std::nullopt);
  const auto limit = ref().read(selfTestHostProvider).stepLimit;
  SelfTestStepResult outcome;
  try {
    // The body is called inside the try, so one that throws before returning a future is handled
    // like one whose future fails.
    auto measuring = async::timeout(body(), limit);
    outcome = co_await measuring;
  } catch (const async::TimeoutError&) {
    outcome = SelfTestStepResult{"timed out", std::nullopt, SelfTestStatus::skipped};
  } catch (...) {
    outcome = SelfTestStepResult{async::errorMessage(std::current_exception()), std::nullopt, SelfTestStatus::skipped};
  }
  // Checked before the result is stored, because the wait may have outlived the notifier.
  if (!alive) co_return;
  setSelfTestRow(id, outcome.status, outcome.detail);
  std::string line = fmt::format("{}: {}", toString(id), toString(outcome.status));
  // The note takes the detail's place in the log, while the row keeps the detail. A failed dns
  // step with detail "no addresses returned" and note "asked cp.cloudflare.com" logs "dns: fail —
  // asked cp.cloudflare.com".
  if (const auto& more = outcome.note ? outcome.note : outcome.detail) line += " — " + *more;
  appLogWrite(kTag, line, outcome.status == SelfTestStatus::fail ? AppLogLevel::error : AppLogLevel::info);
}

async::Future<void> SelfTestController::runSelfTest() {
  // Nothing is awaited between this test and the setState that sets running, so a second call made
  // during a run already sees the flag.
  if (state().running || serviceStartBusy_) co_return;
  // Refused before the state is touched, so the rows and verdict of the previous run stay in
  // place.
  if (!connected()) {
    appLogWrite(kTag, "skipped: no tunnel is up");
    co_return;
  }
  std::vector<SelfTestRow> rows;
  for (const auto id : platformSteps()) rows.push_back({std::nullopt, id, SelfTestStatus::pending});
  // All rows are published as pending in one go, which gives each step a row to update, and the
  // old verdict is cleared along with them.
  setState(SelfTestState{true, rows, std::nullopt, {}});
  appLogWrite(kTag, fmt::format("started ({} checks)", rows.size()));
  auto alive = aliveHandle();
  try {
    auto running = runSteps();
    co_await running;
  } catch (...) {
    // Failures of step bodies are already skipped rows by now; this catches what is thrown between
    // the steps. The run still goes on to a verdict, so running does not stay set.
    noteDropped(kTag, "run the self-test", std::current_exception());
  }
  if (!alive) co_return;
  // Read again after the wait, since the steps have been replacing rows in the state and the local
  // rows are still all pending.
  SelfTestState done = state();
  const SelfTestVerdict verdict = decideSelfTestVerdict(done.rows);
  done.running = false;
  done.verdict = verdict;
  // The end of the run and its verdict are published together, so a listener never sees a finished
  // run that lacks its verdict.
  setState(done);
  std::vector<std::string> parts;
  for (const auto& row : done.rows) parts.push_back(formatSelfTestRow(row, false));
  appLogWrite(kTag, fmt::format("verdict={} — {}", toString(verdict), fmt::join(parts, " ")),
              verdict == SelfTestVerdict::healthy ? AppLogLevel::info : AppLogLevel::warning);
}

async::Future<void> SelfTestController::runSteps() {
  auto alive = aliveHandle();
  auto& c = ref().container();
  const SelfTestHost host = c.read(selfTestHostProvider);
  const bool connectedAtStart = connected();

  // The session is read once: the steps judge the tunnel the run began on.
  const std::shared_ptr<CoreRunner> runner = c.read(activeCoreRunnerProvider);
  // The shared pointers are held for the whole run, so the runner and its plan stay valid even if
  // the session ends while a step is waiting.
  const std::shared_ptr<const CoreLaunchPlan> plan = runner ? runner->plan() : nullptr;
  auto tunnelStep = runSelfTestStep(SelfTestStepId::tunnel, [connectedAtStart] { return ready(tunnelCheck(connectedAtStart)); });
  co_await tunnelStep;
  if (!alive) co_return;
  auto dialsStep = runSelfTestStep(SelfTestStepId::coreDials, [runner] {
    return ready(coreDialsCheck(runner != nullptr, runner ? runner->dialErrorText() : std::nullopt));
  });
  co_await dialsStep;
  if (!alive) co_return;

  const auto mode = c.read(transportModeProvider);
  // A mode without a value counts as not being proxy mode, so the default route is then checked.
  const bool proxyMode = mode.hasValue() && mode.value() == VpnTransportMode::proxy;
  bool askIpv6 = false;
  if (plan && plan->tunAddresses) {
    for (const auto& a : *plan->tunAddresses) askIpv6 = askIpv6 || a.find(':') != std::string::npos;
  }
  const auto weakSelf = aliveHandle();
  auto routeStep = runSelfTestStep(SelfTestStepId::defaultRoute, [&, proxyMode, askIpv6]() -> async::Future<SelfTestStepResult> {
    if (proxyMode) return ready(proxyModeRouteCheck());
    auto* container = &c;
    return checkDefaultRoute(host, askIpv6, [container, weakSelf] {
      // The handle is tested first, so once the notifier is gone the callback answers false
      // without reading the container.
      return weakSelf && container->read(connectionControllerProvider).status == ConnectionStatus::connected;
    });
  });
  co_await routeStep;
  if (!alive) co_return;
  auto dnsStep = runSelfTestStep(SelfTestStepId::dns, [host] { return dnsCheck(host); });
  co_await dnsStep;
  if (!alive) co_return;

  std::optional<std::string> proxyAddress;
  std::optional<ProbeProxyAccount> account;
  if (proxyMode) {
    const auto listener = loopbackListener(c.read(proxyListenersProvider));
    // Without a loopback listener the default port is used. Outside proxy mode the address and the
    // account both stay empty.
    proxyAddress = fmt::format("127.0.0.1:{}", listener ? listener->port : kDefaultMixedPort);
    // The account is passed on only when user and password are both present.
    if (listener && listener->user && listener->pass) account = ProbeProxyAccount{*listener->user, *listener->pass};
  }
  // Taken before the web request, so that its own bytes count in the comparison.
  const TrafficReading first = readTrafficSafely(runner);
  auto httpStep = runSelfTestStep(SelfTestStepId::httpEgress, [url = host.checkUrl, proxyAddress, account] {
    return httpEgressCheck(url, proxyAddress, account);
  });
  co_await httpStep;
  if (!alive) co_return;
  auto bytesStep = runSelfTestStep(SelfTestStepId::tunnelBytes, [runner, first]() -> async::Future<SelfTestStepResult> {
    if (!runner) return ready(SelfTestStepResult{"no active core", std::nullopt, SelfTestStatus::skipped});
    // The first reading was taken before the web request; the later ones are taken through this
    // callback, when the check asks for them.
    return tunnelBytesCheck(first, [runner] { return readTrafficSafely(runner); });
  });
  co_await bytesStep;
  if (!alive) co_return;
  auto scanner = c.read(conflictScannerProvider);
  auto conflictsStep = runSelfTestStep(SelfTestStepId::conflicts, [scanner] { return conflictsCheck(scanner); });
  co_await conflictsStep;
  if (!alive) co_return;
  auto clockStep = runSelfTestStep(SelfTestStepId::clock, [] { return ready(clockCheck(serverClock())); });
  co_await clockStep;
  if (!alive) co_return;
  auto realtimeStep = runSelfTestStep(SelfTestStepId::realtime, [&c] {
    const auto client = existingRealtimeClient(c);
    auto& clock = async::currentClock();
    return ready(realtimeCheck(client ? std::optional<RealtimeReport>(realtimeReportOf(*client, clock)) : std::nullopt,
                               clock.now()));
  });
  co_await realtimeStep;
  if (!alive) co_return;

  // The routes go to the log and have no row. An exception here ends in runSelfTest's catch, and
  // the verdict is still decided from the rows measured so far.
  auto routes = logNetdiagRoutes("self-test", host.netdiag);
  co_await routes;
  if (!alive) co_return;
  platformEntryCheck(locationHostOf(plan.get()));
  platformFilterCheck();
}

const state::NotifierProvider<SelfTestController> selfTestStateProvider = state::notifierProvider<SelfTestController>();

}  // namespace qv
