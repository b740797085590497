// The tray host probe through the real gdbus and busctl against a StatusNotifierWatcher served by
// python3-dbusmock on a private session bus, and a test PATH whose gdbus hangs or is missing.
#include "desktop/window/tray_host_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/async/async.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A folder put first on PATH with a gdbus of the test's making (or none) and the real busctl.
class ProbePath {
 public:
  explicit ProbePath(const char* gdbusScript) {
    char pattern[] = "/tmp/qv-probe-path-XXXXXX";
    dir_ = mkdtemp(pattern);
    if (gdbusScript) {
      const std::string path = dir_ + "/gdbus";
      std::ofstream(path) << "#!/bin/sh\n" << gdbusScript << "\n";
      chmod(path.c_str(), 0755);
    }
    symlink("/usr/bin/busctl", (dir_ + "/busctl").c_str());
    path_.emplace("PATH", dir_ + ":/bin");
  }
  ~ProbePath() {
    path_.reset();
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
  std::optional<test::ScopedEnv> path_;
};

TEST(TrayHostProbeTools, TheRealToolsReadTheWatchersProperty) {
  test::PrivateBus bus(test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none);
  EXPECT_FALSE(async::runUntil(probeTrayHost())) << "no watcher on the bus";
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    test::DbusMock watcher(bus.address(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                           kStatusNotifierWatcherName);
    watcher.addProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(registered));
    EXPECT_EQ(async::runUntil(probeTrayHost()), registered);
    {
      // Without gdbus the second tool, busctl, gives the same answer.
      ProbePath path(nullptr);
      EXPECT_EQ(async::runUntil(probeTrayHost()), registered);
    }
  }
}

TEST(TrayHostProbeTools, AnotherAnswerFromGdbusEndsItAndAHangingOneIsKilledAtThreeSeconds) {
  test::PrivateBus bus(test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none);
  test::DbusMock watcher(bus.address(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                         kStatusNotifierWatcherName);
  watcher.addProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(true));
  {
    ProbePath path("echo '(<false>,)'");
    EXPECT_FALSE(async::runUntil(probeTrayHost())) << "busctl would have said true";
  }
  {
    ProbePath path("exec sleep 30");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(async::runUntil(probeTrayHost())) << "after the hanging gdbus, busctl answers";
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 10s);
  }
  {
    ProbePath path("exec sleep 30");
    auto running = runProbeCommand("gdbus", {});
    EXPECT_THROW(async::runUntil(running), async::TimeoutError);
  }
}

}  // namespace
}  // namespace qv
