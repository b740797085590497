#include "shell/app_entry.h"

#include <gtkmm.h>

#include "shell/startup/app_start.h"

namespace qv {

void runAppEntry(engine::AppHost& host) {
  // The launcher is a plain GTK program; gtkmm's wrappers need their types registered before
  // the first widget is made.
  Gtk::Main::init_gtkmm_internals();
  enterApplication(host);
}

}  // namespace qv

extern "C" void quorvane_app_main(qv::engine::AppHost* host) {
  if (host) qv::runAppEntry(*host);
}
