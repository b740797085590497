#pragma once
// A real keyring as this process's session keyring for a scope: gnome-keyring-daemon on a
// private bus (KeyringDaemon), with DBUS_SESSION_BUS_ADDRESS pointed at it. libsecret cannot
// be given a connection of its own, so code under test reaches the daemon through the
// environment; at the end libsecret's cached service is dropped, so the next test in the same
// process connects afresh.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "support/dbus_session.h"
#include "support/keyring_daemon.h"

namespace qv::test {

// This process's session bus at an address for a scope; the connection is made not to end the
// process when the test's bus goes away.
class SessionBusAt {
 public:
  // `waitForRelease`: at the end, wait until nobody holds the connection any more, so that the
  // next scope gets a connection of its own.
  explicit SessionBusAt(const std::string& address, bool waitForRelease = true);
  ~SessionBusAt();
  SessionBusAt(const SessionBusAt&) = delete;
  SessionBusAt& operator=(const SessionBusAt&) = delete;

 private:
  ScopedEnv env_;
  GDBusConnection* bus_ = nullptr;
  bool waitForRelease_;
};

class SessionKeyring {
 public:
  SessionKeyring() : session_(daemon_.busAddress()) {}

  // One keyring for the rest of the process, for tests whose code also reaches process-wide
  // users of the session bus that never let go of it (GIO's proxy resolver and network
  // monitor, which any HTTP client wakes). Made on first use, stopped at exit.
  static SessionKeyring& forProcess();

  KeyringDaemon& daemon() { return daemon_; }
  void lock() const { daemon_.lockDefaultCollection(); }
  // Unlocks the default collection again with the daemon's password (gnome-keyring's own
  // interface for it, over a plain Secret Service session; nothing prompts). A daemon that has
  // ended on its own is started again first.
  void unlock();
  void stop() { daemon_.stopDaemon(); }
  // The daemon hangs (it keeps its name and answers nothing) until thaw().
  void freeze() { daemon_.freezeDaemon(); }
  void thaw() { daemon_.thawDaemon(); }

 private:
  void unlockOnce() const;
  struct ForProcess {};
  explicit SessionKeyring(ForProcess) : session_(daemon_.busAddress(), false) {}

  KeyringDaemon daemon_;
  SessionBusAt session_;
};

// A bus whose Secret Service owns its name but never answers, as this process's session bus.
class SessionHungKeyring {
 public:
  SessionHungKeyring() : hung_(bus_.address()), session_(bus_.address()) {}

 private:
  IsolatedBus bus_;
  HungSecretService hung_;
  SessionBusAt session_;
};

}  // namespace qv::test
