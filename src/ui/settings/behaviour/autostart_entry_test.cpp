// The autostart entry: where it goes, what it says, how it is read, and the switch over it,
// on real files in private folders, checked by desktop-file-validate and GIO's own reader.
#include "ui/settings/behaviour/autostart_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

files::EnvLookup lookupIn(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

AutostartEntry entryWith(Env env, std::optional<fs::path> databaseHome = std::nullopt,
                         std::string program = "/usr/lib/quorvane/quorvane") {
  AutostartEntry entry;
  entry.env = lookupIn(std::move(env));
  entry.userDatabaseHome = [databaseHome] { return databaseHome; };
  entry.runningExecutable = [program] { return program; };
  return entry;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AutostartEntryPath, FollowsXdgConfigHomeThenHomeThenTheUserDatabase) {
  const std::string file = "autostart/com.quorvane.app.desktop";
  struct Case {
    const char* name;
    Env env;
    std::optional<fs::path> databaseHome;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"absolute XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/a"}}, {}, "/x/cfg/" + file},
      {"relative XDG_CONFIG_HOME is ignored", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/a"}}, {}, "/home/a/.config/" + file},
      {"empty XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, {}, "/home/a/.config/" + file},
      {"HOME only", {{"HOME", "/home/a"}}, "/home/db", "/home/a/.config/" + file},
      {"no HOME: the user database", {}, "/home/db", "/home/db/.config/" + file},
      {"empty HOME: the user database", {{"HOME", ""}}, "/home/db", "/home/db/.config/" + file},
      {"relative HOME: the user database", {{"HOME", "home"}}, "/home/db", "/home/db/.config/" + file},
      {"no home anywhere", {{"XDG_CONFIG_HOME", "cfg"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = autostartEntryPath(entryWith(c.env, c.databaseHome));
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.expected);
  }
}

TEST(AutostartEntryText, QuotesTheProgramForExecAndEscapesItForTryExec) {
  struct Case {
    std::string program;
    std::string exec;  // the argument as written after "Exec="
  };
  const std::vector<Case> cases{
      {"/usr/bin/quorvane", "/usr/bin/quorvane"},
      {"/home/a/My Apps/quorvane", "\"/home/a/My Apps/quorvane\""},
      {"/home/a/$HOME/quorvane", "\"/home/a/\\\\$HOME/quorvane\""},
      {"/home/a/100%/quorvane", "/home/a/100%%/quorvane"},
      {"/home/a/100% sure/quorvane", "\"/home/a/100%% sure/quorvane\""},
      {"/home/a/\"q\"/quorvane", "\"/home/a/\\\\\"q\\\\\"/quorvane\""},
      {"/home/a/back\\slash/quorvane", "\"/home/a/back\\\\\\\\slash/quorvane\""},
      {"/home/a/`x`;(y)/quorvane", "\"/home/a/\\\\`x\\\\`;(y)/quorvane\""},
      {"/home/a/line\nfeed/quorvane", "\"/home/a/line\\nfeed/quorvane\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(quoteExecArgument(c.program), c.exec);
  }
  EXPECT_EQ(autostartEntryText("/opt/q\\uo\tr\nv"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvane\n"
            "TryExec=/opt/q\\\\uo\\tr\\nv\n"
            "Exec=\"/opt/q\\\\\\\\uo\\tr\\nv\" --autostart\n"
            "Icon=com.quorvane.app\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntryText, GioReadsBackTheProgramItWasWrittenFor) {
  // What a session's autostart reads: GIO's desktop-entry reader, with its string unescaping
  // and its Exec splitting, over programs that exist under awkward names.
  files::TempDir dir{"qv-autostart-gio-"};
  // A path with "%" in it is started through the shell (GIO looks for the Exec line's first word
  // before it expands "%%"); the command line GIO would run then expands to the program.
  for (const std::string name : {"quorvane", "My Apps/quor$vane", "\"sure\"/q`x`", "back\\slash/quorvane",
                                 "tab\there/q", "line\nfeed/q", "semi;(paren)/q", "100%/quorvane",
                                 "100% sure/$q"}) {
    const std::string program = (dir.path() / name).string();
    SCOPED_TRACE(program);
    writeText(program, "#!/bin/sh\necho \"$1\" > \"${0%/*}/ran\"\n");
    ::chmod(program.c_str(), 0755);
    const fs::path path = dir.path() / "com.quorvane.app.desktop";
    writeText(path, autostartEntryText(program));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    ASSERT_NE(info, nullptr) << "GIO refused the entry";
    gchar* tryExec = g_desktop_app_info_get_string(info, "TryExec");
    EXPECT_EQ(std::string(tryExec ? tryExec : ""), program);
    g_free(tryExec);
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info));
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    if (name.find('%') == std::string::npos) {
      ASSERT_EQ(argc, 2) << exec;
      EXPECT_EQ(std::string(argv[0]), program);
      EXPECT_STREQ(argv[1], "--autostart");
    } else {
      // What the launcher runs: the field codes expanded ("%%" to "%"), then the shell.
      ASSERT_EQ(argc, 4) << exec;
      EXPECT_STREQ(argv[0], "/bin/sh");
      EXPECT_STREQ(argv[1], "-c");
      EXPECT_STREQ(argv[2], "exec \"$0\" --autostart");
      std::string expanded;
      for (std::string_view rest = argv[3]; !rest.empty(); rest.remove_prefix(1)) {
        expanded += rest.front();
        if (rest.starts_with("%%")) rest.remove_prefix(1);
      }
      EXPECT_EQ(expanded, program);
      // And the shell does start the program, with the argument.
      const fs::path ran = fs::path(program).parent_path() / "ran";
      gchar* shellArgv[] = {argv[0], argv[1], argv[2], expanded.data(), nullptr};
      gint status = -1;
      ASSERT_TRUE(g_spawn_sync(nullptr, shellArgv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                               &status, nullptr));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(files::readFileIfExists(ran).value_or(""), "--autostart\n");
    }
    g_strfreev(argv);
    g_object_unref(info);
  }
}

TEST(AutostartEntryRead, HiddenAndTheGnomeKeyCountOnlyInTheMainGroup) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases{
      {"as written", autostartEntryText("/usr/bin/quorvane"), true},
      {"Hidden=true", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"Hidden=true with blanks and CR", "  [Desktop Entry]  \r\n  Hidden = true \r\n", false},
      {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"Hidden=True is not true", "[Desktop Entry]\nHidden=True\n", true},
      {"Hidden in another group", "[Desktop Entry]\nExec=q\n[Desktop Action new]\nHidden=true\n", true},
      {"Hidden before any group", "Hidden=true\n[Desktop Entry]\nExec=q\n", true},
      {"back in the main group", "[Other]\nX=1\n[Desktop Entry]\nHidden=true\n", false},
      {"spaced GNOME key off", "[Desktop Entry]\nX-GNOME-Autostart-enabled  =  false\n", false},
      {"GNOME key on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"commented out", "[Desktop Entry]\n# Hidden=true\n#X-GNOME-Autostart-enabled=false\n", true},
      {"split at the first =", "[Desktop Entry]\nHidden=true=really\n", true},
      {"empty file", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autostartEntryEnabled(c.text), c.enabled);
  }
}

TEST(AutostartExecPath, PrefersThePackagedLauncherOverAnOptCopy) {
  files::TempDir dir{"qv-autostart-exec-"};
  const fs::path launcher = dir.path() / "usr-bin-quorvane";
  struct Case {
    std::string running;
    bool launcherExists;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"/opt/quorvane/quorvane", true, launcher.string()},
      {"/opt/quorvane/quorvane", false, "/opt/quorvane/quorvane"},
      {"/opt/quorvane-beta/quorvane", true, "/opt/quorvane-beta/quorvane"},
      {"/home/a/bundle/quorvane", true, "/home/a/bundle/quorvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running + (c.launcherExists ? " with launcher" : " alone"));
    if (c.launcherExists) writeText(launcher, "#!/bin/sh\n");
    else fs::remove(launcher);
    auto entry = entryWith({{"HOME", "/home/a"}}, {}, c.running);
    entry.launcherPath = launcher.string();
    EXPECT_EQ(autostartExecPath(entry), c.expected);
  }
  // The default reads the running program itself.
  EXPECT_EQ(fs::path(AutostartEntry().runningExecutable()), fs::canonical("/proc/self/exe"));
  // And the home of this user's password database entry.
  const struct passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(AutostartEntry().userDatabaseHome(), std::optional<fs::path>(me->pw_dir));
}

class AutostartFilesTest : public ::testing::Test {
 protected:
  files::TempDir dir{"qv-autostart-"};
  fs::path config = dir.path() / "config";
  fs::path entryFile = config / "autostart" / "com.quorvane.app.desktop";
  AutostartEntry entry = entryWith({{"XDG_CONFIG_HOME", config.string()}}, {}, "/home/a/My Apps/quorvane");
};

TEST_F(AutostartFilesTest, EnableWritesAValidWorldReadableEntryAndDisableRemovesIt) {
  EXPECT_FALSE(readLaunchAtSignIn(entry));
  disableAutostart(entry);  // nothing there: nothing to do

  // A leftover of an interrupted write, and a umask that would make the entry private.
  writeText(fs::path(entryFile.string() + ".tmp"), "half an entry");
  const mode_t previous = ::umask(077);
  enableAutostart(entry);
  ::umask(previous);
  EXPECT_TRUE(readLaunchAtSignIn(entry));
  EXPECT_FALSE(fs::exists(entryFile.string() + ".tmp"));
  EXPECT_EQ(files::readFile(entryFile), autostartEntryText("/home/a/My Apps/quorvane"));
  EXPECT_EQ(files::statEntry(entryFile)->mode, 0644u);

  QV_REQUIRE_OR_SKIP(::access("/usr/bin/desktop-file-validate", X_OK) == 0, "desktop-file-validate (desktop-file-utils)");
  EXPECT_EQ(run("desktop-file-validate '" + entryFile.string() + "'"), 0);

  // A second enable replaces the entry in one step.
  enableAutostart(entry);
  EXPECT_TRUE(readLaunchAtSignIn(entry));
  disableAutostart(entry);
  EXPECT_FALSE(fs::exists(entryFile));
  EXPECT_FALSE(readLaunchAtSignIn(entry));
}

TEST_F(AutostartFilesTest, AnEntryTheUserDisabledOrThatCannotBeReadIsOff) {
  writeText(entryFile, "[Desktop Entry]\nType=Application\nExec=quorvane\nHidden=true\n");
  EXPECT_FALSE(readLaunchAtSignIn(entry));
  fs::remove(entryFile);
  fs::create_directories(entryFile);  // a folder where the file should be
  EXPECT_FALSE(readLaunchAtSignIn(entry));
  // No home at all: off, and an enable fails rather than writing under the working folder.
  const auto homeless = entryWith({}, std::nullopt);
  EXPECT_FALSE(readLaunchAtSignIn(homeless));
  EXPECT_THROW(enableAutostart(homeless), std::runtime_error);
  disableAutostart(homeless);
}

// A second user cannot read root's private entry: it reads as off. This test runs itself
// again under uid 65534 to look from there.
TEST_F(AutostartFilesTest, AnEntryAnotherUserCannotReadIsOffForThem) {
  if (const char* probe = std::getenv("QV_AUTOSTART_PROBE_HOME")) {
    const auto other = entryWith({{"XDG_CONFIG_HOME", probe}});
    const int code = ::geteuid() != 0 && !readLaunchAtSignIn(other) ? 42 : 3;  // 42: looked and found it off
    files::removePath(dir.path());  // std::exit skips the fixture, which would remove it
    std::exit(code);
  }
  QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root, to act as a second user");
  QV_REQUIRE_OR_SKIP(::access("/usr/bin/setpriv", X_OK) == 0, "setpriv (util-linux)");
  enableAutostart(entry);
  // The folders open to everyone, the entry itself readable by its owner only.
  for (fs::path p = entryFile.parent_path(); p != dir.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(entryFile.c_str(), 0600);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string command = "QV_AUTOSTART_PROBE_HOME='" + config.string() +
                              "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=AutostartFilesTest.AnEntryAnotherUserCannotReadIsOffForThem >/dev/null 2>&1";
  EXPECT_EQ(run(command), 42);
  EXPECT_TRUE(readLaunchAtSignIn(entry)) << "its owner still reads it";
}

class LaunchAtSignInTest : public AutostartFilesTest {
 protected:
  std::shared_ptr<state::ProviderContainer> container = std::make_shared<state::ProviderContainer>(
      std::vector<state::Override>{autostartServiceProvider.overrideWithValue(
          std::shared_ptr<const AutostartEntry>(std::make_shared<AutostartEntry>(entry)))});
  std::shared_ptr<LaunchAtSignInNotifier> launch = container->read(launchAtSignInProvider.notifier());
  bool shown() { return container->read(launchAtSignInProvider).value(); }
};

TEST_F(LaunchAtSignInTest, ShowsAChangeAtOnceAndTheLastOfQuickChangesWins) {
  EXPECT_FALSE(async::runUntil(container->read(launchAtSignInProvider.future())));
  auto on = launch->setLaunchAtSignIn(true);
  EXPECT_TRUE(shown()) << "at once";
  async::runUntil(on);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(readLaunchAtSignIn(entry));

  struct Case {
    std::vector<bool> changes;
  };
  for (const auto& c : {Case{{true, false}}, Case{{false, true}}, Case{{true, false, true, false}}}) {
    std::vector<async::Future<void>> running;
    for (bool value : c.changes) running.push_back(launch->setLaunchAtSignIn(value));
    EXPECT_EQ(shown(), c.changes.back());
    for (auto& r : running) async::runUntil(r);
    EXPECT_EQ(shown(), c.changes.back());
    EXPECT_EQ(readLaunchAtSignIn(entry), c.changes.back());
    EXPECT_EQ(fs::exists(entryFile), c.changes.back());
  }
  // A reload reads the file again.
  writeText(entryFile, autostartEntryText("/usr/bin/quorvane"));
  container->invalidate(launchAtSignInProvider);
  EXPECT_TRUE(async::runUntil(container->read(launchAtSignInProvider.future())));
}

TEST_F(LaunchAtSignInTest, AFailedEnableShowsWhatIsOnDisk) {
  // A file where the autostart folder should be: nothing can be written, nothing is there.
  writeText(config / "autostart", "not a folder");
  auto failing = launch->setLaunchAtSignIn(true);
  EXPECT_TRUE(shown());
  async::runUntil(failing);
  EXPECT_FALSE(shown());

  // An entry is there, but the staging name is taken by a folder: the rewrite fails and the
  // entry that is there is what the switch shows.
  fs::remove(config / "autostart");
  writeText(entryFile, "[Desktop Entry]\nExec=quorvane --autostart\n");
  fs::create_directories(entryFile.string() + ".tmp/inner");
  auto blocked = launch->setLaunchAtSignIn(true);
  async::runUntil(blocked);
  EXPECT_TRUE(shown());
  EXPECT_EQ(files::readFile(entryFile), "[Desktop Entry]\nExec=quorvane --autostart\n");
}

}  // namespace
}  // namespace qv
