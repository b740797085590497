#include "connection/launch_connect/auto_connect_port.h"

#include <fmt/format.h>

#include "shell/log/app_log.h"

namespace qv {

async::Future<void> NoControllerAutoConnect::runAutoConnect() {
  appLogWrite("vpn", fmt::format("{}no connection controller in this build", kAutoConnectSkipPrefix), AppLogLevel::info);
  return async::makeReady();
}

}  // namespace qv
