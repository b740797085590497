/*
 * Drives GTK from the test's own thread: waits run the main loop, synthetic events go straight to
 * the toolkit, and X servers and X tools run as child processes. Most window helpers rest on
 * pumpUntil and pumpPending, because mapping, drawing and teardown proceed when GLib sources are
 * dispatched. PrivateDisplay builds on XvfbServer and swaps GDK's default display for its
 * lifetime. Screen and X window queries go through runProgram, which puts DISPLAY into the child's
 * environment and leaves this process's own untouched.
 */
#include "support/gtk_test.h"

#include "qv_build_paths.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qv::test {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so the blocking iteration returns even when nothing in GLib happens.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (true) {
    // Checked before the deadline, so a condition met during the last iteration still counts, and
    // a zero time-out still tests it once.
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick's callback asks to continue, so without this it would keep waking the loop after the
  // wait.
  g_source_remove(tick);
  return ok;
}

void pumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Nothing in GLib is dispatched here: a condition that a handler on this thread must fulfil
  // would just run into the time-out.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool waitForFrame(GtkWidget* widget, std::chrono::milliseconds timeout) {
  // An unrealized widget has no frame clock yet; that fails at once instead of using up the
  // time-out.
  GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr;
  if (!clock) return false;
  bool painted = false;
  // Connected before the redraw is queued, so the frame that answers it cannot be missed.
  const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                                       *static_cast<bool*>(flag) = true;
                                     }),
                                     &painted);
  // An idle clock paints no frames, so without this request after-paint might not come.
  gtk_widget_queue_draw(gtk_widget_get_toplevel(widget));
  const bool ok = pumpUntil([&] { return painted; }, timeout);
  // The handler holds the address of a local variable and must be gone before this function
  // returns.
  g_signal_handler_disconnect(clock, id);
  return ok;
}

void settleDisplay(GdkDisplay* display) {
  if (!display) display = gdk_display_get_default();
  if (display) gdk_display_sync(display);
  pumpPending();
}

TestWindow::TestWindow(int width, int height, const char* title) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference keeps window_ valid even after gtk_widget_destroy has dropped GTK's; the
  // destructor gives it back.
  g_object_ref(window_);
  gtk_window_set_title(window_, title);
  gtk_window_set_default_size(window_, width, height);
  // Connected after the default handler, so drawn_ turns true once the window and its child have
  // drawn. FALSE lets the emission go on.
  g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                           static_cast<TestWindow*>(self)->drawn_ = true;
                           return FALSE;
                         }),
                         this);
}

TestWindow::~TestWindow() {
  // The draw handler carries this object's address, so it goes before anything that could still
  // draw the window.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  pumpPending();
}

void TestWindow::setChild(GtkWidget* child) {
  // A GtkBin holds one child, so the old one has to leave first. Removal drops the container's
  // reference, which frees the old child unless someone else holds it. A null child just leaves
  // the window empty.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), old);
  if (child) gtk_container_add(GTK_CONTAINER(window_), child);
}

bool TestWindow::showAndWait(std::chrono::milliseconds timeout) {
  // Forgets draws from an earlier showing, so the wait needs a new one.
  drawn_ = false;
  gtk_widget_show_all(GTK_WIDGET(window_));
  return pumpUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window_)) && drawn_; }, timeout);
}

