// The entry written for the bundle's program, started the way a desktop session starts its
// autostart entries (GIO's desktop-entry launcher), brings the client up hidden in the tray.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/files/files.h"
#include "support/dbusmock.h"
#include "support/gtk_test.h"
#include "support/launcher_fixture.h"
#include "ui/settings/behaviour/autostart_entry.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The StatusNotifier watcher of a desktop that shows tray icons.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

std::string fileText(const fs::path& path) { return files::tryReadFile(path).value_or(""); }

TEST(AutostartLaunch, TheEntryStartsTheBundleHiddenInTheTray) {
  test::LauncherFixture fixture;
  test::DbusMock watcher(fixture.busAddress(), kWatcherName, kWatcherPath, kWatcherName);
  watcher.addProperty(kWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE));
  // The hidden start waits for the tray icon, which the watcher accepts.
  watcher.addMethod(kWatcherName, "RegisterStatusNotifierItem", "s", "", "");
  const fs::path scratch = fixture.scratchDir();
  const fs::path config = scratch / "config";

  AutostartEntry entry;
  entry.env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return config.string();
    return std::nullopt;
  };
  entry.runningExecutable = [&] { return (fs::path(fixture.bundleDir()) / "quorvane").string(); };
  enableAutostart(entry);
  const fs::path entryFile = *autostartEntryPath(entry);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryFile.c_str());
  ASSERT_NE(info, nullptr) << files::readFile(entryFile);
  GAppLaunchContext* context = g_app_launch_context_new();
  const std::vector<std::pair<const char*, std::string>> env{
      {"DISPLAY", fixture.display()},
      {"DBUS_SESSION_BUS_ADDRESS", fixture.busAddress()},
      {"NO_AT_BRIDGE", "1"},
      {"XDG_DATA_HOME", (scratch / "data").string()},
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_CACHE_HOME", (scratch / "cache").string()},
  };
  for (const auto& [name, value] : env) g_app_launch_context_setenv(context, name, value.c_str());
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid, &error);
  g_object_unref(context);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");
  ASSERT_GT(pid, 0);

  const fs::path log = scratch / "data" / "com.quorvane.app" / "logs" / "app-core.log";
  // No settings file: only the entry's "--autostart" can make the start hidden.
  const std::string hidden = "[startup] linux hidden start: started hidden in the tray";
  // The log reaches its file once its mirror is attached after the first frame; the quit's
  // flush writes whatever is left.
  const bool mirrored = test::waitUntil([&] { return fs::exists(log.parent_path() / "app.log"); }, 30s);
  // The hidden start waits for the tray icon's registration, after the first frame: a window
  // not shown yet is not a window hidden yet.
  const bool decided = mirrored && test::waitUntil([&] { return fileText(log).find(hidden) != std::string::npos; }, 20s);
  const bool gone = decided && test::waitUntil([&] { return fixture.viewableWindows().empty(); }, 20s);
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(mirrored) << "the client never came up";
  EXPECT_TRUE(gone) << "the window is still shown";
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = fileText(log);
  EXPECT_NE(text.find(hidden), std::string::npos) << text;
}

}  // namespace
}  // namespace qv
