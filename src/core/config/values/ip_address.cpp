/*
 * Converts IP address text to network-order bytes and back through the system's inet_pton and
 * inet_ntop, choosing the family by a colon when parsing and by byte count when formatting.
 */
#include "core/config/values/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace qv {

std::optional<AddressBytes> parseIpAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  // inet_pton reads a C string and would stop at an embedded NUL, accepting an address followed by
  // hidden bytes.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  unsigned char buffer[16];
  if (copy.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, copy.c_str(), buffer) == 1) return AddressBytes(buffer, buffer + 4);
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, copy.c_str(), buffer) == 1) return AddressBytes(buffer, buffer + 16);
  return std::nullopt;
}

std::string ipAddressText(std::span<const std::uint8_t> bytes) {
  char out[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4) {
    inet_ntop(AF_INET, bytes.data(), out, sizeof out);
  } else if (bytes.size() == 16) {
    inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
  } else {
    return {};
  }
  return out;
}

}  // namespace qv
