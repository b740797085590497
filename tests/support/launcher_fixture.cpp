/*
 * Runs the built launcher on the test's display and a bus of its own, drives it with xdotool and
 * judges what it shows by comparing screenshots. LauncherFixture chooses the bus and the bundle,
 * starts processes with a controlled environment and keeps them, along with their error output and
 * screenshots, under one scratch folder. ScreenImage does the pixel work: shares of difference,
 * bounds of a colour, bands. On top of it the fixture waits for a screen that holds still, and
 * ScreenRoad turns such waits into named steps that save a picture or throw.
 */
#include "support/launcher_fixture.h"
#include "qv_build_paths.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test {
namespace {

// Called in the child before exec, so a test that crashes without running destructors does not
// leave a launcher behind. The trigger is the end of the spawning thread.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

std::string makeTempDir(const char* pattern) {
  std::string tmpl = std::string(g_get_tmp_dir()) + "/" + pattern;
  // g_mkdtemp writes the chosen name into the string's own buffer, so `tmpl` holds the real path
  // afterwards.
  if (!g_mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The option keeps rm from descending into anything mounted below the folder. The exit status is
// ignored, so a failed cleanup does not fail a test.
void removeTree(const std::string& dir) {
  if (!dir.empty()) runProgram({"rm", "-rf", "--one-file-system", dir});
}

// The bound is inclusive: tolerance 0 asks for equality, tolerance 2 accepts 100 against 102.
bool within(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

// Empty for a missing file as well as for one that cannot be decoded. The image takes over the
// single reference the loader returns.
std::optional<ScreenImage> ScreenImage::load(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  return ScreenImage(pixbuf);
}

// Copies share one pixbuf by reference count, so passing images around by value does not copy
// pixels.
ScreenImage::ScreenImage(const ScreenImage& other) : pixbuf_(GDK_PIXBUF(g_object_ref(other.pixbuf_))) {}

ScreenImage& ScreenImage::operator=(const ScreenImage& other) {
  if (this != &other) {
    // The new reference is taken before the old one is dropped, which stays correct when both
    // images share the same pixbuf.
    g_object_ref(other.pixbuf_);
    g_object_unref(pixbuf_);
    pixbuf_ = other.pixbuf_;
  }
  return *this;
}

ScreenImage::~ScreenImage() { g_object_unref(pixbuf_); }

int ScreenImage::width() const { return gdk_pixbuf_get_width(pixbuf_); }
int ScreenImage::height() const { return gdk_pixbuf_get_height(pixbuf_); }

// Has no bounds check, so callers clip first. Rows are found by rowstride because they may be
// padded: in an RGB image 5 wide with a rowstride of 16, pixel (2, 1) starts at byte 16 + 6 = 22.
// Only the first three channels are returned.
std::array<int, 3> ScreenImage::at(int x, int y) const {
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf_) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf_) +
                     static_cast<std::size_t>(x) * gdk_pixbuf_get_n_channels(pixbuf_);
  return {px[0], px[1], px[2]};
}

// The share of pixels in `area` that differ, from 0 to 1: 5 changed pixels in a 10 by 10 area give
// 0.05. An area that is empty or does not fit both images counts as wholly different, so a screen
// of another size does not pass for the same one.
double ScreenImage::differenceFrom(const ScreenImage& other, Area area, int tolerance) const {
  const bool inside = area.width > 0 && area.height > 0 && area.x >= 0 && area.y >= 0;
  if (!inside || area.x + area.width > std::min(width(), other.width()) ||
      area.y + area.height > std::min(height(), other.height())) {
    return 1.0;
  }
  std::size_t differing = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const auto a = at(x, y);
      const auto b = other.at(x, y);
      // One channel beyond the tolerance is enough to make the pixel count, and it counts once.
      if (!within(a[0], b[0], tolerance) || !within(a[1], b[1], tolerance) || !within(a[2], b[2], tolerance)) {
        ++differing;
      }
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(area.width) * area.height);
}

// The smallest rectangle around all pixels of the colour, whether or not they touch. The area is
// clipped to the image first, so it may reach outside.
std::optional<ScreenImage::Area> ScreenImage::boundsOf(std::array<int, 3> colour, Area area, int tolerance) const {
  const int right = std::min(width(), area.x + area.width);
  const int bottom = std::min(height(), area.y + area.height);
  // The limits start inverted; a maxX still at -1 after the scan means nothing matched.
  int minX = right, minY = bottom, maxX = -1, maxY = -1;
  for (int y = std::max(0, area.y); y < bottom; ++y) {
    for (int x = std::max(0, area.x); x < right; ++x) {
      const auto p = at(x, y);
      if (within(p[0], colour[0], tolerance) && within(p[1], colour[1], tolerance) &&
          within(p[2], colour[2], tolerance)) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0) return std::nullopt;
  // Both ends belong to the rectangle: matches at x 3 and x 7 give a width of 5.
  return Area{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// An area without width or height stands for the whole image; one that does not fit is refused
// rather than clipped.
bool ScreenImage::save(const std::string& path, Area area) const {
  GdkPixbuf* part = pixbuf_;
  if (area.width > 0 && area.height > 0) {
    if (area.x < 0 || area.y < 0 || area.x + area.width > width() || area.y + area.height > height()) return false;
    // The part shares the pixels and has a reference of its own. The other branch takes one too,
    // so the single unref below balances both.
    part = gdk_pixbuf_new_subpixbuf(pixbuf_, area.x, area.y, area.width, area.height);
  } else {
    g_object_ref(part);
  }
  // Written beside the target and renamed, so that a reader never sees half a file.
  const std::string partial = path + ".part-" + std::to_string(getpid());
  const bool written = gdk_pixbuf_save(part, partial.c_str(), "png", nullptr, nullptr);
  g_object_unref(part);
  return written && std::rename(partial.c_str(), path.c_str()) == 0;
}

// Looks only at columns x1 and x2 and returns the middle row of the first band where both have the
// colour for at least minRows rows. Rows 400 to 439 end at y 440 with a run of 40, which gives
// 420. Shorter runs are dropped and counting starts afresh.
std::optional<int> ScreenImage::bandBelow(std::array<int, 3> colour, int x1, int x2, int fromY, int minRows) const {
  int run = 0;
  // Goes one row past the image, so that a band touching the bottom edge is ended and reported
  // too.
  for (int y = std::max(0, fromY); y <= height(); ++y) {
    const bool filled = y < height() && boundsOf(colour, {x1, y, 1, 1}) && boundsOf(colour, {x2, y, 1, 1});
    if (filled) {
      ++run;
    } else if (run >= minRows) {
      return y - run / 2;
    } else {
      run = 0;
    }
  }
  return std::nullopt;
}

LauncherProcess::~LauncherProcess() { stop(); }

// Reaps the child on the first call after its end and remembers the result, since waitpid has
// nothing to give for it a second time.
bool LauncherProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // Follows the shell's convention: exit code 3 stays 3, death by SIGKILL becomes 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// The polled running() fills status_, so the result is empty exactly when no end was seen within
// the timeout.
std::optional<int> LauncherProcess::waitExit(std::chrono::milliseconds timeout) {
  waitUntil([this] { return !running(); }, timeout);
  return status_;
}

// Asks politely, then forces. The early return keeps signals away from a process id that was
// already reaped, and the second wait collects the killed child.
void LauncherProcess::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (!waitExit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
}

std::string LauncherProcess::errorOutput() const {
  std::ifstream in(stderrPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LauncherFixture::builtBundleDir() { return QV_BINARY_DIR "/bundle"; }

std::string LauncherFixture::desktopEntrySource() { return QV_SOURCE_DIR "/src/launcher/com.quorvane.app.desktop"; }

LauncherFixture::LauncherFixture(const Options& options) {
  // The keyring brings a bus of its own, so just one of the two members is set.
  if (options.keyring) {
    keyring_ = std::make_unique<KeyringDaemon>();
  } else {
    bus_ = std::make_unique<DbusDaemon>();
  }
  scratchDir_ = makeTempDir("qv-launcher-XXXXXX");
  const std::string& appLibrary = options.appLibrary;
  // With nothing to replace, the built bundle is used in place. The scratch folder is made even
  // so, because launch() writes error output there.
  if (appLibrary.empty() && !options.copyBundle && options.core.empty()) {
    bundleDir_ = builtBundleDir();
    return;
  }
  // A copy of the bundle, so the launcher finds the chosen library beside its executable.
  bundleDir_ = scratchDir_ + "/bundle";
  if (runProgram({"cp", "-a", builtBundleDir(), bundleDir_}) != 0) {
    throw std::runtime_error("cannot copy the bundle from " + builtBundleDir());
  }
  if (!appLibrary.empty()) {
    const std::string target = bundleDir_ + "/lib/libapp.so";
    // Removed before copying, because cp would write through a link left by cp -a and change the
    // file it points to. For AppLibrary::none this is all that happens, leaving the bundle without
    // the library.
    unlink(target.c_str());
    if (appLibrary != AppLibrary::none && runProgram({"cp", appLibrary, target}) != 0) {
      throw std::runtime_error("cannot copy the application library " + appLibrary);
    }
  }
  if (!options.core.empty() && runProgram({"cp", options.core, bundleDir_ + "/xray"}) != 0) {
    throw std::runtime_error("cannot copy the core " + options.core);
  }
}

LauncherFixture::~LauncherFixture() {
  // Launchers are stopped before their files go, and before the bus does, since members are
  // destroyed after this body.
  for (auto& p : processes_) p->stop();
  processes_.clear();
  removeTree(scratchDir_);
}

// The reference stays valid while further launchers are started: the vector holds pointers, so its
// growth does not move the process objects.
LauncherProcess& LauncherFixture::launch(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{bundleDir_ + "/quorvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into argv's strings, so nothing may be added to argv from here on.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const std::vector<std::string> entries = environment(env);
  std::vector<char*> envp;
  for (const auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Numbered by launch order (stderr-0.txt, stderr-1.txt), so launchers of one fixture do not
  // share a file.
  const std::string stderrPath = scratchDir_ + "/stderr-" + std::to_string(processes_.size()) + ".txt";
  const int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  GPid pid = -1;
  GError* error = nullptr;
  // The child is not reaped by GLib, because LauncherProcess waits for it itself.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  const gboolean ok = g_spawn_async_with_pipes_and_fds(nullptr, cargv.data(), envp.data(), flags, dieWithParent, nullptr,
                                                       -1, -1, errFd, nullptr, nullptr, 0, &pid, nullptr, nullptr,
                                                       nullptr, &error);
  if (errFd >= 0) close(errFd);
  if (!ok) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot start the launcher: " + message);
  }
  processes_.push_back(std::make_unique<LauncherProcess>(pid, stderrPath));
  return *processes_.back();
}

// Starts from the test's own environment, and the caller's entries come last, so they override the
// ones set here. Without WAYLAND_DISPLAY the toolkit does not turn to the desktop's Wayland
// session, and the memory backend keeps settings out of the user's own store.
std::vector<std::string> LauncherFixture::environment(const std::map<std::string, std::string>& env) const {
  char** envp = g_get_environ();
  // Each call may move the array, so its result has to replace the old pointer.
  envp = g_environ_setenv(envp, "DISPLAY", display().c_str(), TRUE);
  envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", busAddress().c_str(), TRUE);
  envp = g_environ_setenv(envp, "NO_AT_BRIDGE", "1", TRUE);
  envp = g_environ_setenv(envp, "GSETTINGS_BACKEND", "memory", TRUE);
  envp = g_environ_unsetenv(envp, "WAYLAND_DISPLAY");
  envp = g_environ_unsetenv(envp, "XAUTHORITY");
  for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  std::vector<std::string> entries;
  for (char** e = envp; *e != nullptr; ++e) entries.emplace_back(*e);
  g_strfreev(envp);
  return entries;
}

void LauncherFixture::installDesktopEntry(const std::string& dataHome) const {
  const std::string name = "com.quorvane.app.desktop";
  std::ifstream in(desktopEntrySource());
  if (!in) throw std::runtime_error("no desktop entry at " + desktopEntrySource());
  const std::filesystem::path folder = std::filesystem::path(dataHome) / "applications";
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name);
  for (std::string line; std::getline(in, line);) {
    // The bundle's entry names the program bare; an installer puts its path there.
    if (line.rfind("Exec=quorvane", 0) == 0) line = "Exec=" + bundleDir_ + "/quorvane" + line.substr(13);
    out << line << "\n";
  }
  // Closed now so that the entry is completely on disk when update-desktop-database reads the
  // folder.
  out.close();
  if (runProgram({"update-desktop-database", folder.string()}) != 0) {
    throw std::runtime_error("update-desktop-database failed on " + folder.string());
  }
}

int LauncherFixture::gioOpen(const std::string& link, const std::map<std::string, std::string>& env) const {
  return runProgram({"gio", "open", link}, environment(env));
}

// Finds processes by the executable behind /proc, so it also sees launchers that were not started
// through launch(), such as those gio opens. A bundle without the executable gives an empty list.
std::vector<pid_t> LauncherFixture::bundleProcesses() const {
  std::error_code failed;
  // The exe links hold resolved paths, so the bundle's path has to be resolved before comparing.
  const auto program = std::filesystem::canonical(bundleDir_ + "/quorvane", failed);
  std::vector<pid_t> found;
  if (failed) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes; this also keeps std::stol below from throwing
    // on other entries.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end during the walk or belong to another user; its link is then unreadable and
    // it is skipped.
    std::error_code unreadable;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && exe == program) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

bool LauncherFixture::click(int x, int y) const {
  return movePointer(x, y) && runProgram({"xdotool", "click", "1"}, {"DISPLAY=" + display()}) == 0;
}

bool LauncherFixture::typeText(const std::string& text) const {
  // The "--" lets the text begin with a dash without being taken for an option.
  return runProgram({"xdotool", "type", "--delay", "30", "--", text}, {"DISPLAY=" + display()}) == 0;
}

// Keys are separated by spaces and pressed in order: "ctrl+a Delete" is two presses, the first a
// chord.
bool LauncherFixture::pressKeys(const std::string& keys) const {
  std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
  std::istringstream names(keys);
  for (std::string key; names >> key;) argv.push_back(key);
  return runProgram(argv, {"DISPLAY=" + display()}) == 0;
}

bool LauncherFixture::screenshot(const std::string& path) const { return writeScreenPng(path, display()); }

// Takes screenshots until two in a row agree within `area`, and returns the later one; empty when
// the timeout passes first. The first shot has nothing to be compared with, so at least two are
// needed.
std::optional<ScreenImage> LauncherFixture::stillScreen(ScreenImage::Area area, std::chrono::milliseconds timeout,
                                                       double restless) const {
  const std::string path = scratchDir_ + "/still.png";
  std::optional<ScreenImage> last, still;
  waitUntil([&] {
    if (!screenshot(path)) return false;
    auto now = ScreenImage::load(path);
    if (!now) return false;
    // Compared with tolerance 0, so even a faint fade counts as movement. `restless` is the share
    // of pixels allowed to keep changing: 0.01 lets one in a hundred differ.
    const bool same = last && now->differenceFrom(*last, area, 0) <= restless;
    last = std::move(now);
    if (same) still = last;
    return same;
  }, timeout);
  return still;
}

// Waits for a screen that is both still and different from `from` by more than `share`. A still
// screen that is too similar is passed over and the wait goes on with the time left, so all rounds
// share one deadline.
std::optional<ScreenImage> LauncherFixture::stillScreenUnlike(const ScreenImage& from, ScreenImage::Area area,
                                                              double share, std::chrono::milliseconds timeout,
                                                              double restless) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto still = stillScreen(area, left, restless);
    if (!still) return std::nullopt;
    if (still->differenceFrom(from, area) > share) return still;
  }
  return std::nullopt;
}

// Creates the folders and returns them as variables to hand to launch(), so the launcher does not
// touch the user's own files. They lie in the scratch folder and go with it.
std::map<std::string, std::string> LauncherFixture::privateHomes() const {
  const std::map<std::string, std::string> homes{{"HOME", scratchDir_ + "/home"},
                                                 {"XDG_CONFIG_HOME", scratchDir_ + "/config"},
                                                 {"XDG_DATA_HOME", scratchDir_ + "/data"},
                                                 {"XDG_CACHE_HOME", scratchDir_ + "/cache"},
                                                 {"XDG_STATE_HOME", scratchDir_ + "/state"}};
  for (const auto& [name, folder] : homes) std::filesystem::create_directories(folder);
  quietToolkitSettings(scratchDir_ + "/config");
  return homes;
}

bool LauncherFixture::movePointer(int x, int y) const {
  // A pointer already at the spot reports no move for --sync to wait on (it gives up after
  // ~15 s): step aside first.
  const std::vector<std::string> onDisplay{"DISPLAY=" + display()};
  return runProgram({"xdotool", "mousemove", "--sync", std::to_string(x + 1), std::to_string(y + 1)}, onDisplay) == 0 &&
         runProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, onDisplay) == 0;
}

// A blinking text cursor would change pixels for ever and keep stillScreen() from finding two
// equal shots.
void LauncherFixture::quietToolkitSettings(const std::string& configHome) {
  const std::filesystem::path folder = std::filesystem::path(configHome) / "gtk-3.0";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
}

bool LauncherFixture::waitForWindow(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return !viewableWindows().empty(); }, timeout);
}

