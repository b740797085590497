#pragma once
// Real file-system failures for tests, made without mocks: an immutable file or folder (which
// not even root can rename, delete or write into) and a process-wide file-size limit of zero
// (every write that would grow a file fails with EFBIG, as on a full disk).

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace qv::test
