/*
 * Sets up throwaway network namespaces for tests by running ip, nft, nsenter and mount as child
 * processes and by moving single threads with setns. Commands go through runCommand, which forks,
 * collects the output and reports an exit code; mustSucceed turns a nonzero code into an exception
 * carrying that output. Sysctl writes and listener sockets instead use EnterNamespace, which
 * switches the calling thread for the length of a scope. Constructors throw when setup fails,
 * while destructors undo the setup without reporting errors.
 */
#include "support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <stdexcept>

namespace qv::test {

namespace {

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Tries each PATH entry in turn. With "/usr/sbin:/sbin" the first colon is at 9, so the next
// search starts at 10, finds no colon, and tries the last entry before leaving the loop. Empty
// entries are skipped.
bool programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Also catches a command that never ran, since runCommand then reports -1 or 127.
void mustSucceed(const CommandResult& result, const std::vector<std::string>& argv) {
  if (result.exitCode != 0) {
    throw std::runtime_error(joined(argv) + " failed (" + std::to_string(result.exitCode) + "): " + result.output);
  }
}

}  // namespace

NamespaceSysfs::NamespaceSysfs(const NetNamespace& ns) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-ns-sysfs-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  mount_ = pattern;
  // A sysfs shows the network namespace of whoever mounted it; nsenter enters only the network
  // namespace, so the mount lands in this process's own mount table.
  const std::vector<std::string> argv = {"nsenter", "--net=" + ns.path(), "mount", "-t", "sysfs", "sysfs", mount_};
  const auto mounted = runCommand(argv);
  // The destructor does not run for an object whose constructor throws, so the folder has to be
  // removed here.
  if (mounted.exitCode != 0) {
    ::rmdir(mount_.c_str());
    throw std::runtime_error(joined(argv) + " failed: " + mounted.output);
  }
}

// The unmount comes first because rmdir refuses a mount point. MNT_DETACH lets it succeed even
// while a file below the mount is still open.
NamespaceSysfs::~NamespaceSysfs() {
  ::umount2(mount_.c_str(), MNT_DETACH);
  ::rmdir(mount_.c_str());
}

// Returns exitCode -1 with empty output when argv is empty or a pipe or the fork fails; it does
// not throw for these, so callers must look at the code.
CommandResult runCommand(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  CommandResult result;
  if (argv.empty()) return result;
  int out[2];
  int in[2];
  // Close-on-exec keeps the pipe ends out of the started program; dup2 clears the flag on its
  // copies, so descriptors 0, 1 and 2 survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  // The pointers borrow from argv, which outlives the fork, and execvp needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  // If execvp fails, the child leaves with 127 and the parent reports that as the exit code. _exit
  // skips the exit handlers and stdio buffers copied from the test process.
  if (pid == 0) {
    ::dup2(input ? in[0] : ::open("/dev/null", O_RDONLY), 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(in[1]);
    return result;
  }
  // A pipe may take only part of the data, so the loop advances by what was written. Closing in[1]
  // afterwards gives the program its end of input.
  if (input) {
    const char* data = input->data();
    std::size_t left = input->size();
    while (left > 0) {
      const ssize_t n = ::write(in[1], data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ::close(in[1]);
  char buffer[4096];
  // read returns 0 once every copy of the write end is closed, which is why the parent closed its
  // own out[1] above; otherwise this loop would not end.
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal has no exit status and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Names the first thing missing, in the order root, ip, nft; nft counts only when asked for.
std::optional<std::string> netnsPrerequisiteMissing(bool needNft) {
  if (::geteuid() != 0) return "root (network namespaces)";
  if (!programOnPath("ip")) return "the ip program (iproute2)";
  if (needNft && !programOnPath("nft")) return "the nft program (nftables)";
  return std::nullopt;
}

NetNamespace::NetNamespace() {
  // The pid separates test processes running side by side, and the shared atomic counter separates
  // namespaces within one, as in qvt-4242-0 and qvt-4242-1.
  static std::atomic<int> counter{0};
  name_ = "qvt-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::vector<std::string> add = {"ip", "netns", "add", name_};
  mustSucceed(runCommand(add), add);
  // The namespace already exists here but the destructor will not run if this throws, so it is
  // deleted by hand before the exception goes on.
  try {
    ip({"link", "set", "lo", "up"});
  } catch (...) {
    runCommand({"ip", "netns", "delete", name_});
    throw;
  }
}

NetNamespace::~NetNamespace() { runCommand({"ip", "netns", "delete", name_}); }

// Unlike ip() and nft(), this hands back a failing exit code instead of throwing.
CommandResult NetNamespace::exec(std::vector<std::string> argv) const {
  std::vector<std::string> all = {"ip", "netns", "exec", name_};
  all.insert(all.end(), argv.begin(), argv.end());
  return runCommand(all);
}

void NetNamespace::ip(std::vector<std::string> args) const {
  std::vector<std::string> all = {"ip", "-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  mustSucceed(runCommand(all), all);
}

void NetNamespace::nft(const std::string& ruleset) const {
  const std::vector<std::string> all = {"ip", "netns", "exec", name_, "nft", "-f", "-"};
  mustSucceed(runCommand(all, ruleset), all);
}

void NetNamespace::sysctl(const std::string& key, const std::string& value) const {
  std::string path = "/proc/sys/" + key;
  // "net.ipv4.ip_forward" becomes /proc/sys/net/ipv4/ip_forward.
  for (auto& c : path) {
    if (c == '.') c = '/';
  }
  // /proc/sys/net shows the namespace of the thread that opens it.
  EnterNamespace inside(*this);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd, value.data(), value.size());
  // errno is saved before close can overwrite it.
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(value.size())) throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// setns moves only the calling thread, so the old namespace is read from thread-self and the
// object must be destroyed on the thread that made it. The old one is opened first, while the
// thread is still in it.
EnterNamespace::EnterNamespace(const NetNamespace& ns) {
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) throw std::runtime_error(std::string("cannot open this thread's namespace: ") + std::strerror(errno));
  const int target = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    const std::string why = std::strerror(errno);
    if (target >= 0) ::close(target);
    ::close(previous_);
    throw std::runtime_error("cannot enter " + ns.name() + ": " + why);
  }
  ::close(target);
}

EnterNamespace::~EnterNamespace() {
  if (previous_ < 0) return;
  ::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

// The peer is created directly in b, so it needs no later move.
void linkVeth(const NetNamespace& a, const std::string& nameA, const std::string& cidrA, const NetNamespace& b,
              const std::string& nameB, const std::string& cidrB) {
  a.ip({"link", "add", nameA, "type", "veth", "peer", "name", nameB, "netns", b.name()});
  a.ip({"addr", "add", cidrA, "dev", nameA});
  b.ip({"addr", "add", cidrB, "dev", nameB});
  a.ip({"link", "set", nameA, "up"});
  b.ip({"link", "set", nameB, "up"});
}

TcpListener::TcpListener(const std::string& address, std::uint16_t port, const NetNamespace* ns) {
  // A socket belongs to the namespace it was created in, so only socket() runs inside; bind and
  // listen act there even after the thread is back.
  if (ns) {
    EnterNamespace inside(*ns);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd_ < 0) throw std::runtime_error(std::string("listener socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 1024) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("listener on " + address + ":" + std::to_string(port) + ": " + why);
  }
  // Reads the port back, since port 0 lets the kernel choose one.
  socklen_t length = sizeof at;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      // revents starts at zero each round, so a poll interrupted by a signal just loops again.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++accepted_;
          ::close(client);
        }
      }
    }
  });
}

