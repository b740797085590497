/*
 * Picks the service's addresses: compile-time constants, with environment values laid over them
 * when test variables are allowed. apiEndpointFrom takes the environment and the switch as
 * arguments, so one build can exercise both branches; the provider supplies the real ones.
 */
#include "service/api/service_endpoint.h"

#ifndef QV_SERVICE_API_BASE_URL
// Applies only when the build has not defined its own address.
#define QV_SERVICE_API_BASE_URL "https://api.quorvane.com"
#endif
#ifndef QV_ACCOUNT_SITE_URL
#define QV_ACCOUNT_SITE_URL "https://my.quorvane.com"
#endif

namespace qv {

std::string serviceApiBaseUrl() { return QV_SERVICE_API_BASE_URL; }
std::string accountSiteUrl() { return QV_ACCOUNT_SITE_URL; }

bool testEndpointsEnabled() {
#ifdef QV_TEST_ENDPOINTS
  return true;
#else
  return false;
#endif
}

ApiEndpoint apiEndpointFrom(const files::EnvLookup& env, bool readTestVariables) {
  ApiEndpoint endpoint{serviceApiBaseUrl(), accountSiteUrl(), {}};
  if (!readTestVariables) return endpoint;
  // Folds an empty value into none, so a variable set to nothing cannot blank out an address.
  auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (auto base = set("QUORVANE_TEST_API_BASE_URL")) endpoint.baseUrl = *base;
  if (auto site = set("QUORVANE_TEST_SITE_URL")) endpoint.siteUrl = *site;
  if (auto ca = set("QUORVANE_TEST_CA_FILE")) endpoint.extraCaFiles.push_back(*ca);
  return endpoint;
}

const state::Provider<ApiEndpoint> apiEndpointProvider = state::provider(
    [](state::Ref&) { return apiEndpointFrom(files::processEnvironment(), testEndpointsEnabled()); });

}  // namespace qv
