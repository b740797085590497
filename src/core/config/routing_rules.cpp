/*
 * Builds the core's ordered routing rules from the user's profile, the main location's panel rules
 * and the TUN mode, and also the TUN routes and the failover balancer. The core takes the first
 * rule that matches, so the order of pushes in buildRoutingRules is the actual policy: fixed
 * service rules, then blocks, direct and VPN targets, panel rules, local networks, apps and a
 * final catch-all. Profile targets are first sorted into buckets, then written through RuleWriter,
 * which leaves out empty rules and sends main-location traffic to the balancer when a backup
 * exists. Rule building and tunRoutes share the exit registry inside the OutboundSet.
 */
#include "core/config/routing_rules.h"

#include "core/config/geo/rule_target.h"
#include "core/config/outbound_builders.h"
#include "core/config/values/cidr_prefix.h"
#include "features/routing/profile/routing_queries.h"
#include "platform/text/text.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace qv {

using OJson = nlohmann::ordered_json;

namespace {

// The flag decides whether the text goes under "ip" or "domain". The two can't share a rule,
// because the core requires all conditions of one rule to hold at once.
struct Matcher {
  std::string text;
  bool matchesAddresses = false;
};

// For example, a domain target example.org becomes "domain:example.org", which also covers its
// subdomains. Callers skip a target that yields nothing.
std::optional<Matcher> ruleTargetMatcher(const RuleTarget& target) {
  if (auto* g = std::get_if<GeoipRuleTarget>(&target)) return Matcher{g->rule, true};
  if (auto* a = std::get_if<AddressRuleTarget>(&target)) return Matcher{a->canonical, true};
  if (auto* g = std::get_if<GeositeRuleTarget>(&target)) return Matcher{g->rule, false};
  if (auto* k = std::get_if<KeywordRuleTarget>(&target)) return Matcher{"keyword:" + k->word, false};
  if (auto* d = std::get_if<DomainRuleTarget>(&target)) return Matcher{"domain:" + d->domain, false};
  return std::nullopt;  // the core's own matcher syntax and invalid entries are not written
}

// Tells matchers that refer to the geo lists from literal ones. On a TV both the profile's rules
// and the panel's rules drop them.
bool isGeoMatcher(std::string_view text) { return text.starts_with("geosite:") || text.starts_with("geoip:"); }

// Insertion-ordered map from an outbound tag to its matchers.
using TagBuckets = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Tags stay in the order they were first used, so the rules come out in a stable order. A map
// sorted by tag would reorder them.
void addToBucket(TagBuckets& buckets, const std::string& tag, std::string matcher) {
  for (auto& [t, list] : buckets) {
    if (t == tag) {
      list.push_back(std::move(matcher));
      return;
    }
  }
  buckets.push_back({tag, {std::move(matcher)}});
}

// Block and direct have one fixed outbound each, so plain lists are enough. VPN targets can leave
// through different exits and are grouped by tag.
struct DomainRuleBuckets {
  std::vector<std::string> directDomains, blockDomains, directAddresses, blockAddresses;
  TagBuckets domainsByTag, addressesByTag;
};

// Collects rules in the order they are pushed. It holds references to the input and outbounds,
// which must outlive it.
class RuleWriter {
 public:
  RuleWriter(const CoreAssemblyInput& input, OutboundSet& outbounds) : input_(input), outbounds_(outbounds) {
    // Failover needs both tags. With only a main location, rules name its outbound directly, since
    // there is nothing to fall back to.
    armed_ = outbounds.mainTag && outbounds.backupTag;
  }

  OJson& rules() { return rules_; }

  void push(OJson rule) { rules_.push_back(std::move(rule)); }

  // With failover armed, rules aimed at the main location go through the balancer.
  void target(OJson& rule, const std::string& tag) const {
    // Only the main tag is redirected. Rules for other exits, direct and block keep their fixed
    // outbound even when failover is armed.
    if (armed_ && outbounds_.mainTag && tag == *outbounds_.mainTag) {
      rule["balancerTag"] = "main";
    } else {
      rule["outboundTag"] = tag;
    }
  }

