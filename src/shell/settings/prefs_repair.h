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
  quarantined,  // damaged and moved aside
  damagedKept,  // damaged, and left where it is: it could not be moved, or it holds the only copy of
                // the installation's id, which could not be stored elsewhere
};
std::string toString(PrefsFileState state);

// An empty file, or strict UTF-8 holding a JSON object. Decoding and JSON format errors give
// false; any other failure is thrown to the caller.
bool isPrefsJsonReadable(std::string_view bytes);

// The file's quarantine name: its path followed by ".corrupt". When that is taken, the damaged
// file goes to the first free ".corrupt.<n>": an earlier quarantine is never replaced.
std::filesystem::path prefsQuarantinePath(const std::filesystem::path& file);

// Runs once at start, before anything opens the store: removes the staging file an interrupted
// write left, and moves a damaged file aside once the installation's id it holds is safe.
// The damaged file is never deleted. Never fails: a failure of the check is logged and gives
// `absent`.
async::Future<PrefsFileState> repairPrefsFile();
// The same over an explicit data directory.
async::Future<PrefsFileState> repairPrefsFileIn(std::filesystem::path dataDirectory);

}  // namespace qv
