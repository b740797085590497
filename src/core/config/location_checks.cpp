#include "core/config/location_checks.h"

#include "platform/text/text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

namespace qv {

namespace {

std::mutex& queryMutex() {
  static std::mutex m;
  return m;
}

RefusedByCoreQuery& refusedQuery() {
  static RefusedByCoreQuery query;
  return query;
}

// Plain loops where a pattern would do: these run for every location of every build, and a
// thousand pattern matches cost more than the rest of the checks.
bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 43 characters of unpadded base64url, the text form of a 32-byte X25519 key; the line breaks
// of a key pasted across lines do not count.
bool isRealityPublicKey(std::string_view key) {
  std::size_t length = 0;
  for (char c : key) {
    if (c == '\r' || c == '\n') continue;
    if (!isBase64UrlChar(c)) return false;
    ++length;
  }
  return length == 43;
}

}  // namespace

RefusedByCoreQuery setRefusedByCoreQuery(RefusedByCoreQuery query) {
  std::lock_guard lock(queryMutex());
  std::swap(refusedQuery(), query);
  return query;
}

bool isRefusedByCore(const LocationEntry& entry) {
  RefusedByCoreQuery query;
  {
    std::lock_guard lock(queryMutex());
    query = refusedQuery();
  }
  return query && query(entry);
}

bool supportsSecurityAndTransport(const LocationEntry& e) {
  if (!text::isOneOf(e.security, {"", "none", "tls", "reality"})) return false;
  if (e.security == "reality") {
    if (!text::isOneOf(e.transport, {"tcp", "raw", "xhttp", "splithttp", "grpc"})) return false;
  } else if (!text::isOneOf(e.transport, {"tcp", "raw", "xhttp", "splithttp", "ws", "httpupgrade", "grpc"})) {
    return false;
  }
  if (e.security == "tls" || e.security == "reality") return true;
  return isPrivateHost(e.host);
}

std::optional<std::string> faultyLocationSetting(const LocationEntry& e) {
  if (!isValidVlessId(e.uuid)) return "id";
  if (!text::isOneOf(e.flow, {"", "xtls-rprx-vision", "xtls-rprx-vision-udp443"})) return "flow";
  if ((e.transport == "xhttp" || e.transport == "splithttp") &&
      !text::isOneOf(e.mode, {"", "auto", "packet-up", "stream-up", "stream-one"})) {
    return "mode";
  }
  if (e.security == "reality") {
    if (!isRealityPublicKey(e.publicKey)) return "publicKey";
    if (e.shortId.size() > 16 || e.shortId.size() % 2 != 0 ||
        !std::all_of(e.shortId.begin(), e.shortId.end(), isHexDigit)) {
      return "shortId";
    }
  }
  return std::nullopt;
}

bool hasDialableEndpoint(const LocationEntry& e) {
  if (e.host.empty() || e.port < 1 || e.port > 65535) return false;
  if (e.protocol == "hysteria2" && e.password.empty()) return false;
  return true;
}

bool isConnectableLocation(const LocationEntry& e) {
  // An outbound without a host, with a port the core cannot dial, or a hysteria2 outbound
  // without its password makes the core refuse the whole document, not just that location.
  if (!hasDialableEndpoint(e)) return false;
  if (e.protocol == "hysteria2") return true;
  if (e.protocol != "vless") return false;
  return supportsSecurityAndTransport(e) && !faultyLocationSetting(e) && !isRefusedByCore(e);
}

LocationEntry copyServerEntry(const LocationEntry& entry, const ServerEntryChanges& changes) {
  LocationEntry copy = entry;
  if (changes.name) copy.name = *changes.name;
  if (changes.host) copy.host = *changes.host;
  if (changes.sni) copy.sni = *changes.sni;
  if (changes.panelRules) copy.panelRules = *changes.panelRules;
  return copy;
}

std::vector<OrderedJson> readTcpMasks(const OrderedJson& value) {
  if (!value.is_array()) return {};
  OrderedJson finalmask = OrderedJson::object();
  finalmask["tcp"] = value;
  return sanitizeFinalmask(finalmask).masks;
}

std::string coreBinaryPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "xray";
  return (exe.parent_path() / "xray").string();
}

}  // namespace qv
