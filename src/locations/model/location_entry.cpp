/*
 * Converts location rows and panel routing rules to JSON and back, and reduces values received
 * from a panel to one canonical form or drops them. Reading an entry sends its XHTTP extras, TCP
 * masks and rules through the exposed normalisers, so a row already in normal form reads back
 * equal. A rule passes from its object to its values and, for addresses, on to the IP
 * canonicaliser. Normalisers answer a bad value with an empty result or an issue text, while a
 * wrongly typed plain field throws; a last step maps exceptions to reason texts. The list helpers
 * share one test for notice rows.
 */
#include "locations/model/location_entry.h"

#include "core/config/values/ip_address.h"
#include "core/config/values/value_validators.h"
#include "platform/json/field_hash.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <map>
#include <set>

namespace qv {

namespace {

// Both character limits are counted in UTF-16 units, not bytes.
constexpr std::size_t kMaxXhttpExtraChars = 8192;
// The issue texts in sanitizeFinalmask spell out 4096 and 8 literally, so a change here or to
// kMaxTcpMasks must be made there too.
constexpr std::size_t kMaxFinalmaskChars = 4096;
constexpr std::size_t kMaxTcpMasks = 8;
constexpr std::size_t kMaxNoticeTexts = 4;
// The ellipsis comes on top of this, so a cut notice can be 161 units long.
constexpr std::size_t kMaxNoticeUnits = 160;

OrderedJson textArray(const std::vector<std::string>& items) {
  // Starting from array() makes an empty list come out as [], since a default-constructed value
  // would stay null.
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::string_view toString(PanelRuleField field) { return field == PanelRuleField::ip ? "ip" : "domain"; }

// --- PanelRule ---

std::size_t PanelRule::hash() const { return hashOfFields(field, values, action); }

std::string PanelRule::toString() const {
  return DataString("PanelRule")
      .field("field", field)
      .field("values", values)
      .field("action", action)
      .str();
}

OrderedJson PanelRule::toJson() const {
  OrderedJson out = OrderedJson::object();
  // The qv:: is needed because the member toString() hides the free overloads inside the class.
  out["field"] = std::string(qv::toString(field));
  out["values"] = textArray(values);
  out["action"] = std::string(qv::toString(action));
  return out;
}

// --- LocationEntry ---

std::size_t LocationEntry::hash() const {
  // Names the same 25 fields that the defaulted operator== compares. A new field belongs here, in
  // toString, toJson and fromJson alike.
  return hashFields<LocationEntry>(name, uuid, host, port, protocol, security, flow, transport, sni, fingerprint,
                                   publicKey, shortId, spiderX, path, hostHeader, alpn, mode, xhttpExtra, tcpMasks,
                                   panelRules, password, obfsType, obfsPassword, upMbps, downMbps);
}

std::string LocationEntry::toString() const {
  return DataString("LocationEntry")
      .field("name", name)
      .field("uuid", uuid)
      .field("host", host)
      .field("port", port)
      .field("protocol", protocol)
      .field("security", security)
      .field("flow", flow)
      .field("transport", transport)
      .field("sni", sni)
      .field("fingerprint", fingerprint)
      .field("publicKey", publicKey)
      .field("shortId", shortId)
      .field("spiderX", spiderX)
      .field("path", path)
      .field("hostHeader", hostHeader)
      .field("alpn", alpn)
      .field("mode", mode)
      .field("xhttpExtra", xhttpExtra)
      .field("tcpMasks", tcpMasks)
      .field("panelRules", panelRules)
      .field("password", password)
      .field("obfsType", obfsType)
      .field("obfsPassword", obfsPassword)
      .field("upMbps", upMbps)
      .field("downMbps", downMbps)
      .str();
}

OrderedJson LocationEntry::toJson() const {
  // An ordered object keeps insertion order, so the order of the assignments below is the order of
  // the keys in the document.
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["uuid"] = uuid;
  out["host"] = host;
  out["port"] = port;
  out["protocol"] = protocol;
  out["security"] = security;
  out["flow"] = flow;
  out["transport"] = transport;
  out["sni"] = sni;
  out["fingerprint"] = fingerprint;
  out["publicKey"] = publicKey;
  out["shortId"] = shortId;
  out["spiderX"] = spiderX;
  out["path"] = path;
  out["hostHeader"] = hostHeader;
  out["alpn"] = textArray(alpn);
  out["mode"] = mode;
  // An absent value still gets its key, as null, and normalizeXhttpExtra turns that null back into
  // an absent value on reading.
  out["xhttpExtra"] = xhttpExtra ? *xhttpExtra : OrderedJson(nullptr);
  OrderedJson masks = OrderedJson::array();
  for (const auto& mask : tcpMasks) masks.push_back(mask);
  out["tcpMasks"] = std::move(masks);
  OrderedJson rules = OrderedJson::array();
  for (const auto& rule : panelRules) rules.push_back(rule.toJson());
  out["panelRules"] = std::move(rules);
  out["password"] = password;
  out["obfsType"] = obfsType;
  out["obfsPassword"] = obfsPassword;
  out["upMbps"] = upMbps;
  out["downMbps"] = downMbps;
  return out;
}

LocationEntry LocationEntry::fromJson(const OrderedJson& o) {
  using json::IntMode;
  // The fallbacks below repeat the member initialisers of the struct, so an empty object reads as
  // a default entry. Change the two together.
  LocationEntry e;
  e.name = json::stringOr(o, "name", "");
  e.uuid = json::stringOr(o, "uuid", "");
  e.host = json::stringOr(o, "host", "");
  // Text such as "443" and a fraction such as 443.5 both throw here instead of being converted. A
  // missing port becomes 0, which makes the row a panel placeholder.
  e.port = json::intOr(o, "port", 0, IntMode::exact);
  e.protocol = json::stringOr(o, "protocol", "vless");
  e.security = json::stringOr(o, "security", "none");
  e.flow = json::stringOr(o, "flow", "");
  e.transport = json::stringOr(o, "transport", "tcp");
  e.sni = json::stringOr(o, "sni", "");
  e.fingerprint = json::stringOr(o, "fingerprint", "chrome");
  e.publicKey = json::stringOr(o, "publicKey", "");
  e.shortId = json::stringOr(o, "shortId", "");
  e.spiderX = json::stringOr(o, "spiderX", "");
  e.path = json::stringOr(o, "path", "");
  e.hostHeader = json::stringOr(o, "hostHeader", "");
  // Items that are not text are skipped one by one, but a value that is no list at all throws.
  e.alpn = json::stringItemsOr(o, "alpn");
  e.mode = json::stringOr(o, "mode", "");
  // Extras that fail the check leave the field absent and do not fail the row.
  if (const auto* extra = json::member(o, "xhttpExtra")) e.xhttpExtra = normalizeXhttpExtra(*extra);
  // The entry stores the bare list, while sanitizeFinalmask expects an object with "tcp", so the
  // list is wrapped first. Its issue texts are discarded here; a bad mask just disappears from the
  // entry.
  if (const auto* masks = json::member(o, "tcpMasks"); masks && masks->is_array()) {
    OrderedJson holder = OrderedJson::object();
    holder["tcp"] = *masks;
    e.tcpMasks = sanitizeFinalmask(holder).masks;
  }
  if (const auto* rules = json::member(o, "panelRules"); rules && rules->is_array()) {
    for (const auto& item : *rules) {
      // A rejected rule is left out by itself, and the other rules of the row are kept.
      if (auto rule = readPanelRule(item)) e.panelRules.push_back(std::move(*rule));
    }
  }
  e.password = json::stringOr(o, "password", "");
  e.obfsType = json::stringOr(o, "obfsType", "");
  e.obfsPassword = json::stringOr(o, "obfsPassword", "");
  e.upMbps = json::intOr(o, "upMbps", 0, IntMode::exact);
  e.downMbps = json::intOr(o, "downMbps", 0, IntMode::exact);
  return e;
}

LocationEntry LocationEntry::withName(std::string newName) const {
  LocationEntry copy = *this;
  copy.name = std::move(newName);
  return copy;
}

// --- Placeholders, notices and names ---

bool isPanelPlaceholder(const LocationEntry& entry) {
  // The hosts are compared as text, not as addresses, so "::0" with port 443 is an ordinary row.
  return entry.port <= 1 || entry.host == "0.0.0.0" || entry.host == "::";
}

std::vector<std::string> panelPlaceholderTexts(const std::vector<LocationEntry>& entries) {
  std::vector<std::string> texts;
  for (const auto& entry : entries) {
    if (!isPanelPlaceholder(entry)) continue;
    std::string text(text::trim(entry.name));
    if (text.empty() || text == fmt::format("{}:{}", entry.host, entry.port)) continue;
    // The cut comes first and the right trim second, so that no blank is left before the ellipsis
    // when the cut falls just after one.
    if (text::utf16Length(text) > kMaxNoticeUnits) {
      text = std::string(text::trimRight(text::cutToUtf16(text, kMaxNoticeUnits))) + "\u2026";
    }
    // Duplicates are looked for after cutting, so two long notices that differ only past the cut
    // count as one.
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
    texts.push_back(std::move(text));
    if (texts.size() == kMaxNoticeTexts) break;
  }
  return texts;
}

std::vector<LocationEntry> uniqueLocationNames(std::vector<LocationEntry> entries) {
  // The names of all dialable rows are collected before any is changed. Otherwise a generated "A
  // (2)" could clash with a later row that already bears that name.
  std::set<std::string> taken;
  for (const auto& entry : entries) {
    if (!isPanelPlaceholder(entry)) taken.insert(entry.name);
  }
  // Counts rows by the name they came with; generated names are not counted here.
  std::map<std::string, int> seen;
  for (auto& entry : entries) {
    if (isPanelPlaceholder(entry)) continue;
    int& count = seen[entry.name];
    if (count > 0) {
      int number = count + 1;
      // For the rows A, A (2), A, A the third tries 2, finds it taken and becomes "A (3)". The
      // fourth starts at 3, finds that taken as well and becomes "A (4)".
      std::string candidate = fmt::format("{} ({})", entry.name, number);
      while (taken.contains(candidate)) candidate = fmt::format("{} ({})", entry.name, ++number);
      // Must come before the move into entry.name below, which empties the candidate.
      taken.insert(candidate);
      ++count;
      entry.name = std::move(candidate);
    } else {
      count = 1;
    }
  }
  // Returning the by-value parameter moves it, so a caller that passes an rvalue gets the same
  // buffer back.
  return entries;
}

bool isUsableHostText(std::string_view text) {
  const auto units = text::utf16Length(text);
  if (units < 1 || units > 253) return false;
  // The bytes must be read as unsigned. With a signed char, the bytes of non-ASCII letters would
  // be negative and fail the test against 0x20.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string textOrExtra(const OrderedJson& value, const std::optional<OrderedJson>& extras, std::string_view key) {
  if (value.is_string()) {
    auto trimmed = text::trim(value.get_ref<const std::string&>());
    // Text made only of blanks counts as missing and falls through to the extras.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (extras) {
    if (auto fromExtras = json::textOf(*extras, key)) return std::string(text::trim(*fromExtras));
  }
  return "";
}

// --- Panel rules ---

std::optional<PanelRule> readPanelRule(const OrderedJson& value) {
  if (!value.is_object()) return std::nullopt;
  const auto fieldText = json::textOf(value, "field");
  const auto actionText = json::textOf(value, "action");
  // The comparison is exact, so "IP" is refused. After this line any field text other than "ip" is
  // "domain", which the choice below relies on.
  if (!fieldText || (*fieldText != "domain" && *fieldText != "ip")) return std::nullopt;
  const auto action = actionText ? parseRuleAction(*actionText) : std::nullopt;
  if (!action) return std::nullopt;
  const auto* values = json::member(value, "values");
  if (values == nullptr || !values->is_array()) return std::nullopt;
  PanelRule rule;
  rule.field = *fieldText == "ip" ? PanelRuleField::ip : PanelRuleField::domain;
  rule.action = *action;
  for (const auto& item : *values) {
    // Unusable items are skipped without giving up the rule.
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
    if (auto normalised = normalizePanelRuleValue(rule.field, item.get_ref<const std::string&>())) {
      rule.values.push_back(std::move(*normalised));
    }
  }
  // Keeps the promise that a rule has at least one value: a list holding just "ext-ip:x" yields no
  // rule.
  if (rule.values.empty()) return std::nullopt;
  return rule;
}

std::optional<std::string> normalizePanelRuleValue(PanelRuleField field, std::string_view text) {
  // The client ships no external rule files, so a reference to one can never match.
  for (std::string_view external : {"ext:", "ext-domain:", "ext-site:", "ext-ip:"}) {
    if (text.starts_with(external)) return std::nullopt;
  }
  if (field == PanelRuleField::ip) {
    if (text.starts_with("geoip:")) {
      const auto rest = text.substr(6);
      // The tag needs at least one character besides the negation marks: "geoip:!ru" is kept as
      // written, while "geoip:" and "geoip:!!" are dropped.
      const bool hasTag = std::any_of(rest.begin(), rest.end(), [](char c) { return c != '!'; });
      return hasTag ? std::optional<std::string>(text) : std::nullopt;
    }
    return canonicalIpRule(text);
  }
  if (text.starts_with("geosite:")) {
    const auto tag = text.substr(8);
    // Refuses an empty part on either side of an "@". The emptiness test has to stay first,
    // because front() and back() are undefined on an empty view.
    if (tag.empty() || tag.front() == '@' || tag.back() == '@' || tag.find("@@") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(text);
  }
  if (text.starts_with("regexp:")) {
    // The check sees the pattern without its seven-character prefix, but the value is kept with
    // it.
    return isSafeRegexp(text.substr(7)) ? std::optional<std::string>(text) : std::nullopt;
  }
  if (text.starts_with("dotless:")) {
    return dotlessRulePattern().matchesFully(text.substr(8)) ? std::optional<std::string>(text) : std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> canonicalIpRule(std::string_view input) {
  // This string owns the characters that rest, address and prefixText view below, so it must not
  // be changed while they are in use.
  std::string text = text::toLowerAscii(text::trim(input));
  std::string_view rest = text;
  bool negated = false;
  // Each mark flips the flag, so "!!" cancels out and "!!!" leaves one negation.
  while (!rest.empty() && rest.front() == '!') {
    negated = !negated;
    rest.remove_prefix(1);
  }
  std::string_view address = rest;
  std::optional<std::string_view> prefixText;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    address = rest.substr(0, slash);
    prefixText = rest.substr(slash + 1);
  }
  if (address.size() >= 3 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
    if (address.find(':') == std::string_view::npos) return std::nullopt;
  }

  AddressBytes bytes;
  if (auto quad = dottedQuadPattern().fullMatch(address)) {
    for (std::size_t g = 1; g <= 4; ++g) {
      const auto group = (*quad)[g];
      if (group.size() > 1 && group.front() == '0') return std::nullopt;
      int value = 0;
      for (char c : group) value = value * 10 + (c - '0');
      if (value > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(value));
    }
  } else {
    // The colon test keeps host names away from the address parser, and an address with a zone,
    // such as "fe80::1%eth0", has no place in a rule.
    if (address.find(':') == std::string_view::npos || address.find('%') != std::string_view::npos) return std::nullopt;
    auto parsed = parseIpAddress(address);
    if (!parsed || parsed->size() != 16) return std::nullopt;
    bytes = std::move(*parsed);
  }

  std::optional<int> prefix;
  if (prefixText && !prefixText->empty()) {
    if (!prefixDigitsPattern().matchesFully(*prefixText)) return std::nullopt;
    int value = 0;
    for (char c : *prefixText) value = value * 10 + (c - '0');
    prefix = value;
  }
  // The IPv4 address is the last 4 of the 16 bytes, so the prefix loses the 96 bits before it:
  // /120 becomes /24. A prefix under 96 reaches beyond the mapped block and has no IPv4
  // equivalent.
  if (bytes.size() == 16 && isIpv4MappedAddress(bytes)) {
    bytes = AddressBytes(bytes.begin() + 12, bytes.end());
    if (prefix) {
      if (*prefix < 96 || *prefix > 128) return std::nullopt;
      *prefix -= 96;
    }
  }
  // Has to follow the unwrapping above, as the limit depends on the final size: 32 for 4 bytes,
  // 128 for 16.
  if (prefix && *prefix > static_cast<int>(bytes.size() * 8)) return std::nullopt;

  std::string out = negated ? "!" : "";
  out += ipAddressText(bytes);
  if (prefix) out += fmt::format("/{}", *prefix);
  return out;
}

// --- XHTTP extras and finalmask ---

std::optional<OrderedJson> normalizeXhttpExtra(const OrderedJson& value) {
  if (value.is_object()) {
    if (value.empty()) return std::nullopt;
    const auto encoded = json::tryCompact(value);
    if (!encoded || text::utf16Length(*encoded) > kMaxXhttpExtraChars) return std::nullopt;
    return value;
  }
  if (value.is_string()) {
    const auto trimmed = text::trim(value.get_ref<const std::string&>());
    // The text is measured before it is parsed, so blanks between its tokens count towards the
    // limit.
    if (trimmed.empty() || text::utf16Length(trimmed) > kMaxXhttpExtraChars) return std::nullopt;
    auto decoded = json::tryParseOrdered(trimmed);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    // Recurses once at most, since the decoded value is an object; this applies the emptiness and
    // compact-size checks to it.
    return normalizeXhttpExtra(*decoded);
  }
  return std::nullopt;
}

FinalmaskResult sanitizeFinalmask(const OrderedJson& value) {
  FinalmaskResult result;
  // Declared at this level because source may point to it for the rest of the function.
  OrderedJson decoded;
  const OrderedJson* source = &value;
  if (value.is_string()) {
    const auto trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return result;
    if (text::utf16Length(trimmed) > kMaxFinalmaskChars) {
      result.issues.emplace_back("finalmask dropped: over 4096 chars");
      return result;
    }
    auto parsed = json::tryParseOrdered(trimmed);
    if (!parsed) {
      result.issues.emplace_back("finalmask dropped: not JSON");
      return result;
    }
    decoded = std::move(*parsed);
    source = &decoded;
  }
  const auto* tcp = json::member(*source, "tcp");
  // A missing or null "tcp" means there is nothing to sanitize, so no issue is reported.
  if (json::isNullish(tcp)) return result;
  if (!tcp->is_array()) {
    result.issues.emplace_back("finalmask.tcp dropped: not a list");
    return result;
  }
  for (std::size_t i = 0; i < tcp->size(); ++i) {
    const auto label = fmt::format("finalmask.tcp[{}]", i);
    // Counts masks kept, not items seen, so dropped items use up no place. The first item after
    // the eighth kept mask ends the loop with a single issue for all that remain.
    if (result.masks.size() == kMaxTcpMasks) {
      result.issues.push_back(label + " and later dropped: over 8 masks");
      break;
    }
    const auto& item = (*tcp)[i];
    if (!item.is_object()) {
      result.issues.push_back(label + " dropped: not an object");
      continue;
    }
    const auto type = json::textOf(item, "type");
    if (type && text::equalsIgnoreAsciiCase(*type, "fragment")) {
      const auto* settings = json::member(item, "settings");
      auto check = validateFragmentMask(settings ? *settings : OrderedJson(nullptr));
      if (check.error) {
        result.issues.push_back(fmt::format("{} dropped: {}", label, *check.error));
        continue;
      }
      // The mask is rebuilt from the checked settings, so other members of the item are lost and
      // "Fragment" is stored as "fragment".
      OrderedJson mask = OrderedJson::object();
      mask["type"] = "fragment";
      mask["settings"] = std::move(check.settings);
      result.masks.push_back(std::move(mask));
      continue;
    }
    result.issues.push_back(type ? fmt::format("{} dropped: type \"{}\" is not supported", label, *type)
                                 : label + " dropped: type missing is not supported");
  }
  return result;
}

// --- Reading failures ---

std::string_view readFailureReason(const std::exception& error) {
  // Casting pointers gives null on a mismatch, where casting references would throw.
  if (dynamic_cast<const json::JsonFormatError*>(&error) || dynamic_cast<const MalformedTextError*>(&error)) {
    return "malformed text encoding";
  }
  if (dynamic_cast<const json::JsonTypeError*>(&error)) return "a field has an unexpected type";
  if (dynamic_cast<const json::JsonRangeError*>(&error)) return "a number out of range";
  return "unparseable";
}

}  // namespace qv
