#pragma once
// Snap launchers: /snap/bin/<app> is a link to the snap program, and the process that runs is
// the app's command in the snap's manifest. Read line by line, without a YAML parser.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The launcher link (such as /snap/bin/foo) behind the path, or none when it is none.
std::optional<std::string> snapLauncherLink(const std::string& path);
// The name the launcher's process bears: the app's command when it is an executable file,
// else the app's own name.
std::string snapAppBinary(const std::string& launcher);
// The app's "command:" in the manifest's "apps:" block, without "$SNAP/"; none for an absolute
// or missing command or an unreadable manifest.
std::optional<std::string> snapYamlCommand(const std::string& manifest, std::string_view app);
// Trimmed, with one pair of surrounding double or single quotes removed.
std::string unquoteScalar(std::string_view text);

}  // namespace qv
