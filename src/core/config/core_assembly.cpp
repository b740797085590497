/*
 * Turns the gathered inputs of one session into the core's JSON document. Outbounds are built
 * first, because their tags decide whether a balancer exists and where the DNS outbound and
 * routing rules point. One DNS plan is then shared by the DNS section, the DNS outbound and the
 * rules, so that they agree on the bootstrap resolver and the local domains. The sections are
 * finally inserted in a fixed order, since the objects keep insertion order and the rendered text
 * is compared byte for byte in tests.
 */
#include "core/config/core_assembly.h"

#include "core/config/outbound_set.h"
#include "core/config/routing_rules.h"
#include "core/config/values/cidr_prefix.h"

#include <algorithm>

#include <fmt/format.h>

namespace qv {

using OJson = nlohmann::ordered_json;

namespace {

// Spells out local names and reverse zones for televisions, whose configuration avoids geosite
// matchers. The list is built once, on first use, and has 10 + 16 + 7 = 33 entries in an order the
// tests index.
const std::vector<std::string>& tvLocalDomains() {
  static const std::vector<std::string> domains = [] {
    std::vector<std::string> d = {"domain:local",   "domain:localhost", "domain:lan",     "domain:home",
                                  "domain:home.arpa", "domain:internal", "domain:intranet", "domain:corp",
                                  "domain:private", "domain:10.in-addr.arpa"};
    for (int n = 16; n <= 31; ++n) d.push_back(fmt::format("domain:{}.172.in-addr.arpa", n));
    for (const char* s : {"domain:168.192.in-addr.arpa", "domain:254.169.in-addr.arpa", "domain:d.f.ip6.arpa",
                          "domain:8.e.f.ip6.arpa", "domain:9.e.f.ip6.arpa", "domain:a.e.f.ip6.arpa",
                          "domain:b.e.f.ip6.arpa"}) {
      d.push_back(s);
    }
    return d;
  }();
  return domains;
}

// In order of preference. Three entries are the minimum: primary and bootstrap can use up two, and
// a fallback must remain.
constexpr const char* kPublicResolvers[] = {"8.8.8.8", "1.1.1.1", "9.9.9.9"};

// With routeOnly the sniffed name serves routing alone and the connection keeps its original
// destination address.
OJson sniffing(const CoreAssemblyInput& input) {
  OJson sn = OJson::object();
  sn["enabled"] = true;
  sn["destOverride"] = OJson::array({"http", "tls", "quic"});
  sn["routeOnly"] = input.tweaks.keepOriginalDestination;
  sn["domainsExcluded"] = OJson::array({"domain:" + input.sniffingExcludedDomain});
  return sn;
}

OJson policy(const CoreAssemblyInput& input) {
  OJson p = OJson::object();
  p["system"] = OJson{{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}};
  if (input.tweaks.memoryLimitEnabled || input.isTv) {
    std::int64_t bufferSize = 16;
    // An explicit memory limit takes precedence over the television value of 16. 200 MB gives 25,
    // while 20 MB gives 2, raised to 4. With neither setting, levels is left out and the core
    // keeps its own default.
    if (input.tweaks.memoryLimitEnabled) bufferSize = std::clamp<std::int64_t>(input.tweaks.memoryLimitMb / 8, 4, 64);
    p["levels"] = OJson{{"0", OJson{{"bufferSize", bufferSize}}}};
  }
  return p;
}

OJson dnsSection(const CoreAssemblyInput& input, const DnsPlan& plan) {
  const std::string primary = dnsServerAddress(input.tweaks);
  std::string fallback;
  for (const char* r : kPublicResolvers) {
    if (r != primary && r != plan.bootstrap) {
      fallback = r;
      break;
    }
  }
  OJson servers = OJson::array();
  servers.push_back(OJson{{"address", primary}, {"port", 53}});
  servers.push_back(OJson{{"address", fallback}, {"port", 53}});
  OJson local = OJson::object();
  local["address"] = plan.bootstrap;
  local["port"] = 53;
  local["domains"] = plan.localDomains;
  // Keeps the bootstrap resolver to the local domains; without this, other names could fall back
  // to it too.
  local["skipFallback"] = true;
  servers.push_back(std::move(local));
  OJson dns = OJson::object();
  dns["tag"] = "dns-system";
  dns["queryStrategy"] = "UseIPv4";
  dns["servers"] = std::move(servers);
  return dns;
}

// The API inbound comes first and the TUN one, if present, second; tests address them by these
// positions. The routes are used by the desktop TUN alone.
OJson inbounds(const CoreAssemblyInput& input, const std::vector<std::string>& routes) {
  OJson list = OJson::array();
  OJson api = OJson::object();
  api["tag"] = "api";
  api["listen"] = "127.0.0.1";
  api["port"] = input.apiPort;
  api["protocol"] = "dokodemo-door";
  api["settings"] = OJson{{"address", "127.0.0.1"}};
  list.push_back(std::move(api));

  if (input.tunAttach == TunAttach::desktop) {
    const auto gateway = input.ipv6 ? input.tunAddresses : withoutIpv6(input.tunAddresses);
    OJson dns = OJson::array({dnsServerIpv4(input.tweaks)});
    if (input.ipv6) {
      if (auto v6 = dnsServerIpv6(input.tweaks); v6 && *v6 != dns[0].get<std::string>()) dns.push_back(*v6);
    }
    OJson settings = OJson::object();
    settings["name"] = "quorvane-tun";
    settings["MTU"] = 4064;
    settings["gateway"] = gateway;
    settings["dns"] = std::move(dns);
    settings["autoSystemRoutingTable"] = routes;
    settings["autoOutboundsInterface"] = "auto";
    OJson tun = OJson::object();
    tun["tag"] = "tun-in";
    tun["port"] = 0;
    tun["protocol"] = "tun";
    tun["settings"] = std::move(settings);
    tun["sniffing"] = sniffing(input);
    list.push_back(std::move(tun));
  } else if (input.tunAttach == TunAttach::android) {
    // Carries no gateway, DNS servers or routes, unlike the desktop inbound, so tunAddresses and
    // routes have no effect here.
    OJson tun = OJson::object();
    tun["tag"] = "tun-in";
    tun["port"] = 0;
    tun["protocol"] = "tun";
    tun["settings"] = OJson{{"name", "xray0"}, {"MTU", 4064}};
    tun["sniffing"] = sniffing(input);
    list.push_back(std::move(tun));
  }

  for (const auto& l : input.proxyListeners) {
    OJson settings = OJson::object();
    settings["udp"] = true;
    if (l.user && l.pass) {
      settings["auth"] = "password";
      settings["accounts"] = OJson::array({OJson{{"user", *l.user}, {"pass", *l.pass}}});
    }
    OJson mixed = OJson::object();
    mixed["tag"] = l.tag;
    mixed["listen"] = l.listen;
    mixed["port"] = l.port;
    mixed["protocol"] = "mixed";
    mixed["settings"] = std::move(settings);
    mixed["sniffing"] = sniffing(input);
    list.push_back(std::move(mixed));
  }
  return list;
}

}  // namespace

DnsPlan makeDnsPlan(const CoreAssemblyInput& input) {
  DnsPlan plan;
  plan.localDomains = input.isTv ? tvLocalDomains() : std::vector<std::string>{"geosite:private"};
  const std::string primary = dnsServerAddress(input.tweaks);
  for (const char* r : kPublicResolvers) {
    if (r != primary) {
      plan.bootstrap = r;
      break;
    }
  }
  return plan;
}

CoreAssembly assembleCoreConfig(const CoreAssemblyInput& input) {
  OutboundSet outbounds = buildOutbounds(input.locations, input);
  std::optional<BalancerPair> balancer;
  // Both tags must be set for failover. A backup tag has to imply that input.backupName is set,
  // because the name is dereferenced without a check here and again for the failover legs.
  if (outbounds.mainTag && outbounds.backupTag) {
    balancer = buildBalancer(*input.backupName, *outbounds.backupTag, *outbounds.mainTag, input.observatoryPing);
  }
  const DnsPlan dnsPlan = makeDnsPlan(input);
  // The rules and routes below need the set's tags and locations, not its outbound objects.
  OJson outboundList = std::move(outbounds.outbounds);
  // A moved-from value should not be relied on, so the set gets a defined empty array before it is
  // passed on.
  outbounds.outbounds = OJson::array();
  // Appended after the existing outbounds, so their positions do not shift. No value means the
  // session has no DNS outbound.
  if (auto dnsOut = buildDnsOutbound(input, dnsPlan, outbounds.mainTag)) outboundList.push_back(std::move(*dnsOut));
  auto routing = buildRoutingRules(input, outbounds, dnsPlan);
  OJson dns = dnsSection(input, dnsPlan);
  auto routes = tunRoutes(input, outbounds);

  OJson log = OJson::object();
  log["loglevel"] = "info";
  log["access"] = "none";
  log["error"] = input.errorLogPath;

  OJson routingSection = OJson::object();
  routingSection["domainStrategy"] = routing.anyAddressRule ? "IPOnDemand" : "AsIs";
  routingSection["domainMatcher"] = "mph";
  if (balancer) routingSection["balancers"] = OJson::array({balancer->balancer});
  routingSection["rules"] = std::move(routing.rules);

  OJson doc = OJson::object();
  doc["log"] = std::move(log);
  doc["api"] = OJson{{"tag", "api"}, {"services", OJson::array({"StatsService"})}};
  doc["stats"] = OJson::object();
  doc["policy"] = policy(input);
  doc["dns"] = std::move(dns);
  doc["inbounds"] = inbounds(input, routes.routes);
  doc["outbounds"] = std::move(outboundList);
  // The observatory is moved out, but the optional stays engaged, so the later test for failover
  // still holds.
  if (balancer) doc["burstObservatory"] = std::move(balancer->observatory);
  doc["routing"] = std::move(routingSection);

  CoreAssembly out;
  out.document = std::move(doc);
  out.excludedServerAddresses = std::move(routes.excludedServerAddresses);
  if (balancer) out.failover = FailoverLegs{*input.backupName, *outbounds.backupTag, *outbounds.mainTag};
  out.outboundLocations = outbounds.exits.outboundLocations;
  out.routedThroughMain = outbounds.exits.routedThroughMain;
  return out;
}

}  // namespace qv