  void addFieldRule(const char* key, const std::vector<std::string>& values, const std::optional<std::string>& tag) {
    // Writes nothing for an empty list or a missing tag, so callers can pass buckets unchecked.
    // The panel rules below compare the rule count to see whether anything was written.
    if (values.empty() || !tag) return;
    OJson rule = OJson::object();
    rule["type"] = "field";
    rule[key] = values;
    target(rule, *tag);
    push(std::move(rule));
  }

  // Blocks UDP port 443 for the given targets, which makes browsers fall back from HTTP/3 to TCP.
  // It must be called before addFieldRule for the same values, or the wider rule would match first
  // and this one would have no effect.
  void addQuicBlockRule(const char* key, const std::vector<std::string>& values, const std::optional<std::string>& tag) {
    if (values.empty() || !needsQuicBlock(outbounds_, input_.tweaks, tag)) return;
    OJson rule = OJson::object();
    rule["type"] = "field";
    rule[key] = values;
    rule["network"] = "udp";
    rule["port"] = 443;
    rule["outboundTag"] = "block";
    push(std::move(rule));
  }

 private:
  const CoreAssemblyInput& input_;
  OutboundSet& outbounds_;
  bool armed_ = false;
  OJson rules_ = OJson::array();
};

// Sorts the profile's rules by action and kind, so their order across actions is lost and the
// caller's write order decides. For example, VPN rules a to exit 1, b to main and c to exit 1
// become exit 1: [a, c] and main: [b].
DomainRuleBuckets collectDomainRules(const CoreAssemblyInput& input, ExitRegistry& exits) {
  DomainRuleBuckets b;
  for (const auto& rule : domainRulesOf(input.routingProfile)) {
    auto matcher = ruleTargetMatcher(parseRuleTarget(rule.pattern));
    if (!matcher) continue;
    if (input.isTv && isGeoMatcher(matcher->text)) continue;
    switch (rule.action) {
      case RuleAction::block:
        (matcher->matchesAddresses ? b.blockAddresses : b.blockDomains).push_back(matcher->text);
        break;
      case RuleAction::direct:
        (matcher->matchesAddresses ? b.directAddresses : b.directDomains).push_back(matcher->text);
        break;
      case RuleAction::vpn: {
        auto tag = exitTagFor(exits, rule.exit);
        // A rule whose exit yields no tag is dropped, and its traffic is left to the later rules.
        if (!tag) break;
        addToBucket(matcher->matchesAddresses ? b.addressesByTag : b.domainsByTag, *tag, matcher->text);
        break;
      }
    }
  }
  return b;
}

const std::vector<std::string>& torrentClientProcesses() {
  static const std::vector<std::string> names(kDesktopTorrentProcesses.begin(), kDesktopTorrentProcesses.end());
  return names;
}

}  // namespace

// Tags without a location, such as direct and block, never need the block. For a location, the
// tweak forces it; otherwise it depends on whether UDP would travel over XUDP.
bool needsQuicBlock(const OutboundSet& outbounds, const CoreTweaks& tweaks, const std::optional<std::string>& tag) {
  if (!tag) return false;
  const LocationEntry* entry = outbounds.entryOfTag(*tag);
  if (entry == nullptr) return false;
  if (tweaks.blockTunnelledQuic) return true;
  return udpOverXudp(*entry, tweaks);
}

// Widens each name to the spellings a process may show, without duplicates and in first-seen
// order. "Telegram" gives Telegram, telegram and TELEGRAM, then the same three with " (deleted)":
// six entries, as the capitalized form repeats the first.
std::vector<std::string> expandProcessNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string s) {
    if (seen.insert(s).second) out.push_back(std::move(s));
  };
  for (const auto& raw : names) {
    const std::string name(text::trim(raw));
    if (name.empty()) continue;
    add(name);
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos) {
      const std::string lower = text::toLowerAscii(name);
      std::string capital = lower;
      // Indexing the first character is valid because blank names were skipped above.
      capital[0] = text::toUpperAscii(capital.substr(0, 1))[0];
      const std::string variants[] = {name, lower, text::toUpperAscii(name), capital};
      for (std::size_t i = 1; i < 4; ++i) add(variants[i]);
      // Linux adds " (deleted)" to the executable's path when the file was replaced while running,
      // as after an update. Names ending in .exe don't get that form.
      if (!lower.ends_with(".exe")) {
        for (const auto& v : variants) add(v + " (deleted)");
      }
    } else if (name.front() == '/' && name.back() != '/') {
      add(name + " (deleted)");
    }
  }
  return out;
}

