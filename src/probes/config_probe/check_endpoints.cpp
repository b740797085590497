/*
 * Keeps the check pages in one static list built on first use, so callers share a reference that
 * stays valid.
 */
#include "probes/config_probe/check_endpoints.h"

namespace qv {

const std::vector<CheckEndpoint>& connectivityCheckEndpoints() {
  static const std::vector<CheckEndpoint> endpoints = {
      {"https://cp.cloudflare.com/generate_204", "http://cp.cloudflare.com/generate_204"},
      {"https://www.gstatic.com/generate_204", "http://www.gstatic.com/generate_204"},
  };
  return endpoints;
}

}  // namespace qv
