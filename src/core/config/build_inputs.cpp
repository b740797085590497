/*
 * Works out the addresses and ports a core configuration is built from: the local proxy listeners,
 * the tunnel's own address pair and the server hosts to dial. buildProxyListeners turns the
 * settings into a list, and the helpers after it read that list back to find its loopback and LAN
 * ends. The tunnel pair is chosen by comparing fixed candidates with the addresses the host
 * already has. Entry hosts are collected, resolved by a lookup the caller supplies and written
 * into copies of the locations.
 */
#include "core/config/build_inputs.h"

#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "core/config/values/cidr_prefix.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace qv {

std::size_t ProxyListener::hash() const { return hashOfFields(tag, listen, port, user, pass); }

std::size_t LocalProxySettings::hash() const { return hashOfFields(enabled, port, auth, user, pass, lan); }

// The password reaches logs and diagnostics through this form: it prints hidden.
std::string LocalProxySettings::toString() const {
  // An unset password prints as empty and a set one as ***, so a log still tells the two apart.
  return DataString("LocalProxySettings")
      .field("enabled", enabled)
      .field("port", port)
      .field("auth", auth)
      .field("user", user)
      .field("pass", pass.empty() ? std::string() : std::string("***"))
      .field("lan", lan)
      .str();
}

std::size_t TunAddressPair::hash() const { return hashOfFields(ipv4, ipv6); }
std::string TunAddressPair::toString() const { return ipv4 + " + " + ipv6; }

// Neither the user nor the password is printed, only whether both are set.
std::string ProxyListener::toString() const {
  const bool auth = user.has_value() && pass.has_value();
  return fmt::format("ProxyListener({}, {}:{}, auth={})", tag, listen, port, auth ? "yes" : "no");
}

namespace {

// Binds a listening TCP socket; the bound port, or the errno of the failure. With `asTheCore`
// it binds as the core binds its inbounds (SO_REUSEADDR): connections of an earlier session
// that linger in TIME-WAIT then do not count, only a socket that listens there.
std::int64_t bindListener(const char* address, std::int64_t port, int& error, bool asTheCore = false) {
  error = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int on = 1;
  if (asTheCore) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  std::int64_t bound = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0) {
    // Reads the port back from the socket, because a bind to port 0 lets the kernel choose one.
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) bound = ntohs(sa.sin_port);
  }
  // Saved before the close, which may overwrite errno.
  if (bound < 0) error = errno;
  ::close(fd);
  return bound;
}

// Compares the text exactly: an address written in another way counts as a LAN listener in the
// helpers below.
bool isLoopbackListen(const std::string& listen) { return listen == "127.0.0.1" || listen == "::1"; }

}  // namespace

std::int64_t freeLoopbackPort() {
  int error = 0;
  const auto port = bindListener("127.0.0.1", 0, error);
  if (port < 0) throw std::system_error(error, std::generic_category(), "free loopback port");
  return port;
}

std::int64_t checkProxyPort(std::int64_t port, bool onAnyAddress) {
  int error = 0;
  // The range is tested before binding because the port is cut to 16 bits there: 65537 would probe
  // port 1, and 0 would succeed on a port of the kernel's choice.
  if (port >= 1 && port <= 65535 && bindListener(onAnyAddress ? "0.0.0.0" : "127.0.0.1", port, error, true) >= 0) {
    return port;
  }
  const auto replacement = freeLoopbackPort();
  appLogWrite("vpn-config",
              fmt::format("proxy port {} is taken (another client?) — using {} for this session instead", port, replacement),
              AppLogLevel::warning);
  return replacement;
}

// Gives an empty list when the proxy is off and the session is not in proxy mode. LAN sharing
// needs both a user and a password; without them the lan setting yields a loopback listener only.
// Ports passed in are used as they are, while those from the settings or derived here go through
// check, which may return another one.
std::vector<ProxyListener> buildProxyListeners(const LocalProxySettings& s, std::optional<std::int64_t> loopbackPort,
                                               bool isProxy, std::optional<std::int64_t> lanPort,
                                               const PortCheck& check) {
  if (!s.enabled && !isProxy) return {};
  const bool creds = !s.user.empty() && !s.pass.empty();
  const bool lanShare = s.lan && creds;
  const std::int64_t port = loopbackPort ? *loopbackPort : check(s.port, lanShare && !isProxy);
  if (isProxy && lanShare) {
    // The LAN port is the next one up, so 10808 gives 10809. Port 65535 has no next one, and 10809
    // is tried instead.
    const std::int64_t lan = lanPort ? *lanPort : check(port > 65534 ? 10809 : port + 1, true);
    return {ProxyListener{"mixed-in", "127.0.0.1", port, std::nullopt, std::nullopt},
            ProxyListener{"mixed-lan", "0.0.0.0", lan, s.user, s.pass}};
  }
  if (lanShare) return {ProxyListener{"mixed-lan", "0.0.0.0", port, s.user, s.pass}};
  ProxyListener loopback{"mixed-in", "127.0.0.1", port, std::nullopt, std::nullopt};
  // In proxy mode the loopback listener stays without credentials even when auth is set.
  if (creds && (s.auth || s.lan) && !isProxy) {
    loopback.user = s.user;
    loopback.pass = s.pass;
  }
  return {loopback};
}

