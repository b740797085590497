#pragma once
// Where the application keeps its data: one owner-only folder under the XDG data home, with
// "configs", "logs", "device_id" and the settings file inside.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

// The application-support directory: "$XDG_DATA_HOME/com.quorvane.app" (default
// ~/.local/share/com.quorvane.app). Read from the environment on every call.
std::filesystem::path appSupportDirectory();

// Creates the directory with its missing parents (mode 0700) when it does not exist, and
// returns it. Throws files::FileError.
std::filesystem::path ensureDirectory(const std::filesystem::path& path);
// Ensures "logs" and then "configs" of the data directory, and returns "configs".
std::filesystem::path ensureAppDataDirs();
std::filesystem::path appConfigsDirectory();

// chmod 0700 of the data directory itself, at every start; only warns when it cannot.
void restrictAppDataDir();
// The same for a given directory; none stands for one whose location did not resolve.
bool restrictDataDirectory(const std::optional<std::filesystem::path>& directory);

// The application's own temporary files: "quorvane-diag-…", "quorvane-support-…" and
// "pasted_<12 to 14 digits>.png". Clean-ups delete nothing else.
bool isAppTempFileName(std::string_view name);

}  // namespace qv
