/*
 * Reads the end of a core log into whole lines. The file is opened and measured once, a start is
 * picked from either the size window or the caller's mark, and the bytes from there to the
 * measured end are decoded and split. Failures end in an empty list, so a failure report can call
 * it without a guard.
 */
#include "core/runner/observer/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/text.h"

namespace qv {

std::size_t LogTailMark::hash() const { return hashFields<LogTailMark>(offset, bytesBefore); }
std::string LogTailMark::toString() const {
  return DataString("LogTailMark").field("offset", offset).field("bytesBefore", bytesBefore).str();
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because pread may return fewer bytes than asked. Reaching the end early still counts as
// success, with `out` cut to what was read.
bool readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const auto n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::vector<std::string> readLogTail(const std::filesystem::path& path, const std::optional<LogTailMark>& mark) {
  try {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t start = size > kLogTailBytes ? size - kLogTailBytes : 0;
    bool atLineStart = start == 0;
    // The last test keeps the subtraction below from wrapping under zero.
    if (mark && mark->offset <= size && mark->offset >= mark->bytesBefore.size()) {
      std::string before;
      if (readAt(fd.get(), mark->offset - mark->bytesBefore.size(), mark->bytesBefore.size(), before) &&
          before == mark->bytesBefore && mark->offset >= start) {
        start = mark->offset;
        atLineStart = true;
      }
    }
    std::string bytes;
    if (!readAt(fd.get(), start, static_cast<std::size_t>(size - start), bytes)) return {};
    std::string content = text::decodeUtf8Lossy(bytes);
    std::string_view rest = content;
    // The window may open inside a line or a UTF-8 character; both leftovers go with everything up
    // to the first line feed.
    if (!atLineStart) {
      const auto lf = rest.find('\n');
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
    std::vector<std::string> lines;
    std::size_t i = 0;
    std::string current;
    bool pending = false;
    while (i < rest.size()) {
      const char c = rest[i++];
      if (c == '\r' || c == '\n') {
        // Takes CR LF as one break, so it adds no empty line.
        if (c == '\r' && i < rest.size() && rest[i] == '\n') ++i;
        lines.push_back(std::move(current));
        current.clear();
        pending = false;
      } else {
        current.push_back(c);
        pending = true;
      }
    }
    // Text after the last break is still a line; a file ending in a break gains no empty one.
    if (pending) lines.push_back(std::move(current));
    if (lines.size() > kLogTailLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLogTailLines));
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace qv
