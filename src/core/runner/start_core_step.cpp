/*
 * Runs one core start and judges it by the runner's status once startCore has finished, not by a
 * returned value. Success records the location and ends there; a failed start is logged with its
 * timeline before the proxy and kill switch are undone. The controller and timeline are held by
 * reference across the waits, so both must outlive the returned future.
 */
#include "core/runner/start_core_step.h"

#include <fmt/format.h>

#include "shell/log/app_log.h"

namespace qv {

async::Future<bool> startCoreStep(CoreStepControllerPort& controller, std::shared_ptr<CoreRunner> runner,
                                  CoreLaunchPlan plan, RoutingProfile routing, bool handedOver, bool keepKillSwitch,
                                  StageTimeline& timeline) {
  controller.recordSessionRouting(routing);
  // Copied here because routing is moved into startCore on the next line.
  const auto selectedServer = routing.selectedServer;
  auto pendingStartCore = runner->startCore(std::move(plan), std::move(routing));
  co_await pendingStartCore;
  markStage(timeline, "core");
  if (runner->status().status == ConnectionStatus::connected) {
    controller.recordSessionLocation(selectedServer);
    co_return true;
  }
  const auto& error = runner->status().error;
  std::string line = fmt::format("core start failed after {}ms ({})\n{}", timeline.elapsedMs(),
                                 error ? codeText(error->code) : std::string_view("see core-xray log"),
                                 timelineSummary(timeline));
  if (handedOver) {
    line += "\nthe previous session was handed over, not stopped — if the platform never received this start, its "
            "tunnel is still up";
  }
  appLogWrite("vpn", line, AppLogLevel::error);
  // The proxy revert is awaited before the kill switch is released.
  auto pendingRevertSessionProxy = controller.revertSessionProxy();
  co_await pendingRevertSessionProxy;
  if (!keepKillSwitch) {
    auto pendingReleaseKillSwitch = controller.releaseKillSwitch();
    co_await pendingReleaseKillSwitch;
  }
  co_return false;
}

}  // namespace qv
