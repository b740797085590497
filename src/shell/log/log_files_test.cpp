/*
 * Runs the launch rotation, the diagnostics sweep, mirror attachment, the exit flush, the purge
 * and the private temporary folder against real files under a temporary root. Both fixtures change
 * environment variables before a test and put them back afterwards, because the code under test
 * finds its folders through them. The application log and the record log are reached through
 * shared accessors, so the log fixture also detaches their mirrors after each test.
 */
#include "shell/log/log_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/log/app_log_store.h"
#include "shell/log/record_log.h"
#include "support/app_log_lines.h"
#include "support/file_faults.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, std::string_view data) { files::writeFileAtomically(p, data); }

// Moves the modification time back, which is the time the sweep compares with its cutoff of 7
// days. The conversion is needed because the file clock may count from another epoch than the
// system clock.
void age(const fs::path& p, std::chrono::hours by) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - by));
}

// Each test has its own data folder and its own temporary folder (TMPDIR).
class LogFilesTest : public testing::Test {
 protected:
  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in declaration order.
  files::TempDir root{"qv-logfiles-test-"};
  fs::path support = root.path() / "support";
  fs::path temp = root.path() / "tmp";
  fs::path logs = support / "logs";
  // Stays empty when TMPDIR was not set, so that TearDown removes the variable instead of setting
  // it to an empty string.
  std::optional<std::string> savedTmp;

  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) savedTmp = t;
    files::ensureDirectory(temp);
    files::ensureDirectory(logs);
    setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override {
    // The stores outlive the fixture; without this, lines of a later test could still go to this
    // test's files.
    async::runUntil(appLog().detachMirror());
    async::runUntil(recordLog().detachMirror());
    if (savedTmp) {
      setenv("TMPDIR", savedTmp->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  AppSupportDirectory provider() const {
    // Holds its own copy of the path, so the function stays valid independently of the fixture.
    return [dir = support] { return dir; };
  }
};

TEST_F(LogFilesTest, LaunchRotationKeepsOnlyThePreviousRun) {
  write(logs / "app-core.log", "last run\n");
  write(logs / "app-core.prev.log", "older run\n");
  write(logs / "app-core.log.1", "x");
  write(logs / "app.log", "x");
  write(logs / "config.log", "core log of an earlier run");
  // The current log has content, so it replaces the older previous one. The three remaining names
  // are then deleted, which leaves a single entry.
  rotateLogsAtLaunch(logs);
  EXPECT_EQ(files::readFile(logs / "app-core.prev.log"), "last run\n");
  EXPECT_EQ(files::tryListNames(logs)->size(), 1u);

  // An empty log is not rotated, as that would replace useful content with nothing. It is deleted
  // as a leftover and the previous log stays.
  write(logs / "app-core.log", "");
  rotateLogsAtLaunch(logs);
  EXPECT_EQ(files::readFile(logs / "app-core.prev.log"), "last run\n");
  EXPECT_FALSE(fs::exists(logs / "app-core.log"));
}

TEST_F(LogFilesTest, LaunchSweepRemovesOnlyOldOwnDiagnosticsFilesAndFolders) {
  const fs::path outside = root.path() / "precious.txt";
  write(outside, "keep");
  write(temp / "quorvane-diag-new.zip", "x");
  // Six days is inside the limit of seven, so the matching name alone must not get it removed.
  age(temp / "quorvane-diag-new.zip", std::chrono::hours(24 * 6));
  write(temp / "quorvane-support-old.txt", "x");
  age(temp / "quorvane-support-old.txt", std::chrono::hours(24 * 8));
  write(temp / "pasted_202501011230.png", "x");
  age(temp / "pasted_202501011230.png", std::chrono::hours(24 * 8));
  write(temp / "unrelated-old.txt", "x");
  age(temp / "unrelated-old.txt", std::chrono::hours(24 * 30));
  fs::create_symlink(outside, temp / "quorvane-diag-link");
  // The folders of pasted images and reports: an own old one goes with what it holds.
  files::ensureDirectory(temp / "quorvane-diag-folder");
  write(temp / "quorvane-diag-folder" / "quorvane-diag-2025.log", "report");
  // Set after the file inside is written, because creating an entry renews the folder's own
  // modification time.
  age(temp / "quorvane-diag-folder", std::chrono::hours(24 * 30));
  files::ensureDirectory(temp / "quorvane-support-fresh");
  age(temp / "quorvane-support-fresh", std::chrono::hours(24 * 6));
  // Another user's, and a link to it, stay; so does an own folder holding another user's file.
  const fs::path foreign = temp / "quorvane-support-foreign";
  files::ensureDirectory(foreign);
  // The name matches and the age set below is past the limit, so only the owner check keeps this
  // folder.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  age(foreign, std::chrono::hours(24 * 9));
  fs::create_symlink(foreign, temp / "quorvane-support-link");
  const fs::path mixed = temp / "quorvane-support-mixed";
  files::ensureDirectory(mixed);
  // The folder itself passes the checks on name, type, owner and age. It is the owner requirement
  // passed to the removal that has to refuse it, and a refusal must not be counted.
  write(mixed / "theirs.png", "x");
  ASSERT_EQ(::chown((mixed / "theirs.png").c_str(), 65534, 65534), 0);
  age(mixed, std::chrono::hours(24 * 9));
  write(logs / "app-core.prev.log", "x");
  age(logs / "app-core.prev.log", std::chrono::hours(24 * 8));

  const auto before = appLogAppendedCount();
  // The four are the old support file, the pasted image, the old diag folder and the previous log.
  // A folder counts once, whatever it holds.
  EXPECT_EQ(sweepDiagnosticsAtLaunch(logs, temp), 4);
  EXPECT_TRUE(fs::exists(temp / "quorvane-diag-new.zip"));
  EXPECT_FALSE(fs::exists(temp / "quorvane-support-old.txt"));
  EXPECT_FALSE(fs::exists(temp / "pasted_202501011230.png"));
  EXPECT_TRUE(fs::exists(temp / "unrelated-old.txt"));
  EXPECT_TRUE(fs::is_symlink(temp / "quorvane-diag-link"));
  EXPECT_FALSE(fs::exists(temp / "quorvane-diag-folder"));
  EXPECT_TRUE(fs::exists(temp / "quorvane-support-fresh"));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_symlink(temp / "quorvane-support-link"));
  EXPECT_TRUE(fs::exists(mixed / "theirs.png"));
  EXPECT_FALSE(fs::exists(logs / "app-core.prev.log"));
  EXPECT_EQ(files::readFile(outside), "keep");
  // Just the summary is logged; the refused mixed folder adds no line of its own.
  ASSERT_EQ(appLogAppendedCount(), before + 1);
  EXPECT_EQ(appLogLinesSnapshot().back().message,
            "[diagnostics] launch sweep removed 4 leftover diagnostics file(s) older than 7 days");
}

TEST_F(LogFilesTest, TheLaunchStepSweepsAnOldSupportFolderOfTheUser) {
  const fs::path folder = temp / "quorvane-support-a1B2c3";
  files::ensureDirectory(folder);
  write(folder / "pasted_1734600000000.png", "png");
  // Only the folder's own age is compared: the image inside is new, yet it goes with the folder.
  age(folder, std::chrono::hours(24 * 8));
  async::runUntil(attachLogMirrors(provider()));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LogFilesTest, AttachWritesEarlyLinesAndExitFlushCoversBothLogs) {
  write(logs / "app-core.log", "previous\n");
  // Logged while no file is attached, so it can reach the file later only from the lines kept in
  // memory.
  appLogWrite("startup", "before the first frame");
  bool swept = false;
  // The launch step awaits this callback before it rotates and attaches, and would carry on even
  // if it threw.
  async::runUntil(attachLogMirrors(provider(), [&] {
    swept = true;
    return async::makeReady();
  }));
  EXPECT_TRUE(swept);
  EXPECT_EQ(files::readFile(logs / "app-core.prev.log"), "previous\n");
  recordLog().log(AppLogLevel::warning, "record just before quitting");
  appLogWrite("shutdown", "bye");
  // Both lines above must be in their files once this completes: the application log is flushed
  // first and the record log gets what is left of the shared time.
  async::runUntil(flushAppLogForExit());
  const auto appText = files::readFile(logs / "app-core.log");
  EXPECT_NE(appText.find("[info] [startup] before the first frame\n"), std::string::npos);
  EXPECT_TRUE(appText.ends_with("[info] [shutdown] bye\n"));
  EXPECT_TRUE(files::readFile(logs / "app.log").ends_with("[warning] record just before quitting\n"));
}

TEST_F(LogFilesTest, AttachFailureIsLoggedNotThrown) {
  const auto notAFolder = root.path() / "plain-file";
  write(notAFolder, "a file where the data folder should be");  // its "logs" cannot be made
  // Making the logs folder throws inside the launch step, which keeps the exception, skips
  // rotation and attachment, and reports only the error's type.
  async::runUntil(attachLogMirrors([notAFolder] { return notAFolder; }));
  const auto last = appLogLinesSnapshot().back();
  EXPECT_EQ(last.level, "warning");
  EXPECT_EQ(last.message,
            "[startup] log mirrors not attached (FileError) — this run is kept in memory only");
}

TEST_F(LogFilesTest, PurgeKeepsLiveMirrorsAndNeverFollowsLinks) {
  // Attaching makes app-core.log and app.log live mirrors, which the purge must not unlink while
  // they are in use.
  async::runUntil(attachLogMirrors(provider()));
  appLogWrite("vpn", "secret-free line");
  write(logs / "config.log", "core log");
  write(logs / "app-core.prev.log", "old");
  const fs::path outside = root.path() / "precious";
  files::ensureDirectory(outside);
  write(outside / "data", "keep");
  // Unlike the launch sweep, the purge does not skip links: the link itself is removed, and the
  // folder it points at must keep its content.
  fs::create_symlink(outside, temp / "quorvane-support-link");
  // The purge has no age limit, so this new folder goes too, where the launch sweep would leave
  // it.
  files::ensureDirectory(temp / "quorvane-diag-bundle");
  write(temp / "quorvane-diag-bundle" / "report.txt", "x");
  write(temp / "other.txt", "x");

  async::runUntil(purgeLogsAndTemp(provider()));
  // Also shows that no step failed, since the warning about an incomplete purge is appended after
  // the store is cleared.
  EXPECT_TRUE(appLogLinesSnapshot().empty());
  // Emptied by clearing the store; the loop over the folder passes over live files.
  EXPECT_EQ(fs::file_size(logs / "app-core.log"), 0u);
  EXPECT_TRUE(fs::exists(logs / "app.log"));
  EXPECT_FALSE(fs::exists(logs / "config.log"));
  EXPECT_FALSE(fs::exists(logs / "app-core.prev.log"));
  EXPECT_FALSE(fs::exists(temp / "quorvane-diag-bundle"));
  EXPECT_FALSE(fs::is_symlink(temp / "quorvane-support-link"));
  EXPECT_EQ(files::readFile(outside / "data"), "keep");
  EXPECT_TRUE(fs::exists(temp / "other.txt"));
}

TEST(DiagnosticsNames, Recognised) {
  // Twelve and fourteen digits are the two ends of the accepted range.
  for (auto n : {"quorvane-diag-1.zip", "quorvane-support-x", "pasted_123456789012.png", "pasted_12345678901234.png"})
    EXPECT_TRUE(isDiagnosticsFileName(n)) << n;
  // Eleven and fifteen digits fall just outside the range. The other two lack the dash after
  // "diag" or do not begin with the prefix.
  for (auto n : {"pasted_12345678901.png", "pasted_123456789012345.png", "quorvane-diagx", "xquorvane-diag-"})
    EXPECT_FALSE(isDiagnosticsFileName(n)) << n;
}

// The private temporary folder in a temporary folder of the test's own, the session's runtime
// folder unset unless a case sets it.
class PrivateTemp : public testing::Test {
 protected:
  files::TempDir root{"qv-privtmp-"};
  // The fallback location, which applies only while XDG_RUNTIME_DIR is unset.
  fs::path expected = root.path() / fmt::format("quorvane-{}", ::geteuid());
  std::optional<std::string> savedTmp, savedRuntime;

  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) savedTmp = t;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) savedRuntime = r;
    setenv("TMPDIR", root.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    restore("TMPDIR", savedTmp);
    restore("XDG_RUNTIME_DIR", savedRuntime);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

TEST_F(PrivateTemp, MadeOwnerOnlyAndAnOwnLooseFolderIsRestricted) {
  const auto dir = privateTempDirectory();
  EXPECT_EQ(dir, expected);
  EXPECT_EQ(files::statEntry(dir)->mode & 0777, 0700u);
  // Opens the folder to everyone, 0777. The second call finds that it exists, sees that it belongs
  // to this user and sets it back to 0700.
  fs::permissions(dir, fs::perms::all);
  EXPECT_EQ(privateTempDirectory(), dir);
  EXPECT_EQ(files::statEntry(dir)->mode & 0777, 0700u);
}

TEST_F(PrivateTemp, TheSessionRuntimeFolderWhenThereIsOne) {
  const fs::path runtime = root.path() / "run";
  files::ensurePrivateDirectory(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(privateTempDirectoryPath(), runtime / "quorvane");
  EXPECT_EQ(privateTempDirectory(), runtime / "quorvane");
  EXPECT_EQ(files::statEntry(runtime / "quorvane")->type, files::EntryType::directory);
  // The runtime folder takes the place of the fallback, so nothing may be made under TMPDIR.
  EXPECT_FALSE(fs::exists(expected));
}

// A link planted at the name, pointing at a folder whose mode must not change, and a file
// there: both refused, nothing followed.
TEST_F(PrivateTemp, APlantedLinkOrFileIsRefusedAndItsTargetLeftAlone) {
  const fs::path target = root.path() / "victim";
  files::ensureDirectory(target);
  // This is 0755, so a mode change that went through the link would show up as 0700 in the check
  // below.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::create_symlink(target, expected);
  // Creating the folder reports that the name exists, which is tolerated; opening it without
  // following links is the step that fails.
  EXPECT_THROW(privateTempDirectory(), files::FileError);
  EXPECT_EQ(files::statEntry(target)->mode & 0777, 0755u);
  EXPECT_TRUE(fs::is_symlink(expected));

  fs::remove(expected);
  write(expected, "not a folder");
  // A plain file gets past the creation step in the same way and is refused because the open
  // demands a directory.
  EXPECT_THROW(privateTempDirectory(), files::FileError);
  EXPECT_EQ(files::readFile(expected), "not a folder");
}

// Someone else's folder at the name (made here by root for another user) is refused and left
// as it is.
TEST_F(PrivateTemp, AFolderOfAnotherUserIsRefused) {
  QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root, to make a folder owned by another user");
  ASSERT_EQ(::mkdir(expected.c_str(), 0777), 0);
  // The umask may have cut bits from the mode given to mkdir, so it is set again exactly for the
  // comparison at the end.
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
  // Root can open the folder, so the refusal comes from comparing its owner. That happens before
  // any mode change, which is why 0777 remains.
  EXPECT_THROW(privateTempDirectory(), files::FileError);
  const auto info = files::statEntry(expected);
  EXPECT_EQ(info->owner, 65534u);
  EXPECT_EQ(info->mode & 0777, 0777u);
}

// The rename of the last run's log fails (the file is immutable, which even root cannot
// rename): the previous log stays, and so does the last run's.
TEST_F(LogFilesTest, ARotationWhoseRenameFailsKeepsBothLogs) {
  write(logs / "app-core.log", "last run\n");
  write(logs / "app-core.prev.log", "older run\n");
  write(logs / "stale.log", "x");
  // Clears earlier lines, so that the count of one below can only come from this rotation.
  resetAppLogForTests();
  {
    // The inner block ends this object's life before the temporary root is cleaned up, as an
    // immutable file cannot be deleted.
    test::ImmutableWhileAlive frozen(logs / "app-core.log");
    QV_REQUIRE_OR_SKIP(frozen.active(), "root on a file system with the immutable flag (to make a rename fail)");
    rotateLogsAtLaunch(logs);
  }
  EXPECT_EQ(files::readFile(logs / "app-core.prev.log"), "older run\n");
  EXPECT_EQ(files::readFile(logs / "app-core.log"), "last run\n");
  // A failed rename spares the current and the previous log only; other old files are still
  // removed.
  EXPECT_FALSE(fs::exists(logs / "stale.log"));
  EXPECT_EQ(test::appLogCount("log rotation: app-core.log could not become app-core.prev.log ("), 1);
}

TEST_F(LogFilesTest, ARotationReplacesWhatIsNoLogAtThePreviousName) {
  write(logs / "app-core.log", "last run\n");
  // A file cannot be renamed over a directory, so the rotation has to remove this one first. The
  // inner folder makes it non-empty, so its content must go as well.
  files::ensureDirectory(logs / "app-core.prev.log" / "inner");
  rotateLogsAtLaunch(logs);
  EXPECT_EQ(files::readFile(logs / "app-core.prev.log"), "last run\n");
}

}  // namespace
}  // namespace qv
