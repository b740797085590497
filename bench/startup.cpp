// Start-up figures of the built bundle beside a bare gtkmm 480×900 window started the same way
// (the floor): the time from process start to the first frame on screen, and the memory once the
// process has idled for 5 s (resident and anonymous, and the client's biggest mappings). Beside
// them the client's own start-up timeline, whose stages run from the application's entry; what
// comes before the entry is the launcher, GTK and loading libapp.so.
//
// The first GTK client on a fresh X server pays for server-side resources that every later one
// finds ready, so one throwaway bare window runs before the measured rounds, which alternate
// client and floor.
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/startup [rounds] [bundle dir]
// The application runs with private XDG folders made for each round.
//
// Goals: first frame at most 1.2× the floor's; idle resident memory at most 1.3× the floor's.
//
// Beside the floor runs a second reference, the form: the same window holding two labels, two
// entries (one hiding its text) and a button in GTK's own theme. It is not a goal; it shows how
// much of the gap any screen of text and fields costs (fonts, text shaping, the entries' own
// set-up) before any of the client's own code.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtkmm.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kFloorTitle = "Quorvane floor";
constexpr const char* kFormTitle = "Quorvane form";

// The bare window: what any gtkmm program pays before its first frame. With `form`, the window
// holds the form described above.
int runFloor(bool form) {
  auto app = Gtk::Application::create("com.quorvane.bench.floor", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title(form ? kFormTitle : kFloorTitle);
  window.set_default_size(480, 900);
  if (form) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->pack_start(*Gtk::manage(new Gtk::Label("Welcome back")), false, false);
    box->pack_start(*Gtk::manage(new Gtk::Label("Sign in to your account to continue")), false, false);
    auto* email = Gtk::manage(new Gtk::Entry);
    email->set_placeholder_text("Email");
    box->pack_start(*email, false, false);
    auto* password = Gtk::manage(new Gtk::Entry);
    password->set_visibility(false);
    password->set_text("password");
    box->pack_start(*password, false, false);
    box->pack_start(*Gtk::manage(new Gtk::Button("Continue")), false, false);
    window.add(*box);
    box->show_all();
  }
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

struct Memory {
  long residentKiB = -1;
  long anonymousKiB = -1;
  std::vector<std::pair<long, std::string>> biggest;  // resident KiB, mapping
};

long statusField(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resident memory per mapped file (anonymous ranges as "[anon]", the heap as "[heap]").
std::vector<std::pair<long, std::string>> biggestMappings(pid_t pid, std::size_t count) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> byName;
  std::string line, current;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      if (path.empty()) path = "[anon]";
      current = std::filesystem::path(path).filename().string();
      if (current.empty()) current = path;
    } else if (line.rfind("Rss:", 0) == 0) {
      byName[current] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [name, kib] : byName) sorted.emplace_back(kib, name);
  std::sort(sorted.rbegin(), sorted.rend());
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

Memory memoryOf(pid_t pid) {
  Memory m;
  const auto status = readFile("/proc/" + std::to_string(pid) + "/status");
  m.residentKiB = statusField(status, "VmRSS:");
  m.anonymousKiB = statusField(status, "RssAnon:");
  m.biggest = biggestMappings(pid, 6);
  return m;
}

// CPU time of the process so far, its ended threads included (user and system, in clock ticks
// of 10 ms): less disturbed by other load on the machine than the wall-clock time.
double cpuMsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  // Fields after the name: state is the 3rd of the line, utime the 14th and stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtod(field.c_str(), nullptr);
    if (i == 15) system = std::strtod(field.c_str(), nullptr);
  }
  return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Round {
  double firstFrameMs = -1;
  double firstFrameCpuMs = -1;
  Memory memory;
  std::string timeline;  // the client's own start-up timeline line, when it wrote one
};

// The last "startup timeline" line of the client's log files under the round's data folder.
std::string timelineLine(const std::string& scratch) {
  std::string found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(scratch + "/data", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    std::ifstream log(it->path());
    std::string line;
    while (std::getline(log, line)) {
      const auto at = line.find("startup timeline");
      if (at != std::string::npos) found = line.substr(at);
    }
  }
  return found;
}

