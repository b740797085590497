// The real bundle on a private X server and session bus with a StatusNotifier watcher played
// by python3-dbusmock: the hidden start against the tray host as the watcher reports it, and the
// tray's menu driven over D-Bus as a desktop's tray host drives it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/tray/tray_test_support.h"
#include "desktop/window/tray_host_probe.h"
#include "support/dbusmock.h"
#include "support/launcher_fixture.h"
#include "support/read_file.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Calls `done` about every 25 ms until it holds or the limit passes, so it must be cheap and
// repeatable.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  // One last check after the limit catches a condition that came true during the final sleep.
  return done();
}

// The test's own connection: the item lives in the client's process, so blocking calls are fine.
struct HostSide {
  GDBusConnection* bus = nullptr;
  explicit HostSide(const std::string& address) {
    // The flags make GLib authenticate and then greet the bus, without which a message bus would
    // not route calls. No error object is taken, so a failed connection shows as a null `bus`,
    // which the test asserts against.
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~HostSide() {
    if (bus) g_object_unref(bus);
  }
  // A floating `args` is consumed by the call. The caller owns the returned variant and must unref
  // it; null means an error or no answer within 5000 ms.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }
  std::string itemName() { return statusNotifierItemOn(bus); }
  // The id of the top-level menu item with the label, or -1.
  int menuItem(const std::string& item, const std::string& label) {
    // Parent 0 is the menu's root, depth 1 asks for its direct children alone, and the empty name
    // list asks for all properties.
    GVariant* layout = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return -1;
    int found = -1;
    // The reply holds a revision and then the root item. An item is its id, its properties and its
    // children, hence index 1 here and index 2 on the next line.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      // "&s" borrows the text from `props`, so it is compared before `props` is released. Items
      // without a label, such as separators, fail the lookup. The loop does not stop at a match,
      // so of two equal labels the later one wins.
      if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return found;
  }
};

class DesktopShellHostIt : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = std::make_unique<LauncherFixture>();
    // The watcher is on the bus before a client is launched, and it starts with no host
    // registered. A test that wants a host from the beginning calls setHost(true) before launch.
    watcher = std::make_unique<DbusMock>(fixture->busAddress(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                                         kStatusNotifierWatcherName);
    watcher->addMethod(kStatusNotifierWatcherName, "RegisterStatusNotifierItem", "s", "", "");
    watcher->addProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(FALSE));
  }
  void setHost(bool registered) {
    watcher->setProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered", g_variant_new_boolean(registered));
  }
  std::map<std::string, std::string> env() const {
    // Data, config and cache all go under the scratch folder, so a run does not touch the user's
    // own files. logFile() relies on this data path, so the two must change together.
    return {{"XDG_DATA_HOME", fixture->scratchDir() + "/data"}, {"XDG_CONFIG_HOME", fixture->scratchDir() + "/config"},
            {"XDG_CACHE_HOME", fixture->scratchDir() + "/cache"}};
  }
  fs::path logFile() const { return fs::path(fixture->scratchDir()) / "data/com.quorvane.app/logs/app-core.log"; }
  // Lines reach the file at the latest with the quit's exit flush.
  std::string stopAndReadLog(LauncherProcess& process) {
    ::kill(process.pid(), SIGTERM);
    // A clean exit is demanded before the log is read, because the last lines may be written only
    // by the exit flush.
    EXPECT_EQ(process.waitExit(20s), std::optional<int>(0)) << process.errorOutput();
    return readFile(logFile());
  }
  // A folder for the front of the client's PATH whose gdbus counts its runs and, from the run
  // after `misses`, first registers a host with the watcher, then answers as the real one.
  std::string hostAfterProbesPath(int misses) const {
    const fs::path dir = fs::path(fixture->scratchDir()) / "probe-path";
    fs::create_directories(dir);
    const std::string count = (dir / "runs").string();
    // The run count is kept in a file because each probe starts a new process. Removing it makes
    // the count start at zero again.
    fs::remove(count);
    // With `misses` 3, runs 1 to 3 just pass the query on. Run 4 sets the watcher's property to
    // true first, so its own query already sees a host. The script calls gdbus by its full path,
    // since the bare name would find the script itself at the front of PATH. The stream is a
    // temporary and closes at the end of the statement, so the script is complete before it is
    // made executable.
    std::ofstream(dir / "gdbus") << "#!/bin/sh\n"
                                 << "n=$(( $(cat '" << count << "' 2>/dev/null || echo 0) + 1 ))\n"
                                 << "echo $n > '" << count << "'\n"
                                 << "if [ $n -gt " << misses << " ]; then\n"
                                 << "  /usr/bin/gdbus call --session --dest " << kStatusNotifierWatcherName
                                 << " --object-path " << kStatusNotifierWatcherPath
                                 << " --method org.freedesktop.DBus.Properties.Set " << kStatusNotifierWatcherName
                                 << " IsStatusNotifierHostRegistered '<true>' >/dev/null\n"
                                 << "fi\n"
                                 << "exec /usr/bin/gdbus \"$@\"\n";
    fs::permissions(dir / "gdbus", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return dir.string();
  }
  bool logHas(const std::string& text) const { return readFile(logFile()).find(text) != std::string::npos; }

  std::unique_ptr<LauncherFixture> fixture;
  // Declared after the fixture and so destroyed before it: the mock leaves while the private bus
  // still runs.
  std::unique_ptr<DbusMock> watcher;
};

