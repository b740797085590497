/*
 * Reads, writes, lists and removes files through POSIX calls, and works out the user's folders
 * from environment variables. One group of functions throws FileError with the operation, the path
 * and errno; the try, list and NoThrow functions turn a failed call into none or false.
 * Descriptors are held by Fd or DirHandle, so an exception closes them. Removal runs from
 * removePath through removeEntry to the recursive removeAt, and the XDG lookups share
 * homeDirectory and an EnvLookup that the caller can supply.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace qv::files {
namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  // A negative value means that nothing is held, so the result of a failed open can be stored as
  // it is and tested with operator bool.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Hands the descriptor over to a new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes and reports the close's own failure (a write error can surface only here).
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor that another thread has just been given.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// write may take less than it was offered, so the loop goes on from where it stopped: if 6 of 10
// bytes are taken, the next call starts at byte 6 with 4 left. A signal that interrupts the call
// before any byte is written just repeats it.
void writeAll(int fd, std::string_view data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Stops at the end of the file or at `limit`, whichever comes first, and the limit cuts without an
// error. With a limit of 100000 a full first read takes 65536 bytes and the next asks for 34464.
// SIZE_MAX in practice means no limit.
std::string readAll(int fd, const fs::path& path, std::size_t limit) {
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void syncFolderOf(const fs::path& path) {
  // Makes the rename itself durable; a folder that cannot be opened only loses that guarantee.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

EntryInfo infoFrom(std::string name, const struct stat& st) {
  EntryInfo info;
  info.name = std::move(name);
  info.type = typeOf(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.owner = st.st_uid;
  // Keeps the permission, set-id and sticky bits and drops the file type, which `type` already
  // holds: 0100644 becomes 0644.
  info.mode = st.st_mode & 07777;
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Keeps a removal inside the folder it was asked for. A zero byte is refused too, because the C
// calls would stop there and act on a shorter name than the one given.
bool isSingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Removes `name` inside the folder open at `dirfd`. Never follows links: the entry is looked
// at with lstat semantics and folders are entered through O_NOFOLLOW descriptors.
RemoveResult removeAt(int dirfd, const std::string& name, const RemoveOptions& options, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return RemoveResult::missing;
    throw FileError("stat", shown, errno);
  }
  // Checked before the type, so a folder of another owner is left whole and is not even entered.
  // The same options go down the recursion, so each entry below is checked as well.
  if (options.requireOwner && st.st_uid != *options.requireOwner) return RemoveResult::notOwned;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
      if (errno == ENOENT) return RemoveResult::missing;
      throw FileError("unlink", shown, errno);
    }
    return RemoveResult::removed;
  }
  Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) {
    if (errno == ENOENT) return RemoveResult::missing;
    throw FileError("open", shown, errno);
  }
  // The device and inode numbers together identify a file, so equal pairs mean that the descriptor
  // refers to the very folder whose owner was checked.
  struct stat opened {};
  if (::fstat(sub.get(), &opened) != 0) throw FileError("stat", shown, errno);
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    // Swapped between the look and the open: whatever is there now is not what was checked.
    throw FileError("open", shown, EAGAIN);
  }
  bool keptSomething = false;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it. The copy leaves
    // `sub` open for the removals below, which address the children relative to it.
    const int listFd = ::dup(sub.get());
    if (listFd < 0) throw FileError("dup", shown, errno);
    DirHandle dir(::fdopendir(listFd));
    if (!dir) {
      const int err = errno;
      ::close(listFd);
      throw FileError("opendir", shown, err);
    }
    // The names are collected first, because deleting entries while readdir is walking the same
    // folder leaves it unspecified what the walk still returns.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
      const std::string child = e->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    for (const auto& child : names) {
      // A child that is already gone counts as done. With an owned child a and a foreign child b,
      // a is deleted, b stays, and the folder reports notOwned without an rmdir, which would fail
      // on a folder that is not empty.
      if (removeAt(sub.get(), child, options, shown / child) == RemoveResult::notOwned) keptSomething = true;
    }
  }
  if (keptSomething) return RemoveResult::notOwned;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return RemoveResult::missing;
    throw FileError("rmdir", shown, errno);
  }
  return RemoveResult::removed;
}

const char* userDirKey(UserDirectory which) {
  switch (which) {
    case UserDirectory::desktop: return "XDG_DESKTOP_DIR";
    case UserDirectory::download: return "XDG_DOWNLOAD_DIR";
    case UserDirectory::templates: return "XDG_TEMPLATES_DIR";
    case UserDirectory::publicShare: return "XDG_PUBLICSHARE_DIR";
    case UserDirectory::documents: return "XDG_DOCUMENTS_DIR";
    case UserDirectory::music: return "XDG_MUSIC_DIR";
    case UserDirectory::pictures: return "XDG_PICTURES_DIR";
    case UserDirectory::videos: return "XDG_VIDEOS_DIR";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a new one left out.
  return "XDG_DOWNLOAD_DIR";
}

// One `XDG_X_DIR="$HOME/y"` line of user-dirs.dirs: the value when the line sets `key` to a
// path relative to HOME or an absolute one; none for other lines or malformed values.
std::optional<fs::path> parseUserDirLine(std::string_view line, std::string_view key, const fs::path& home) {
  auto skipBlanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  // Compares just the start of the line. The demand for an equals sign after optional blanks then
  // rejects longer names: XDG_MUSIC_DIR_OLD does not count as XDG_MUSIC_DIR.
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks();
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote becomes part of the value
    // and does not end it. Text after the closing quote is ignored.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value.push_back(line[i]);
    }
  }
  if (!closed) return std::nullopt;
  if (value.rfind("$HOME", 0) == 0) {
    std::string_view rest = std::string_view(value).substr(5);
    if (rest.empty()) return home;
    if (rest.front() != '/') return std::nullopt;  // "$HOMEX" is another variable
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // The leading slashes had to go, because joining an absolute path with / would discard home.
    // With home /home/u, "$HOME/Music" leaves "Music" and gives /home/u/Music; "$HOME/" gives home
    // itself.
    return rest.empty() ? home : home / rest;
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

// A variable that is unset, empty or relative is ignored, and the fallback below the home folder
// is used instead.
fs::path xdgHome(const EnvLookup& env, const char* variable, const char* fallback) {
  if (const auto v = env(variable); v && !v->empty() && v->front() == '/') return fs::path(*v);
  return homeDirectory(env) / fallback;
}

}  // namespace

// The base class is initialized first, so the message is formatted while `operation` still holds
// its text; the move into operation_ comes after.
FileError::FileError(std::string operation, const fs::path& path, int errorNumber)
    : std::runtime_error(fmt::format("FileError: {} {}: {}", operation, path.string(), std::strerror(errorNumber))),
      operation_(std::move(operation)),
      path_(path),
      errno_(errorNumber) {}

// Readers see either the old content or the complete new one, since the data goes to a staging
// file that is then renamed over the target. A tempPath has to be on the same file system as the
// target, because rename does not cross file systems.
void writeFileAtomically(const fs::path& path, std::string_view data, const AtomicWriteOptions& options) {
  const fs::path staged = options.tempPath ? *options.tempPath : fs::path(path.string() + ".tmp");
  // A leftover of a crashed write, or anything planted at the staging name (a link, a hard
  // link to someone's file), is removed rather than written through.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) throw FileError("unlink", staged, errno);
  // O_EXCL makes this fail if something has appeared at the name again since the unlink. The umask
  // still applies to options.mode.
  Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
  if (!fd) throw FileError("create", staged, errno);
  auto discard = [&] { ::unlink(staged.c_str()); };
  try {
    writeAll(fd.get(), data, staged);
    // The data has to be on disk before the rename; otherwise a power failure could leave the
    // final name pointing to an empty or partial file. The hook then gets a file that is complete
    // and closed, and by throwing it can still call off the replacement.
    if (::fsync(fd.get()) != 0) throw FileError("fsync", staged, errno);
    if (fd.close() != 0) throw FileError("close", staged, errno);
    if (options.beforeRename) options.beforeRename(staged);
  } catch (...) {
    // Does nothing when close() has already run, because that left the descriptor empty.
    fd.reset();
    discard();
    throw;
  }
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    // Saved first, because the unlink in discard() can overwrite errno.
    const int err = errno;
    discard();
    throw FileError("rename", path, err);
  }
  syncFolderOf(path);
}

std::string readFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileError("open", path, errno);
  return readAll(fd.get(), path, SIZE_MAX);
}

std::optional<std::string> readFileIfExists(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file, or a missing folder on the way to it, counts as absent. Other failures,
    // such as a denied permission, still throw, so they are not mistaken for a file that was never
    // written.
    if (errno == ENOENT) return std::nullopt;
    throw FileError("open", path, errno);
  }
  return readAll(fd.get(), path, SIZE_MAX);
}

std::string readTail(const fs::path& path, std::size_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileError("stat", path, errno);
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Skips what would be thrown away: with 1000 bytes and a maxBytes of 100, reading starts at
    // 900. A file that is already short enough is read from the start.
    if (size > maxBytes && ::lseek(fd.get(), static_cast<off_t>(size - maxBytes), SEEK_SET) < 0) {
      throw FileError("seek", path, errno);
    }
  }
  std::string data = readAll(fd.get(), path, SIZE_MAX);
  // A file that grew since the stat, or one without a size (/proc), is cut here.
  if (data.size() > maxBytes) data.erase(0, data.size() - maxBytes);
  return data;
}

// Creates the path one element at a time: /a/b tries /a and then /a/b. New folders get mode 0700
// at most, and existing ones keep their mode. Trying mkdir first and looking afterwards means that
// another process creating the same folder in between does no harm.
fs::path ensureDirectory(const fs::path& path) {
  fs::path built;
  for (const auto& part : path) {
    built /= part;
    // The root needs no creating, and a trailing slash yields an empty last element.
    if (part == "/" || part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) throw FileError("mkdir", built, errno);
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as one, while a file or a link to a
    // file is refused.
    if (::stat(built.c_str(), &st) != 0) throw FileError("stat", built, errno);
    if (!S_ISDIR(st.st_mode)) throw FileError("mkdir", built, ENOTDIR);
  }
  return path;
}

fs::path ensurePrivateDirectory(const fs::path& path) {
  // The mode is set afterwards because a folder that already existed may be more open than 0700.
  // Only the last folder of the path is restricted, not its parents.
  ensureDirectory(path);
  restrictToOwner(path);
  return path;
}

void restrictToOwner(const fs::path& directory) {
  if (::chmod(directory.c_str(), 0700) != 0) throw FileError("chmod", directory, errno);
}

fs::path tempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as its meaning would change with the working directory.
  if (tmp && tmp[0] == '/') return fs::path(tmp);
  return fs::path("/tmp");
}

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  // Opening a FIFO for reading would wait for a writer. With O_NONBLOCK it returns at once, and
  // the check for a regular file then rejects it. O_NOCTTY keeps a terminal at this path from
  // becoming the controlling one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) throw FileError("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileError("stat", path, errno);
  if (!S_ISREG(info.st_mode)) throw FileError("open", path, EINVAL);
  // Regular files never block; the flag only kept the open itself from waiting.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The size is that of the moment of opening and does not follow later growth. release() empties
  // `fd`, so the descriptor is closed once, by the new object.
  return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(path, fd.release(), size));
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the file position alone, so calls do not disturb one
// another. The result is smaller than `count` only when the file ends first: 100 bytes asked for
// at offset 950 of a 1000-byte file give 50, and at or past the end 0.
std::size_t ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", path_, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

fs::path makePrivateTempDir(std::string_view prefix, const fs::path& parent) {
  // A slash would move the new folder out of `parent`.
  if (prefix.find('/') != std::string_view::npos) throw std::invalid_argument("temporary folder prefix holds a /");
  std::string tpl = (parent / fmt::format("{}XXXXXX", prefix)).string();
  // mkdtemp replaces the six X characters in place with a unique ending and creates the folder
  // with mode 0700, so tpl holds the real name afterwards.
  if (!::mkdtemp(tpl.data())) throw FileError("mkdtemp", tpl, errno);
  return fs::path(tpl);
}

// A link at `folder` is followed, while a link at `name` is itself the thing removed. A folder
// that does not exist gives the same answer as a missing entry.
RemoveResult removeEntry(const fs::path& folder, std::string_view name, const RemoveOptions& options) {
  if (!isSingleElement(name)) throw std::invalid_argument("removeEntry needs a single path element");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return RemoveResult::missing;
    throw FileError("open", folder, errno);
  }
  return removeAt(dir.get(), std::string(name), options, folder / name);
}

RemoveResult removePath(const fs::path& path, const RemoveOptions& options) {
  fs::path p = path.lexically_normal();
  // Normalizing keeps a trailing slash, which leaves the last element empty: /tmp/x/ has to become
  // /tmp/x before its name can be taken. The root stays as it is, and its empty name makes
  // removeEntry throw, as do "." and "..".
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  const std::string name = p.filename().string();
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  return removeEntry(parent, name, options);
}

TempDir::TempDir(std::string_view prefix, const fs::path& parent) : path_(makePrivateTempDir(prefix, parent)) {}

TempDir::~TempDir() {
  try {
    removePath(path_);
  } catch (...) {
    // A folder that cannot be removed stays behind in the temporary folder; nothing to report to.
  }
}

std::string toString(EntryType type) {
  static constexpr const char* kTypes[] = {"file", "directory", "symlink", "other"};
  // The enumerator's value is the index, so the order of the names has to follow that of
  // EntryType.
  return kTypes[static_cast<int>(type)];
}

std::size_t EntryInfo::hash() const { return qv::hashFields<EntryInfo>(name, type, size, owner, mode, modified); }

// The mode is shown in octal, so 0644 prints as 644, and the time is cut to milliseconds.
std::string EntryInfo::toString() const {
  return qv::DataString("EntryInfo")
      .field("name", name)
      .field("type", type)
      .field("size", size)
      .field("owner", owner)
      .field("mode", fmt::format("{:o}", mode))
      .field("modified", std::chrono::time_point_cast<std::chrono::milliseconds>(modified))
      .str();
}

std::optional<EntryInfo> statEntry(const fs::path& path) {
  struct stat st {};
  // A link is described itself and not what it points to, so a dangling one still has an entry.
  // Any failure gives none, not just a missing path.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return infoFrom(path.filename().string(), st);
}

std::optional<std::vector<EntryInfo>> listEntries(const fs::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<EntryInfo> entries;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry deleted since readdir returned it is left out, so one vanished file does not spoil
    // the list. A folder that cannot be opened gives none, which differs from the empty list of an
    // empty folder.
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(infoFrom(name, st));
  }
  return entries;
}

// A file longer than maxBytes is cut to its first maxBytes bytes, and the caller is not told.
std::optional<std::string> tryReadFile(const fs::path& path, std::size_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  try {
    return readAll(fd.get(), path, maxBytes);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

std::optional<std::string> tryReadLink(const fs::path& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target silently, so a completely filled buffer may hold only part of
    // it. A target of 300 bytes fills the first 256, the buffer grows to 512, and the second try
    // returns all 300. A target that still fills 65536 bytes gives none.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= (1u << 16)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::vector<std::string>> tryListNames(const fs::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// Follows links, so a link to a folder counts as one; existsNoThrow looks at the link itself and
// is true for a dangling one too.
bool isDirectoryNoThrow(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoThrow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

EnvLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise. The value is copied
    // because a later change to the environment can invalidate the pointer.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

// Tries HOME, then the account entry of the effective user, then the root folder, so the result is
// not empty.
fs::path homeDirectory(const EnvLookup& env) {
  if (const auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // The strings that pw points to are kept in this buffer, so the folder has to be copied into a
  // path before the buffer goes away.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

fs::path xdgDataHome(const EnvLookup& env) { return xdgHome(env, "XDG_DATA_HOME", ".local/share"); }
fs::path xdgConfigHome(const EnvLookup& env) { return xdgHome(env, "XDG_CONFIG_HOME", ".config"); }
fs::path xdgCacheHome(const EnvLookup& env) { return xdgHome(env, "XDG_CACHE_HOME", ".cache"); }
fs::path xdgStateHome(const EnvLookup& env) { return xdgHome(env, "XDG_STATE_HOME", ".local/state"); }

// Has no fallback, unlike the other XDG lookups: the caller has to cope without such a folder.
std::optional<fs::path> xdgRuntimeDir(const EnvLookup& env) {
  if (const auto v = env("XDG_RUNTIME_DIR"); v && !v->empty() && v->front() == '/') return fs::path(*v);
  return std::nullopt;
}

// The user-dirs.dirs file comes first, then a variable with the same key, then the home folder. A
// file that is missing or does not set the key falls through to the next source.
fs::path userDirectory(UserDirectory which, const EnvLookup& env) {
  const fs::path home = homeDirectory(env);
  const std::string key = userDirKey(which);
  if (const auto content = tryReadFile(xdgConfigHome(env) / "user-dirs.dirs", 1 << 16)) {
    std::optional<fs::path> found;
    std::size_t start = 0;
    // The <= lets a last line without a newline end at the size of the text. For "a\nb", 3
    // characters long, the lines start at 0 and 2, and the next start of 4 ends the loop.
    while (start <= content->size()) {
      std::size_t end = content->find('\n', start);
      if (end == std::string::npos) end = content->size();
      // The last line that sets the key wins, as when the file is sourced by a shell.
      if (auto value = parseUserDirLine(std::string_view(*content).substr(start, end - start), key, home)) {
        found = std::move(value);
      }
      start = end + 1;
    }
    if (found) return *found;
  }
  if (const auto v = env(key); v && !v->empty() && v->front() == '/') return fs::path(*v);
  return home;
}

}  // namespace qv::files