std::optional<std::string> tunIpv4Subnet(const std::vector<std::string>& tunAddresses) {
  for (const auto& a : tunAddresses) {
    if (a.find(':') != std::string::npos) continue;
    auto prefix = parseCidr(a);
    if (!prefix || !prefix->isIpv4()) return std::nullopt;
    return cidrPrefixText(cidrNormalize(*prefix));
  }
  return std::nullopt;
}

RoutingRulesResult buildRoutingRules(const CoreAssemblyInput& input, OutboundSet& outbounds, const DnsPlan& dnsPlan) {
  RuleWriter w(input, outbounds);
  const auto& mainTag = outbounds.mainTag;
  const bool tun = input.tunAttach != TunAttach::none;
  const bool android = input.tunAttach == TunAttach::android;
  const auto& profile = input.routingProfile;
  bool anyAddressRule = false;

  // The API inbound comes first so that no later rule, such as the catch-all, can take its
  // traffic.
  w.push(OJson{{"type", "field"}, {"inboundTag", OJson::array({"api"})}, {"outboundTag", "api"}});
  // These hosts go direct ahead of the profile, so a user's block or VPN rule can't cut them off.
  if (!input.apiHosts.empty()) {
    OJson domains = OJson::array();
    for (const auto& h : input.apiHosts) domains.push_back("domain:" + h);
    w.push(OJson{{"type", "field"}, {"domain", std::move(domains)}, {"outboundTag", "direct"}});
  }
  if (tun) {
    // The order of these three matters. The bootstrap resolver must go direct before the wider
    // dns-system rule claims it, and dns-system must be settled before the port 53 rule, which
    // would otherwise send its queries back into dns-out.
    w.push(OJson{{"type", "field"},
                 {"inboundTag", OJson::array({"dns-system"})},
                 {"ip", OJson::array({dnsPlan.bootstrap})},
                 {"outboundTag", "direct"}});
    OJson system{{"type", "field"}, {"inboundTag", OJson::array({"dns-system"})}};
    w.target(system, mainTag.value_or("direct"));
    w.push(std::move(system));
    w.push(OJson{{"type", "field"}, {"port", 53}, {"outboundTag", "dns-out"}});
  }
  if (input.tunAttach == TunAttach::desktop && !input.tweaks.keepOriginalDestination) {
    // Stands before the profile's rules, so on desktop an IPv6 destination is blocked here even if
    // the profile lists it as direct.
    w.push(OJson{{"type", "field"}, {"ip", OJson::array({"::/0"})}, {"outboundTag", "block"}});
  }

  const auto buckets = collectDomainRules(input, outbounds.exits);
  // Reports whether the profile or the panel contributed an address rule. The fixed address rules
  // written in this function don't count.
  anyAddressRule = !buckets.blockAddresses.empty() || !buckets.directAddresses.empty() || !buckets.addressesByTag.empty();

  // Blocks come first, so a target listed both as blocked and as direct or VPN is blocked,
  // whatever its place in the profile.
  w.addFieldRule("domain", buckets.blockDomains, "block");
  w.addFieldRule("ip", buckets.blockAddresses, "block");
  if (!android) w.addFieldRule("process", expandProcessNames(appsWithAction(profile, RuleAction::block).items()), "block");
  // Torrent traffic goes direct ahead of every VPN target, but after the blocks, so a blocked
  // torrent client stays blocked.
  w.push(OJson{{"type", "field"}, {"protocol", OJson::array({"bittorrent"})}, {"outboundTag", "direct"}});
  if (!android) w.addFieldRule("process", expandProcessNames(torrentClientProcesses()), "direct");

  w.addFieldRule("domain", buckets.directDomains, "direct");
  w.addFieldRule("ip", buckets.directAddresses, "direct");
  for (const auto& [tag, matchers] : buckets.domainsByTag) {
    w.addQuicBlockRule("domain", matchers, tag);
    w.addFieldRule("domain", matchers, tag);
  }
  for (const auto& [tag, matchers] : buckets.addressesByTag) {
    w.addQuicBlockRule("ip", matchers, tag);
    w.addFieldRule("ip", matchers, tag);
  }

  // The panel's rules follow the profile's, so the user's choice wins where both match. Global
  // mode leaves them out.
  if (!profile.global && outbounds.exits.mainEntry) {
    for (const auto& rule : outbounds.exits.mainEntry->panelRules) {
      std::vector<std::string> values;
      for (const auto& v : rule.values) {
        if (input.isTv && isGeoMatcher(v)) continue;
        values.push_back(v);
      }
      if (values.empty()) continue;
      const char* key = rule.field == PanelRuleField::ip ? "ip" : "domain";
      // The count before writing shows whether a rule really came out. A VPN rule without a main
      // location adds none and must not set anyAddressRule.
      const auto before = w.rules().size();
      switch (rule.action) {
        case RuleAction::block:
          w.addFieldRule(key, values, "block");
          break;
        case RuleAction::direct:
          w.addFieldRule(key, values, "direct");
          break;
        case RuleAction::vpn:
          if (!mainTag) break;
          w.addQuicBlockRule(key, values, mainTag);
          w.addFieldRule(key, values, mainTag);
          break;
      }
      if (rule.field == PanelRuleField::ip && w.rules().size() > before) anyAddressRule = true;
    }
  }

  if (tun) {
    OJson broadcast = OJson::array({"255.255.255.255/32", "224.0.0.0/4", "ff00::/8"});
    if (input.tunAttach == TunAttach::desktop) {
      if (auto subnet = tunIpv4Subnet(input.tunAddresses)) broadcast.push_back(*subnet);
    }
    w.push(OJson{{"type", "field"}, {"inboundTag", OJson::array({"tun-in"})}, {"ip", std::move(broadcast)}, {"outboundTag", "block"}});
    // Local networks bypass the tunnel, unless an address rule from the profile or the panel has
    // already matched.
    w.push(OJson{{"type", "field"},
                 {"inboundTag", OJson::array({"tun-in"})},
                 {"ip", OJson::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10", "fc00::/7"})},
                 {"outboundTag", "direct"}});
  }

  // App rules come after the domain and address rules, so a site's rule beats the rule of the app
  // that opens it. Blocked apps are the exception, having been written near the top.
  if (!android) {
    w.addFieldRule("process", expandProcessNames(appsWithAction(profile, RuleAction::direct).items()), "direct");
    const auto exits = appExitsOf(profile);
    TagBuckets groups;
    for (const auto& app : appsWithAction(profile, RuleAction::vpn)) {
      const std::string* exit = exits.find(app);
      auto tag = exitTagFor(outbounds.exits, exit ? std::optional<std::string>(*exit) : std::nullopt);
      // Apps are grouped under their raw names and expanded once per group, which also removes
      // duplicate spellings across the group.
      if (tag) addToBucket(groups, *tag, app);
    }
    for (const auto& [tag, apps] : groups) {
      const auto names = expandProcessNames(apps);
      w.addQuicBlockRule("process", names, tag);
      w.addFieldRule("process", names, tag);
    }
  }

  bool defaultDirectRoute = profile.defaultDirect && !profile.global && tun;
  // With an allowed-apps list, Android hands only those apps' traffic to the VPN. What arrives is
  // then meant for the tunnel, so the default must not be direct.
  if (android) defaultDirectRoute = defaultDirectRoute && allowedAppsForPlatformVpn(profile).empty();
  // Covers QUIC traffic that no earlier rule matched. It isn't needed when the default is direct,
  // since that traffic doesn't enter the tunnel.
  if (mainTag && needsQuicBlock(outbounds, input.tweaks, mainTag) && !defaultDirectRoute) {
    w.push(OJson{{"type", "field"}, {"network", "udp"}, {"port", 443}, {"outboundTag", "block"}});
  }
  OJson last{{"type", "field"}, {"network", "tcp,udp"}};
  // Without a main location the default is block, not direct, so unmatched traffic can't leave
  // outside the tunnel.
  w.target(last, defaultDirectRoute ? std::string("direct") : mainTag.value_or("block"));
  w.push(std::move(last));

  return {anyAddressRule, std::move(w.rules())};
}

TunRoutes tunRoutes(const CoreAssemblyInput& input, const OutboundSet& outbounds) {
  // Two halves cover the same space as a default route but are more specific, so they win over the
  // system's default without replacing it.
  std::vector<std::string> base = input.splitDefaultRoute
                                       ? std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}
                                       : std::vector<std::string>{"0.0.0.0/0", "::/0"};
  if (!input.ipv6) base = withoutIpv6(base);
  const auto& flags = input.routeExclusion;
  if (input.tunAttach != TunAttach::desktop || (!flags.ipv4 && !flags.ipv6)) return {{}, base};

  // Only servers that can be dialled in this configuration are excluded; other locations in the
  // pairs keep going through the TUN.
  std::set<std::string> tagsInUse;
  if (outbounds.mainTag) tagsInUse.insert(*outbounds.mainTag);
  if (outbounds.backupTag) tagsInUse.insert(*outbounds.backupTag);
  for (const auto& [tag, name] : outbounds.exits.outboundLocations) tagsInUse.insert(tag);
  std::set<std::string> excluded;
  for (const auto& [entry, tag] : outbounds.pairs) {
    if (tagsInUse.count(tag) == 0) continue;
    for (const auto& host : entryDialHosts(*entry)) {
      auto address = parseIpAddress(host);
      // Host names are skipped, since only literal addresses can be cut out of a route.
      if (!address) continue;
      const bool v4 = address->size() == 4;
      if (v4 ? flags.ipv4 : flags.ipv6) excluded.insert(ipAddressText(*address) + (v4 ? "/32" : "/128"));
    }
  }
  std::vector<std::string> routes;
  for (const auto& route : base) {
    std::vector<CidrPrefix> pieces{*parseCidr(route)};
    for (const auto& hole : excluded) {
      std::vector<CidrPrefix> next;
      for (const auto& piece : pieces) {
        for (auto& rest : cidrSubtract(piece, *parseCidr(hole))) next.push_back(std::move(rest));
      }
      pieces = std::move(next);
    }
    for (const auto& piece : pieces) routes.push_back(cidrPrefixText(piece));
  }
  return {std::vector<std::string>(excluded.begin(), excluded.end()), routes};
}

