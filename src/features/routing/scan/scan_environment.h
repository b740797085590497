#pragma once
// What the application scan reads of the process environment, read once at the start of a run.

#include <optional>
#include <string>

#include "platform/files/files.h"

namespace qv {

struct ScanEnvironment {
  std::string home;                         // empty when unset
  std::optional<std::string> dataHome;      // XDG_DATA_HOME, trimmed; none when unset or blank
  std::optional<std::string> dataDirs;      // XDG_DATA_DIRS, likewise
  std::optional<std::string> configHome;    // XDG_CONFIG_HOME, likewise
  std::optional<std::string> lcAll, lcMessages, lang;
  std::string path;                         // PATH, empty when unset

  static ScanEnvironment read(const files::EnvLookup& env = files::processEnvironment());
};

}  // namespace qv
