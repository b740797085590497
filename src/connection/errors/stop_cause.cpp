#include "connection/errors/stop_cause.h"

namespace qv {

std::string_view toString(StopCause cause) {
  switch (cause) {
    case StopCause::userDisconnect: return "userDisconnect";
    case StopCause::nativeStop: return "nativeStop";
    case StopCause::systemProxyFailure: return "systemProxyFailure";
  }
  return "userDisconnect";
}

std::string_view toString(AfterStop then) {
  switch (then) {
    case AfterStop::nothing: return "nothing";
    case AfterStop::reconnect: return "reconnect";
    case AfterStop::quit: return "quit";
  }
  return "nothing";
}

}  // namespace qv
