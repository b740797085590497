#pragma once
// Sharing the exported log on the desktop: there is no share sheet here, so the text is saved
// to a file the user picks in the desktop's file chooser.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace Gtk {
class Widget;
}

namespace qv {

// Asks where to save (none when the user cancels). `from` gives the dialog its parent window.
using TechLogSavePathChooser = std::function<async::Future<std::optional<std::filesystem::path>>(
    Gtk::Widget& from, const std::string& title, const std::string& suggestedName)>;

// "quorvane-tech-log-20250307-140509.log" in local time.
std::string techLogExportFileName(std::chrono::system_clock::time_point now);

// The desktop's save dialog, with overwrite confirmation, opened in the Downloads folder when
// there is one.
async::Future<std::optional<std::filesystem::path>> chooseTechLogSavePath(Gtk::Widget& from, const std::string& title,
                                                                         const std::string& suggestedName);

// Writes the text atomically, readable by this user only (a log stays private even redacted).
// Throws files::FileError.
void writeTechLogExport(const std::filesystem::path& path, const std::string& text);

}  // namespace qv
