#pragma once
// The application library's entry, called by the engine once per view it hosts.

#include "engine/engine.h"

namespace qv {

// What quorvane_app_main does: sets up gtkmm and starts the application for the view.
void runAppEntry(engine::AppHost& host);

}  // namespace qv
