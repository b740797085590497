#pragma once
// The desktop's own file chooser (the portal's where one serves, else GTK's dialog), for the
// few screens that read or write a file the user picks.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct FileTypeGroup {
  std::string name;      // "JSON"
  std::string mimeType;  // "application/json"
  std::string pattern;   // "*.json"
};

struct DesktopFileChoice {
  bool save = false;
  std::string title;
  // Saving: the name offered; the dialog opens in the Downloads folder when there is one and
  // asks before replacing a file.
  std::string suggestedName;
  std::optional<FileTypeGroup> types;
};

// The path picked, or none when the user cancels. `from` gives the dialog its parent window.
async::Future<std::optional<std::filesystem::path>> chooseDesktopFile(Gtk::Widget& from, const DesktopFileChoice& choice);

}  // namespace qv
