#include "shell/app_entry.h"

#include <gtkmm.h>

namespace qv {

void runAppEntry(engine::AppHost& host) {
  // The launcher is a plain GTK program; gtkmm's wrappers need their types registered before
  // the first widget is made.
  Gtk::Main::init_gtkmm_internals();
  // An empty root that fills the view until the start-up sequence builds the real screen.
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  root->set_hexpand(true);
  root->set_vexpand(true);
  root->show();
  engine::setRootWidget(host, GTK_WIDGET(root->gobj()));
}

}  // namespace qv

extern "C" void quorvane_app_main(qv::engine::AppHost* host) {
  if (host) qv::runAppEntry(*host);
}
