/*
 * Lists the non-loopback interfaces and hands them to the caller's check; link-local and
 * address-less entries stay in, so that check must judge them.
 */
#include "core/runner/tunnel/physical_network.h"

namespace qv {

std::vector<NetworkInterfaceAddresses> listNetworkInterfaces() {
  return net::listInterfaces({.loopback = false, .linkLocal = true, .withoutAddresses = true});
}

bool hasPhysicalNetwork(const PhysicalAdapterCheck& physicalAdapterHasAddress,
                        const std::function<std::vector<NetworkInterfaceAddresses>()>& interfaces) {
  try {
    return physicalAdapterHasAddress(interfaces());
  } catch (...) {
    return false;
  }
}

}  // namespace qv
