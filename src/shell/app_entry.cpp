#include "shell/app_entry.h"

#include <gtkmm.h>

#include "shell/lifecycle/signal_hooks.h"
#include "shell/startup/app_start.h"

namespace qv {

void runAppEntry(engine::AppHost& host) {
  // The launcher is a plain GTK program; gtkmm's wrappers need their types registered before
  // the first widget is made.
  Gtk::Main::init_gtkmm_internals();
  // Before anything a quit must undo can exist: a signal from here on goes through the quit,
  // which the start binds once the root container is built. The second window has no quit
  // of its own and keeps the default dispositions.
  const bool subWindow = !host.arguments.empty() && host.arguments.front() == "multi_window";
  if (!subWindow) processSignalHooks().install();
  enterApplication(host);
}

}  // namespace qv

extern "C" void quorvane_app_main(qv::engine::AppHost* host) {
  if (host) qv::runAppEntry(*host);
}
