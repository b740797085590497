#pragma once
// Private D-Bus daemons for tests: a session bus (and one that stands in for the system bus,
// which this machine does not run) owned by the test and killed with it.
//
// GDBus caches the process's session and system bus connections on first use, so setting the
// environment only reaches code that has not touched that bus yet; code under test that takes a
// bus address, and child processes, see the private bus reliably. connect() opens a fresh
// connection to the daemon regardless of the environment.

#include <gio/gio.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace qv::test {

class DbusDaemon {
 public:
  enum class Role { session, system };
  // services: the session configuration, which starts installed services on demand (a
  // keyring, a prompter, …); none: only what the test starts itself is on the bus.
  enum class Activation { services, none };

  // Starts dbus-daemon and waits for its address. Throws std::runtime_error when the daemon
  // cannot be started or gives no address within 10 s.
  explicit DbusDaemon(Role role = Role::session, Activation activation = Activation::services);
  ~DbusDaemon();
  DbusDaemon(const DbusDaemon&) = delete;
  DbusDaemon& operator=(const DbusDaemon&) = delete;

  Role role() const { return role_; }
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }
  // The variable a client reads for this bus: DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
  const char* environmentVariable() const;

  // A new, private connection to this bus (the caller owns the reference), or nullptr with *error set.
  GDBusConnection* connect(GError** error = nullptr) const;

  // Stops the daemon now (SIGTERM, then SIGKILL after 2 s); the destructor does the same.
  void stop();

 private:
  void stopDaemon();
  Role role_;
  pid_t pid_ = -1;
  std::string address_;
  std::string configDir_;  // our own configuration, for Activation::none
};

// Sets an environment variable for a scope and puts the previous value (or its absence) back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A private bus whose address is in the environment for the fixture's lifetime.
class PrivateBus {
 public:
  explicit PrivateBus(DbusDaemon::Role role = DbusDaemon::Role::session,
                      DbusDaemon::Activation activation = DbusDaemon::Activation::services)
      : daemon_(role, activation), env_(daemon_.environmentVariable(), daemon_.address()) {}

  const DbusDaemon& daemon() const { return daemon_; }
  const std::string& address() const { return daemon_.address(); }
  GDBusConnection* connect(GError** error = nullptr) const { return daemon_.connect(error); }

 private:
  DbusDaemon daemon_;
  ScopedEnv env_;
};

}  // namespace qv::test
