#pragma once
// Whether the tunnel adapter forwards packets, per address family. Log lines print it in its
// short form ("AdapterForwarding(IPv4+IPv6)"), so that form is fixed here.

#include <cstddef>
#include <string>

#include "platform/json/field_hash.h"

namespace qv {

struct AdapterForwarding {
  bool ipv4 = false;
  bool ipv6 = false;

  bool operator==(const AdapterForwarding&) const = default;
  std::size_t hash() const { return hashOfFields(ipv4, ipv6); }
  std::string toString() const {
    std::string families;
    if (ipv4) families = "IPv4";
    if (ipv6) families += families.empty() ? "IPv6" : "+IPv6";
    return "AdapterForwarding(" + (families.empty() ? std::string("off") : families) + ")";
  }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::AdapterForwarding);
