/*
 * Runs a dbus-daemon as a child and lets a test reach it by address or through the environment.
 * The constructor may write a configuration folder, then spawns the daemon and reads its address
 * from the child's standard output; connect() uses that stored address. Failures found once the
 * folder exists go through stop(), because a throwing constructor never reaches the destructor.
 * ScopedEnv changes a variable for the whole process, so overlapping scopes on one variable must
 * end in reverse order.
 */
#include "support/dbus_session.h"
#include "support/child_io.h"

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

// Runs in the child between fork and exec. The setting survives the exec, and the kernel sends the
// signal when the thread that spawned the child ends.
void dieWithParent(gpointer) {
  // A crashed test must not leave its bus behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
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
    // mkdtemp replaces the X's in place. configDir_ is set only once the folder exists, so stop()
    // never tries to remove one that was not made.
    if (!g_mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the bus configuration");
    configDir_ = tmpl;
    const std::string config = configDir_ + "/bus.conf";
    if (!g_file_set_contents(config.c_str(), kNoActivationConfig, -1, nullptr)) {
      stop();
      throw std::runtime_error("cannot write the bus configuration");
    }
    configArg = "--config-file=" + config;
  }
  // With --nofork the spawned pid is the daemon itself, which stop() has to signal; descriptor 1
  // is the pipe read below.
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
  address_ = readLineWithin(out, std::chrono::seconds(10));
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

// A repeated call does nothing, since stopChild resets pid_ and configDir_ is cleared. The file
// goes first because rmdir removes only an empty folder.
void DbusDaemon::stop() {
  if (pid_ > 0) stopDaemon();
  if (!configDir_.empty()) {
    const std::string config = configDir_ + "/bus.conf";
    g_unlink(config.c_str());
    g_rmdir(configDir_.c_str());
    configDir_.clear();
  }
}

void DbusDaemon::stopDaemon() { stopChild(pid_); }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, as setenv or unsetenv may invalidate the pointer from getenv. An
  // unset variable leaves previous_ without a value, distinct from one set to an empty string.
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