// The byte in the pipe wakes the poll. The descriptors are closed only after the join, as the
// thread uses them until then.
TcpListener::~TcpListener() {
  if (stopPipe_[1] >= 0) {
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// The link comes first, because the default route needs its gateway to be reachable on it.
DialLab::DialLab() {
  linkVeth(near, kNearLink, kNearAddress + "/24", far, "qv-far0", kFarAddress + "/24");
  near.ip({"route", "add", "default", "via", kFarAddress, "dev", kNearLink});
  // far forwards what near sends beyond it, so a missing route and an `unreachable` one are
  // answered by ICMP.
  far.sysctl("net.ipv4.ip_forward", "1");
  far.ip({"route", "add", "unreachable", "10.236.0.0/24"});
  // The policy accepts everything else, so a port with no listener still gets a reset while
  // kSilentPort gets no answer.
  far.nft(
      "table inet qvlab {\n"
      "  chain input {\n"
      "    type filter hook input priority 0; policy accept;\n"
      "    tcp dport " + std::to_string(kSilentPort) + " drop\n"
      "  }\n"
      "}\n");
  // Binding needs kFarAddress to exist, so the listener starts after linkVeth.
  open.emplace(kFarAddress, kOpenPort, &far);
}

void DialLab::addFarAddress(const std::string& address) const {
  // Extra addresses sit on far's loopback: local to far, reached from near through far.
  far.ip({"addr", "add", address + "/32", "dev", "lo"});
}

bool denyTcpConnectsOfThisThread(std::string* why) {
  // The kernel's rule set (ABI 4 and later) as it is laid out; the installed headers may
  // predate the network rules.
  struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
  };
  constexpr std::uint64_t kConnectTcp = 1ULL << 1;
  auto fail = [why](const std::string& text) {
    if (why) *why = text + ": " + std::strerror(errno);
    return false;
  };
  // With the version flag the call returns the ABI number, or -1 on failure; the check below
  // covers both.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 4) return fail("Landlock with network rules (ABI 4) is not available, ABI " + std::to_string(abi));
  // Connecting is handled but no rule allows a port, so each TCP connect is refused. File access
  // and binding stay unhandled and thus unaffected.
  RulesetAttr attr{0, kConnectTcp};
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return fail("landlock_create_ruleset");
  // The kernel requires this before an unprivileged thread may restrict itself.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    ::close(static_cast<int>(ruleset));
    return fail("PR_SET_NO_NEW_PRIVS");
  }
  const long done = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  ::close(static_cast<int>(ruleset));
  if (done != 0) return fail("landlock_restrict_self");
  return true;
}

}  // namespace qv::test
