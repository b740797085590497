#pragma once
// The phase of the connection, as every screen, the tray and the recovery logic see it.

#include <string_view>

namespace qv {

enum class ConnectionStatus {
  disconnected,  // no session: the initial phase, and after a stop or an abandoned connect
  preparing,     // a connect gathers its inputs and builds the core configuration
  starting,      // the core is being started
  connected,     // the core runs and the tunnel is up
  reconnecting,  // a live session is rebuilt in place
  stopping,      // a stop is in progress
  error,         // the last connect or the session ended with an error code
};

// The member name: the phase's text wherever it travels as text.
std::string_view toString(ConnectionStatus status);
// The phase named by the text; an unknown name reads as `disconnected`.
ConnectionStatus connectionStatusFromText(std::string_view text);

// preparing, starting, reconnecting, stopping: presses and automatic work wait these out.
bool isTransitional(ConnectionStatus status);
// connected, reconnecting: a session is up.
bool isLivePhase(ConnectionStatus status);

}  // namespace qv
