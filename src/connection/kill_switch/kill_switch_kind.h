#pragma once
// How a platform enforces the kill switch.

#include <string_view>

namespace qv {

enum class KillSwitchKind {
  helper,  // a privileged helper service holds the block
  system,  // the platform's own VPN service holds it; the app points the user at its settings
  none,    // no kill switch
};

// "KillSwitchKind." followed by the member's name. Inline, so that the screens reading the
// platform's capabilities need only this header.
constexpr std::string_view toString(KillSwitchKind kind) {
  switch (kind) {
    case KillSwitchKind::helper: return "KillSwitchKind.helper";
    case KillSwitchKind::system: return "KillSwitchKind.system";
    case KillSwitchKind::none: return "KillSwitchKind.none";
  }
  return "KillSwitchKind.none";
}

}  // namespace qv
