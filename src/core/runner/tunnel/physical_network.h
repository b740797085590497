#pragma once
// Whether a physical network is usable: the kill switch asks before it blocks traffic.

#include <functional>
#include <string>
#include <vector>

#include "platform/net/net.h"

namespace qv {

using NetworkInterfaceAddresses = net::NetworkInterface;

// Every interface but loopback ones, with its addresses of all families, in the system's order.
// Throws std::system_error when the list cannot be read.
std::vector<NetworkInterfaceAddresses> listNetworkInterfaces();

// The diagnostics' judgement over the interface list (which interfaces are tunnels or other
// products' adapters, which addresses are usable).
using PhysicalAdapterCheck = std::function<bool(const std::vector<NetworkInterfaceAddresses>&)>;

// False on any error, of the listing or of the judgement.
bool hasPhysicalNetwork(const PhysicalAdapterCheck& physicalAdapterHasAddress,
                        const std::function<std::vector<NetworkInterfaceAddresses>()>& interfaces = listNetworkInterfaces);

}  // namespace qv
