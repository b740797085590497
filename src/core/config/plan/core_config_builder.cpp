/*
 * Gathers the inputs of one connect attempt, has the core document assembled from them and returns
 * its text, path, ports and addresses as a launch plan. buildSessionLaunchPlan wraps
 * buildLaunchPlan and adds the geo databases and the priority flag. The document travels inside
 * the plan as text, since the build renders with write off. The log helpers report on the inputs
 * and the assembly and change neither. The service API address is process-wide state behind a
 * mutex, which the build reads by way of the apiHost hook.
 */
#include "core/config/plan/core_config_builder.h"

#include "core/config/core_config_errors.h"
#include "core/config/document_text.h"
#include "core/config/geo/geo_providers.h"
#include "core/config/values/ip_address.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

namespace qv {
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTag = "vpn-config";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// Elements that are not strings are kept as their JSON text, so [1, "a"] gives "1" and "a". A
// value that is not an array gives an empty list.
std::vector<std::string> textsOf(const OJson& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  return out;
}

// Drops one trailing ".json" and keeps earlier dots, so "7.x.json" becomes "7.x". The size test
// leaves a file called just ".json" whole.
std::string configBaseName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  return name;
}

void logBuildTarget(CoreKind kind, const std::vector<LocationEntry>& locations, const std::optional<std::string>& selected) {
  if (locations.empty()) return;
  // The first location stands in when nothing is selected or the selected name is not in the list.
  // With duplicate names the first match is the one logged.
  const LocationEntry* target = &locations.front();
  if (selected) {
    auto it = std::find_if(locations.begin(), locations.end(), [&](const LocationEntry& e) { return e.name == *selected; });
    if (it != locations.end()) target = &*it;
  }
  const LocationEntry& e = *target;
  const bool hostIsIp = isIpAddressText(e.host);
  std::string line = fmt::format("building {} for \"{}\": transport={} security={} dial={}:{} {} sni={} ", coreKindText(kind),
                                 e.name, e.transport, e.security, e.host, e.port, hostIsIp ? "(ip)" : "(domain)", e.sni);
  static const std::set<std::string> httpLike = {"xhttp", "splithttp", "ws", "httpupgrade"};
  if (httpLike.contains(e.transport)) {
    // An explicit host header wins. Without one, an IP dial address says nothing about the virtual
    // host, so the sni is shown; for a domain the dial host itself is meant.
    std::string host = !e.hostHeader.empty() ? e.hostHeader : (hostIsIp ? e.sni : std::string("(from dial host)"));
    std::string extra = "(none)";
    if (e.xhttpExtra && e.xhttpExtra->is_object() && !e.xhttpExtra->empty()) {
      // Only the key names of the extra object reach the log, never their values, and sorting
      // makes lines from different runs comparable.
      std::vector<std::string> keys;
      for (const auto& [k, v] : e.xhttpExtra->items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      extra = "{" + joined(keys, ",") + "}";
    }
    line += fmt::format("hostHeader={} path={} mode={} extra={} ", host, e.path.empty() ? "(none)" : e.path,
                        e.mode.empty() ? "auto" : e.mode, extra);
  }
  line += fmt::format("alpn={} fp={}", e.alpn.empty() ? std::string("(default)") : joined(e.alpn, ","), e.fingerprint);
  appLogWrite(kTag, line);
}

// Reports the first inbound tagged "tun-in" that has settings and then stops. A document without
// such an inbound logs nothing.
void logTunInbound(CoreKind kind, const CoreAssembly& assembly, bool hostIpv6) {
  const auto& inbounds = assembly.document.value("inbounds", OJson::array());
  for (const auto& inbound : inbounds) {
    if (!inbound.is_object() || inbound.value("tag", "") != "tun-in" || !inbound.contains("settings")) continue;
    const auto& s = inbound["settings"];
    auto text = [&](const char* key) -> std::string {
      if (!s.contains(key) || s[key].is_null()) return "(unset)";
      if (s[key].is_string()) return s[key].get<std::string>();
      if (s[key].is_array()) return joined(textsOf(s[key]), ",");
      return s[key].dump();
    };
    if (kind == CoreKind::xray) {
      appLogWrite(kTag, fmt::format("tun: iface={} mtu={} fd=VpnService (routes and DNS owned by the OS) stack=xray(built-in)",
                                    text("name"), text("MTU")));
      return;
    }
    std::string routes = text("autoSystemRoutingTable");
    // Taking one IPv4 address (/32) out of a /1 prefix leaves 31 prefixes, so with exclusions the
    // line gives the size of the table instead of listing it.
    if (!assembly.excludedServerAddresses.empty() && s.contains("autoSystemRoutingTable")) {
      routes = fmt::format("{} prefixes (the defaults minus {} server addresses)", s["autoSystemRoutingTable"].size(),
                           assembly.excludedServerAddresses.size());
    }
    appLogWrite(kTag, fmt::format("tun: iface={} mtu={} gateway={} routes={} hostIpv6={} autoOutboundsInterface={} dns={} "
                                  "stack=xray(built-in)",
                                  text("name"), text("MTU"), text("gateway"), routes, hostIpv6 ? "yes" : "no",
                                  text("autoOutboundsInterface"), text("dns")));
    return;
  }
}

// Silent when no category has a location of its own. As soon as one name had to fall back to the
// main location, the whole line is raised to a warning.
void logCategoryLocations(const CoreAssembly& assembly) {
  if (assembly.outboundLocations.empty() && assembly.routedThroughMain.empty()) return;
  std::vector<std::string> exits;
  for (const auto& [tag, name] : assembly.outboundLocations) exits.push_back(fmt::format("\"{}\"={}", name, tag));
  std::string line = "category locations: " + (exits.empty() ? std::string("none routed") : joined(exits, ", "));
  if (!assembly.routedThroughMain.empty()) {
    std::vector<std::string> names;
    for (const auto& n : assembly.routedThroughMain) names.push_back("\"" + n + "\"");
    line += "; through the main location instead (not dialable here or silent this session): " + joined(names, ", ");
    appLogWrite(kTag, line, AppLogLevel::warning);
  } else {
    appLogWrite(kTag, line);
  }
}

// No backup requested means no line at all. A backup that was requested but has no failover in the
// assembly is reported as refused, with the name from the request, as the assembly then holds
// none.
void logFailoverArming(const CoreAssembly& assembly, const std::optional<std::string>& backupName) {
  if (!backupName) return;
  if (assembly.failover) {
    appLogWrite("vpn-failover", fmt::format("in-core failover armed: {} → backup {} \"{}\" when the main location stops "
                                            "answering probes",
                                            assembly.failover->mainTag, assembly.failover->backupTag,
                                            assembly.failover->backupName));
  } else {
    appLogWrite("vpn-failover", fmt::format("backup \"{}\" refused by the config build (not dialable, the main location "
                                            "itself, or another QUIC class) — this session runs without in-core failover",
                                            *backupName));
  }
}

// A function-local static is built on first use, so the lock works even for a caller that runs
// during static initialisation.
std::mutex& apiUrlMutex() {
  static std::mutex m;
  return m;
}
// Returns a reference to the shared string, so callers must hold apiUrlMutex for as long as they
// touch it.
std::string& apiUrl() {
  static std::string url = "https://api.quorvane.com";
  return url;
}

}  // namespace

