#pragma once
// Test-only: the reality location the configuration tests build documents from, in one place
// so that every golden document and plan test dials the same shape of server.

#include <string>
#include <utility>

#include "locations/model/location_entry.h"

namespace qv::testing_samples {

inline LocationEntry realityLocation(std::string name, std::string host) {
  LocationEntry e;
  e.name = std::move(name);
  e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  e.host = std::move(host);
  e.port = 443;
  e.security = "reality";
  e.transport = "tcp";
  e.flow = "xtls-rprx-vision";
  e.sni = "www.example.com";
  e.fingerprint = "chrome";
  e.publicKey = "Zl8rSSgQ0kMsCPUSeH7Rw3Tx1nJDe2kQwY4pZVhTOmA";
  e.shortId = "6ba85179e30d4fc2";
  return e;
}

}  // namespace qv::testing_samples