// The window must be realized, since the event needs its GdkWindow. The state is passed on as
// given: a keyval that needs Shift does not set the Shift bit by itself.
void deliverKey(GtkWindow* window, GdkEventType type, guint keyval, unsigned state) {
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free releases the event's window, so the event gets a reference of its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A keyval that no key produces leaves the keycode at 0, and the event is still delivered.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // A new event has no device, and GTK expects input events to carry one.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Handlers run inside this call, so their effects can be checked as soon as deliverKey returns.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Delivers the press alone, without a release. The root coordinates stay 0, so a handler that
// reads those does not see x and y.
void deliverButtonPress(GdkWindow* window, guint button, double x, double y) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.button = button;
  event->button.x = x;
  event->button.y = y;
  event->button.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gdk_event_set_source_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Leaves the pointer null, so a second call does nothing.
void closeWindow(std::unique_ptr<TestWindow>& window) {
  if (!window) return;
  settleDisplay();
  window.reset();
  pumpPending();
}

std::string shotsDirectory(const std::string& area) {
  const auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-shots" / area;
  // An existing folder is no error; a folder that cannot be made throws.
  std::filesystem::create_directories(dir);
  static std::mutex named;
  static std::set<std::string> announced;
  std::lock_guard lock(named);
  // insert reports true just for the first request of an area in this process; the lock covers the
  // set when several threads ask.
  if (announced.insert(area).second) {
    std::printf("screenshots of %s: %s\n", area.c_str(), dir.c_str());
    // Output to a pipe is buffered; flushing keeps the line even if the test aborts later.
    std::fflush(stdout);
  }
  return dir.string();
}

bool writeWidgetPng(GtkWidget* widget, const std::string& path) {
  if (!widget || !gtk_widget_is_drawable(widget)) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  if (a.width <= 0 || a.height <= 0) return false;
  // Sized in GTK's logical pixels: a widget allocated 480x900 gives a 480x900 PNG whatever the
  // window's scale factor.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // Written beside and moved into place: runs of one test at once (the repeated parallel runs
  // before a commit) share the shots folder, and one must never read another's half-written file.
  const std::string partial = path + "." + std::to_string(::getpid()) + ".part";
  bool ok = cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  ok = ok && std::rename(partial.c_str(), path.c_str()) == 0;
  // Clears the partial file after a failed write as well as after a failed rename.
  if (!ok) std::remove(partial.c_str());
  return ok;
}

namespace {

// Runs in the child before the exec, and the setting survives it, so the server gets SIGTERM when
// its parent dies. Linux counts the creating thread as the parent: an XvfbServer made on a
// short-lived thread would end with that thread.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

std::vector<std::string> displayEnv(const std::string& display) {
  // No entry means the child inherits this process's DISPLAY.
  if (display.empty()) return {};
  return {"DISPLAY=" + display};
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which stay in place until the child has ended.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char** envp = g_get_environ();
  for (const auto& e : env) {
    // Splits at the first '=', so "A=b=c" sets A to "b=c". An entry without '=' is skipped.
    const auto eq = e.find('=');
    if (eq == std::string::npos) continue;
    // Setting a variable may move the array, hence the reassignment.
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gchar* stdoutText = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                              (out ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
  // Blocks without running the main loop: events for this process's own windows wait until the
  // program ends.
  const gboolean ran = g_spawn_sync(nullptr, args.data(), envp, flags, nullptr, nullptr, out ? &stdoutText : nullptr,
                                    nullptr, &status, &error);
  g_strfreev(envp);
  if (!ran) {
    g_clear_error(&error);
    return -1;
  }
  // Filled in whatever the exit status is, but left untouched when the program could not start.
  if (out) *out = stdoutText ? stdoutText : "";
  g_free(stdoutText);
  // A program ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeScreenPng(const std::string& path, const std::string& display) {
  return runProgram({"import", "-window", "root", path}, displayEnv(display)) == 0;
}

std::vector<XWindowInfo> findXWindows(const std::string& name, const std::string& display) {
  std::vector<XWindowInfo> found;
  std::string tree;
  // A failed query gives an empty list too, so callers cannot tell it from no match.
  if (runProgram({"xwininfo", "-root", "-tree"}, displayEnv(display), &tree) != 0) return found;
  // Lines look like:   0x200003 "Quorvane": ("com.quorvane.app" "Com.quorvane.app")  480x900+0+0  +0+0
  std::istringstream lines(tree);
  std::string line;
  // The quotes and the colon make the match exact: "Quor" does not find a window named "Quorvane".
  const std::string quoted = "\"" + name + "\":";
  while (std::getline(lines, line)) {
    const auto idAt = line.find("0x");
    const auto nameAt = line.find(quoted);
    if (idAt == std::string::npos || nameAt == std::string::npos || nameAt < idAt) continue;
    XWindowInfo info;
    // Base 16 accepts the 0x prefix and parsing stops at the blank, so "0x200003 ..." gives
    // 2097155.
    info.id = std::stoul(line.substr(idAt), nullptr, 16);
    info.name = name;
    // The geometry is the first "WxH+X+Y" after the class part.
    const auto close = line.find(')', nameAt);
    std::istringstream rest(close == std::string::npos ? line.substr(nameAt + quoted.size())
                                                       : line.substr(close + 1));
    std::string geometry;
    rest >> geometry;
    // From "480x900+0+0" this reads 480 and 900 and ignores the offsets; a line without a size is
    // skipped.
    if (sscanf(geometry.c_str(), "%dx%d", &info.width, &info.height) != 2) continue;
    std::string detail;
    char idText[32];
    snprintf(idText, sizeof idText, "0x%lx", info.id);
    // The tree does not tell the map state, so each match is asked for separately. If that fails,
    // the window is still listed, as not viewable.
    if (runProgram({"xwininfo", "-id", idText}, displayEnv(display), &detail) == 0) {
      info.viewable = detail.find("Map State: IsViewable") != std::string::npos;
    }
    found.push_back(info);
  }
  return found;
}

std::vector<XWindowInfo> findViewableXWindows(const std::string& name, const std::string& display) {
  auto all = findXWindows(name, display);
  std::vector<XWindowInfo> viewable;
  for (const auto& w : all) {
    if (w.viewable) viewable.push_back(w);
  }
  return viewable;
}

namespace {

// Starts one server and returns its display number, empty when it ended without one.
std::string startXvfbOnce(const std::string& screen, pid_t& serverPid) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The write end becomes fd 3 of the server, which writes its display number there. Without
  // -noreset the server would wipe root properties and kept resources whenever its last
  // client disconnects, which between the steps of a test is often.
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                        nullptr};
  GError* error = nullptr;
  GPid pid = -1;
  const gint sources[] = {fds[1]};
  const gint targets[] = {3};
  // Without G_SPAWN_DO_NOT_REAP_CHILD the waitpid calls here and in the destructor would have no
  // child to collect.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  const gboolean ok = g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, flags, dieWithParent, nullptr, -1, -1,
                                                       -1, sources, targets, 1, &pid, nullptr, nullptr, nullptr,
                                                       &error);
  // With the parent's write end closed, a server that dies makes read report end of file;
  // otherwise the loop would wait out its deadline.
  close(fds[1]);
  if (!ok) {
    close(fds[0]);
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot start Xvfb: " + message);
  }
  serverPid = pid;
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the deadline be checked while the server is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // Read byte by byte up to the newline: "99\n" gives "99", and an end of file before a digit
    // leaves the number empty.
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    // Ends and reaps a server that gave no number, so a retry leaves neither a process nor a stale
    // pid behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    serverPid = -1;
  }
  return number;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen) {
  // A server that starts while many others do can lose the race for its display's socket and
  // end at once; the next start picks another number.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A start that fails outright throws from here and is not retried; just an empty number leads
    // to another attempt.
    const std::string number = startXvfbOnce(screen, pid_);
    if (!number.empty()) {
      display_ = ":" + number;
      return;
    }
  }
  throw std::runtime_error("Xvfb gave no display number");
}

