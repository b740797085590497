#pragma once
// Who asked for a connect. The member name goes into the connect log line as "by=<name>".

#include <string_view>

namespace qv {

enum class ConnectSource {
  user,               // the default: the connect control, a location switch, any unnamed caller
  autoLaunch,         // the connect at launch
  tray,               // the tray menu's connect item
  picker,             // another subscription made active while a session runs
  failover,           // a recovery reconnect for failover
  failoverRevert,     // going back to the main location after a failover
  egressRecovery,     // a recovery reconnect after a core death or an egress re-roll
  connectivityRetry,  // a recovery reconnect after a network change
  repin,              // a recovery reconnect to re-pin the egress
  routingEdit,        // rebuilding a session after a routing change
  transportSwitch,    // switching between proxy and TUN mode
  proxySettings,      // applying changed local proxy settings
  advancedSettings,   // applying changed advanced settings
  selfTest,           // the self-test's reconnect
};

std::string_view toString(ConnectSource source);

}  // namespace qv
