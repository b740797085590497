#pragma once
// How the connection check's step list reads a self-test row: the step's label, the plain
// explanation shown under it in place of the measured detail, the reading of a default route
// that bypasses the VPN, and the remedy a helper-service row asks for. Pure rules in both
// interface languages.
//
//   selfTestStepLabel(SelfTestStepId::dns, AppLanguage::en);     // "Site addresses resolve (DNS)"
//   routeBypassOf({"route:v6:system:eth0", defaultRoute, fail}); // {eth0, ipv6, not via a VPN}

#include <optional>
#include <string>
#include <string_view>

#include "features/diagnostics/self_test/self_test_types.h"
#include "shell/l10n/bilingual.h"

namespace qv {

// The whole detail of a failed default-route row: family, kind of the device, the device.
inline constexpr std::string_view routeBypassPattern = "^route:(v4|v6):(vpn|system):(.+)$";

struct RouteBypass {
  std::string device;
  bool ipv6 = false;          // the IPv6 route goes past the VPN
  bool viaVpnAdapter = false;  // the device is another VPN's adapter
  bool operator==(const RouteBypass&) const = default;
};

enum class HelperServiceRemedy { reinstall, retry };

std::string_view selfTestStepLabel(SelfTestStepId id, AppLanguage language);
// None when the row's detail is to be shown as it is.
std::optional<std::string> selfTestRowHint(const SelfTestRow& row, AppLanguage language);
// Only a failed default-route row whose detail matches routeBypassPattern.
std::optional<RouteBypass> routeBypassOf(const SelfTestRow& row);
// Only a helper-service row at warn whose detail names a remedy.
std::optional<HelperServiceRemedy> helperServiceRemedy(const SelfTestRow& row);

// The text under a row's label: "not checked" for a skipped row without detail, the filter
// names while known, the hint, else the detail; none when that is absent or empty.
std::optional<std::string> selfTestRowText(const SelfTestRow& row, AppLanguage language,
                                           const std::vector<std::string>& interceptors);

}  // namespace qv
