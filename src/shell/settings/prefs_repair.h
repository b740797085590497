#pragma once
// The check of the settings file before the store opens it. A file the store could not open
// would otherwise cost the user every setting on each start; it is moved aside instead, after
// the installation's hardware id has been rescued from its bytes.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace qv {

enum class PrefsFileState {
  absent,       // no file, or the check itself failed
  healthy,      // usable, left as it was
  quarantined,  // damaged and moved aside (or deleted when it could not be moved)
};
std::string toString(PrefsFileState state);

// An empty file, or strict UTF-8 holding a JSON object. Decoding and JSON format errors give
// false; any other failure is thrown to the caller.
bool isPrefsJsonReadable(std::string_view bytes);

// The file's quarantine name: its path followed by ".corrupt".
std::filesystem::path prefsQuarantinePath(const std::filesystem::path& file);

// Runs once at start, before anything opens the store. Never fails: a failure of the check
// is logged and gives `absent`.
async::Future<PrefsFileState> repairPrefsFile();
// The same over an explicit data directory.
async::Future<PrefsFileState> repairPrefsFileIn(std::filesystem::path dataDirectory);

}  // namespace qv