// The tag "main" must equal the balancerTag that RuleWriter writes. With only the main outbound to
// select from, the random strategy always picks it while it is alive; once the observatory finds
// it dead, the core uses fallbackTag.
BalancerPair buildBalancer(const std::string& backupName, const std::string& backupTag, const std::string& mainTag,
                           const ObservatoryPing& ping) {
  OJson balancer = OJson::object();
  balancer["tag"] = "main";
  balancer["selector"] = OJson::array({mainTag});
  balancer["strategy"] = OJson{{"type", "random"}};
  balancer["fallbackTag"] = backupTag;
  balancer["quorBackupName"] = backupName;
  OJson pingConfig = OJson::object();
  pingConfig["destination"] = ping.destination;
  pingConfig["interval"] = ping.interval;
  pingConfig["sampling"] = ping.sampling;
  pingConfig["timeout"] = ping.timeout;
  OJson observatory = OJson::object();
  // Only the main outbound is probed, so the backup is used without any check of its own health.
  // The core reads selectors as tag prefixes, so another tag beginning with the main tag would be
  // included too.
  observatory["subjectSelector"] = OJson::array({mainTag});
  observatory["pingConfig"] = std::move(pingConfig);
  return {std::move(balancer), std::move(observatory)};
}

}  // namespace qv
