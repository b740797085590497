#pragma once
// The IPv4 addresses this machine offers to devices on the local network, for the local proxy's
// "address for other devices": tunnels, VPN adapters, virtual machine and container bridges and
// mobile-data links are left out, and private-use addresses win over the rest.

#include <string>
#include <string_view>
#include <vector>

#include "core/runner/tunnel/physical_network.h"
#include "platform/state/state.h"

namespace qv {

// Inside 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16; false for a text that is no address.
bool isPrivateLanAddress(std::string_view address);

// The offered addresses of an interface list (loopback interfaces already left out), sorted as
// texts; duplicates stay.
std::vector<std::string> lanAddressesForProxy(const std::vector<NetworkInterfaceAddresses>& interfaces);

// The list of the machine's interfaces run through lanAddressesForProxy; any failure gives an
// empty list. Read afresh by each screen that shows it.
std::vector<std::string> lanAddressesProviderBody(
    const std::function<std::vector<NetworkInterfaceAddresses>()>& interfaces = listNetworkInterfaces);

extern const state::Provider<std::vector<std::string>> lanAddressesProvider;

}  // namespace qv
