#include "connection/errors/connect_source.h"

namespace qv {

std::string_view toString(ConnectSource source) {
  switch (source) {
    case ConnectSource::user: return "user";
    case ConnectSource::autoLaunch: return "autoLaunch";
    case ConnectSource::tray: return "tray";
    case ConnectSource::picker: return "picker";
    case ConnectSource::failover: return "failover";
    case ConnectSource::failoverRevert: return "failoverRevert";
    case ConnectSource::egressRecovery: return "egressRecovery";
    case ConnectSource::connectivityRetry: return "connectivityRetry";
    case ConnectSource::repin: return "repin";
    case ConnectSource::routingEdit: return "routingEdit";
    case ConnectSource::transportSwitch: return "transportSwitch";
    case ConnectSource::proxySettings: return "proxySettings";
    case ConnectSource::advancedSettings: return "advancedSettings";
    case ConnectSource::selfTest: return "selfTest";
  }
  return "user";
}

}  // namespace qv
