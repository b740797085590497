#pragma once
// Why a latency sweep was asked for; the member name is what the log prints.

#include <string_view>

namespace qv {

enum class PingTrigger {
  manual,              // "Measure ping", and a refreshed list that differs from the one measured
  launch,              // the first priming of the controller's life
  subscriptionSwitch,  // a priming after the active subscription changed
  configChange,        // a priming after locations of the same subscription changed
  deferred,            // the sweep owed while the tunnel was up, or called off when the app left
};

std::string_view toString(PingTrigger trigger);

}  // namespace qv
