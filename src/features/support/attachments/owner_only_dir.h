#pragma once
// Temporary folders that only their owner can enter: pasted images and downloaded attachments
// go into "quorvane-support-…" folders, diagnostics reports into "quorvane-diag-…" ones. A
// folder is made fresh by mkdtemp (never found by name in the shared temporary folder) and
// restricted to mode 0700; one that cannot be restricted is removed again and never used.
//
//   const auto folder = createSupportTempDir();                      // /tmp/quorvane-support-Ab3xYz
//   files::writeFileAtomically(folder / "pasted_1734600000000.png", png);

#include <filesystem>
#include <functional>
#include <string_view>

namespace qv {

inline constexpr std::string_view kSupportTempPrefix = "quorvane-support-";

// chmod 0700 of the path: true when it succeeded, false for any failure.
bool restrictToOwner(const std::filesystem::path& path);

// A new folder named the prefix and unique characters in `parent`, restricted to its owner by
// `restrict`. When that gives false the folder is removed (a failure of that is ignored) and
// a files::FileError "could not restrict to owner-only" with the folder's path is thrown.
std::filesystem::path createOwnerOnlyTempDir(
    const std::filesystem::path& parent, std::string_view prefix,
    const std::function<bool(const std::filesystem::path&)>& restrict = restrictToOwner);

// A "quorvane-support-" folder in the system's temporary folder.
std::filesystem::path createSupportTempDir(
    const std::function<bool(const std::filesystem::path&)>& restrict = restrictToOwner);

}  // namespace qv
