#pragma once
// The file-system reads of the application scan. Everything here is bounded and treats what
// it cannot read as absent; only an existence check that the operating system itself cannot
// answer throws (ScanCheckError), which ends the scan run it happens in.
//
// Files are opened non-blocking and checked on the opened descriptor, so a FIFO or a device
// swapped in between a look and the open never stalls the scan.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An existence check failed for a reason other than "not there" (an I/O error, say).
class ScanCheckError : public std::runtime_error {
 public:
  ScanCheckError(std::string_view what, const std::string& path, int errorNumber);
};

// ---- paths as texts ----
// The text after the last "/" (the whole text when it has none).
std::string_view lastComponent(std::string_view path);
// The text before the last "/" ("/" for a file at the root, "." for a bare name).
std::string parentPath(std::string_view path);
// The parts with one "/" between each two.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
// "." parts removed and ".." resolved against the part before it, without touching the disk.
std::string normalizePath(std::string_view path);

// ---- bounded reads ----
// Up to `count` bytes from the start of a regular file (links followed); none for anything
// else and on any error.
std::optional<std::string> readFileHead(const std::string& path, std::size_t count);
// A whole regular file, at most `limit` bytes of it; none for anything else or on any error.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit = 16u << 20);
// The file's lines when it is a regular file of valid UTF-8 ("\n", "\r\n" and "\r" end lines).
std::optional<std::vector<std::string>> readUtf8Lines(const std::string& path, std::size_t limit = 16u << 20);

// At least two bytes, "#!".
bool hasShebang(std::string_view bytes);
// The path, links followed, is a regular file.
bool isRegularFile(const std::string& path);
// A regular file that does not start with "#!" (shorter than two bytes counts as no script).
bool isNonScriptFile(const std::string& path);
// The path with every link resolved; the path itself when that fails.
std::string resolveLinksOrSelf(const std::string& path);

// ---- existence checks that may end the run ----
// The path, links followed, exists and is no directory (anything else counts as a file, as the
// launch-command rules read it). False when it is absent or cannot be reached; throws
// ScanCheckError "Cannot check existence of file" on any other failure.
bool fileExistsForScan(const std::string& path);
// The path, links followed, is a directory. False when absent or unreachable; throws
// ScanCheckError "Exists failed" otherwise.
bool directoryExistsForScan(const std::string& path);

// ---- listing ----
enum class ListedKind { file, directory, other };
struct ListedEntry {
  std::string path;
  std::string name;
  ListedKind kind = ListedKind::other;  // links followed; a dangling link is other
};
// The folder's entries, not descending; none when it cannot be listed.
std::optional<std::vector<ListedEntry>> listFolder(const std::string& folder);
// Every entry below the folder, links followed, each directory (by device and inode) entered
// once so that a link loop ends; none when any directory of the tree cannot be listed.
std::optional<std::vector<ListedEntry>> listFolderTree(const std::string& folder);

// ---- text ----
// Lower case over all of Unicode (ASCII fast path); what every key and search of the scan and
// the picker compare.
std::string lowerCased(std::string_view text);
// The text before the first white space (empty when it starts with white space).
std::string_view firstWord(std::string_view text);

}  // namespace qv