// False when the bus cannot be reached or no answer comes within 10 s. The content of the answer
// does not matter, only that it came.
bool LauncherFixture::syncWithPrimary() {
  GError* error = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(busAddress().c_str(), flags, nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  // The action group is exported from the application's main context, so its answer comes
  // after every earlier message to the application has been handled there.
  GVariant* reply = g_dbus_connection_call_sync(connection, "com.quorvane.app", "/com/quorvane/app",
                                                "org.gtk.Actions", "List", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(connection);
  return ok;
}

ScreenRoad::ScreenRoad(const LauncherFixture& fixture, const std::string& area, ScreenArea window)
    : fixture_(fixture), shots_(shotsDirectory(area)), window_(window) {}

void ScreenRoad::keep(const ScreenImage& image, const std::string& name) const {
  image.save(shots_ + "/" + name + ".png", window_);
}

// Does not return, and callers rely on that when they dereference their image afterwards. The
// picture is saved only if the screen holds still within 5 s; the message names its path either
// way.
void ScreenRoad::fail(const std::string& name, const std::string& what) const {
  const std::string last = shots_ + "/" + name + "-never-came.png";
  if (auto seen = fixture_.stillScreen(window_, std::chrono::seconds(5))) keep(*seen, name + "-never-came");
  throw std::runtime_error(what + " (" + name + "); the last screen seen: " + last);
}

// Recognises the screen by a band of the primary colour that covers both x 60 and x 420, searched
// from row 380 down.
bool showsSignIn(const ScreenImage& screen) { return screen.bandBelow(kPrimaryFill, 60, 420, 380).has_value(); }

ScreenImage ScreenRoad::still(const std::string& name) {
  auto image = fixture_.stillScreen(window_);
  if (!image) fail(name, "the screen never held still");
  keep(*image, name);
  return *image;
}

// Each try waits up to 5 s for a still screen and replaces the last one, within 60 s overall. The
// check after the wait is needed because `found` may hold a still screen that was not the wanted
// one.
ScreenImage ScreenRoad::stillWhere(const std::string& name, const std::function<bool(const ScreenImage&)>& shows) {
  std::optional<ScreenImage> found;
  waitUntil([&] {
    found = fixture_.stillScreen(window_, std::chrono::seconds(5));
    return found && shows(*found);
  }, std::chrono::seconds(60));
  if (!found || !shows(*found)) fail(name, "the screen it waited for never showed");
  keep(*found, name);
  return *found;
}

// `from` should be the picture of the step before: the new screen must differ from it by more than
// `share`.
ScreenImage ScreenRoad::next(const ScreenImage& from, const std::string& name, double share, double restless) {
  auto image = fixture_.stillScreenUnlike(from, window_, share, std::chrono::seconds(30), restless);
  if (!image) fail(name, "the screen never moved on");
  keep(*image, name);
  return *image;
}

// The reverse of next(): the still screen must differ from `like` by less than `share`, so a share
// of 0 could not be met.
ScreenImage ScreenRoad::back(const ScreenImage& like, const std::string& name, double share) {
  std::optional<ScreenImage> found;
  waitUntil([&] {
    found = fixture_.stillScreen(window_, std::chrono::seconds(5));
    return found && found->differenceFrom(like, window_) < share;
  }, std::chrono::seconds(30));
  if (!found || found->differenceFrom(like, window_) >= share) fail(name, "the screen never came back");
  keep(*found, name);
  return *found;
}

}  // namespace qv::test
