// The real bundle started through the launcher on a private X server and session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/window/tray_host_probe.h"
#include "support/dbusmock.h"
#include "support/launcher_fixture.h"
#include "support/read_file.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AppStartIt : public ::testing::Test {
 protected:
  void SetUp() override { fixture = std::make_unique<LauncherFixture>(); }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", fixture->scratchDir() + "/data"}, {"XDG_CONFIG_HOME", fixture->scratchDir() + "/config"},
            {"XDG_CACHE_HOME", fixture->scratchDir() + "/cache"}};
  }
  fs::path appDir() const { return fs::path(fixture->scratchDir()) / "data" / "com.quorvane.app"; }
  // The application log's file; "app.log" beside it is the record log.
  std::string appLog() const { return readFile(appDir() / "logs" / "app-core.log"); }

  // The log's file mirror is attached after the first frame; lines reach the file at the
  // latest with the quit's exit flush, so the mirror must be in place before the signal.
  bool mirrorAttached() const {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(appDir() / "logs" / "app.log")) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // SIGTERM twice; the run ends once with status 0 and the log holds what happened.
  std::string terminate(LauncherProcess& process) {
    EXPECT_EQ(::kill(process.pid(), SIGTERM), 0);
    ::kill(process.pid(), SIGTERM);
    EXPECT_EQ(process.waitExit(20s), std::optional<int>(0)) << process.errorOutput();
    return appLog();
  }

  std::unique_ptr<LauncherFixture> fixture;
};

TEST_F(AppStartIt, StartsShowsTheRootAndQuitsOnSigterm) {
  auto& process = fixture->launch({}, env());
  ASSERT_TRUE(fixture->waitForWindow()) << process.errorOutput();
  ASSERT_TRUE(fixture->syncWithPrimary());
  ASSERT_TRUE(mirrorAttached()) << process.errorOutput();
  const std::string log = terminate(process);
  const auto line = log.find("startup timeline (from main): ");
  std::string files;
  for (const auto& e : fs::recursive_directory_iterator(fixture->scratchDir())) files += e.path().string() + "\n";
  ASSERT_NE(line, std::string::npos) << log << files << process.errorOutput();
  const std::string timeline = log.substr(line, log.find('\n', line) - line);
  std::size_t at = 0;
  for (const char* stage : {"crash-reporter=", "prefs-repair=", "tv-probe=", "package-info=", "prefs=",
                            "proxy-recover=", "theme=", "runApp=", "first-frame=", "total="}) {
    const auto found = timeline.find(stage, at);
    ASSERT_NE(found, std::string::npos) << stage << " in " << timeline;
    at = found;
  }
  EXPECT_NE(log.find("[linux-lifecycle] received SIGTERM — tearing down the tunnel before exit"), std::string::npos);
  // The second signal changed nothing: one quit.
  std::size_t quits = 0;
  for (auto p = log.find("quitting: SIGTERM"); p != std::string::npos; p = log.find("quitting: SIGTERM", p + 1)) ++quits;
  EXPECT_EQ(quits, 1u) << log;
}

// A closing terminal or desktop session (SIGHUP) and Ctrl+C (SIGINT) end the client through
// the quit as SIGTERM does, with status 0.
TEST_F(AppStartIt, HangupAndInterruptQuitThroughTheQuit) {
  for (const auto& [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    fs::remove_all(appDir());
    auto& process = fixture->launch({}, env());
    ASSERT_TRUE(fixture->waitForWindow()) << process.errorOutput();
    ASSERT_TRUE(mirrorAttached()) << process.errorOutput();
    ASSERT_EQ(::kill(process.pid(), signal), 0);
    EXPECT_EQ(process.waitExit(20s), std::optional<int>(0)) << process.errorOutput();
    const std::string log = appLog();
    EXPECT_NE(log.find(std::string("[linux-lifecycle] received ") + name + " — tearing down the tunnel before exit"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("quitting: ") + name), std::string::npos) << log;
  }
}

// Whether the process has a handler for `signal` (its SigCgt mask in /proc).
bool catchesSignal(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// A SIGTERM while the launcher is still starting (here it waits for an X server that does not
// answer yet, before GTK, the window or the application are there) ends the run through the
// quit, with status 0, once the start has gone on; it is not the signal's default action.
TEST_F(AppStartIt, ASignalDuringTheStartQuitsThroughTheQuit) {
  XvfbServer stalled;
  ASSERT_EQ(::kill(stalled.pid(), SIGSTOP), 0);
  auto environment = env();
  environment["DISPLAY"] = stalled.display();
  auto& process = fixture->launch({}, environment);
  const bool held = waitUntil([&] { return catchesSignal(process.pid(), SIGTERM); }, 20s);
  ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
  ::kill(stalled.pid(), SIGCONT);
  EXPECT_TRUE(held) << "nothing caught SIGTERM while the launcher started";
  EXPECT_EQ(process.waitExit(30s), std::optional<int>(0)) << process.errorOutput();
}

TEST_F(AppStartIt, HiddenStartFromTheArgumentOrTheSetting) {
  static constexpr const char* kHiddenLine = "[startup] linux hidden start: started hidden in the tray";
  // A desktop that shows tray icons: a StatusNotifier watcher with a registered host.
  test::DbusMock watcher(fixture->busAddress(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                         kStatusNotifierWatcherName);
  watcher.addProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE));
  // The hidden start waits for the tray icon, which the watcher accepts.
  watcher.addMethod(kStatusNotifierWatcherName, "RegisterStatusNotifierItem", "s", "", "");
  struct Case {
    std::vector<std::string> args;
    const char* settings;  // the settings file's text, or null for none
    bool hidden;
  };
  const std::vector<Case> cases{
      {{"--autostart"}, R"({"qv.quor.start_minimized": false})", true},
      {{}, R"({"qv.quor.start_minimized": true})", true},
      {{}, R"({"qv.quor.start_minimized": false})", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(appDir());
    fs::create_directories(appDir());
    if (c.settings) std::ofstream(appDir() / "shared_preferences.json") << c.settings;
    auto& process = fixture->launch(c.args, env());
    ASSERT_TRUE(mirrorAttached()) << process.errorOutput();
    // The window shows at its first frame; a hidden start takes it down once the tray host
    // has answered. A window not shown yet looks the same as one taken down, so the hidden
    // start's own line comes first (the log reaches its file every few seconds).
    if (c.hidden) {
      bool logged = false;
      for (int i = 0; i < 800 && !logged; ++i) {
        logged = appLog().find(kHiddenLine) != std::string::npos;
        if (!logged) std::this_thread::sleep_for(25ms);
      }
      EXPECT_TRUE(logged) << appLog();
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = fixture->viewableWindows().empty();
        if (!gone) std::this_thread::sleep_for(25ms);
      }
      EXPECT_TRUE(gone) << "the window is still shown";
    } else {
      EXPECT_TRUE(fixture->waitForWindow());
    }
    const std::string log = terminate(process);
    EXPECT_EQ(log.find(kHiddenLine) != std::string::npos, c.hidden)
        << log;
  }
}

}  // namespace
}  // namespace qv::test
