/*
 * Gives the scan its file access: bounded reads, folder listings, existence checks, and path and
 * text helpers. Reads go through openRegular and readUpTo, listings through entryNames, and type
 * checks through statFollowing, which follows links. Failures are reported in two ways: reads and
 * listings return none, while the two ForScan checks throw ScanCheckError when the answer is
 * unknown rather than no. The path helpers work on text alone, except resolveLinksOrSelf, which
 * asks the file system.
 */
#include "features/routing/scan/scan_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace qv {

namespace {

// Errors that say "nothing usable is there": the path is absent, or cannot be reached by this
// user, or is a link loop. A program there could not be started either.
bool meansAbsent(int error) {
  // Any other error, EIO for example, makes the ForScan checks throw, so that a failed check is
  // not taken for a missing file.
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

std::optional<struct stat> statFollowing(const std::string& path, int* error = nullptr) {
  struct stat st {};
  // As stat follows links, a dangling link fails with ENOENT and counts as absent.
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return st;
}

// Opens a regular file for reading without ever blocking on the open itself.
int openRegular(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang the scan. O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal before the type check below turns it
  // away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so it belongs to the very file that
  // will be read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> readUpTo(const std::string& path, std::size_t count) {
  const int fd = openRegular(path);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  bool failed = false;
  while (out.size() < count) {
    // A read may return less than asked, so the rest is worked out anew on each turn: a count of
    // 10000 asks for 8192 bytes, then 1808 if the first read was full. A longer file is cut at
    // count without an error.
    const std::size_t want = std::min(sizeof buffer, count - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);  // a failed close of a read-only file loses nothing
  // Bytes read before the error are dropped, so the caller does not take a part for the whole.
  if (failed) return std::nullopt;
  return out;
}

ListedKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return ListedKind::file;
  if (S_ISDIR(st.st_mode)) return ListedKind::directory;
  return ListedKind::other;
}

// The names of the folder's entries, "." and ".." left out; none when it cannot be read.
std::optional<std::vector<std::string>> entryNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared before every call because the work in the loop body may set it too.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

}  // namespace

ScanCheckError::ScanCheckError(std::string_view what, const std::string& path, int errorNumber)
    : std::runtime_error(fmt::format("{}, path = '{}' ({})", what, path, std::strerror(errorNumber))) {}

// A path ending in a slash gives an empty name, which callers have to expect.
std::string_view lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Trailing slashes do not count: "/usr/bin/" gives "/usr", "/usr" gives "/", and a bare name gives
// ".".
std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The second part is placed below the first even when it starts with a slash: "/usr/" and "/share"
// give "/usr/share". The first part keeps at least one character, so "/" and "x" give "/x" and
// out.back() below is valid.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) { return joinPath(joinPath(a, b), c); }

// Works on the text alone, so ".." removes the preceding name even where that name is a link.
// "/a/./b/../c" becomes "/a/c", and "a/.." becomes ".".
std::string normalizePath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  for (const auto part : text::split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        // Above the root ".." is dropped, so "/../x" gives "/x"; a relative path keeps it, so
        // "../../x" stays whole.
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::optional<std::string> readFileHead(const std::string& path, std::size_t count) { return readUpTo(path, count); }

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit) { return readUpTo(path, limit); }

std::optional<std::vector<std::string>> readUtf8Lines(const std::string& path, std::size_t limit) {
  auto bytes = readUpTo(path, limit);
  if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(rest);
      break;
    }
    lines.emplace_back(rest.substr(0, end));
    // A CR LF pair is one line end; taken as two, it would add an empty line after each line.
    // "a\r\nb\n" gives "a" and "b", with no empty line for the final break.
    const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
    rest.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

bool hasShebang(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!'; }

bool isRegularFile(const std::string& path) {
  const auto st = statFollowing(path);
  return st && S_ISREG(st->st_mode);
}

// An unreadable file gives false, but an empty one gives true, as it has no shebang.
bool isNonScriptFile(const std::string& path) {
  const auto head = readFileHead(path, 2);
  return head && !hasShebang(*head);
}

std::string resolveLinksOrSelf(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is ours to free. A path that cannot
  // be resolved comes back unchanged.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool fileExistsForScan(const std::string& path) {
  int error = 0;
  const auto st = statFollowing(path, &error);
  // Anything but a folder counts as a file here, devices and sockets included.
  if (st) return !S_ISDIR(st->st_mode);
  if (meansAbsent(error)) return false;
  throw ScanCheckError("Cannot check existence of file", path, error);
}

bool directoryExistsForScan(const std::string& path) {
  int error = 0;
  const auto st = statFollowing(path, &error);
  if (st) return S_ISDIR(st->st_mode);
  if (meansAbsent(error)) return false;
  throw ScanCheckError("Exists failed", path, error);
}

std::optional<std::vector<ListedEntry>> listFolder(const std::string& folder) {
  auto names = entryNames(folder);
  if (!names) return std::nullopt;
  std::vector<ListedEntry> out;
  out.reserve(names->size());
  for (auto& name : *names) {
    // Braced initialisers run left to right, so the path is built before name is moved from; the
    // order of the two matters.
    ListedEntry entry{joinPath(folder, name), std::move(name), ListedKind::other};
    // An entry whose stat fails, such as a dangling link, is still listed, with the kind other.
    if (const auto st = statFollowing(entry.path)) entry.kind = kindOf(*st);
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// Depth first, each folder's entries in name order, a folder's own entries before those below
// them; false when a folder of the tree cannot be listed.
bool listTreeInto(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& entered, std::vector<ListedEntry>& out) {
  auto names = entryNames(folder);
  if (!names) return false;
  // readdir gives no fixed order; sorting makes the result the same from run to run.
  std::sort(names->begin(), names->end());
  for (auto& name : *names) {
    ListedEntry entry{joinPath(folder, name), std::move(name), ListedKind::other};
    bool descend = false;
    if (const auto st = statFollowing(entry.path)) {
      entry.kind = kindOf(*st);
      // A folder reached again (through a link back up, or through two links) is entered
      // once: its entries would only come again, without end for a loop.
      descend = entry.kind == ListedKind::directory && entered.insert({st->st_dev, st->st_ino}).second;
    }
    // Copied because entry is moved into out, while the descent still needs the path. A folder
    // comes just before its contents: folder a holding x, next to file b, gives a, a/x, b.
    const std::string path = entry.path;
    out.push_back(std::move(entry));
    if (descend && !listTreeInto(path, entered, out)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ListedEntry>> listFolderTree(const std::string& folder) {
  const auto top = statFollowing(folder);
  if (!top || !S_ISDIR(top->st_mode)) return std::nullopt;
  // The top folder counts as entered from the start, so a link back to it is listed but not
  // descended into.
  std::set<std::pair<dev_t, ino_t>> entered{{top->st_dev, top->st_ino}};
  std::vector<ListedEntry> out;
  if (!listTreeInto(folder, entered, out)) return std::nullopt;
  return out;
}

std::string lowerCased(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // g_utf8_strdown needs valid UTF-8, so other bytes get ASCII lowering only. Pure ASCII takes the
  // same short way.
  if (ascii || !text::isValidUtf8(text)) return text::toLowerAscii(text);
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string_view firstWord(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells the length of the character: 0xE2 starts three bytes. A stray
    // continuation byte counts as one, so the loop always moves on.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const auto points = text::toCodePoints(text.substr(at, length));
    if (points.size() == 1 && text::isWhiteSpace(points.front())) break;
    at += length;
  }
  // A character cut off at the end can carry at past the text, hence the min. Text that starts
  // with white space gives an empty word.
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace qv
