#pragma once
// The 24 codes every failed connect or broken session ends with, each carried as the text
// "vpn-error:" + its kebab-case name, and their user texts in English and Russian.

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
// an unknown code.
std::optional<VpnErrorCode> vpnErrorCodeFromCode(std::optional<std::string_view> text);

// The user text of one code.
std::string_view vpnErrorUserText(VpnErrorCode code, AppLanguage language);

// The user text of a status's error value: a known code text gives its text in the language,
// any other text comes back unchanged (a free message is shown as it is), nothing gives nothing.
std::optional<std::string> vpnErrorText(AppLanguage language, const std::optional<std::string>& error);

}  // namespace qv
