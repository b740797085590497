#pragma once
// Real file-system failures for tests, made without mocks: an immutable file or folder (which
// not even root can rename, delete or write into), a process-wide file-size limit of zero
// (every write that would grow a file fails with EFBIG, as on a full disk), and a file whose
// reading takes as long as the test wants (a slow disk at login, a file of many megabytes).

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace qv::test {

// Sets or clears the immutable flag; false when the file system or the caller's rights do not
// allow it (it needs root, or CAP_LINUX_IMMUTABLE, on ext4 and the like).
inline bool setImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Immutable while the object lives.
class ImmutableWhileAlive {
 public:
  explicit ImmutableWhileAlive(std::filesystem::path path) : path_(std::move(path)), on_(setImmutable(path_, true)) {}
  ~ImmutableWhileAlive() {
    if (on_) setImmutable(path_, false);
  }
  ImmutableWhileAlive(const ImmutableWhileAlive&) = delete;
  ImmutableWhileAlive& operator=(const ImmutableWhileAlive&) = delete;
  bool active() const { return on_; }

 private:
  std::filesystem::path path_;
  bool on_;
};

// No file of this process may grow while the object lives: writes fail with EFBIG (SIGXFSZ is
// ignored meanwhile, so they fail instead of ending the process). Renames and removals work.
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, saved_.rlim_max};
    active_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool active_ = false;
};

// A file that reads slowly: a named pipe stands in its place, so a reader's open (and with it
// the whole read) waits until the test releases the contents; then the reader gets them and the
// end of the file. A later write that replaces the file (a rename over it) makes it a plain file
// again. The destructor releases what was not released.
class SlowFile {
 public:
  SlowFile(std::filesystem::path path, std::string contents) : path_(std::move(path)), contents_(std::move(contents)) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    active_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~SlowFile() {
    release();
    // A writer still waiting for a reader that never came: be that reader.
    if (writer_.joinable()) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);  // blocking from here: read on until the writer has closed
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) continue;
      }
      writer_.join();
      if (fd >= 0) ::close(fd);
    }
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) ::unlink(path_.c_str());
  }
  SlowFile(const SlowFile&) = delete;
  SlowFile& operator=(const SlowFile&) = delete;
  bool active() const { return active_; }

  // Hands the contents to the reader waiting (or the next one) and ends the file there.
  void release() {
    if (!active_ || released_) return;
    released_ = true;
    writer_ = std::thread([path = path_, contents = contents_] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t at = 0; at < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + at, contents.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }

 private:
  std::filesystem::path path_;
  std::string contents_;
  bool active_ = false;
  bool released_ = false;
  std::thread writer_;
};

}  // namespace qv::test
