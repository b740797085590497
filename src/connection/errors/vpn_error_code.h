#pragma once
// The 24 codes every failed connect or broken session ends with, each named by the text
// "vpn-error:" + its kebab-case name, and their user texts in English and Russian.
//
//   label.set_text(std::string(vpnErrorText(appLOf(*this), status.error->code)));

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

enum class VpnErrorCode {
  noCachedConfig,
  seatProvisioning,
  coreDied,
  stoppedBySystem,
  tunDriverFailed,
  noUsableLocations,
  tunBringUp,
  tunAccessDenied,
  coreNoResponse,
  coreExited,
  coreMissing,
  configRejected,
  systemProxyFailed,
  connectFailed,
  tunNoCapability,
  strictRpFilter,
  coreExecDenied,
  coreExecRefused,
  portInUse,
  serverUnsupported,
  locationUnavailable,
  entryUnresolved,
  consentDeclined,
  dataRootFailed,
};

inline constexpr std::size_t kVpnErrorCodeCount = 24;

// Every member in declaration order.
const std::array<VpnErrorCode, kVpnErrorCodeCount>& allVpnErrorCodes();

// The member name ("coreDied").
std::string_view toString(VpnErrorCode code);
// The code text ("vpn-error:core-died").
std::string_view codeText(VpnErrorCode code);

// The member whose code text equals the text exactly; nothing for nothing, a free message or
// an unknown code. Only for texts that come from outside the process (a window message): a
// VpnStatus carries its code as a VpnErrorCode.
std::optional<VpnErrorCode> vpnErrorCodeFromCode(std::optional<std::string_view> text);

// The user text of one code, in the language of the app's text table.
std::string_view vpnErrorText(const AppL& texts, VpnErrorCode code);

}  // namespace qv
