#pragma once
// Registers the engine's platform plug-ins on a view.

#include "engine/host_api.h"

void fl_register_plugins(QvPluginRegistry* registry);
