/*
 * Resolves the application's folders under the XDG data home, creates them on demand and narrows
 * the root folder to its owner. A folder that cannot be narrowed leads to a warning in the log and
 * a false result, not to an exception.
 */
#include "shell/settings/app_dirs.h"

#include <sys/stat.h>

#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace fs = std::filesystem;

fs::path appSupportDirectory() { return files::xdgDataHome() / "com.quorvane.app"; }

fs::path ensureDirectory(const fs::path& path) { return files::ensureDirectory(path); }

fs::path ensureAppDataDirs() {
  const fs::path root = appSupportDirectory();
  ensureDirectory(root / "logs");
  return ensureDirectory(root / "configs");
}

fs::path appConfigsDirectory() { return ensureAppDataDirs(); }

bool restrictDataDirectory(const std::optional<fs::path>& directory) {
  bool ok = false;
  if (directory) {
    try {
      // A first start has no folder yet; making it here makes it owner-only from the outset.
      files::ensureDirectory(*directory);
      // Creation gives 0700 only to a folder it makes, so one that already existed gets its mode
      // corrected here.
      ok = ::chmod(directory->c_str(), 0700) == 0;
    } catch (...) {
      ok = false;
    }
  }
  // An unresolved location, a failed creation and a refused chmod all end in this one warning.
  if (!ok) {
    std::string message = "could not restrict the app data directory to owner-only (0700)";
    if (!directory) message += " — its location did not resolve";
    message += "; configs, logs and settings keep the umask default";
    appLogWrite("app-data", message, AppLogLevel::warning);
  }
  return ok;
}

void restrictAppDataDir() {
  std::optional<fs::path> directory;
  try {
    directory = appSupportDirectory();
  } catch (...) {
    noteDropped("app-data", "find the application folder", std::current_exception());
  }
  restrictDataDirectory(directory);
}

bool isAppTempFileName(std::string_view name) {
  if (name.starts_with("quorvane-diag-") || name.starts_with("quorvane-support-")) return true;
  // Compiled once, on the first name that has neither prefix. "pasted_123456789012.png" matches
  // with its 12 digits; 11 or 15 digits do not.
  static const regex::Regex pasted(R"(^pasted_\d{12,14}\.png$)");
  return pasted.matchesFully(name);
}

}  // namespace qv
