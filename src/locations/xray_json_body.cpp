/*
 * Turns JSON proxy configurations into location rows and reports in text issues much of what it
 * leaves out. jsonConfigsOf decodes a body into configuration objects; parseXrayJsonConfigs walks
 * them, derives panel rules from the routing section, hands each supported outbound to the vless
 * or hysteria parser and attaches the rules to the resulting row. The small readers share one
 * convention: an absent or null member gives a default or nothing, and a wrong type may also add
 * the field's name to a set, which becomes one issue per outbound. logPanelRouting then summarises
 * the rules of finished rows.
 */
#include "locations/xray_json_body.h"

#include "platform/json/json.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv {

namespace {

// A static object, because objectOrEmpty returns a reference that must stay valid after the call;
// a local one would dangle.
const OrderedJson& emptyObject() {
  static const OrderedJson empty = OrderedJson::object();
  return empty;
}

// A member that is there and not null.
const OrderedJson* present(const OrderedJson& object, std::string_view key) {
  const auto* value = json::member(object, key);
  return json::isNullish(value) ? nullptr : value;
}

// Lets callers chain lookups through nested sections without testing each level: a missing, null
// or non-object section reads as one with no members, and its wrong type is not recorded.
const OrderedJson& objectOrEmpty(const OrderedJson& object, std::string_view key) {
  const auto* value = present(object, key);
  return value && value->is_object() ? *value : emptyObject();
}

// A text field read trimmed; another type joins the mistyped names and counts as absent.
std::optional<std::string> typedText(const OrderedJson& object, std::string_view key, MistypedFields& mistyped) {
  const auto* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    mistyped.emplace(key);
    return std::nullopt;
  }
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

std::string typedTextOr(const OrderedJson& object, std::string_view key, MistypedFields& mistyped) {
  return typedText(object, key, mistyped).value_or("");
}

// Accepts JSON integers only; a number written with a fraction, such as 443.0, gives nothing.
std::optional<std::int64_t> integerOf(const OrderedJson& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Checked before the cast, since an unsigned value above the signed maximum would turn
    // negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> typedInt(const OrderedJson& object, std::string_view key, MistypedFields& mistyped) {
  const auto* value = present(object, key);
  if (!value) return std::nullopt;
  auto number = integerOf(*value);
  // An integer too large for 64 signed bits lands here as well, so it is reported like a wrong
  // type.
  if (!number) mistyped.emplace(key);
  return number;
}

// Records a wrong type only. The value itself is not handed back, so callers use this for fields
// they check but do not carry into the row.
void typeCheckBool(const OrderedJson& object, std::string_view key, MistypedFields& mistyped) {
  const auto* value = present(object, key);
  if (value && !value->is_boolean()) mistyped.emplace(key);
}

// An integer spelled in decimal, with an optional sign.
std::optional<std::int64_t> integerText(std::string_view text) {
  // std::from_chars accepts a leading minus but not a plus, so "+8443" would fail without this
  // step.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: "443x" parses 443 but stops before the x. Spaces
  // around the digits are refused too, as from_chars skips none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// An integer, or a text that spells one.
std::optional<std::int64_t> integerOrIntegerText(const OrderedJson* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return integerText(value->get_ref<const std::string&>());
  return integerOf(*value);
}

// Takes 8443 and "8443" alike and limits the result to 1..65535. A failure is not added to the
// mistyped names; the callers just give up on the outbound.
std::optional<std::int64_t> readPortValue(const OrderedJson* value) {
  const auto port = integerOrIntegerText(value);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

// The fallback stands in for an absent, null or mistyped value, not for an empty text, which is
// returned empty. Unlike typedText, this does not trim.
std::string lowerTextOr(const OrderedJson& object, std::string_view key, std::string_view fallback,
                        MistypedFields& mistyped) {
  const auto* value = present(object, key);
  if (!value) return std::string(fallback);
  if (!value->is_string()) {
    mistyped.emplace(key);
    return std::string(fallback);
  }
  return text::toLowerAscii(value->get_ref<const std::string&>());
}

std::vector<std::string> nonEmptyTextItems(const OrderedJson& object, std::string_view key) {
  std::vector<std::string> out;
  const auto* value = present(object, key);
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string() && !item.get_ref<const std::string&>().empty()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Returns a copy, with JSON null for an absent member, so that functions taking a JSON value need
// no pointer test.
OrderedJson memberOrNull(const OrderedJson& object, std::string_view key) {
  const auto* value = json::member(object, key);
  return value ? *value : OrderedJson(nullptr);
}

std::string panelRuleText(const PanelRule& rule) {
  return fmt::format("{} {}[{}]", toString(rule.action), toString(rule.field), fmt::join(rule.values, " "));
}

// The text is also the key by which logPanelRouting groups entries, so two rule lists that print
// alike are counted together.
std::string panelRulesText(const std::vector<PanelRule>& rules) {
  if (rules.empty()) return "none";
  std::vector<std::string> parts;
  for (const auto& rule : rules) parts.push_back(panelRuleText(rule));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// One rule of a "routing" section; nothing (with or without an issue) when it cannot be used.
std::optional<PanelRule> readPanelRoutingRule(const OrderedJson& rule, const std::string& label,
                                              const std::map<std::string, RuleAction>& actions,
                                              std::vector<std::string>& issues) {
  // Conditions in one routing rule must all match, so dropping an unknown one would widen the
  // rule: a domain rule limited to port 443 would start to cover every port. A member outside this
  // list therefore rejects the whole rule. Of the listed ones, type, ruleTag and domainMatcher are
  // tolerated but not read.
  static const std::set<std::string, std::less<>> kKnownMembers = {
      "type", "outboundTag", "balancerTag", "ruleTag", "domainMatcher", "domain", "ip", "network"};
  std::vector<std::string> unknown;
  for (const auto& [key, value] : rule.items()) {
    if (!kKnownMembers.contains(key)) unknown.push_back(key);
  }
  if (!unknown.empty()) {
    // Sorted so that the issue text does not depend on the order of members in the body.
    std::sort(unknown.begin(), unknown.end());
    issues.push_back(fmt::format("{} skipped: matches on {}", label, fmt::join(unknown, ", ")));
    return std::nullopt;
  }
  if (const auto* network = present(rule, "network")) {
    bool tcp = false;
    bool udp = false;
    // "tcp,udp" and "UDP, TCP" both pass, while "tcp" alone fails. A network that is not a string
    // leaves both flags false and is refused as well.
    if (network->is_string()) {
      for (auto piece : text::split(network->get_ref<const std::string&>(), ',')) {
        const auto name = text::toLowerAscii(text::trim(piece));
        tcp = tcp || name == "tcp";
        udp = udp || name == "udp";
      }
    }
    // The panel rule applies to every flow; a rule for one protocol only cannot be carried.
    if (!(tcp && udp)) {
      issues.push_back(label + " skipped: matches on network");
      return std::nullopt;
    }
  }
  const auto* domain = present(rule, "domain");
  const auto* ip = present(rule, "ip");
  // Both conditions would have to hold at once, but a PanelRule has a single field, and splitting
  // it into two rules would match either one instead.
  if (domain && ip) {
    issues.push_back(label + " skipped: matches on domain AND ip");
    return std::nullopt;
  }
  // With neither matcher there is nothing to carry over, so the rule is left out without an issue.
  if (!domain && !ip) return std::nullopt;

  std::optional<RuleAction> action;
  // A string outboundTag settles the choice: when it is not in the map, balancerTag is not tried
  // and the rule is skipped. A non-empty balancerTag counts as vpn without looking up what the
  // balancer selects.
  if (const auto* tag = present(rule, "outboundTag"); tag && tag->is_string()) {
    if (const auto it = actions.find(tag->get<std::string>()); it != actions.end()) action = it->second;
  } else if (const auto* balancer = present(rule, "balancerTag");
             balancer && balancer->is_string() && !balancer->get_ref<const std::string&>().empty()) {
    action = RuleAction::vpn;
  }
  if (!action) {
    issues.push_back(label + " skipped: outbound is not direct, block or proxy");
    return std::nullopt;
  }
  const auto field = domain ? PanelRuleField::domain : PanelRuleField::ip;
  const auto& values = domain ? *domain : *ip;
  if (!values.is_array()) {
    issues.push_back(fmt::format("{} skipped: {} is not a list", label, domain ? "domain" : "ip"));
    return std::nullopt;
  }
  PanelRule out{field, {}, *action};
  std::size_t ignored = 0;
  for (const auto& item : values) {
    // An item that is not a string becomes empty here and is then counted as ignored, so one bad
    // item does not cost the whole rule.
    const std::string value = item.is_string() ? std::string(text::trim(item.get_ref<const std::string&>())) : "";
    const auto lower = text::toLowerAscii(value);
    // Prefixes and names are compared in lower case, but normalizePanelRuleValue below receives
    // the trimmed value in its own spelling.
    if (value.empty() || lower.starts_with("ext:") || lower.starts_with("ext-ip:") || lower == "geoip:private" ||
        lower == "geosite:private") {
      ++ignored;
      continue;
    }
    auto normalised = normalizePanelRuleValue(field, value);
    if (!normalised) {
      ++ignored;
      continue;
    }
    out.values.push_back(std::move(*normalised));
  }
  // Comes before the ignored count is reported, so a rule holding just "geoip:private" disappears
  // without an issue. With one usable value beside it, the rule stays and the issue says 1
  // ignored.
  if (out.values.empty()) return std::nullopt;
  if (ignored > 0) issues.push_back(fmt::format("{}: ignored {} matcher(s) the client cannot use", label, ignored));
  return out;
}

struct BandwidthUnit {
  std::string_view name;
  double factor;
};
// Factors to Mbit/s. No unit means bytes per second, 8 bits / 1,000,000 = 0.000008, so 12500000
// becomes 100; "bps" means bits and is eight times smaller. Names must be lower case, because the
// unit is lower-cased before the lookup; "KB" and "kb" are thus the same unit, in bits.
constexpr BandwidthUnit kBandwidthUnits[] = {
    {"", 0.000008},   {"bps", 0.000001}, {"kbps", 0.001}, {"k", 0.001},     {"kb", 0.001},
    {"mbps", 1},      {"mb", 1},         {"m", 1},        {"gbps", 1000},   {"gb", 1000},
    {"g", 1000},      {"tbps", 1000000}, {"tb", 1000000}, {"t", 1000000},
};

std::int64_t bandwidthFromText(std::string_view text) {
  static const regex::Regex pattern(R"(^\s*(\d+(?:\.\d+)?|\.\d+)\s*([A-Za-z]*)\s*$)");
  const auto match = pattern.fullMatch(text);
  if (!match) return 0;
  const auto numberText = (*match)[1];
  double number = 0;
  const auto [end, ec] = std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
  // The negated comparison turns away zero along with anything that does not compare as greater.
  // The pattern admits no sign, so "-5 mbps" has already failed above.
  if (ec != std::errc() || end != numberText.data() + numberText.size() || !(number > 0)) return 0;
  const auto unit = text::toLowerAscii((*match)[2]);
  const auto* found = std::find_if(std::begin(kBandwidthUnits), std::end(kBandwidthUnits),
                                   [&](const BandwidthUnit& u) { return u.name == unit; });
  if (found == std::end(kBandwidthUnits)) return 0;
  const double mbps = number * found->factor;
  if (!std::isfinite(mbps)) return 0;
  // Raised to 1 because callers take 0 as no usable rate: "300 kbps" is 0.3 and gives 1. From 1
  // upwards the value is rounded, so "1.5g" gives 1500 and "2.5 mbps" gives 3.
  if (mbps < 1) return 1;
  // A rate no link has: unreadable rather than an overflowing integer.
  if (mbps >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::round(mbps));
}

}  // namespace

std::vector<OrderedJson> jsonConfigsOf(std::string_view body) {
  std::vector<OrderedJson> configs;
  const auto trimmed = text::trim(body);
  // Looks at the first character before parsing, so bodies in other formats are turned away
  // without running the JSON parser on them.
  if (trimmed.empty() || (trimmed.front() != '[' && trimmed.front() != '{')) return configs;
  auto decoded = json::tryParseOrdered(trimmed);
  if (!decoded) return configs;
  if (decoded->is_array()) {
    for (auto& item : *decoded) {
      // Array items that are not objects are skipped before anything is numbered, so "config 1" in
      // an issue is the first object, not necessarily the first array item.
      if (item.is_object()) configs.push_back(std::move(item));
    }
  } else if (decoded->is_object()) {
    configs.push_back(std::move(*decoded));
  }
  return configs;
}

std::string pickOutboundName(const std::optional<std::string>& remarks, std::string_view tag,
                             std::string_view fallback, std::initializer_list<std::string_view> excludedTags) {
  if (remarks && !remarks->empty()) return *remarks;
  if (!tag.empty()) {
    // Only the tag is lower-cased, so excludedTags must be given in lower case. "Proxy" is then
    // excluded by "proxy", while a tag that is kept is returned in its own spelling.
    const auto lower = text::toLowerAscii(tag);
    if (std::find(excludedTags.begin(), excludedTags.end(), lower) == excludedTags.end()) return std::string(tag);
  }
  return std::string(fallback);
}

std::int64_t parseBandwidthMbps(const OrderedJson& value) {
  if (const auto integer = integerOf(value)) {
    // Goes through the text reader so that a bare number and the same digits in quotes follow one
    // rule: 12500000 and "12500000" both mean bytes per second and give 100. A number with a
    // fraction reaches the final return and gives 0.
    return *integer > 0 ? bandwidthFromText(std::to_string(*integer)) : 0;
  }
  if (value.is_string()) return bandwidthFromText(value.get_ref<const std::string&>());
  return 0;
}

std::map<std::string, RuleAction> outboundActionsByTag(const OrderedJson& config) {
  std::map<std::string, RuleAction> actions;
  std::set<std::string> decided;
  const auto* outbounds = present(config, "outbounds");
  if (!outbounds || !outbounds->is_array()) return actions;
  for (const auto& outbound : *outbounds) {
    if (!outbound.is_object()) continue;
    const auto tag = json::textOf(outbound, "tag");
    const auto protocol = json::textOf(outbound, "protocol");
    if (!tag || tag->empty() || !protocol) continue;
    // The first outbound with a tag decides it, even when its protocol gets no action below. A dns
    // outbound tagged "a" followed by a freedom one tagged "a" leaves "a" out of the map, and
    // rules pointing to it are skipped.
    if (!decided.insert(*tag).second) continue;
    const auto kind = text::toLowerAscii(*protocol);
    if (kind == "freedom") {
      actions[*tag] = RuleAction::direct;
    } else if (kind == "blackhole") {
      actions[*tag] = RuleAction::block;
    } else if (kind != "dns" && kind != "loopback") {
      actions[*tag] = RuleAction::vpn;
    }
  }
  return actions;
}

PanelRoutingResult parsePanelRoutingRules(const OrderedJson& config) {
  PanelRoutingResult result;
  const auto* routing = present(config, "routing");
  if (!routing || !routing->is_object()) return result;
  const auto* rules = present(*routing, "rules");
  if (!rules || !rules->is_array()) return result;
  const auto actions = outboundActionsByTag(config);
  std::size_t totalValues = 0;
  // Counts from 1 because the number goes into the issue texts; the array index is k - 1.
  for (std::size_t k = 1; k <= rules->size(); ++k) {
    const auto label = fmt::format("routing rule {}", k);
    const auto& item = (*rules)[k - 1];
    if (!item.is_object()) {
      result.issues.push_back(label + " dropped: not an object");
      continue;
    }
    auto rule = readPanelRoutingRule(item, label, actions, result.issues);
    if (!rule) continue;
    // The limit covers the values of all kept rules together, and a rule is never cut in part.
    // With 4990 values held, a rule of 20 would make 5010, so it and all later rules are dropped,
    // even a later one that would fit. What remains is an unbroken start of the list, which
    // matters because rules are tried in order.
    if (totalValues + rule->values.size() > kMaxPanelRuleValues) {
      result.issues.push_back(label + " and later dropped: over 5000 matchers");
      break;
    }
    totalValues += rule->values.size();
    result.rules.push_back(std::move(*rule));
  }
  return result;
}

// Needs a usable address, a port and a user id, and returns nothing if one is missing. Only the
// first server and its first user are read. Names already put into mistyped survive a failed
// return, which lets the caller report them.
std::optional<LocationEntry> parseXrayJsonOutbound(const OrderedJson& outbound, const std::optional<std::string>& remarks,
                                                   MistypedFields& mistyped, const IssueSink& issues) {
  const auto* settings = present(outbound, "settings");
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto* vnext = present(*settings, "vnext");
  if (!vnext || !vnext->is_array() || vnext->empty() || !(*vnext)[0].is_object()) return std::nullopt;
  const auto& server = (*vnext)[0];
  const auto address = typedTextOr(server, "address", mistyped);
  if (!isUsableHostText(address)) return std::nullopt;
  const auto port = readPortValue(present(server, "port"));
  if (!port) return std::nullopt;
  const auto* users = present(server, "users");
  if (!users || !users->is_array() || users->empty() || !(*users)[0].is_object()) return std::nullopt;
  const auto& user = (*users)[0];
  const auto id = typedTextOr(user, "id", mistyped);
  if (id.empty()) return std::nullopt;

  LocationEntry e;
  e.protocol = "vless";
  e.uuid = id;
  e.host = address;
  e.port = *port;
  e.flow = typedTextOr(user, "flow", mistyped);

  const auto& stream = objectOrEmpty(outbound, "streamSettings");
  e.transport = lowerTextOr(stream, "network", "tcp", mistyped);
  e.security = lowerTextOr(stream, "security", "none", mistyped);
  // Set before the security section is read, so it holds when that section is absent or names no
  // fingerprint.
  e.fingerprint = "chrome";
  std::string serverName;
  if (e.security == "reality") {
    if (const auto* reality = present(stream, "realitySettings"); reality && reality->is_object()) {
      serverName = typedTextOr(*reality, "serverName", mistyped);
      const auto fp = typedTextOr(*reality, "fingerprint", mistyped);
      if (!fp.empty()) e.fingerprint = fp;
      const auto password = typedTextOr(*reality, "password", mistyped);
      // The key may stand under either name, and password wins when it is not empty. publicKey is
      // then not even read, so a wrong type there goes unreported.
      e.publicKey = !password.empty() ? password : typedTextOr(*reality, "publicKey", mistyped);
      e.shortId = typedTextOr(*reality, "shortId", mistyped);
      e.spiderX = typedTextOr(*reality, "spiderX", mistyped);
    }
  } else if (e.security == "tls") {
    if (const auto* tls = present(stream, "tlsSettings"); tls && tls->is_object()) {
      serverName = typedTextOr(*tls, "serverName", mistyped);
      // Only the type is checked; the flag has no effect on the row.
      typeCheckBool(*tls, "allowInsecure", mistyped);
      e.alpn = nonEmptyTextItems(*tls, "alpn");
      const auto fp = typedTextOr(*tls, "fingerprint", mistyped);
      if (!fp.empty()) e.fingerprint = fp;
    }
  }

  if (e.transport == "grpc") {
    e.path = typedTextOr(objectOrEmpty(stream, "grpcSettings"), "serviceName", mistyped);
  } else if (e.transport == "xhttp" || e.transport == "splithttp") {
    const auto* xs = json::member(stream, "xhttpSettings");
    if (xs == nullptr) xs = json::member(stream, "splithttpSettings");
    if (xs && xs->is_object()) {
      e.xhttpExtra = normalizeXhttpExtra(memberOrNull(*xs, "extra"));
      // With no usable "extra" object, the options may stand directly in the section. They are
      // taken from a copy, as the input is const, without path, host and mode, which have fields
      // of their own in the row.
      if (!e.xhttpExtra) {
        OrderedJson rest = *xs;
        rest.erase("path");
        rest.erase("host");
        rest.erase("mode");
        e.xhttpExtra = normalizeXhttpExtra(rest);
      }
      e.path = textOrExtra(memberOrNull(*xs, "path"), e.xhttpExtra, "path");
      e.hostHeader = textOrExtra(memberOrNull(*xs, "host"), e.xhttpExtra, "host");
      e.mode = textOrExtra(memberOrNull(*xs, "mode"), e.xhttpExtra, "mode");
    }
  } else if (e.transport == "httpupgrade") {
    const auto& hu = objectOrEmpty(stream, "httpupgradeSettings");
    e.path = typedTextOr(hu, "path", mistyped);
    e.hostHeader = typedTextOr(hu, "host", mistyped);
  } else if (e.transport == "ws") {
    const auto& ws = objectOrEmpty(stream, "wsSettings");
    e.path = typedTextOr(ws, "path", mistyped);
    const auto& headers = objectOrEmpty(ws, "headers");
    // JSON keys are case-sensitive although HTTP header names are not, so the two usual spellings
    // are tried in turn.
    const auto* host = json::member(headers, "Host");
    if (host == nullptr) host = json::member(headers, "host");
    if (host && host->is_string()) e.hostHeader = std::string(text::trim(host->get_ref<const std::string&>()));
  }

  auto masks = sanitizeFinalmask(memberOrNull(stream, "finalmask"));
  // Mask problems go straight to the sink instead of the mistyped set, so they are reported even
  // though the outbound is kept.
  for (auto& issue : masks.issues) issues(std::move(issue));
  e.tcpMasks = std::move(masks.masks);

  const auto tag = typedTextOr(outbound, "tag", mistyped);
  e.name = pickOutboundName(remarks, tag, fmt::format("{}:{}", address, *port), {"proxy", "vless outbound"});
  // Without a server name the address serves as SNI. This uses the address as read, not the
  // display name chosen above.
  e.sni = serverName.empty() ? address : serverName;
  return e;
}

std::optional<LocationEntry> parseHysteriaOutbound(const OrderedJson& outbound,
                                                   const std::optional<std::string>& remarks,
                                                   MistypedFields& mistyped) {
  const auto& settings = objectOrEmpty(outbound, "settings");
  const auto& stream = objectOrEmpty(outbound, "streamSettings");
  const auto& hysteria = objectOrEmpty(stream, "hysteriaSettings");

  auto version = typedInt(settings, "version", mistyped);
  if (!version) version = typedInt(hysteria, "version", mistyped);
  // An absent version also compares unequal to 2, so a 2 must be written in one of the two
  // sections, even if the protocol is called "hysteria2". The value in settings wins;
  // hysteriaSettings is asked only when that gave no integer.
  if (version != 2) return std::nullopt;
  const auto address = typedTextOr(settings, "address", mistyped);
  if (!isUsableHostText(address)) return std::nullopt;
  const auto port = readPortValue(present(settings, "port"));
  if (!port) return std::nullopt;
  // The secret comes from the stream's hysteriaSettings, while address and port come from
  // settings; an outbound lacking either part gives no row.
  const auto password = typedTextOr(hysteria, "auth", mistyped);
  if (password.empty()) return std::nullopt;

  LocationEntry e;
  e.protocol = "hysteria2";
  e.security = "tls";
  e.transport = "hysteria";
  e.fingerprint = "chrome";
  e.host = address;
  e.port = *port;
  e.password = password;

  std::string serverName;
  if (const auto* tls = present(stream, "tlsSettings"); tls && tls->is_object()) {
    serverName = typedTextOr(*tls, "serverName", mistyped);
    typeCheckBool(*tls, "allowInsecure", mistyped);
    e.alpn = nonEmptyTextItems(*tls, "alpn");
  }
  if (e.alpn.empty()) e.alpn = {"h3"};

  // A string under obfs is itself the password. If obfs is anything else, or absent, obfsPassword
  // is read instead.
  if (const auto* obfs = present(hysteria, "obfs"); obfs && obfs->is_string()) {
    e.obfsPassword = std::string(text::trim(obfs->get_ref<const std::string&>()));
  } else {
    e.obfsPassword = typedTextOr(hysteria, "obfsPassword", mistyped);
  }
  // Read even when there is no password, so that a wrong type is still recorded. It is stored only
  // beside a password, with "salamander" as the default.
  const auto obfsType = typedTextOr(hysteria, "obfsType", mistyped);
  if (!e.obfsPassword.empty()) e.obfsType = obfsType.empty() ? "salamander" : obfsType;

  // Tries three places: settings, then hysteriaSettings if the key is absent there, then
  // quicParams when the result is below 1. The first two hold Mbit/s, whereas the last goes
  // through parseBandwidthMbps, where a bare integer means bytes per second. So up_mbps "50" gives
  // 50, and up_mbps 0 with brutalUp "100 mbps" gives 100.
  const auto bandwidth = [&](std::string_view key, std::string_view brutalKey) -> std::int64_t {
    const auto* value = present(settings, key);
    if (!value) value = present(hysteria, key);
    std::int64_t mbps = integerOrIntegerText(value).value_or(0);
    if (mbps < 1) {
      const auto& quic = objectOrEmpty(objectOrEmpty(stream, "finalmask"), "quicParams");
      mbps = parseBandwidthMbps(memberOrNull(quic, brutalKey));
    }
    return mbps;
  };
  e.upMbps = bandwidth("up_mbps", "brutalUp");
  e.downMbps = bandwidth("down_mbps", "brutalDown");

  const auto tag = typedTextOr(outbound, "tag", mistyped);
  e.name = pickOutboundName(remarks, tag, fmt::format("{}:{}", address, *port), {"proxy"});
  e.sni = serverName.empty() ? address : serverName;
  return e;
}

SubscriptionParseResult parseXrayJsonConfigs(const std::vector<OrderedJson>& configs) {
  SubscriptionParseResult result;
  // Panels repeat one routing section in every configuration: read it once per body.
  std::map<std::string, std::vector<PanelRule>> rulesByRouting;
  for (std::size_t c = 1; c <= configs.size(); ++c) {
    const auto& config = configs[c - 1];
    const auto* routing = json::member(config, "routing");
    // The compact text of the section is the cache key; configurations without a routing section
    // share the empty key.
    const std::string routingKey = routing ? json::tryCompact(*routing).value_or("") : "";
    auto known = rulesByRouting.find(routingKey);
    if (known == rulesByRouting.end()) {
      auto parsed = parsePanelRoutingRules(config);
      // Issues are written only when a routing text is first met, under the number of that
      // configuration; repeats add none.
      for (const auto& issue : parsed.issues) result.issues.push_back(fmt::format("xray-json config {} {}", c, issue));
      known = rulesByRouting.emplace(routingKey, std::move(parsed.rules)).first;
    }
    const auto& rules = known->second;

    std::optional<std::string> remarks;
    if (const auto text = json::textOf(config, "remarks")) remarks = std::string(text::trim(*text));

    const auto* outbounds = json::member(config, "outbounds");
    if (!outbounds || !outbounds->is_array()) continue;
    for (std::size_t m = 1; m <= outbounds->size(); ++m) {
      const auto& outbound = (*outbounds)[m - 1];
      if (!outbound.is_object()) continue;
      const auto label = fmt::format("xray-json config {} outbound {}", c, m);
      // Fresh for each outbound, so names found in one are not reported against the next.
      MistypedFields mistyped;
      std::optional<std::string> protocol;
      if (const auto* p = present(outbound, "protocol")) {
        if (p->is_string()) {
          protocol = text::toLowerAscii(p->get_ref<const std::string&>());
        } else {
          mistyped.insert("protocol");
        }
      }
      // Outbounds such as freedom or blackhole are a normal part of a configuration and pass
      // without row or issue. An absent protocol compares unequal to all three names and is
      // treated the same way.
      const bool supported = protocol == "vless" || protocol == "hysteria" || protocol == "hysteria2";
      std::optional<LocationEntry> entry;
      // An exception costs one outbound rather than the whole body. Issues already sent to the
      // sink stay in the result, while the mistyped names are passed over by the continue.
      try {
        if (protocol == "vless") {
          entry = parseXrayJsonOutbound(outbound, remarks, mistyped,
                                        [&](std::string issue) { result.issues.push_back(label + ": " + issue); });
        } else if (supported) {
          entry = parseHysteriaOutbound(outbound, remarks, mistyped);
        }
      } catch (const std::exception& error) {
        result.issues.push_back(fmt::format("{} dropped: {}", label, readFailureReason(error)));
        continue;
      }
      if (entry) {
        if (!rules.empty()) entry->panelRules = rules;
        // Moves the value out but leaves the optional engaged, so the test of entry further down
        // still tells a kept outbound from a dropped one.
        result.entries.push_back(std::move(*entry));
      }
      if (mistyped.empty()) continue;
      const auto names = fmt::format("{}", fmt::join(mistyped, ", "));
      if (entry) {
        result.issues.push_back(fmt::format("{}: ignored mistyped field(s) {}", label, names));
      } else if (supported || mistyped.contains("protocol")) {
        result.issues.push_back(fmt::format("{} dropped: mistyped field(s) {}", label, names));
      }
    }
  }
  return result;
}

void logPanelRouting(std::int64_t subscriptionId, const std::vector<LocationEntry>& entries) {
  // Once one entry has rules, those without are logged too, as the group "none"; if no entry has
  // rules, nothing is written.
  if (std::none_of(entries.begin(), entries.end(), [](const LocationEntry& e) { return !e.panelRules.empty(); })) {
    return;
  }
  // A vector keeps the groups in the order first met. Three entries sharing one list and a fourth
  // without rules give two lines, with counts 3 and 1.
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const auto& entry : entries) {
    auto text = panelRulesText(entry.panelRules);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == text; });
    if (it == groups.end()) {
      groups.emplace_back(std::move(text), 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& [rules, count] : groups) {
    appLogWrite("vpn-routing", fmt::format("sub {}: panel routing on {} host(s): {}", subscriptionId, count, rules));
  }
}

}  // namespace qv
