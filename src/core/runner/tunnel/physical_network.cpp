#include "core/runner/tunnel/physical_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qv {

std::vector<NetworkInterfaceAddresses> listNetworkInterfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
  std::vector<NetworkInterfaceAddresses> out;
  auto entryFor = [&out](const std::string& name) -> NetworkInterfaceAddresses& {
    for (auto& e : out)
      if (e.name == name) return e;
    out.push_back({name, {}});
    return out.back();
  };
  for (auto* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    auto& entry = entryFor(a->ifa_name);
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) entry.addresses.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) entry.addresses.emplace_back(text);
    }
  }
  return out;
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
