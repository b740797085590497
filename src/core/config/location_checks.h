#pragma once
// Whether a location can go into a core configuration at all, and why not. Every subsystem
// that lists, probes or dials locations asks isConnectableLocation, so a location the core
// would refuse is left out everywhere instead of breaking one connect after another.

#include "core/config/values/value_validators.h"
#include "locations/model/location_entry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Security and transport are a pair the core accepts; plain (unencrypted) vless only towards
// private hosts.
bool supportsSecurityAndTransport(const LocationEntry& entry);
// The first vless setting the core would refuse ("id", "flow", "mode", "publicKey", "shortId").
std::optional<std::string> faultyLocationSetting(const LocationEntry& entry);
// The core refused this entry in its own test earlier in this run.
bool isRefusedByCore(const LocationEntry& entry);

// The entry has what every outbound needs: a host and a port from 1 to 65535; a hysteria2
// entry also its password.
bool hasDialableEndpoint(const LocationEntry& entry);

bool isConnectableLocation(const LocationEntry& entry);

// The location voucher answers isRefusedByCore through this hook; without one nothing counts
// as refused. Set once at start-up (and by tests); the previous hook is returned.
using RefusedByCoreQuery = std::function<bool(const LocationEntry&)>;
RefusedByCoreQuery setRefusedByCoreQuery(RefusedByCoreQuery query);

struct ServerEntryChanges {
  std::optional<std::string> name;
  std::optional<std::string> host;
  std::optional<std::string> sni;
  std::optional<std::vector<PanelRule>> panelRules;
};
LocationEntry copyServerEntry(const LocationEntry& entry, const ServerEntryChanges& changes = {});

// The masks kept from a cached entry's "tcpMasks" value; anything but a list gives none.
std::vector<OrderedJson> readTcpMasks(const OrderedJson& value);

// The core executable "xray" in the installation directory (beside the running program).
std::string coreBinaryPath();

}  // namespace qv
