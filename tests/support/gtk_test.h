#pragma once
// GTK test helpers: pumping the main loop, real windows on the test display, PNG snapshots and
// their folder under the build tree, private X servers (also as the process's own display) and
// finding X windows by name.

#include <gtk/gtk.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// Dispatches the default main context until done() holds (true) or the time-out passes
// (false). done() is checked before every iteration; the loop wakes at least every 10 ms so
// conditions outside GLib (files, other processes) are seen too.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Dispatches what is ready now, without blocking.
void pumpPending();
// Polls done() without a main loop (for conditions in other processes), every 10 ms.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Queues a redraw of the widget's window and waits until its frame clock has painted that
// frame: what is drawn now matches the state set before the call.
bool waitForFrame(GtkWidget* widget, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A round trip to the X server of the display (nullptr: the default one), then dispatches what
// is ready: every event the server sent before the round trip has been handled on return.
void settleDisplay(GdkDisplay* display = nullptr);

// Hands a key event to the toolkit as if the display had sent it to the window: no round trip
// through the X server, so no focus is needed (the keycode is the keymap's first for keyval).
void deliverKey(GtkWindow* window, GdkEventType type, guint keyval, unsigned state = 0);
// A press of the pointer's button at (x, y) of the GDK window, handed over the same way.
void deliverButtonPress(GdkWindow* window, guint button, double x, double y);

// A real top-level window on the current display, destroyed with the object.
class TestWindow {
 public:
  explicit TestWindow(int width = 480, int height = 900, const char* title = "qv-test-window");
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  GtkWindow* window() const { return window_; }
  // Replaces the window's child (the window takes the floating reference).
  void setChild(GtkWidget* child);
  // Shows the window and waits until it is mapped and has been drawn once.
  bool showAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  GtkWindow* window_;
  bool drawn_ = false;
};

// Ends a test's window: a round trip to the display first (its events for the window are
// handled), then the window goes, then what its end queued runs.
void closeWindow(std::unique_ptr<TestWindow>& window);

// The folder for the screenshots of `area` under the build tree (created), named once on the
// test's standard output so that a person knows where to look.
std::string shotsDirectory(const std::string& area);

// Draws a realized, mapped widget into an image surface of its allocation and writes a PNG.
bool writeWidgetPng(GtkWidget* widget, const std::string& path);
// The whole screen of a display ("" for $DISPLAY) through ImageMagick's import.
bool writeScreenPng(const std::string& path, const std::string& display = "");

struct XWindowInfo {
  unsigned long id = 0;
  std::string name;
  int width = 0;
  int height = 0;
  bool viewable = false;  // mapped, and all its ancestors too
};

// Every X window whose name is exactly name, on display ("" for $DISPLAY).
std::vector<XWindowInfo> findXWindows(const std::string& name, const std::string& display = "");
// The viewable ones only.
std::vector<XWindowInfo> findViewableXWindows(const std::string& name, const std::string& display = "");

// A private X server (Xvfb on a free display number chosen by the server, never resetting
// between clients), killed on destruction. Clients reach it through display().
class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "1280x1024x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A private X server that is this process's default display while the object lives. A test
// that reads or writes the clipboard or a selection, moves the pointer, or depends on focus or
// on which window is active makes one first, so that tests running at the same time on the
// shared display cannot change what it sees. Windows and clipboards made meanwhile belong to
// it; make it before them, so it outlives them.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& screen = "1280x1024x24");
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  GdkDisplay* display() const { return display_; }
  const std::string& name() const { return server_.display(); }  // ":N", for programs run against it

 private:
  XvfbServer server_;
  GdkDisplay* display_ = nullptr;
  GdkDisplay* previous_ = nullptr;
};

// Runs a program (argv[0] looked up on PATH) to its end with extra environment entries
// ("NAME=value"); returns its exit status, or -1 when it could not run. Output is collected
// into *out when given.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               std::string* out = nullptr);

}  // namespace qv::test
