#pragma once
// Runs the real launcher (bundle/quorvane) as a child on a private X server and a private
// session bus, optionally with a test application library in place of lib/libapp.so.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_session.h"
#include "support/gtk_test.h"
#include "support/keyring_daemon.h"

namespace qv::test {

class LauncherProcess {
 public:
  LauncherProcess(pid_t pid, std::string stderrPath) : pid_(pid), stderrPath_(std::move(stderrPath)) {}
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once the process has ended (a signal gives 128 + its number), or none
  // when it is still running at the time-out.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGTERM, then SIGKILL after 5 s.
  void stop();
  // What the process wrote to standard error so far.
  std::string errorOutput() const;

 private:
  pid_t pid_;
  std::string stderrPath_;
  std::optional<int> status_;
};

class LauncherFixture {
 public:
  // What lib/libapp.so of the bundle copy becomes.
  struct AppLibrary {
    static constexpr const char* bundled = "";   // the build's own libapp.so, bundle used in place
    static constexpr const char* none = "none";  // no libapp.so at all
  };

  struct Options {
    // A path to a shared library that replaces lib/libapp.so in a copy of the bundle,
    // AppLibrary::none to run without one, or AppLibrary::bundled.
    std::string appLibrary = AppLibrary::bundled;
    // Run a copy of the bundle even with its own library (so that bundleProcesses() sees only
    // this fixture's runs).
    bool copyBundle = false;
    // A program copied into the bundle copy as its proxy core "xray".
    std::string core;
    // A real keyring: gnome-keyring-daemon, unlocked, on a bus of its own that starts nothing
    // by itself, which then is the fixture's session bus.
    bool keyring = false;
  };

  explicit LauncherFixture(const std::string& appLibrary = AppLibrary::bundled)
      : LauncherFixture(Options{.appLibrary = appLibrary}) {}
  explicit LauncherFixture(const Options& options);
  ~LauncherFixture();
  LauncherFixture(const LauncherFixture&) = delete;
  LauncherFixture& operator=(const LauncherFixture&) = delete;

  // The built bundle: QV_BINARY_DIR "/bundle".
  static std::string builtBundleDir();

  const std::string& bundleDir() const { return bundleDir_; }
  const std::string& display() const { return xserver_.display(); }
  const std::string& busAddress() const { return keyring_ ? keyring_->busAddress() : bus_->address(); }
  // A scratch folder removed with the fixture.
  const std::string& scratchDir() const { return scratchDir_; }

  // Starts quorvane with the arguments; env entries are added to the inherited environment
  // (with DISPLAY, DBUS_SESSION_BUS_ADDRESS and NO_AT_BRIDGE set for the fixture).
  LauncherProcess& launch(const std::vector<std::string>& args = {},
                          const std::map<std::string, std::string>& env = {});

  // Waits for a viewable window titled "Quorvane" on the fixture's display.
  bool waitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<XWindowInfo> windows() const { return findXWindows("Quorvane", display()); }
  std::vector<XWindowInfo> viewableWindows() const { return findViewableXWindows("Quorvane", display()); }

  // Returns once the primary instance's main loop has handled everything sent to it before:
  // a D-Bus call that the application answers from its main loop.
  bool syncWithPrimary();

  // Real input on the fixture's display, as a person gives it: a left click at (x, y) of the
  // screen (the window sits at its top-left corner: no window manager runs), text typed key by
  // key and keys as xdotool names them ("Return", "ctrl+a BackSpace"), into the window under
  // the pointer. True once the X server has them.
  bool click(int x, int y) const;
  bool typeText(const std::string& text) const;
  bool pressKeys(const std::string& keys) const;
  // The whole screen as a PNG at `path`.
  bool screenshot(const std::string& path) const;

  // The environment a launch gets: the inherited one with the fixture's display and bus, and
  // `env` on top.
  std::vector<std::string> environment(const std::map<std::string, std::string>& env = {}) const;

  // The desktop entry the bundle carries and an install puts in place.
  static std::string desktopEntrySource();
  // Installs the desktop entry into dataHome/applications as an installer does (its
  // program named by the bundle's path) and updates that folder's MIME cache.
  void installDesktopEntry(const std::string& dataHome) const;
  // `gio open` of the link as the desktop runs it, with environment() of `env` (point
  // XDG_DATA_HOME at the installed entry); its exit status.
  int gioOpen(const std::string& link, const std::map<std::string, std::string>& env) const;
  // The processes running this fixture's bundle program, whoever started them.
  std::vector<pid_t> bundleProcesses() const;

 private:
  XvfbServer xserver_;
  std::unique_ptr<DbusDaemon> bus_;
  std::unique_ptr<KeyringDaemon> keyring_;
  std::string scratchDir_;
  std::string bundleDir_;
  std::vector<std::unique_ptr<LauncherProcess>> processes_;
};

}  // namespace qv::test
