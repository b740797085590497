#pragma once
// How a failed connect or a broken session ended: one of the 24 codes, which screens turn into
// the user's text, and the detail behind it (what the core said, which step refused), which goes
// to the log and the diagnostics report and never to a screen.

#include <string>

#include "connection/errors/vpn_error_code.h"

namespace qv {

struct VpnError {
  VpnErrorCode code = VpnErrorCode::connectFailed;
  std::string detail;

  bool operator==(const VpnError&) const = default;
  // "VpnError(code: vpn-error:core-died, detail: …)".
  std::string toString() const;
};

}  // namespace qv
