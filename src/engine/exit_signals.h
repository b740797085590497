#pragma once
// SIGTERM, SIGINT and SIGHUP from the program's first line until the application's own hooks
// take them over (its entry runs after GTK, the window and the bundle have loaded): a signal
// in between is held rather than ending the process by its default action, and the hooks then
// quit through the application's quit. A second signal before the take-over ends the process
// as the default action would.
//
//   qv_engine_hold_exit_signals();            // the launcher's first line (host_api.h)
//   ...
//   hooks.install();                          // the application's own handlers
//   if (int signal = engine::takeHeldExitSignal()) hooks.onSignal(signal);

namespace qv::engine {

// Ends the holding: the signal that came meanwhile (0 for none). The caller's handlers must be
// installed already, so that nothing falls between.
int takeHeldExitSignal();

// Nothing will take the signals over (the application did not start, or this process only
// hands its arguments to the running one): the default actions again, and a held signal is
// delivered now. Nothing once the signals were taken over.
void releaseHeldExitSignals();

}  // namespace qv::engine
