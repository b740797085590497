#pragma once
// What the diagnostics know about network adapters by their names: this application's own
// tunnel devices and the adapters other VPN products create.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace qv
