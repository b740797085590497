#pragma once
// Runs the real launcher (bundle/quorvane) as a child on a private X server and a private
// session bus, optionally with a test application library in place of lib/libapp.so.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_session.h"
#include "support/gtk_test.h"
#include "support/keyring_daemon.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace qv::test {

// The light palette's primary buttons are filled with this near-black.
inline constexpr std::array<int, 3> kPrimaryFill{13, 14, 18};

// A rectangle of the screen, in pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// A screenshot read back into memory, for telling screens apart by their pixels.
class ScreenImage {
 public:
  using Area = ScreenArea;

  // None when the file is not an image.
  static std::optional<ScreenImage> load(const std::string& path);
  ScreenImage(const ScreenImage& other);
  ScreenImage& operator=(const ScreenImage& other);
  ~ScreenImage();

  int width() const;
  int height() const;
  // The red, green and blue of one pixel (0-255 each).
  std::array<int, 3> at(int x, int y) const;
  // The share (0 to 1) of the area's pixels that differ from the other image's by more than
  // `tolerance` in some channel; an area outside either image counts as wholly different.
  double differenceFrom(const ScreenImage& other, Area area, int tolerance = 24) const;
  // The smallest rectangle holding every pixel of the area within `tolerance` of the colour, or
  // none when no pixel is.
  std::optional<Area> boundsOf(std::array<int, 3> colour, Area area, int tolerance = 12) const;
  // A PNG of the area alone (the whole image when empty), replacing `path` at once.
  bool save(const std::string& path, Area area = {}) const;
  // The middle row of the first band below `fromY` of at least `minRows` rows whose pixels at
  // both `x1` and `x2` have the colour: a button filled edge to edge, found whatever moved it.
  std::optional<int> bandBelow(std::array<int, 3> colour, int x1, int x2, int fromY, int minRows = 30) const;

 private:
  explicit ScreenImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  GdkPixbuf* pixbuf_;
};

// The sign-in screen, told from the start's splash: its "Sign in" button spans the form.
bool showsSignIn(const ScreenImage& screen);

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
  // The screen once it has stopped changing: screenshots until two in a row show `area` alike
  // (a blinking text cursor keeps it changing: see quietToolkitSettings); none at the time-out.
  // `restless`: the share of the area allowed to change between the two (a widget's own
  // blinking caret).
  std::optional<ScreenImage> stillScreen(ScreenImage::Area area,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                         double restless = 0.0) const;
  // The still screen once its `area` differs from `from` in more than `share` of its pixels;
  // `restless` as for stillScreen (the default covers the code boxes' own caret).
  std::optional<ScreenImage> stillScreenUnlike(const ScreenImage& from, ScreenImage::Area area, double share = 0.02,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                               double restless = 0.001) const;
  // A GTK settings file in configHome/gtk-3.0 that stops the text cursor's blinking, so that a
  // screen with a focused field holds still between two screenshots.
  static void quietToolkitSettings(const std::string& configHome);
  // HOME and the XDG folders in the scratch folder (the toolkit's settings quiet), for a run of
  // the real application that must not touch the machine's own settings, data or caches.
  std::map<std::string, std::string> privateHomes() const;
  // Moves the pointer there, so that what it hovers changes no screenshot.
  bool movePointer(int x, int y) const;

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

// A road through the application's screens: each step waits for the window to move on to a
// screen that holds still and keeps it as a named screenshot in the build tree's shots folder
// of `area`; a screen that never comes leaves the last one seen beside them.
class ScreenRoad {
 public:
  ScreenRoad(const LauncherFixture& fixture, const std::string& area, ScreenArea window = {0, 0, 480, 900});

  const ScreenArea& window() const { return window_; }
  const std::string& shots() const { return shots_; }
  // The window's still screen now; throws when it never holds still.
  ScreenImage still(const std::string& name);
  // The still screen once `shows` holds for it: the start's splash holds still too, for as long
  // as a loaded machine keeps the first page from it.
  ScreenImage stillWhere(const std::string& name, const std::function<bool(const ScreenImage&)>& shows);
  // The still screen once the window differs from `from` in more than `share` of its pixels;
  // `restless`: the share that may keep changing on a screen that has settled (a countdown, a
  // fading caret), far below what a page's transition changes.
  ScreenImage next(const ScreenImage& from, const std::string& name, double share = 0.02, double restless = 0.001);
  // The still screen once the window looks like `like` again (less than `share` differs).
  ScreenImage back(const ScreenImage& like, const std::string& name, double share = 0.02);
  void keep(const ScreenImage& image, const std::string& name) const;

 private:
  [[noreturn]] void fail(const std::string& name, const std::string& what) const;

  const LauncherFixture& fixture_;
  std::string shots_;
  ScreenArea window_;
};

}  // namespace qv::test
