#pragma once
// Messages of the toolkit and its libraries (g_warning, g_critical, g_message, …) would go to
// the standard error stream by default; this routes them into the application log instead.

namespace qv {

// Installs the process's one structured log writer. Lines logged on other threads are handed
// to the main loop. Debug output is dropped, as appLogWrite drops it. Returns false when a
// writer was already installed.
bool routeGlibLogToAppLog();

}  // namespace qv
