#pragma once
// Where the service is: the API base address and the account web site, fixed when the client
// is built. A build configured for tests (QV_TEST_ENDPOINTS) also lets the environment point
// a launcher run at a test service (QUORVANE_TEST_API_BASE_URL, QUORVANE_TEST_SITE_URL) and
// trust that service's CA (QUORVANE_TEST_CA_FILE) on top of the system's; certificates are
// checked either way. Tests hand the fake service's address and CA in through
// apiEndpointProvider instead.

#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/state/state.h"

namespace qv {

struct ApiEndpoint {
  std::string baseUrl;                     // https, the API's origin
  std::string siteUrl;                     // the account web site
  std::vector<std::string> extraCaFiles;   // PEM files trusted besides the system's
  bool operator==(const ApiEndpoint&) const = default;
};

// The build's constants.
std::string serviceApiBaseUrl();
std::string accountSiteUrl();
// Whether this build reads the test variables.
bool testEndpointsEnabled();

// The build's endpoint; with `readTestVariables`, each test variable that is set and not empty
// replaces its part.
ApiEndpoint apiEndpointFrom(const files::EnvLookup& env, bool readTestVariables);

extern const state::Provider<ApiEndpoint> apiEndpointProvider;

}  // namespace qv
