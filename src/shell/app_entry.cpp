#include "shell/app_entry.h"

#include <gtkmm.h>

#include "engine/exit_signals.h"
#include "platform/keyring/keyring.h"
#include "shell/lifecycle/signal_hooks.h"
#include "shell/startup/app_start.h"

namespace qv {

void runAppEntry(engine::AppHost& host) {
  const bool subWindow = !host.arguments.empty() && host.arguments.front() == "multi_window";
  // The main window's start reads the stored session from the keyring before it picks the first
  // screen; the keyring's library loads meanwhile on a thread of its own (~1.5 ms of
  // relocations), beside gtkmm's start and the settings' read, instead of in that read.
  if (!subWindow) keyring::openLibraryInBackground();
  // The launcher is a plain GTK program; gtkmm's wrappers need their types registered before
  // the first widget is made.
  Gtk::Main::init_gtkmm_internals();
  // Before anything a quit must undo can exist: a signal from here on goes through the quit,
  // which the start binds once the root container is built. The second window has no quit
  // of its own and keeps the default dispositions.
  if (!subWindow) {
    processSignalHooks().install();
    // One that came before, from the program's first line on, quits the same way.
    if (const int held = engine::takeHeldExitSignal()) processSignalHooks().onSignal(held);
  }
  enterApplication(host);
}

}  // namespace qv

extern "C" void quorvane_app_main(qv::engine::AppHost* host) {
  if (host) qv::runAppEntry(*host);
}
