/*
 * Binds each input of a launch-plan build to this platform. Some bindings forward to shared
 * functions, while those with nothing to ask here hand back futures that are already completed, so
 * the builder awaits them like any other.
 */
#include "core/config/plan/core_config_builder.h"
#include "core/config/plan/entry_host_resolver.h"
#include "core/config/plan/location_voucher.h"

namespace qv {

CoreBuildHooks defaultCoreBuildHooks() {
  CoreBuildHooks hooks;
  hooks.coreKind = [] { return CoreKind::xrayTun; };
  hooks.entryAddressLookup = [](std::vector<std::string> hosts, bool tunnelUp) {
    return lookupEntryAddresses(std::move(hosts), tunnelUp);
  };
  // No interface of this platform asks for server addresses to be cut out of the TUN routes.
  hooks.routeExclusionFlags = [](std::string) {
    async::Completer<std::optional<RouteExclusionFlags>> none;
    none.complete(std::nullopt);
    return none.future();
  };
  hooks.hostHasIpv6 = [] { return hostHasIpv6(); };
  // The subnet is chosen when the hook is called, not when its future is awaited, because the pair
  // is completed before it is returned.
  hooks.tunSubnet = [] {
    async::Completer<TunAddressPair> pair;
    pair.complete(chooseTunSubnet());
    return pair.future();
  };
  hooks.tunPlatformHook = [] {
    async::Completer<std::optional<std::string>> none;
    none.complete(std::nullopt);
    return none.future();
  };
  hooks.freeApiPort = [] { return freeLoopbackPort(); };
  hooks.proxyPortCheck = checkProxyPort;
  hooks.apiHost = [] { return apiHostOfService(); };
  hooks.vouch = [](std::vector<LocationEntry> entries) {
    return vouchLocations(processLocationVoucher(), std::move(entries));
  };
  return hooks;
}

}  // namespace qv
