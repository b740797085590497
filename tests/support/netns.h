#pragma once
// Network namespaces for tests that need real routes, links and filters (root only).
//
//   NetNamespace near, far;
//   linkVeth(near, "qv-n0", "10.231.0.1/24", far, "qv-f0", "10.231.0.2/24");
//   TcpListener open("10.231.0.2", 443, &far);    // a socket made inside `far`
//   {
//     EnterNamespace inside(near);   // this thread (and threads it starts) now live in `near`
//     ... dial 10.231.0.2:443 bound to "qv-n0" ...
//   }                                 // back in the namespace the thread came from
//
// Every namespace gets a name of its own ("qvt-<pid>-<n>") and is deleted when the object
// goes, whether the test passed or not. Commands run directly, never through a shell.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct CommandResult {
  int exitCode = -1;   // -1 when the program could not run or was killed
  std::string output;  // standard output and error together
};

// Runs argv[0] (looked up in PATH) with the rest as arguments; stdin is /dev/null, and
// `input`, when given, is written to it instead.
CommandResult runCommand(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

// What is missing for namespaces here ("root", "the ip program", "the nft program"), or none.
std::optional<std::string> netnsPrerequisiteMissing(bool needNft = false);

class NetNamespace {
 public:
  // Makes the namespace with its loopback up; throws std::runtime_error when that fails.
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  // argv run inside the namespace.
  CommandResult exec(std::vector<std::string> argv) const;
  // `ip <args>` inside; throws std::runtime_error with the program's output when it fails.
  void ip(std::vector<std::string> args) const;
  // Loads an nft ruleset (the text of `nft -f`) inside; throws like ip().
  void nft(const std::string& ruleset) const;
  // Writes a sysctl of the namespace ("net.ipv4.ip_forward", "1"); throws like ip().
  void sysctl(const std::string& key, const std::string& value) const;
  // The namespace's file, for setns.
  std::string path() const { return "/run/netns/" + name_; }

 private:
  std::string name_;
};

// The calling thread lives in `ns` while this lives; threads it starts meanwhile stay there.
class EnterNamespace {
 public:
  explicit EnterNamespace(const NetNamespace& ns);
  ~EnterNamespace();
  EnterNamespace(const EnterNamespace&) = delete;
  EnterNamespace& operator=(const EnterNamespace&) = delete;

 private:
  int previous_ = -1;
};

// A namespace of its own that the constructing thread enters and stays in while this lives,
// when namespaces can be made here (`ns` is empty otherwise: the test names what is missing).
// Declared before the servers a test starts, so that they listen inside too.
struct OwnNetwork {
  OwnNetwork() {
    if (netnsPrerequisiteMissing()) return;
    ns.emplace();
    inside.emplace(*ns);
  }
  std::optional<NetNamespace> ns;
  std::optional<EnterNamespace> inside;
};

// The kernel's interface directory as `ns` sees it: a sysfs mounted from inside the
// namespace on a private folder of its own (the machine's /sys shows the namespace the test
// process was started in), unmounted when this goes.
//
//   NamespaceSysfs sys(ns);
//   readInterfaceFacts(sys.classNet(), "tun3");
class NamespaceSysfs {
 public:
  // Throws std::runtime_error when the mount fails.
  explicit NamespaceSysfs(const NetNamespace& ns);
  ~NamespaceSysfs();
  NamespaceSysfs(const NamespaceSysfs&) = delete;
  NamespaceSysfs& operator=(const NamespaceSysfs&) = delete;
  // "<mount>/class/net".
  std::string classNet() const { return mount_ + "/class/net"; }

 private:
  std::string mount_;
};

// A veth pair: `nameA` with `cidrA` in `a`, `nameB` with `cidrB` in `b`, both up.
void linkVeth(const NetNamespace& a, const std::string& nameA, const std::string& cidrA, const NetNamespace& b,
              const std::string& nameB, const std::string& cidrB);

// A TCP listener on address:port (port 0: a free one), made inside `ns` when one is given,
// else where the calling thread is; a thread of its own accepts and closes every connection,
// so the accept queue never fills. Throws std::runtime_error when it cannot listen.
class TcpListener {
 public:
  TcpListener(const std::string& address, std::uint16_t port, const NetNamespace* ns = nullptr);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Two namespaces joined by a veth pair, for dials that meet each kind of answer:
// - near: "qv-near0" 10.231.0.1/24, a default route through far, where the test dials from;
// - far: "qv-far0" 10.231.0.2/24, which listens on kOpenPort, refuses every other port,
//   drops SYNs to kSilentPort without a word, and forwards what near sends beyond it: to
//   10.232.0.0/24 it has no route, so it answers ICMP "network unreachable"; 10.236.0.0/24
//   meets an `unreachable` route there, answered ICMP "host unreachable".
// The silent drop is a filter rule of far, so the lab needs the nft program.
class DialLab {
 public:
  static constexpr std::uint16_t kOpenPort = 443;
  static constexpr std::uint16_t kSilentPort = 9;
  static constexpr std::uint16_t kClosedPort = 81;
  inline static const std::string kNearLink = "qv-near0";
  inline static const std::string kNearAddress = "10.231.0.1";
  inline static const std::string kFarAddress = "10.231.0.2";
  inline static const std::string kUnreachableAddress = "10.232.0.7";
  inline static const std::string kUnreachableHostAddress = "10.236.0.7";

  DialLab();
  // Gives far one more address (on a link of its own), reached from near through its
  // default route.
  void addFarAddress(const std::string& address) const;

  NetNamespace near;
  NetNamespace far;
  std::optional<TcpListener> open;  // on kFarAddress:kOpenPort
};

// Landlock: the calling thread, and threads it starts afterwards, may no longer open TCP
// connections: connect() fails with EACCES, as under a security policy that bars the
// program. Irreversible for the thread, so call it on a thread of the test's own. False with
// the reason when the kernel offers no such rule.
bool denyTcpConnectsOfThisThread(std::string* why = nullptr);

}  // namespace qv::test
