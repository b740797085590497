#pragma once
// What the diagnostics know about network adapters by their names: this application's own
// tunnel devices and the adapters other VPN products create.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net.h"

namespace qv {

struct VpnAdapterSignature {
  std::string product;
  std::string namePattern;                   // searched anywhere in the name, case ignored
  std::optional<std::string> addressPrefix;  // an address beginning with it also points to the product
};

// Tried in this order; the first row that matches wins.
const std::vector<VpnAdapterSignature>& vpnAdapterSignatures();

// "quorvane-tun" (ours) and "singbox-tun" (the other core's default), trimmed and lower-cased.
bool isOwnTunName(std::string_view name);
// Some row's name pattern is found in the name.
bool isVpnAdapterName(std::string_view name);

// The product of the first row whose name pattern is found in the name, or whose address
// prefix begins one of the addresses.
std::optional<std::string> signatureProductFor(std::string_view name, const std::vector<std::string>& addresses);

// The kill switch's test that a physical network is usable: some interface that is neither
// ours nor named like another product's adapter holds an address that is neither loopback nor
// link-local. Address prefixes are not used here.
bool physicalAdapterHasAddress(const std::vector<net::NetworkInterface>& interfaces);

}  // namespace qv
