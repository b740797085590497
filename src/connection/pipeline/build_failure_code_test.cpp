/*
 * Checks the table from build failures to the error codes shown to the user, by handing ready-made
 * exceptions to vpnErrorForBuildFailure.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "connection/pipeline/connect_pipeline.h"
#include "core/config/core_config_errors.h"

namespace qv {
namespace {

TEST(BuildFailureCode, EachFailureOfTheRunEndsInItsCode) {
  struct Case {
    const char* what;
    std::exception_ptr failure;
    VpnErrorCode code;
  };
  // make_exception_ptr wraps a value without throwing it, so each row reaches the function as a
  // caught failure would. The pick error without a kind and the plain int cover the two fallbacks:
  // a known type that lacks its detail, and something that is no std::exception. Both must end in
  // connectFailed.
  const std::vector<Case> cases = {
      {"a row the core cannot run", std::make_exception_ptr(UnsupportedServerError("VLESS / NONSENSE")),
       VpnErrorCode::serverUnsupported},
      {"the location is gone", std::make_exception_ptr(LocationPickError("gone", UnusablePick::gone)),
       VpnErrorCode::locationUnavailable},
      {"only the panel's notices", std::make_exception_ptr(LocationPickError("notice", UnusablePick::panelNotice)),
       VpnErrorCode::noUsableLocations},
      {"an entry host that does not resolve",
       std::make_exception_ptr(LocationPickError("no address", UnusablePick::addressUnresolved)),
       VpnErrorCode::entryUnresolved},
      {"a pick failure without a kind",
       std::make_exception_ptr(LocationPickError("Cannot build config: subscription has no servers")),
       VpnErrorCode::connectFailed},
      {"another configuration failure", std::make_exception_ptr(CoreConfigError("odd")), VpnErrorCode::connectFailed},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), VpnErrorCode::connectFailed},
      {"not even an exception", std::make_exception_ptr(42), VpnErrorCode::connectFailed},
  };
  // The row's text is printed on a mismatch, which tells the rows with the same expected code
  // apart.
  for (const auto& c : cases) EXPECT_EQ(vpnErrorForBuildFailure(c.failure), c.code) << c.what;
}

}  // namespace
}  // namespace qv
