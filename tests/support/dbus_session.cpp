#include "support/dbus_session.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qv::test {
namespace {

void dieWithParent(gpointer) {
  // A crashed test must not leave its bus behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Reads one line from fd within the deadline; empty when nothing complete arrived.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// The session configuration's policy without its service directories.
constexpr const char* kNoActivationConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

DbusDaemon::DbusDaemon(Role role, Activation activation) : role_(role) {
  // Both roles run the session configuration: the system configuration wants a privileged
  // socket path and the messagebus user, neither of which a test may take.
  std::string configArg = "--session";
  if (activation == Activation::none) {
    std::string tmpl = std::string(g_get_tmp_dir()) + "/qv-dbus-XXXXXX";
    if (!g_mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the bus configuration");
    configDir_ = tmpl;
    const std::string config = configDir_ + "/bus.conf";
    if (!g_file_set_contents(config.c_str(), kNoActivationConfig, -1, nullptr)) {
      stop();
      throw std::runtime_error("cannot write the bus configuration");
    }
    configArg = "--config-file=" + config;
  }
  const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
  GError* error = nullptr;
  GPid pid = -1;
  int out = -1;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, dieWithParent, nullptr, &pid,
                                nullptr, &out, nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    stop();
    throw std::runtime_error("cannot start dbus-daemon: " + message);
  }
  pid_ = pid;
  address_ = readLine(out, std::chrono::seconds(10));
  close(out);
  if (address_.empty()) {
    stop();
    throw std::runtime_error("dbus-daemon gave no address");
  }
}

DbusDaemon::~DbusDaemon() { stop(); }

const char* DbusDaemon::environmentVariable() const {
  return role_ == Role::session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

GDBusConnection* DbusDaemon::connect(GError** error) const {
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, error);
}

void DbusDaemon::stop() {
  if (pid_ > 0) stopDaemon();
  if (!configDir_.empty()) {
    const std::string config = configDir_ + "/bus.conf";
    g_unlink(config.c_str());
    g_rmdir(configDir_.c_str());
    configDir_.clear();
  }
}

void DbusDaemon::stopDaemon() {
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_spawn_close_pid(pid_);
  pid_ = -1;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace qv::test