std::map<std::string, std::int64_t> inboundPortMap(const std::vector<ProxyListener>& listeners) {
  std::map<std::string, std::int64_t> out;
  for (const auto& l : listeners) {
    if (isLoopbackListen(l.listen)) {
      out["mixed"] = l.port;
    } else {
      out["mixedLan"] = l.port;
      // A LAN listener fills "mixed" only when no loopback one has, and a loopback one overwrites
      // it, so the order of the list does not matter. A lone LAN listener on 10808 gives both keys
      // 10808.
      out.try_emplace("mixed", l.port);
    }
  }
  return out;
}

std::optional<ProxyListener> lanListener(const std::vector<ProxyListener>& listeners) {
  for (const auto& l : listeners) {
    if (!isLoopbackListen(l.listen)) return l;
  }
  return std::nullopt;
}

std::optional<ProxyListener> loopbackListener(const std::vector<ProxyListener>& listeners) {
  for (const auto& l : listeners) {
    if (isLoopbackListen(l.listen)) return l;
  }
  if (!listeners.empty()) return listeners.front();
  return std::nullopt;
}

const std::vector<TunAddressPair>& tunCandidatePairs() {
  static const std::vector<TunAddressPair> pairs = {
      {"192.0.2.1/30", "fdc9:5e7a:1::1/64"},
      {"192.0.2.129/30", "fdc9:5e7a:2::1/64"},
      {"198.51.100.1/30", "fdc9:5e7a:3::1/64"},
  };
  return pairs;
}

TunAddressPair firstFreeTunPair(const std::vector<std::string>& addresses) {
  for (const auto& pair : tunCandidatePairs()) {
    bool collides = false;
    for (const auto& a : addresses) {
      if (hostAddressInPrefix(a, pair.ipv4) || hostAddressInPrefix(a, pair.ipv6)) {
        collides = true;
        break;
      }
    }
    if (!collides) return pair;
  }
  return tunCandidatePairs().front();
}

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null pointer here.
    if (it->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      // Entries of other families, such as link-layer ones, have no IP address to compare.
      continue;
    }
    out.push_back({it->ifa_name ? it->ifa_name : "", text});
  }
  ::freeifaddrs(list);
  return out;
}

TunAddressPair chooseTunSubnet(const TunSubnetHooks& hooks) {
  const auto& first = tunCandidatePairs().front();
  try {
    const auto interfaces = hooks.interfaces();
    const bool ourCoreRunning = hooks.ourCoreRunning();
    std::vector<std::string> addresses;
    for (const auto& i : interfaces) {
      const std::string name = text::toLowerAscii(text::trim(i.interfaceName));
      // Our own running tunnel holds one of the candidates; counting it would push each reconnect
      // to a different pair. With no core of ours running, the same name is a leftover that really
      // occupies the address, so it is counted.
      if (ourCoreRunning && (name == "quorvane-tun" || name == "singbox-tun")) continue;
      addresses.push_back(i.address);
    }
    const auto pair = firstFreeTunPair(addresses);
    // Also taken when all candidates collide, since the fallback is the first pair; no line is
    // logged then.
    if (pair == first) return pair;
    std::string line = fmt::format("tun subnet: 192.0.2.1/30 is already on this host — using {} instead", pair.ipv4);
    if (!ourCoreRunning) {
      line +=
          " (an orphaned tunnel interface from a force-killed session is holding it; the pre-connect sweep should "
          "reap it, but this connect does not have to wait for that)";
    }
    appLogWrite("vpn-config", line, AppLogLevel::info);
    return pair;
  } catch (...) {
    // Failing to list the interfaces must not stop a connect, so the default pair is used.
    return first;
  }
}

std::vector<std::string> entryHostsOf(const std::vector<LocationEntry>& locations) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& l : locations) {
    for (auto& h : entryDialHosts(l)) {
      // The set only filters duplicates; the result keeps the order in which hosts first appear.
      if (seen.insert(h).second) out.push_back(h);
    }
  }
  return out;
}

std::vector<LocationEntry> withResolvedHosts(const std::vector<LocationEntry>& locations,
                                             const std::map<std::string, std::string>& addresses) {
  std::vector<LocationEntry> out;
  out.reserve(locations.size());
  for (const auto& l : locations) {
    auto it = addresses.find(l.host);
    // No address found, or a host that resolves to itself, leaves the location as it was.
    if (it == addresses.end() || it->second == l.host) {
      out.push_back(l);
      continue;
    }
    out.push_back(copyServerEntry(l, {.host = it->second, .sni = l.sni.empty() ? l.host : l.sni}));
  }
  return out;
}

// Takes the locations by value because they are needed again after the await, when a caller's own
// list might be gone.
async::Future<std::vector<LocationEntry>> resolveEntryHostsForBuild(std::vector<LocationEntry> locations, bool tunnelUp,
                                                                    EntryAddressLookup lookup) {
  auto lookingUp = lookup(entryHostsOf(locations), tunnelUp);
  const auto addresses = co_await lookingUp;
  co_return withResolvedHosts(locations, addresses);
}

}  // namespace qv
