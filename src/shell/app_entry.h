#pragma once
// The application library's entry, called by the engine once per view it hosts.

#include "engine/engine.h"

namespace qv {

// What quorvane_app_main does: sets up gtkmm and gives the view its root content.
void runAppEntry(engine::AppHost& host);

}  // namespace qv
