#pragma once
// The host-dependent inputs of a build: the core's API port, the local mixed proxy listeners,
// the TUN interface's address pair and the entry hosts replaced by their addresses.

#include "locations/model/location_entry.h"
#include "platform/async/future.h"
#include "platform/json/field_hash.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ProxyListener {
  std::string tag;     // "mixed-in" on 127.0.0.1, "mixed-lan" on 0.0.0.0
  std::string listen;
  std::int64_t port = 0;
  std::optional<std::string> user;
  std::optional<std::string> pass;

  bool operator==(const ProxyListener&) const = default;
  std::size_t hash() const;
  // "ProxyListener(<tag>, <listen>:<port>, auth=yes|no)"; never shows the credentials.
  std::string toString() const;
};

// The local proxy settings as the settings screen stores them.
struct LocalProxySettings {
  bool enabled = false;
  std::int64_t port = 10808;
  bool auth = false;
  std::string user;
  std::string pass;
  bool lan = false;
  bool operator==(const LocalProxySettings&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// A port the system just handed out on 127.0.0.1 (free at the time of asking).
std::int64_t freeLoopbackPort();
// The port when the core could bind it (on 0.0.0.0 or 127.0.0.1, as the core does, with
// SO_REUSEADDR: closed connections in TIME-WAIT do not hold it, a listening socket does), else
// a free loopback port (logged).
std::int64_t checkProxyPort(std::int64_t port, bool onAnyAddress);

using PortCheck = std::function<std::int64_t(std::int64_t port, bool onAnyAddress)>;
std::vector<ProxyListener> buildProxyListeners(const LocalProxySettings& settings, std::optional<std::int64_t> loopbackPort,
                                               bool isProxy, std::optional<std::int64_t> lanPort,
                                               const PortCheck& check = checkProxyPort);

std::map<std::string, std::int64_t> inboundPortMap(const std::vector<ProxyListener>& listeners);
std::optional<ProxyListener> lanListener(const std::vector<ProxyListener>& listeners);
std::optional<ProxyListener> loopbackListener(const std::vector<ProxyListener>& listeners);

struct TunAddressPair {
  std::string ipv4;
  std::string ipv6;
  bool operator==(const TunAddressPair&) const = default;
  std::size_t hash() const;
  // "192.0.2.1/30 + fdc9:5e7a:1::1/64"
  std::string toString() const;
};
const std::vector<TunAddressPair>& tunCandidatePairs();
inline const std::vector<std::string> defaultTunAddresses = {"192.0.2.1/30", "fdc9:5e7a:1::1/64"};

// The first candidate none of whose prefixes holds one of the addresses; the first candidate
// when all collide.
TunAddressPair firstFreeTunPair(const std::vector<std::string>& addresses);

struct InterfaceAddress {
  std::string interfaceName;
  std::string address;
};
// Every address of every interface of the host (loopback included).
std::vector<InterfaceAddress> listInterfaceAddresses();

struct TunSubnetHooks {
  std::function<std::vector<InterfaceAddress>()> interfaces = listInterfaceAddresses;
  // Some core of ours runs (its tunnel interface then legitimately holds a pair).
  std::function<bool()> ourCoreRunning = [] { return false; };
};
TunAddressPair chooseTunSubnet(const TunSubnetHooks& hooks = {});

// Every host the locations dial.
std::vector<std::string> entryHostsOf(const std::vector<LocationEntry>& locations);
// The locations with each host replaced by its resolved address, the former host name kept as
// the SNI when the entry had none.
std::vector<LocationEntry> withResolvedHosts(const std::vector<LocationEntry>& locations,
                                             const std::map<std::string, std::string>& addresses);

// The entry-host resolver: host to its first address, or to itself when nothing resolved.
using EntryAddressLookup =
    std::function<async::Future<std::map<std::string, std::string>>(std::vector<std::string> hosts, bool tunnelUp)>;
// TUN mode: the locations with their hosts resolved through the lookup.
async::Future<std::vector<LocationEntry>> resolveEntryHostsForBuild(std::vector<LocationEntry> locations, bool tunnelUp,
                                                                    EntryAddressLookup lookup);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ProxyListener);