void setServiceApiBaseUrl(std::string url) {
  std::lock_guard lock(apiUrlMutex());
  apiUrl() = std::move(url);
}

// Copies the URL under the lock and parses the copy outside it. Once the scheme is cut,
// "u@[::1]:8443/v1" loses its path, then "u@", and the brackets yield "::1". The path has to go
// before the '@' search, or an '@' inside the path would be taken for the end of the user part.
// The bracket test precedes the port cut because an IPv6 host contains colons itself.
std::string apiHostOfService() {
  std::string url;
  {
    std::lock_guard lock(apiUrlMutex());
    url = apiUrl();
  }
  auto scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// Both folders are ensured on each call, so even asking coreConfigPath for a name touches the
// disk. The build relies on this: its error log path points into "logs", which is not created
// anywhere else here.
fs::path configsDirectory(const CoreConfigFiles& files) {
  const fs::path support = files.applicationSupportDirectory();
  // The generated documents carry the locations' credentials: the folders are this user's only.
  files::ensurePrivateDirectory(support / "logs");
  return files::ensurePrivateDirectory(support / "configs");
}

std::string coreConfigPath(const CoreConfigFiles& files, std::string_view id, CoreKind kind) {
  return (configsDirectory(files) / fmt::format("{}.{}.json", id, coreKindText(kind))).string();
}

RenderedConfig renderCoreConfig(const CoreConfigFiles& files, CoreKind kind, const OJson& config, bool write,
                                std::string_view id) {
  RenderedConfig out;
  out.text = documentText(config, kind == CoreKind::xrayTun ? 2 : -1);
  out.path = coreConfigPath(files, id, kind);
  if (write) {
    files::AtomicWriteOptions options;
    options.mode = 0600;
    files::writeFileAtomically(out.path, out.text, options);
  } else {
    std::error_code ec;
    // The non-throwing overload lets rendering go on whether or not an older file was there.
    fs::remove(out.path, ec);
  }
  return out;
}

// Looks only at regular files directly inside configs/, and counts file system errors instead of
// throwing them. It works out the folder itself rather than through configsDirectory, so a purge
// does not create what it is about to clean. A listing that breaks off adds one failure to those
// of the single files.
int purgeConfigFiles(const CoreConfigFiles& files, std::string_view reason,
                     const std::function<bool(const std::string&)>& predicate) {
  int failures = 0;
  std::vector<std::string> names;
  bool listingFailed = false;
  fs::path dir;
  try {
    dir = files.applicationSupportDirectory() / "configs";
  } catch (...) {
    listingFailed = true;
  }
  if (!listingFailed) {
    std::error_code ec;
    // A folder that does not exist has nothing to purge, which is success and not a failed
    // listing.
    if (!fs::exists(dir, ec)) return 0;
    fs::directory_iterator it(dir, ec), end;
    if (ec) listingFailed = true;
    while (!listingFailed && it != end) {
      std::error_code typeEc;
      if (it->is_regular_file(typeEc)) {
        const std::string name = it->path().filename().string();
        if (predicate(name)) {
          std::error_code rmEc;
          fs::remove(it->path(), rmEc);
          // A file that something else removed after it was listed counts as deleted.
          if (rmEc && rmEc != std::errc::no_such_file_or_directory) {
            ++failures;
            // The names are capped but the count is not: eight failed files are reported as 8 with
            // five names.
            if (names.size() < 5) names.push_back(name);
          }
        }
      }
      // The error-code form keeps a failing step from throwing. The flag then ends the loop, and
      // what was deleted up to that point stays deleted.
      it.increment(ec);
      if (ec) listingFailed = true;
    }
  }
  if (listingFailed) {
    ++failures;
    names.push_back("(configs/ could not be listed)");
  }
  if (failures > 0) {
    appLogWrite(kTag, fmt::format("{}: {} file(s) in configs/ could not be deleted and are still on disk: {}", reason, failures,
                                  joined(names, ", ")),
                AppLogLevel::warning);
  }
  return failures;
}

// A coroutine that takes its arguments by value, since references could dangle once it suspends.
// Proxy mode skips the whole TUN block and keeps the requested locations as they are; TUN mode
// swaps in the resolved ones before anything is assembled.
async::Future<CoreLaunchPlan> CoreConfigBuilder::buildLaunchPlan(CoreBuildRequest request, bool isTv, bool tunnelUp,
                                                                 std::optional<std::int64_t> loopbackPort,
                                                                 std::optional<std::int64_t> lanPort,
                                                                 std::set<std::string> excludedExitNames) const {
  // Copies: the frame must not depend on the builder outliving the build.
  const CoreConfigFiles files = files_;
  const CoreBuildHooks hooks = hooks_;
  // Tested before any hook is called, so an empty subscription costs no port search and no folder
  // creation.
  if (request.locations.empty()) throw LocationPickError("Cannot build config: subscription has no servers");
  const CoreKind kind = hooks.coreKind ? hooks.coreKind() : CoreKind::xrayTun;
  const bool isProxy = request.transportMode == VpnTransportMode::proxy;
  // This one number goes into both the document's input and the plan's apiAddress. Asking the hook
  // a second time could give another port, and the client would then dial where the core does not
  // listen.
  const std::int64_t apiPort = hooks.freeApiPort();
  const std::string id = std::to_string(request.subscriptionId);
  const std::string configPath = coreConfigPath(files, id, kind);

  std::vector<LocationEntry> locations = request.locations;
  std::optional<TunAddressPair> pair;
  // Proxy mode runs no IPv6 probe, so this default is what its assembly input receives.
  bool hostIpv6 = true;
  if (!isProxy) {
    // All the TUN inputs are requested before the first await, so their work can overlap. A
    // missing platform hook leaves an invalid future, hence the valid() test before awaiting it.
    // That answer is awaited first because any text in it is a refusal that ends the build.
    auto platform = hooks.tunPlatformHook ? hooks.tunPlatformHook() : async::Future<std::optional<std::string>>();
    auto ipv6 = hooks.hostHasIpv6();
    auto subnet = hooks.tunSubnet();
    auto resolved = resolveEntryHostsForBuild(request.locations, tunnelUp, hooks.entryAddressLookup);
    if (platform.valid()) {
      auto answer = co_await platform;
      if (answer) throw CoreConfigError("TUN mode is not supported here: " + *answer);
    }
    hostIpv6 = co_await ipv6;
    pair = co_await subnet;
    locations = co_await resolved;
  }

  std::optional<std::vector<std::string>> planTunAddresses;
  std::vector<std::string> tunAddresses = defaultTunAddresses;
  if (pair) {
    tunAddresses = {pair->ipv4, pair->ipv6};
    // The document input gets both addresses along with the ipv6 flag, while the plan lists the
    // IPv4 one alone when the host has no IPv6. In proxy mode there is no pair: the input keeps
    // the default addresses and the plan has none.
    planTunAddresses = hostIpv6 ? tunAddresses : std::vector<std::string>{pair->ipv4};
  }
  if (isProxy) planTunAddresses.reset();

  // One list feeds the document, the plan's port map and the plan itself, so the ports that are
  // announced match those the core was given.
  std::vector<ProxyListener> listeners =
      buildProxyListeners(request.localProxy, loopbackPort, isProxy, lanPort,
                          hooks.proxyPortCheck ? hooks.proxyPortCheck : PortCheck(checkProxyPort));

  // The hook yields no value and leaves the location list unchanged. An exception from it costs a
  // warning and not the connection.
  if (hooks.vouch) {
    try {
      auto vouched = hooks.vouch(locations);
      co_await vouched;
    } catch (...) {
      appLogWrite(kTag, fmt::format("checking locations against the core failed ({}) — building with every row",
                                    errorTypeName(std::current_exception())),
                  AppLogLevel::warning);
    }
  }

  logBuildTarget(kind, locations, request.routingProfile.selectedServer);

  CoreAssemblyInput input;
  input.apiPort = apiPort;
  input.apiHosts = {hooks.apiHost ? hooks.apiHost() : apiHostOfService()};
  input.backupName = request.backupName;
  // The log takes the config file's base name, so a config "7.x.json" has its errors in
  // "logs/7.x.log".
  input.errorLogPath = (files.applicationSupportDirectory() / "logs" / (configBaseName(configPath) + ".log")).string();
  input.isTv = isTv;
  input.routingProfile = request.routingProfile;
  input.proxyListeners = listeners;
  input.locations = locations;
  input.tunAttach = isProxy ? TunAttach::none : TunAttach::desktop;
  input.tweaks = request.tweaks;
  input.excludedExitNames = excludedExitNames;
  input.tunAddresses = tunAddresses;
  input.routeExclusion = RouteExclusionFlags{false, false};
  input.splitDefaultRoute = true;
  input.ipv6 = hostIpv6;
  CoreAssembly assembly = assembleCoreConfig(input);

  logTunInbound(kind, assembly, hostIpv6);
  logCategoryLocations(assembly);
  logFailoverArming(assembly, request.backupName);

  // Rendering and the log calls above read the document, so they must come before its tree is
  // released. The lines after that use only other fields of the assembly. With write off, the file
  // path in the plan names a place where no file has been written.
  RenderedConfig rendered = renderCoreConfig(files, kind, assembly.document, false, id);
  // Only the text goes on. A long location list's document is thousands of small objects, and
  // freed leaves first it costs half of what the library's own destructor takes.
  json::releaseTree(assembly.document);

  CoreLaunchPlan plan;
  plan.coreKind = kind;
  plan.configPath = rendered.path;
  plan.configJson = std::move(rendered.text);
  plan.apiAddress = CoreApiTcpAddress{"127.0.0.1", apiPort};
  plan.selectedLocation = request.routingProfile.selectedServer;
  // The plan carries the entries as requested, whereas the document was built from the list with
  // resolved hosts. Code that compares the two must expect different host values in TUN mode.
  plan.locations = request.locations;
  plan.inboundPorts = inboundPortMap(listeners);
  plan.tun = !isProxy;
  plan.bypassLocalNetwork = false;
  plan.proxyListeners = listeners;
  plan.tunAddresses = planTunAddresses;
  if (!isProxy) plan.dnsServer = dnsServerIpv4(request.tweaks);
  plan.outboundLocations = assembly.outboundLocations;
  // Left empty when the assembly armed no failover, even if the request named a backup.
  if (assembly.failover) {
    plan.failover = FailoverPlan{assembly.failover->backupName, assembly.failover->backupTag, assembly.failover->mainTag};
  }
  // Only a starting value; buildSessionLaunchPlan passes the request's own flag to copyLaunchPlan.
  plan.highPriority = false;
  plan.subscriptionId = request.subscriptionId;
  co_return plan;
}

// The builder is held by value as a shared pointer, which keeps it alive while this coroutine is
// suspended.
async::Future<CoreLaunchPlan> buildSessionLaunchPlan(std::shared_ptr<const CoreConfigBuilder> builder,
                                                     CoreBuildRequest request, bool tunnelUp,
                                                     std::optional<std::int64_t> lanPort,
                                                     std::optional<std::int64_t> loopbackPort,
                                                     std::set<std::string> excludedExitNames, bool isTv) {
  // Two listeners on one port would collide. If both are 1080, the LAN port is dropped and the
  // loopback port stays.
  if (lanPort && loopbackPort && *lanPort == *loopbackPort) lanPort.reset();
  // Has to be read before the request is moved into the build below.
  const bool highPriority = request.highPriority;
  // buildLaunchPlan takes the loopback port before the LAN port, the reverse of this function.
  // Both have the same type, so the compiler would accept them swapped.
  auto building = builder->buildLaunchPlan(std::move(request), isTv, tunnelUp, loopbackPort, lanPort,
                                           std::move(excludedExitNames));
  CoreLaunchPlan plan = co_await building;
  std::optional<GeoDatabasesRef> geo;
  if (!isTv) {
    auto reading = geoDatabasesOnce();
    GeoDatabaseSet set = co_await reading;
    // Without an active tag the reference stays empty, and the plan is copied without geo
    // databases.
    if (set.activeTag) geo = GeoDatabasesRef{set.directory, *set.activeTag};
  }
  co_return copyLaunchPlan(plan, geo, highPriority);
}

// An ordinary function, not a coroutine: the ref is read at once and is not needed after the call
// returns.
async::Future<CoreLaunchPlan> buildSessionLaunchPlan(state::Ref& ref, CoreBuildRequest request, bool tunnelUp,
                                                     std::optional<std::int64_t> lanPort,
                                                     std::optional<std::int64_t> loopbackPort,
                                                     std::set<std::string> excludedExitNames) {
  // This platform is never a television build.
  return buildSessionLaunchPlan(ref.read(coreConfigBuilderProvider), std::move(request), tunnelUp, lanPort, loopbackPort,
                                std::move(excludedExitNames), false);
}

// The folder is wrapped in a lambda, so it is looked up at each use and not when the provider
// creates the builder.
const state::Provider<std::shared_ptr<const CoreConfigBuilder>> coreConfigBuilderProvider =
    state::provider([](state::Ref&) {
  return std::make_shared<const CoreConfigBuilder>(
      CoreConfigFiles{[] { return geoDirectories().applicationSupportDirectory(); }}, defaultCoreBuildHooks());
});

}  // namespace qv
