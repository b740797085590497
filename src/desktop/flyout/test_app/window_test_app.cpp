// The application library of the flyout's window tests. The engine loads it as the bundle's
// libapp.so for every view, and its entry calls the one the test program handed it, so that
// the windows the engine opens run the test program's own code and the test can look inside.
#include "engine/engine.h"

namespace {
qv::engine::AppEntryFunction given = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void qv_window_test_set_entry(qv::engine::AppEntryFunction entry) {
  given = entry;
}

extern "C" __attribute__((visibility("default"))) void quorvane_app_main(qv::engine::AppHost* host) {
  if (given && host) given(host);
}
