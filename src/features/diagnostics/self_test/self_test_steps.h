#pragma once
// The bodies of the self-test's steps, each over what it measures and nothing else, so that a
// test hands a step its facts directly. The controller (self_test_controller.h) reads the
// facts from the application and runs the bodies one after the other.
//
//   auto checking = checkDefaultRoute(host, /*askIpv6=*/true, [] { return stillConnected(); });
//   const SelfTestStepResult r = co_await checking;   // r.detail "route:v4:system:eth0", r.note "v4 → eth0 …"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/plan/core_launch_plan.h"
#include "core/runner/traffic/session_traffic.h"
#include "core/runner/tunnel/route_verdicts.h"
#include "core/runner/tunnel/tunnel_host.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/adapters/interface_facts.h"
#include "features/diagnostics/netdiag/netdiag.h"
#include "features/diagnostics/realtime/realtime_report.h"
#include "features/diagnostics/self_test/self_test_types.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/session_health/session_health.h"
#include "service/api/server_clock.h"

namespace qv {

class CoreRunner;

inline constexpr std::string_view kSelfTestTunnelName = "quorvane-tun";

// What the steps reach outside the application; tests hand in their own.
struct SelfTestHost {
  TunnelHost routes;  // "ip route get" goes through it
  std::filesystem::path sysfsRoot{kSysClassNet};
  std::filesystem::path routeFile{kProcNetRoute};
  // The public page that answers 204, fetched over plain http; its host is the one looked up.
  std::string checkUrl;
  std::function<async::Future<std::vector<std::string>>(std::string host)> lookupHost;
  NetdiagHost netdiag;
  // Each step's own limit.
  std::chrono::milliseconds stepLimit{8000};
};
SelfTestHost defaultSelfTestHost();
extern const state::Provider<SelfTestHost> selfTestHostProvider;

// ---- tunnel, coreDials ----
SelfTestStepResult tunnelCheck(bool connectedAtStart);
// `hasRunner` false: no core to ask.
SelfTestStepResult coreDialsCheck(bool hasRunner, const std::optional<std::string>& dialError);

// ---- defaultRoute ----
// "v4 → quorvane-tun", "v4 → eth0 (expected quorvane-tun)", "v4 not measured"; nothing asked:
// "v6 not tunnelled by this session".
std::string describeRouteOwner(std::string_view family, const std::optional<RouteOwner>& owner);
// Our tunnels are not foreign; a signature name is; otherwise what the kernel says the device is.
bool isForeignVpnDevice(std::string_view device, const std::filesystem::path& sysfsRoot,
                        const std::filesystem::path& routeFile);
SelfTestStepResult proxyModeRouteCheck();
async::Future<SelfTestStepResult> checkDefaultRoute(SelfTestHost host, bool askIpv6, std::function<bool()> stillConnected);

// ---- dns, httpEgress ----
// The host of an http(s) URL; empty when it has none.
std::string urlHost(std::string_view url);
async::Future<SelfTestStepResult> dnsCheck(SelfTestHost host);
// In proxy mode every request goes through the local proxy at `proxyAddress` with its account.
async::Future<SelfTestStepResult> httpEgressCheck(std::string url, std::optional<std::string> proxyAddress,
                                                  std::optional<ProbeProxyAccount> account);

// ---- tunnelBytes ----
struct TrafficReading {
  std::exception_ptr error;
  std::optional<SessionTraffic> traffic;
};
using TrafficReadingSource = std::function<TrafficReading()>;
// The runner's reading: nothing without a runner, the error when the read throws.
TrafficReading readTrafficSafely(const std::shared_ptr<CoreRunner>& runner);
// The VPN legs, else all legs, both directions.
std::int64_t vpnByteCount(const SessionTraffic& t);
// Reads again every 400 ms for up to 4 s while the VPN count has not moved since `first`.
async::Future<SelfTestStepResult> tunnelBytesCheck(TrafficReading first, TrafficReadingSource read);

// ---- conflicts, clock, realtime ----
async::Future<SelfTestStepResult> conflictsCheck(std::shared_ptr<const CompetingSoftwareScanner> scanner);
SelfTestStepResult clockCheck(const std::optional<ServerClockReading>& reading);
// `client` none: no realtime client was made in this run.
SelfTestStepResult realtimeCheck(const std::optional<RealtimeReport>& client, async::WallTime now);

// ---- after the steps ----
// The host of the location in use: the plan's server named as selected, else its first one;
// "1.1.1.1" without a plan.
std::string locationHostOf(const CoreLaunchPlan* plan);

}  // namespace qv
