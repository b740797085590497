#pragma once
// Turns a connect request into a launch plan: gathers the host inputs of one build in a fixed
// order (API port, TUN inputs, resolved entry hosts, the core's verdict on doubtful locations,
// local listeners), assembles and renders the core document, and owns the configs/ folder.
#include "core/config/build_inputs.h"
#include "core/config/core_assembly.h"
#include "core/config/geo/geo_database_set.h"
#include "core/config/plan/core_launch_plan.h"
#include "core/config/values/core_tweaks.h"
#include "features/routing/profile/routing_profile.h"
#include "locations/model/location_entry.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

enum class VpnTransportMode { proxy, tun };

struct CoreBuildRequest {
  std::int64_t subscriptionId = 0;  // names the config file
  std::vector<LocationEntry> locations;
  RoutingProfile routingProfile;  // its selectedServer: the location chosen for this connect
  CoreTweaks tweaks;
  VpnTransportMode transportMode = VpnTransportMode::proxy;
  LocalProxySettings localProxy;
  bool highPriority = false;
  std::optional<std::string> backupName;
};

// The owner of the generated files under "<app support>/configs".
struct CoreConfigFiles {
  std::function<std::filesystem::path()> applicationSupportDirectory;
};

// "<app support>/configs", created with its parents, and "<app support>/logs" beside it.
std::filesystem::path configsDirectory(const CoreConfigFiles& files);
std::string coreConfigPath(const CoreConfigFiles& files, std::string_view id, CoreKind kind);

struct RenderedConfig {
  std::string text;
  std::string path;
};
// Indented by two blanks for the desktop core, compact for the in-service one. With write the
// text goes to the path (private to this user); without it a file left at the path is removed,
// so no configuration with credentials stays on disk from an older run.
RenderedConfig renderCoreConfig(const CoreConfigFiles& files, CoreKind kind, const nlohmann::ordered_json& config,
                                bool write, std::string_view id);

// Deletes the files of configs/ the predicate selects; returns how many could not be deleted.
int purgeConfigFiles(const CoreConfigFiles& files, std::string_view reason,
                     const std::function<bool(const std::string& baseName)>& predicate);

// The input hooks of a build, one operation each, so that another platform can bind its own.
struct CoreBuildHooks {
  std::function<CoreKind()> coreKind;
  EntryAddressLookup entryAddressLookup;
  std::function<async::Future<std::optional<RouteExclusionFlags>>(std::string interfaceName)> routeExclusionFlags;
  std::function<async::Future<bool>()> hostHasIpv6;
  std::function<async::Future<TunAddressPair>()> tunSubnet;
  std::function<async::Future<std::optional<std::string>>()> tunPlatformHook;
  std::function<std::int64_t()> freeApiPort;
  PortCheck proxyPortCheck;
  std::function<std::string()> apiHost;
  std::function<async::Future<void>(std::vector<LocationEntry>)> vouch;
};

// This platform's bindings: the entry-host resolver, the location voucher and the host facts.
CoreBuildHooks defaultCoreBuildHooks();

// The service API endpoint whose host bypasses the tunnel; the service client sets it.
void setServiceApiBaseUrl(std::string url);
std::string apiHostOfService();

class CoreConfigBuilder {
 public:
  CoreConfigBuilder(CoreConfigFiles files, CoreBuildHooks hooks) : files_(std::move(files)), hooks_(std::move(hooks)) {}
  const CoreConfigFiles& files() const { return files_; }
  const CoreBuildHooks& hooks() const { return hooks_; }

  // Fails with CoreConfigError (LocationPickError, UnsupportedServerError).
  async::Future<CoreLaunchPlan> buildLaunchPlan(CoreBuildRequest request, bool isTv, bool tunnelUp,
                                                std::optional<std::int64_t> loopbackPort,
                                                std::optional<std::int64_t> lanPort,
                                                std::set<std::string> excludedExitNames = {}) const;

 private:
  CoreConfigFiles files_;
  CoreBuildHooks hooks_;
};

extern const state::Provider<std::shared_ptr<const CoreConfigBuilder>> coreConfigBuilderProvider;

// The connection controller's launch-plan step: the builder's plan with the active downloaded
// geo databases (never on a television) and the request's high-priority flag.
async::Future<CoreLaunchPlan> buildSessionLaunchPlan(std::shared_ptr<const CoreConfigBuilder> builder,
                                                     CoreBuildRequest request, bool tunnelUp,
                                                     std::optional<std::int64_t> lanPort,
                                                     std::optional<std::int64_t> loopbackPort,
                                                     std::set<std::string> excludedExitNames = {},
                                                     bool isTv = false);
async::Future<CoreLaunchPlan> buildSessionLaunchPlan(state::Ref& ref, CoreBuildRequest request, bool tunnelUp,
                                                     std::optional<std::int64_t> lanPort,
                                                     std::optional<std::int64_t> loopbackPort,
                                                     std::set<std::string> excludedExitNames = {});

}  // namespace qv
