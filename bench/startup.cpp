// Start-up figures of the built bundle beside a bare gtkmm window started the same way (the
// floor): the time from process start to the first frame on screen, and the resident memory
// once the process has idled for 5 s.
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/startup [rounds] [bundle dir]
// The application runs with private XDG folders made for each round.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kFloorTitle = "Quorvane floor";

// The bare window: what any gtkmm program pays before its first frame.
int runFloor() {
  auto app = Gtk::Application::create("com.quorvane.bench.floor", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title(kFloorTitle);
  window.set_default_size(480, 900);
  return app->run(window);
}

bool viewableWithName(Display* display, Window w, const std::string& name) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable) return false;
  char* title = nullptr;
  bool match = false;
  if (XFetchName(display, w, &title) && title) {
    match = name == title;
    XFree(title);
  }
  return match;
}

// A viewable window named `name` among the root's children and their children.
bool windowShown(Display* display, const std::string& name) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    found = viewableWithName(display, children[i], name);
    Window r, p, *grand = nullptr;
    unsigned n = 0;
    if (!found && XQueryTree(display, children[i], &r, &p, &grand, &n)) {
      for (unsigned j = 0; j < n && !found; ++j) found = viewableWithName(display, grand[j], name);
      if (grand) XFree(grand);
    }
  }
  if (children) XFree(children);
  return found;
}

std::optional<long> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

struct Round {
  double firstFrameMs = -1;
  long idleKiB = -1;
};

Round measure(const std::vector<std::string>& command, const std::string& title, const std::string& scratch) {
  Round round;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return round;
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  while (Clock::now() - started < 30s) {
    if (windowShown(display, title)) {
      round.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(500us);
  }
  if (round.firstFrameMs >= 0) {
    std::this_thread::sleep_for(5s);
    round.idleKiB = residentKiB(pid).value_or(-1);
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 400 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) std::this_thread::sleep_for(25ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(display);
  return round;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<Round>& rounds) {
  std::vector<double> frames, memory;
  for (const auto& r : rounds) {
    if (r.firstFrameMs >= 0) frames.push_back(r.firstFrameMs);
    if (r.idleKiB >= 0) memory.push_back(static_cast<double>(r.idleKiB));
  }
  std::printf("%-8s first frame %8.1f ms (median of %zu)   idle RSS after 5 s %8.1f MiB\n", what, median(frames),
              frames.size(), median(memory) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return runFloor();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string bundle = argc > 2 ? argv[2] : QV_BUNDLE_DIR;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  std::vector<Round> app, floor;
  for (int i = 0; i < rounds; ++i) {
    char scratch[] = "/tmp/qv-bench-startup-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    app.push_back(measure({bundle + "/quorvane"}, "Quorvane", scratch));
    floor.push_back(measure({self, "--bare"}, kFloorTitle, scratch));
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  std::printf("start-up, %d rounds, bundle %s\n", rounds, bundle.c_str());
  report("app", app);
  report("floor", floor);
  return 0;
}
