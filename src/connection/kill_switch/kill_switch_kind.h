#pragma once
// How a platform enforces the kill switch.

#include <string_view>

namespace qv {

enum class KillSwitchKind {
  helper,  // a privileged helper service holds the block
  system,  // the platform's own VPN service holds it; the app points the user at its settings
  none,    // no kill switch
};

// "KillSwitchKind." followed by the member's name.
std::string_view toString(KillSwitchKind kind);

}  // namespace qv
