/*
 * Makes a fresh private folder, passes it to a replaceable restriction step, and hands out its
 * path only if that step gave true.
 */
#include "features/support/attachments/owner_only_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files/files.h"
#include "shell/log/best_effort.h"

namespace qv {

bool restrictToOwner(const std::filesystem::path& path) { return ::chmod(path.c_str(), 0700) == 0; }

std::filesystem::path createOwnerOnlyTempDir(const std::filesystem::path& parent, std::string_view prefix,
                                             const std::function<bool(const std::filesystem::path&)>& restrict) {
  const auto folder = files::makePrivateTempDir(prefix, parent);
  if (!restrict(folder)) {
    // Removal comes before the throw and is best effort, so its own failure does not take the
    // place of the FileError. The code there is a fixed EPERM, because `restrict` reports only a
    // bool.
    bestEffort("support", "remove a folder that could not be restricted", [&] { files::removePath(folder); });
    throw files::FileError("could not restrict to owner-only", folder, EPERM);
  }
  return folder;
}

std::filesystem::path createSupportTempDir(const std::function<bool(const std::filesystem::path&)>& restrict) {
  return createOwnerOnlyTempDir(files::tempDirectory(), kSupportTempPrefix, restrict);
}

}  // namespace qv