TEST_F(DesktopShellHostIt, QuitClickedInTheTrayMenuEndsTheClient) {
  setHost(true);
  auto& process = fixture->launch({}, env());
  ASSERT_TRUE(fixture->waitForWindow()) << process.errorOutput();
  HostSide host(fixture->busAddress());
  ASSERT_NE(host.bus, nullptr);
  std::string item;
  int quit = -1;
  // The item and its menu appear some time after the window, so both are looked up anew on each
  // try. An empty item name skips the menu call.
  ASSERT_TRUE(eventually([&] {
    item = host.itemName();
    quit = item.empty() ? -1 : host.menuItem(item, "Quit");
    return quit >= 0;
  })) << process.errorOutput();
  // The arguments are the item's id, the event name, a data value and a timestamp. The last two
  // carry nothing here.
  GVariant* ack = host.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
  // A null answer is accepted, as the client may be gone before it replies. The exit code and the
  // log line below decide the test.
  if (ack) g_variant_unref(ack);
  EXPECT_EQ(process.waitExit(20s), std::optional<int>(0)) << process.errorOutput();
  EXPECT_NE(readFile(logFile()).find("quitting: tray Quit"), std::string::npos);
}

TEST_F(DesktopShellHostIt, HiddenStartFollowsTheTrayHost) {
  struct Case {
    const char* name;
    int hostAfterProbes;  // 0: registered from the start; -1: never
    const char* line;
  };
  const std::vector<Case> cases{
      {"host at once", 0, "linux hidden start: started hidden in the tray"},
      {"host after three misses", 3, "linux hidden start: tray host appeared after 4 probes"},
      // 16 probes on a 2 s beat within 30 s.
      {"no host", -1, "linux hidden start: no StatusNotifier host after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log of the previous case must go, or its closing line would end the wait below at once.
    fs::remove_all(fs::path(fixture->scratchDir()) / "data");
    setHost(c.hostAfterProbes == 0);
    auto vars = env();
    // The counting gdbus goes in front of the inherited PATH for this case alone, so the client's
    // other tools are still found.
    if (c.hostAfterProbes > 0) vars["PATH"] = hostAfterProbesPath(c.hostAfterProbes) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    auto& process = fixture->launch({"--autostart"}, vars);
    // The hidden start has ended once its last line is in the log.
    const std::string done = c.hostAfterProbes >= 0 ? "started hidden in the tray" : "window left on screen";
    // The 60 s cover the client's start and the full 30 s of probing. EXPECT is used so that the
    // client is still stopped and its log printed after a timeout.
    EXPECT_TRUE(eventually([&] { return logHas(done); }, 60s));
    if (c.hostAfterProbes >= 0) {
      EXPECT_TRUE(fixture->viewableWindows().empty()) << "the window is hidden into the tray";
    } else {
      EXPECT_FALSE(fixture->viewableWindows().empty()) << "the window stays on screen";
    }
    const std::string log = stopAndReadLog(process);
    const auto at = log.find(c.line);
    ASSERT_NE(at, std::string::npos) << log;
    if (c.hostAfterProbes < 0) {
      // The expected line ends just before the number, so `rest` starts with the probe count and
      // atoi stops at the space after it.
      const std::string rest = log.substr(at + std::string(c.line).size());
      const int probes = std::atoi(rest.c_str());
      EXPECT_EQ(probes, 16) << rest.substr(0, rest.find('\n'));
      // The phrase must follow the number directly: for 16 it is found at position 2, the length
      // of "16".
      EXPECT_EQ(rest.find(" probes — the tray icon would be invisible, window left on screen"),
                std::to_string(probes).size())
          << rest.substr(0, rest.find('\n'));
    }
  }
}

}  // namespace
}  // namespace qv::test
