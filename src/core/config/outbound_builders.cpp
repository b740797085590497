/*
 * Turns location entries into the JSON outbounds that xray-core reads: one builder for vless, one
 * for hysteria2 and one for the fragmenting dialer. Small helpers first normalise or drop optional
 * values such as ALPN, fingerprint, spider path and Host, but the builders do not check the
 * required ones, so entries have to be filtered beforehand. The remaining functions answer
 * questions about an entry, such as its label, its faulty parameter or the hosts it dials, for
 * pickers and error texts. The JSON type keeps insertion order, so the order of assignments is the
 * order in the document.
 */
#include "core/config/outbound_builders.h"

#include "core/config/location_checks.h"
#include "core/config/values/ip_address.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qv {

using OJson = nlohmann::ordered_json;

namespace {

// Lookups compare exactly, so names must be added in lower case. The array size has to match the
// list: a larger one would be padded with empty views, and an empty name would then count as
// known.
constexpr std::array<std::string_view, 64> kKnownFingerprints = {
    "chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized",
    "randomizednoalpn", "unsafe", "hellofirefox_120", "hellofirefox_148", "hellochrome_120", "hellochrome_131",
    "hellochrome_133", "hellochrome_155", "helloios_13", "helloios_14", "helloedge_106", "hellosafari_26_3",
    "hello360_11_0", "helloqq_11_1", "hellogolang", "hellorandomized", "hellorandomizedalpn",
    "hellorandomizednoalpn", "hellofirefox_auto", "hellofirefox_55", "hellofirefox_56", "hellofirefox_63",
    "hellofirefox_65", "hellofirefox_99", "hellofirefox_102", "hellofirefox_105", "hellochrome_auto",
    "hellochrome_58", "hellochrome_62", "hellochrome_70", "hellochrome_72", "hellochrome_83", "hellochrome_87",
    "hellochrome_96", "hellochrome_100", "hellochrome_102", "hellochrome_106_shuffle", "helloios_auto",
    "helloios_11_1", "helloios_12_1", "helloandroid_11_okhttp", "helloedge_85", "helloedge_auto",
    "hellosafari_16_0", "hellosafari_auto", "hello360_auto", "hello360_7_5", "helloqq_auto",
    "hellochrome_100_psk", "hellochrome_112_psk_shuf", "hellochrome_114_padding_psk_shuf", "hellochrome_115_pq",
    "hellochrome_115_pq_psk", "hellochrome_120_pq"};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

OJson stringList(const std::vector<std::string>& items) {
  OJson out = OJson::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

// The count reserves capacity and sets no limit: a further member still fits, at the cost of a
// reallocation.
OJson objectWithRoom(std::size_t fields) {
  OJson object(OJson::value_t::object);
  object.get_ref<OJson::object_t&>().reserve(fields);
  return object;
}

bool isKnownFingerprint(std::string_view lowerCaseName) {
  return std::find(kKnownFingerprints.begin(), kKnownFingerprints.end(), lowerCaseName) != kKnownFingerprints.end();
}

// Mirrors the mux block of buildVlessOutbound and has to change with it: a vision flow gets no mux
// but counts on its own, and without vision both mux and a positive XUDP concurrency are needed.
bool udpOverXudp(const LocationEntry& entry, const CoreTweaks& tweaks) {
  if (!text::equalsIgnoreAsciiCase(entry.protocol, "vless")) return false;
  if (entry.flow.find("vision") != std::string::npos) return true;
  return tweaks.muxEnabled && tweaks.xudpConcurrency >= 1;
}

std::string transportHost(const LocationEntry& entry) {
  if (!entry.hostHeader.empty()) return entry.hostHeader;
  if (isIpAddressText(entry.host) && !entry.sni.empty()) return entry.sni;
  return {};
}

std::vector<std::string> filterAlpn(const std::vector<std::string>& alpn) {
  // A list of one is returned as it is, even if that one is "frommitm"; the name is removed only
  // from longer lists. Two such names leave an empty list, for which callers omit the alpn member.
  if (alpn.size() < 2) return alpn;
  std::vector<std::string> out;
  for (const auto& a : alpn) {
    if (!text::equalsIgnoreAsciiCase(a, "frommitm")) out.push_back(a);
  }
  return out;
}

// A known name keeps its original spelling, so "Chrome" stays "Chrome", and an empty one stays
// empty. An unknown name becomes "chrome", as do "unsafe" and "hellogolang" under Reality,
// whatever their case.
std::string fingerprintFor(const LocationEntry& entry) {
  const std::string& f = entry.fingerprint;
  if (f.empty()) return f;
  const std::string lower = text::toLowerAscii(f);
  if (!isKnownFingerprint(lower)) return "chrome";
  if (entry.security == "reality" && (lower == "unsafe" || lower == "hellogolang")) return "chrome";
  return f;
}

// Accepts a path with exactly one leading slash, no control characters and only complete percent
// escapes.
bool validSpiderX(std::string_view s) {
  if (s.empty() || s[0] != '/' || s.starts_with("//")) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 128 up would be negative and fail the control-character
    // test; the cast lets them pass.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) return false;
    if (c == '%') {
      // The length test comes first so the hex tests never read past the end: in "/%2" the percent
      // sign is at 1, and 1 + 2 reaches the size of 3.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    }
  }
  return true;
}

// Builds the parts from the inside out: user, server, stream settings, then the outbound that
// takes them over. Each part is left empty by its move, so it must be complete before it is handed
// on.
OJson buildVlessOutbound(std::string_view tag, const LocationEntry& e, const CoreTweaks& tweaks) {
  OJson user = objectWithRoom(3);
  user["id"] = e.uuid;
  user["encryption"] = "none";
  if (!e.flow.empty()) user["flow"] = e.flow;

  // Moved, never copied, into their arrays: with a thousand locations the copies of these
  // nested objects cost more than building them.
  OJson users = OJson::array();
  users.push_back(std::move(user));
  OJson server = objectWithRoom(3);
  server["address"] = e.host;
  server["port"] = e.port;
  server["users"] = std::move(users);

  OJson ss = objectWithRoom(5);
  ss["network"] = e.transport;
  // The comparison is exact and lower-case. An empty or unrecognised value is written as "none",
  // so such entries need to be rejected before they get here.
  ss["security"] = e.security == "reality" ? "reality" : e.security == "tls" ? "tls" : "none";
  // Masks from the entry take precedence over the general fragment setting; the two are never
  // written together.
  if (!e.tcpMasks.empty()) {
    OJson masks = OJson::array();
    for (const auto& m : e.tcpMasks) masks.push_back(m);
    ss["finalmask"] = OJson{{"tcp", std::move(masks)}};
  } else if (tweaks.fragmentEnabled) {
    // Refers to the outbound by the tag that buildFragmentOutbound gives it. The document must
    // contain that outbound whenever this switch is on, which buildOutbounds ensures.
    ss["sockopt"] = OJson{{"dialerProxy", "fragment"}};
  }
  if (e.security == "reality") {
    OJson rs = objectWithRoom(5);
    rs["serverName"] = e.sni;
    rs["fingerprint"] = fingerprintFor(e);
    rs["publicKey"] = e.publicKey;
    if (!e.shortId.empty()) rs["shortId"] = e.shortId;
    // A malformed spider path is left out silently, and the location stays usable without it.
    if (validSpiderX(e.spiderX)) rs["spiderX"] = e.spiderX;
    ss["realitySettings"] = std::move(rs);
  } else if (e.security == "tls") {
    OJson ts = objectWithRoom(3);
    ts["serverName"] = e.sni;
    if (auto alpn = filterAlpn(e.alpn); !alpn.empty()) ts["alpn"] = stringList(alpn);
    ts["fingerprint"] = fingerprintFor(e);
    ss["tlsSettings"] = std::move(ts);
  }
  const std::string host = transportHost(e);
  // Both transport names share the xhttpSettings member, while "network" above keeps the name the
  // entry uses. Transports without a branch here, such as tcp, get no settings object.
  if (e.transport == "xhttp" || e.transport == "splithttp") {
    OJson xs = objectWithRoom(4);
    if (!e.path.empty()) xs["path"] = e.path;
    if (!host.empty()) xs["host"] = host;
    if (!e.mode.empty()) xs["mode"] = e.mode;
    if (e.xhttpExtra) xs["extra"] = *e.xhttpExtra;
    ss["xhttpSettings"] = std::move(xs);
  } else if (e.transport == "ws") {
    OJson ws = objectWithRoom(2);
    if (!e.path.empty()) ws["path"] = e.path;
    if (!host.empty()) ws["headers"] = OJson{{"Host", host}};
    ss["wsSettings"] = std::move(ws);
  } else if (e.transport == "httpupgrade") {
    OJson hu = objectWithRoom(2);
    if (!e.path.empty()) hu["path"] = e.path;
    if (!host.empty()) hu["host"] = host;
    ss["httpupgradeSettings"] = std::move(hu);
  } else if (e.transport == "grpc") {
    OJson gs = objectWithRoom(1);
    // The gRPC service name is carried in the entry's path field.
    if (!e.path.empty()) gs["serviceName"] = e.path;
    ss["grpcSettings"] = std::move(gs);
  }

  OJson out = objectWithRoom(5);
  out["tag"] = tag;
  out["protocol"] = "vless";
  OJson vnext = OJson::array();
  vnext.push_back(std::move(server));
  OJson settings = objectWithRoom(1);
  settings["vnext"] = std::move(vnext);
  out["settings"] = std::move(settings);
  out["streamSettings"] = std::move(ss);
  // A vision flow never gets mux, even when mux is switched on.
  if (tweaks.muxEnabled && e.flow.find("vision") == std::string::npos) {
    OJson mux = objectWithRoom(4);
    mux["enabled"] = true;
    mux["concurrency"] = tweaks.muxConcurrency;
    if (tweaks.xudpConcurrency > 0) mux["xudpConcurrency"] = tweaks.xudpConcurrency;
    // With an XUDP concurrency of 8 the number is written and UDP 443 is rejected; with 0 the
    // number is left out and UDP 443 skips the mux.
    mux["xudpProxyUDP443"] = tweaks.xudpConcurrency > 0 ? "reject" : "skip";
    out["mux"] = std::move(mux);
  }
  return out;
}

// The entry's security value is not consulted: TLS is always written. Fragmentation and mux tweaks
// have no part here, which is why none are passed in.
OJson buildHysteria2Outbound(std::string_view tag, const LocationEntry& e) {
  OJson ts = OJson::object();
  ts["serverName"] = e.sni;
  if (auto alpn = filterAlpn(e.alpn); !alpn.empty()) ts["alpn"] = stringList(alpn);

  OJson ss = OJson::object();
  ss["network"] = "hysteria";
  ss["security"] = "tls";
  ss["tlsSettings"] = std::move(ts);
  ss["hysteriaSettings"] = OJson{{"version", 2}, {"auth", e.password}};
  OJson fm = OJson::object();
  if (e.obfsType == "salamander" && !e.obfsPassword.empty()) {
    fm["udp"] = OJson::array({OJson{{"type", "salamander"}, {"password", e.obfsPassword}}});
  }
  // Either rate is enough to choose the congestion setting, and a rate of 0 is left out: up 0 and
  // down 50 gives only brutalDown, "50 mbps".
  if (e.upMbps > 0 || e.downMbps > 0) {
    OJson qp = OJson::object();
    qp["congestion"] = "brutal";
    if (e.upMbps > 0) qp["brutalUp"] = fmt::format("{} mbps", e.upMbps);
    if (e.downMbps > 0) qp["brutalDown"] = fmt::format("{} mbps", e.downMbps);
    fm["quicParams"] = std::move(qp);
  }
  if (!fm.empty()) ss["finalmask"] = std::move(fm);

  OJson settings = OJson::object();
  settings["version"] = 2;
  settings["address"] = e.host;
  settings["port"] = e.port;
  OJson out = OJson::object();
  out["tag"] = tag;
  out["protocol"] = "hysteria";
  out["settings"] = std::move(settings);
  out["streamSettings"] = std::move(ss);
  return out;
}

// The tag is fixed because the vless outbounds name it as their dialer. Noises keep their
// configured order, and the member is absent when there are none.
OJson buildFragmentOutbound(const CoreTweaks& t) {
  OJson fragment = OJson::object();
  fragment["packets"] = t.fragmentPackets;
  fragment["length"] = t.fragmentLength;
  fragment["interval"] = t.fragmentInterval;
  OJson settings = OJson::object();
  settings["domainStrategy"] = "AsIs";
  settings["fragment"] = std::move(fragment);
  if (!t.noises.empty()) {
    OJson noises = OJson::array();
    for (const auto& n : t.noises) {
      noises.push_back(OJson{{"type", toString(n.type)}, {"packet", n.packet}, {"delay", n.delay}});
    }
    settings["noises"] = std::move(noises);
  }
  OJson out = OJson::object();
  out["tag"] = "fragment";
  out["protocol"] = "freedom";
  out["settings"] = std::move(settings);
  return out;
}

std::string connectionLabel(const LocationEntry& e) {
  std::vector<std::string> parts;
  if (text::equalsIgnoreAsciiCase(e.protocol, "hysteria2")) {
    parts.push_back("Hysteria2");
  } else {
    parts.push_back(text::toUpperAscii(e.protocol));
    if (!e.transport.empty()) parts.push_back(text::toUpperAscii(e.transport));
  }
  const std::string security = text::toLowerAscii(e.security);
  // No security and "none" add no part, so a plain entry reads "VLESS / TCP".
  if (!security.empty() && security != "none") {
    parts.push_back(security == "reality" ? std::string("Reality") : text::toUpperAscii(e.security));
  }
  return fmt::format("{}", fmt::join(parts, " / "));
}

// Comparisons are exact and lower-case. Plain vless over a transport outside the list gives false,
// so error reporting can blame the unsupported connection rather than the missing encryption.
bool isPlainVlessToPublicAddress(const LocationEntry& e) {
  return e.protocol == "vless" && (e.security.empty() || e.security == "none") &&
         text::isOneOf(e.transport, {"tcp", "raw", "xhttp", "splithttp", "ws", "httpupgrade", "grpc"}) &&
         !isPrivateHost(e.host);
}

// Does not ask the core. It only says that the extra is present and could be blamed, so callers
// ask for the verdict first.
std::optional<std::string> xhttpExtraProblem(const LocationEntry& e) {
  if (e.protocol == "vless" && (e.transport == "xhttp" || e.transport == "splithttp") && e.xhttpExtra &&
      !e.xhttpExtra->empty()) {
    return "extra";
  }
  return std::nullopt;
}

// The order sets which cause is named. An unsupported security and transport pair is not a
// parameter fault and gives nothing; then comes a faulty setting, and last the core's refusal. A
// refused entry without an extra also gives nothing, so an empty result does not prove the entry
// usable.
std::optional<std::string> vlessParameterProblem(const LocationEntry& e) {
  if (e.protocol != "vless" || !supportsSecurityAndTransport(e)) return std::nullopt;
  if (auto setting = faultyLocationSetting(e)) return setting;
  if (isRefusedByCore(e)) return xhttpExtraProblem(e);
  return std::nullopt;
}

// The entry's own host comes first, even if empty, and a download address equal to it is listed
// again. Each level of the extra is checked for its type before it is read, so an extra of another
// shape adds no host.
std::vector<std::string> entryDialHosts(const LocationEntry& e) {
  std::vector<std::string> hosts{e.host};
  if (e.xhttpExtra && e.xhttpExtra->is_object()) {
    auto ds = e.xhttpExtra->find("downloadSettings");
    if (ds != e.xhttpExtra->end() && ds->is_object()) {
      auto address = ds->find("address");
      if (address != ds->end() && address->is_string() && !address->get_ref<const std::string&>().empty()) {
        hosts.push_back(address->get<std::string>());
      }
    }
  }
  return hosts;
}

}  // namespace qv
