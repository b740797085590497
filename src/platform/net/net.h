#pragma once
// The host's own network facts as the C library and GIO give them: the interfaces with their
// addresses, and name look-ups through the system resolver.
//
//   for (const auto& i : net::listInterfaces()) ... i.name, i.addresses ("10.0.0.2", "2a00:1::5")
//   auto looking = net::lookupHost("www.gstatic.com");
//   const std::vector<std::string> addresses = co_await looking;   // fails with net::LookupError
//
// The listing answers for the network namespace of the calling thread.

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qv::net {

struct NetworkInterface {
  std::string name;
  std::vector<std::string> addresses;  // IPv4 and IPv6 texts, without prefix lengths or zones
  bool operator==(const NetworkInterface&) const = default;
};

struct InterfaceListing {
  // Loopback interfaces (and loopback addresses elsewhere) are left out unless asked for.
  bool loopback = false;
  // Link-local addresses (169.254.0.0/16, fe80::/10) are left out unless asked for.
  bool linkLocal = false;
  // An interface none of whose addresses is listed is left out unless asked for.
  bool withoutAddresses = false;
};

// In the system's order, each interface once with its addresses in the order listed. Throws
// std::system_error when the list cannot be read.
std::vector<NetworkInterface> listInterfaces(InterfaceListing listing = {});

// The address is a loopback (127.0.0.0/8, ::1) or link-local one (169.254.0.0/16, fe80::/10);
// a text that is not an address is neither.
bool isLoopbackAddress(const std::string& address);
bool isLinkLocalAddress(const std::string& address);

class LookupError : public std::runtime_error {
 public:
  explicit LookupError(const std::string& message) : std::runtime_error(message) {}
};

// Every address of the host name, all families, in the resolver's order; a numeric address
// gives itself. Fails with LookupError carrying the resolver's message.
async::Future<std::vector<std::string>> lookupHost(std::string host);

}  // namespace qv::net
