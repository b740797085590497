#pragma once
// Moved to the connection settings; kept while the start-up's bindings still include it here.
#include "ui/settings/protection/transport_switching.h"