Round measure(const std::vector<std::string>& command, const std::string& title, bool idle) {
  Round round;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return round;
  char scratch[] = "/tmp/qv-bench-startup-XXXXXX";
  if (!mkdtemp(scratch)) {
    XCloseDisplay(display);
    return round;
  }
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (std::string(scratch) + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(scratch) + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(scratch) + "/cache").c_str(), 1);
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
      round.firstFrameCpuMs = cpuMsOf(pid);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(500us);
  }
  if (round.firstFrameMs >= 0 && idle) {
    std::this_thread::sleep_for(5s);
    round.memory = memoryOf(pid);
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 400 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) std::this_thread::sleep_for(25ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(display);
  round.timeline = timelineLine(scratch);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return round;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Summary {
  double firstFrameMs = -1;
  double firstFrameCpuMs = -1;
  double residentMiB = -1;
  double anonymousMiB = -1;
};

Summary summarise(const char* what, const std::vector<Round>& rounds) {
  std::vector<double> frames, cpu, resident, anonymous;
  for (const auto& r : rounds) {
    if (r.firstFrameMs >= 0) frames.push_back(r.firstFrameMs);
    if (r.firstFrameCpuMs >= 0) cpu.push_back(r.firstFrameCpuMs);
    if (r.memory.residentKiB >= 0) resident.push_back(r.memory.residentKiB / 1024.0);
    if (r.memory.anonymousKiB >= 0) anonymous.push_back(r.memory.anonymousKiB / 1024.0);
  }
  Summary s{median(frames), median(cpu), median(resident), median(anonymous)};
  std::printf("%-6s first frame %7.1f ms (median of %zu; CPU %6.1f ms)   idle after 5 s: resident %6.1f MiB, "
              "anonymous %5.1f MiB\n",
              what, s.firstFrameMs, frames.size(), s.firstFrameCpuMs, s.residentMiB, s.anonymousMiB);
  return s;
}

// The round whose first frame is the median one, for its timeline and mappings.
const Round* medianRound(const std::vector<Round>& rounds) {
  std::vector<const Round*> shown;
  for (const auto& r : rounds) {
    if (r.firstFrameMs >= 0) shown.push_back(&r);
  }
  if (shown.empty()) return nullptr;
  std::sort(shown.begin(), shown.end(), [](auto a, auto b) { return a->firstFrameMs < b->firstFrameMs; });
  return shown[shown.size() / 2];
}

long totalMsOf(const std::string& timeline) {
  const auto at = timeline.rfind("total=");
  return at == std::string::npos ? -1 : std::strtol(timeline.c_str() + at + 6, nullptr, 10);
}

void printMappings(const char* what, const Round& round) {
  std::printf("%-6s biggest mappings:", what);
  for (const auto& [kib, name] : round.memory.biggest) std::printf("  %s %.1f MiB", name.c_str(), kib / 1024.0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return runFloor(false);
  if (argc > 1 && std::string(argv[1]) == "--form") return runFloor(true);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string bundle = argc > 2 ? argv[2] : QV_BUNDLE_DIR;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  // Warms the X server (and the page cache) for every measured round.
  measure({self, "--bare"}, kFloorTitle, false);
  std::vector<Round> app, floor, form;
  for (int i = 0; i < rounds; ++i) {
    app.push_back(measure({bundle + "/quorvane"}, "Quorvane", true));
    floor.push_back(measure({self, "--bare"}, kFloorTitle, true));
    form.push_back(measure({self, "--form"}, kFormTitle, true));
  }
  std::printf("start-up, %d rounds on a warm X server, bundle %s\n", rounds, bundle.c_str());
  // A client that did not reach its own entry (the launcher shows its error window instead)
  // writes no timeline: its window's figures measure nothing of the client.
  const auto entered = std::count_if(app.begin(), app.end(), [](const Round& r) { return !r.timeline.empty(); });
  if (entered < static_cast<long>(app.size())) {
    std::printf("the client wrote no start-up timeline in %ld of %d rounds: it did not start (see its log)\n",
                static_cast<long>(app.size()) - entered, rounds);
    return 1;
  }
  const auto a = summarise("app", app);
  const auto f = summarise("floor", floor);
  const auto o = summarise("form", form);
  if (const auto* r = medianRound(app)) {
    if (!r->timeline.empty()) {
      std::printf("app    %s\n", r->timeline.c_str());
      if (const long total = totalMsOf(r->timeline); total >= 0) {
        std::printf("app    before the application's entry (launcher, GTK, loading libapp.so): %.0f ms\n",
                    r->firstFrameMs - static_cast<double>(total));
      }
    }
    printMappings("app", *r);
  }
  if (const auto* r = medianRound(floor)) printMappings("floor", *r);
  if (o.firstFrameMs > 0 && f.firstFrameMs > 0 && o.residentMiB > 0 && f.residentMiB > 0) {
    std::printf("form   beside the floor (not a goal): first frame %.2fx, idle resident memory %.2fx\n",
                o.firstFrameMs / f.firstFrameMs, o.residentMiB / f.residentMiB);
  }
  if (a.firstFrameMs > 0 && f.firstFrameMs > 0) {
    const double ratio = a.firstFrameMs / f.firstFrameMs;
    std::printf("goal: first frame at most 1.2x the floor: %.2fx, %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
  }
  if (a.residentMiB > 0 && f.residentMiB > 0) {
    const double ratio = a.residentMiB / f.residentMiB;
    std::printf("goal: idle resident memory at most 1.3x the floor: %.2fx, %s\n", ratio,
                ratio <= 1.3 ? "met" : "NOT met");
  }
  return 0;
}
