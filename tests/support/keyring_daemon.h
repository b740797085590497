#pragma once
// A real desktop keyring for tests: gnome-keyring-daemon on a private bus of its own, in a
// throwaway HOME and XDG_RUNTIME_DIR, its login collection unlocked with a known password.
//
// The bus has no service activation: nothing starts behind the test's back (no prompter, no
// second keyring daemon), so a locked collection answers "locked" at once and a bus without
// the daemon really has no secret service. DISPLAY plays no part.

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

namespace qv::test {

// A dbus-daemon with a configuration of our own and no service directories but an empty one.
class IsolatedBus {
 public:
  // Throws std::runtime_error when the daemon does not start or gives no address within 10 s.
  IsolatedBus();
  ~IsolatedBus();
  IsolatedBus(const IsolatedBus&) = delete;
  IsolatedBus& operator=(const IsolatedBus&) = delete;

  const std::string& address() const { return address_; }
  // The throwaway folder of this bus (and of whatever the test starts on it).
  const std::string& root() const { return root_; }
  // A new private connection (caller owns it); throws std::runtime_error on failure.
  GDBusConnection* connect() const;
  // Waits until `name` has an owner on this bus (or, with `owned` false, none any more); false
  // when 10 s pass first.
  bool waitForName(const std::string& name, bool owned = true) const;

 private:
  std::string root_;
  std::string address_;
  pid_t pid_ = -1;
};

class KeyringDaemon {
 public:
  static constexpr const char* kPassword = "test-pass";

  // Starts the bus and the keyring daemon and waits until the default collection exists.
  KeyringDaemon();
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  const std::string& busAddress() const { return bus_.address(); }
  const IsolatedBus& bus() const { return bus_; }
  // Object path of the collection behind the "default" alias.
  std::string defaultCollectionPath() const;
  // org.freedesktop.Secret.Service.Lock on the default collection (no prompt is involved).
  void lockDefaultCollection() const;
  // Stops the keyring daemon; the bus stays, now without a secret service.
  void stopDaemon();
  // A daemon that hangs: it keeps its name on the bus and reads nothing (SIGSTOP) until it is
  // let go again (SIGCONT), when it answers what waited meanwhile.
  void freezeDaemon();
  void thawDaemon();
  // False once the daemon has ended (stopped or not).
  bool daemonRunning();
  // The daemon's own messages (its standard error), and how it ended when it has.
  std::string daemonReport();
  // Starts the daemon again on the same bus and home: the same keyrings, unlocked again.
  void restartDaemon();

 private:
  void startDaemon();

  IsolatedBus bus_;
  pid_t pid_ = -1;
  std::string ended_;
};

// A process that owns org.freedesktop.secrets on the bus and never answers a message.
class HungSecretService {
 public:
  explicit HungSecretService(const std::string& busAddress);
  ~HungSecretService();
  HungSecretService(const HungSecretService&) = delete;
  HungSecretService& operator=(const HungSecretService&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace qv::test
