#pragma once
// File-system helpers with the safety rules of the application built in: atomic replacement of
// files, owner-only directories, private temporary folders, deletion that never follows a
// symbolic link (and spares entries of other users in shared folders), tail reads, the XDG base
// and user directories, and readers of /proc and /sys that answer "unknown" instead of throwing.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/data_class.h"

namespace qv::files {

namespace fs = std::filesystem;

// A file-system call failed. The text is "FileError: <operation> <path>: <reason>".
class FileError : public std::runtime_error {
 public:
  FileError(std::string operation, const fs::path& path, int errorNumber);
  const std::string& operation() const { return operation_; }
  const fs::path& path() const { return path_; }
  int errorNumber() const { return errno_; }

 private:
  std::string operation_;
  fs::path path_;
  int errno_;
};

// ---- Atomic writes ----------------------------------------------------------------------------

struct AtomicWriteOptions {
  // Where the data is staged; default: the target's path followed by ".tmp".
  std::optional<fs::path> tempPath;
  // Permission bits of a new file, before the process umask.
  mode_t mode = 0666;
  // Runs once the staged file is complete and synced, right before the rename. Throwing from
  // it aborts the write: the staged file is removed and the old file is left as it was.
  std::function<void(const fs::path& staged)> beforeRename;
};

// Writes the data to the staging file, flushes and fsyncs it, then renames it over `path` and
// syncs the folder. Any failure before the rename leaves the previous file untouched. A symbolic
// link planted at the staging name is removed, never written through. Throws FileError.
void writeFileAtomically(const fs::path& path, std::string_view data, const AtomicWriteOptions& options = {});

// ---- Reading ---------------------------------------------------------------------------------

// The whole file. Throws FileError.
std::string readFile(const fs::path& path);
// None when the file does not exist; other failures throw FileError.
std::optional<std::string> readFileIfExists(const fs::path& path);
// At most the last `maxBytes` bytes of the file (the whole file when it is smaller). The cut
// may fall inside a UTF-8 sequence; decode with replacement. Throws FileError.
std::string readTail(const fs::path& path, std::size_t maxBytes);

// A regular file opened once for reading: its size is taken from the open descriptor, so a
// check of the size and the reading that follows see the same file even when the path is
// replaced meanwhile. Reads go through pread, so copies that share it each read from where
// they stand and a repeat starts again at 0.
class ReadOnlyFile {
 public:
  // Opens without blocking (a FIFO is not waited on) and refuses anything that is not a regular
  // file (a folder, a device, a FIFO, a socket) with FileError "open" and EINVAL, before a
  // byte of it is read.
  static std::shared_ptr<const ReadOnlyFile> open(const fs::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`, fewer only at the end of the file. Throws FileError.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count) const;

 private:
  ReadOnlyFile(fs::path path, int fd, std::uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  fs::path path_;
  int fd_;
  std::uint64_t size_;
};

// ---- Directories -----------------------------------------------------------------------------

// Creates the directory and its missing parents with mode 0700 and returns it. An existing
// directory is left as it is. Throws FileError (also when the path exists as something else).
fs::path ensureDirectory(const fs::path& path);
// As ensureDirectory, and an existing directory is restricted to mode 0700 too.
fs::path ensurePrivateDirectory(const fs::path& path);
// chmod 0700 of the directory itself (not its contents). Throws FileError.
void restrictToOwner(const fs::path& directory);

// The system's temporary folder: TMPDIR when set and absolute, else /tmp.
fs::path tempDirectory();
// A fresh folder "<prefix>XXXXXX" made by mkdtemp (mode 0700) in `parent`. Throws FileError.
fs::path makePrivateTempDir(std::string_view prefix, const fs::path& parent = tempDirectory());

// ---- Safe deletion ---------------------------------------------------------------------------

enum class RemoveResult {
  removed,   // the entry (with all it held) is gone
  missing,   // there was nothing of that name
  notOwned,  // the entry, or something inside it, belongs to another user: nothing of it removed
};

struct RemoveOptions {
  // Remove only what belongs to this user id; use in folders other users can write to.
  std::optional<uid_t> requireOwner;
};

// Removes the entry `name` of `folder`. The name is one path element (no "/", not "." or "..").
// A symbolic link is removed as a link, never followed; a folder is emptied the same way
// through descriptors (openat/unlinkat), so a link swapped in during the walk is not followed
// either. Throws FileError on other failures and std::invalid_argument on a bad name.
RemoveResult removeEntry(const fs::path& folder, std::string_view name, const RemoveOptions& options = {});
// removeEntry of the path's last element in its parent folder.
RemoveResult removePath(const fs::path& path, const RemoveOptions& options = {});

// A private temporary folder that removes itself (safely, as removeEntry) when destroyed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qv-", const fs::path& parent = tempDirectory());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- Listing and status (never follows links) -------------------------------------------------

enum class EntryType { file, directory, symlink, other };
std::string toString(EntryType type);

struct EntryInfo {
  std::string name;
  EntryType type = EntryType::other;
  std::uint64_t size = 0;
  uid_t owner = 0;
  mode_t mode = 0;  // permission bits
  std::chrono::system_clock::time_point modified;
  bool operator==(const EntryInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// lstat of the path; none when it does not exist or cannot be read.
std::optional<EntryInfo> statEntry(const fs::path& path);
// The folder's entries (not descending, "." and ".." left out), in no fixed order; none when
// the folder cannot be listed. An entry that vanishes while it is read is left out.
std::optional<std::vector<EntryInfo>> listEntries(const fs::path& folder);

// ---- /proc and /sys readers: none means "unknown" --------------------------------------------

// The file's bytes up to `maxBytes` (files of /proc report size 0, so they are read to EOF).
std::optional<std::string> tryReadFile(const fs::path& path, std::size_t maxBytes = 1 << 20);
// The target of a symbolic link, as stored.
std::optional<std::string> tryReadLink(const fs::path& path);
// The entry names of a folder.
std::optional<std::vector<std::string>> tryListNames(const fs::path& folder);
bool isDirectoryNoThrow(const fs::path& path);
bool existsNoThrow(const fs::path& path);

// ---- XDG base and user directories -----------------------------------------------------------

// Looks up an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup processEnvironment();

// HOME when set and not empty, else the password database's entry for this user, else "/".
fs::path homeDirectory(const EnvLookup& env = processEnvironment());
// XDG_*_HOME when set to an absolute path, else the standard default under HOME.
fs::path xdgDataHome(const EnvLookup& env = processEnvironment());    // ~/.local/share
fs::path xdgConfigHome(const EnvLookup& env = processEnvironment());  // ~/.config
fs::path xdgCacheHome(const EnvLookup& env = processEnvironment());   // ~/.cache
fs::path xdgStateHome(const EnvLookup& env = processEnvironment());   // ~/.local/state
// XDG_RUNTIME_DIR when set and absolute.
std::optional<fs::path> xdgRuntimeDir(const EnvLookup& env = processEnvironment());

enum class UserDirectory { desktop, download, templates, publicShare, documents, music, pictures, videos };

// The user directory as xdg-user-dir finds it: the XDG_<NAME>_DIR line of user-dirs.dirs in
// the config home ("$HOME/..." or an absolute path), else the variable of that name in the
// environment, else the home directory.
fs::path userDirectory(UserDirectory which, const EnvLookup& env = processEnvironment());

}  // namespace qv::files

QV_DATA_CLASS_HASH(qv::files::EntryInfo);
