#include "engine/host_api.h"
#include "launcher/my_application.h"

int main(int argc, char** argv) {
  // First: a SIGTERM or SIGINT during the start (GTK, the window, the application's load) is
  // held for the application's quit instead of ending the process on the spot.
  qv_engine_hold_exit_signals();
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