XvfbServer::~XvfbServer() {
  // kill with 0 or -1 would signal a whole group of processes, so no server means no signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // waitpid gives 0 while the server runs; its pid or an error ends the wait, and success also
  // reaps it.
  if (!waitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, std::chrono::seconds(3))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  g_spawn_close_pid(pid_);
}

PrivateDisplay::PrivateDisplay(const std::string& screen) : server_(screen) {
  // server_ is already running here, and if the open fails, the exception destroys it and so stops
  // the server.
  display_ = gdk_display_open(server_.display().c_str());
  if (!display_) throw std::runtime_error("cannot open the private display " + server_.display());
  GdkDisplayManager* manager = gdk_display_manager_get();
  previous_ = gdk_display_manager_get_default_display(manager);
  gdk_display_manager_set_default_display(manager, display_);
}

PrivateDisplay::~PrivateDisplay() {
  // Replies the server owes (a clipboard read, a grab's release) arrive and are handled while
  // the display is still open.
  settleDisplay(display_);
  GdkDisplayManager* manager = gdk_display_manager_get();
  // Puts the former default back only if this display is still the default, so a later change by
  // someone else stands.
  if (previous_ && gdk_display_manager_get_default_display(manager) == display_)
    gdk_display_manager_set_default_display(manager, previous_);
  // What still holds the display (a link launch's context, whose GIO call ends on the loop)
  // lets go of it later, and that last release closes the X connection: the server must still
  // be there then, or GDK's I/O error ends the whole test program.
  // A toggle reference tells when it is the last one left; dropping it then closes the
  // connection while the server runs.
  bool last = false;
  const GToggleNotify released = [](gpointer flag, GObject*, gboolean isLast) {
    if (isLast) *static_cast<bool*>(flag) = true;
  };
  // Added before the close, which drops the reference made by opening, so the object survives
  // until the wait is over.
  g_object_add_toggle_ref(G_OBJECT(display_), released, &last);
  gdk_display_close(display_);
  pumpUntil([&] { return last; }, std::chrono::seconds(5));
  // Needs the same function and data as the add. server_ is destroyed after this body, so the
  // server is still there for the disconnect.
  g_object_remove_toggle_ref(G_OBJECT(display_), released, &last);
  pumpPending();
}

}  // namespace qv::test

namespace qv::test {

const char* sourceTreeDir() { return QV_SOURCE_DIR; }

}  // namespace qv::test
