/*
 * Exercises the start-up handling of the settings file against real files: repair of damaged
 * bytes, opening of the shared store, permissions of the data folder, and a few related start-up
 * facts. The repair tests write raw bytes, run repairPrefsFile() to its end, then compare the
 * returned state, the files left on disk and the exact log lines. Repair has to come before
 * opening, because the store refuses a damaged file. The app log and the process-wide store
 * outlive a single test, so they are reset around each use that depends on them. The timing tests
 * swap in a slow loader and move a TestClock by hand instead of waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/async/timer.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/prefs_repair.h"
#include "support/app_log_lines.h"
#include "support/file_faults.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::appLogLines;
using ::testing::HasSubstr;

// Gives each test its own data home, so files left by one test cannot change the outcome of
// another. The home member is constructed before SetUp() runs, which is why SetUp() can already
// use its path.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // Both resets must follow the setenv above, so that whatever is resolved afterwards starts
    // from the new home.
    resetAppLogForTests();
    resetPrefsStoreForTests();
  }
  // Runs before home is destroyed, so the process-wide store does not stay behind holding a file
  // in a folder that belonged to a finished test.
  void TearDown() override { resetPrefsStoreForTests(); }

  fs::path dataDir() const { return home.path() / "com.quorvane.app"; }
  fs::path prefsFile() const { return dataDir() / "shared_preferences.json"; }
  // Puts bytes on disk without going through the store, which is how a test can plant content the
  // store would never write. The folder is created first because a fresh home has none.
  void writePrefs(const std::string& bytes) {
    files::ensureDirectory(dataDir());
    files::writeFileAtomically(prefsFile(), bytes);
  }

  files::TempDir home{"qv-settings-"};
};

// Readable means either zero bytes or one complete JSON object in valid UTF-8. A zero-length file
// counts as an empty store, yet blanks alone do not, and valid JSON of another kind, such as an
// array or null, is refused too. The lone byte E9 fails because in UTF-8 it announces two
// continuation bytes, and a quote follows instead.
TEST(PrefsReadable, StrictUtf8JsonMapsOnly) {
  struct Case {
    std::string bytes;
    bool readable;
  };
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {R"({"qv.quor.locale":"ru","qv.quor.kill_switch":true})", true},
      {"{\"qv.quor.name\":\"\xD0\x96\"}", true},   // UTF-8 "Ж"
      {"{\"qv.quor.name\":\"caf\xE9\"}", false},   // Latin-1 "é"
      {"[1,2,3]", false},
      {"\"text\"", false},
      {"null", false},
      {"{\"a\":1", false},
      {std::string(16, '\0'), false},
      {" \n ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrefsJsonReadable(c.bytes), c.readable) << c.bytes;
}

TEST_F(SettingsTest, DamagedFilesAreQuarantinedWithTheirWarning) {
  struct Case {
    const char* name;
    std::string bytes;
    // No value here means that no device_id file is planted; no value in deviceIdAfter means that
    // none may exist once the repair is done.
    std::optional<std::string> deviceIdBefore;
    std::string warning;
    std::optional<std::string> deviceIdAfter;
  };
  const std::string nul(4096, '\0');
  // The salvage works on raw text, so it finds an id in truncated JSON and under the key with or
  // without the "qv." prefix. Twelve characters are accepted and nine are not, and the key name
  // without a value yields nothing. A valid device_id wins over the salvaged id, while a malformed
  // one such as "short" is replaced. The log shows just the first and last three characters:
  // AbC123dEf456 becomes AbC***456.
  const Case cases[] = {
      {"all NUL", nul, std::nullopt,
       "warning [prefs] settings file was unreadable (4096 bytes, all NUL) — moved to "
       "shared_preferences.json.corrupt, starting with defaults; HWID not recoverable from it",
       std::nullopt},
      {"Latin-1 with an id", "{\"qv.quor.persistent_hwid\":\"AbC123dEf456\",\"qv.quor.n\":\"caf\xE9\"}",
       std::nullopt,
       "warning [prefs] settings file was unreadable (61 bytes) — moved to shared_preferences.json.corrupt, "
       "starting with defaults; HWID AbC***456 salvaged",
       "AbC123dEf456"},
      {"array", "[\"quor.persistent_hwid\"]", std::nullopt,
       "warning [prefs] settings file was unreadable (24 bytes) — moved to shared_preferences.json.corrupt, "
       "starting with defaults; HWID not recoverable from it",
       std::nullopt},
      {"truncated, no prefix, device_id already valid", "{\"quor.persistent_hwid\": \"Z9y8X7w6V5u4\", \"quor.lo",
       "KeepThisId-0001",
       "warning [prefs] settings file was unreadable (49 bytes) — moved to shared_preferences.json.corrupt, "
       "starting with defaults; HWID Z9y***5u4 salvaged",
       "KeepThisId-0001"},
      {"truncated, device_id malformed", "{\"qv.quor.persistent_hwid\":\"Z9y8X7w6V5u4\"", "short",
       "warning [prefs] settings file was unreadable (41 bytes) — moved to shared_preferences.json.corrupt, "
       "starting with defaults; HWID Z9y***5u4 salvaged",
       "Z9y8X7w6V5u4"},
      {"nine-character id", "{\"qv.quor.persistent_hwid\":\"AbC123dEf\"", std::nullopt,
       "warning [prefs] settings file was unreadable (38 bytes) — moved to shared_preferences.json.corrupt, "
       "starting with defaults; HWID not recoverable from it",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppLogForTests();
    // The end of each pass opens the store, so without this reset the next case would be handed
    // the store of the previous one.
    resetPrefsStoreForTests();
    std::error_code ignored;
    fs::remove_all(dataDir(), ignored);
    writePrefs(c.bytes);
    if (c.deviceIdBefore) files::writeFileAtomically(dataDir() / "device_id", *c.deviceIdBefore);

    EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::quarantined);
    // Comparing the whole vector also proves that nothing else was logged, which a search for the
    // text would miss.
    EXPECT_EQ(appLogLines(), std::vector<std::string>{c.warning});
    EXPECT_FALSE(fs::exists(prefsFile()));
    EXPECT_EQ(files::readFile(dataDir() / "shared_preferences.json.corrupt"), c.bytes);
    EXPECT_EQ(files::readFileIfExists(dataDir() / "device_id"), c.deviceIdAfter);

    // The client then starts over a fresh, empty store that persists normally.
    auto store = async::runUntil(processPrefsStore());
    EXPECT_TRUE(store->keys().empty());
    EXPECT_TRUE(async::runUntil(store->setString("quor.locale", "ru")));
    // The caller's key has no "qv." while the key in the file does: the store adds the prefix
    // itself.
    EXPECT_EQ(files::readFile(prefsFile()), R"({"qv.quor.locale":"ru"})");
  }
}

// Quarantine names are taken in turn: the plain .corrupt, then .corrupt.1, and so on. Here .2 is
// occupied by a folder, so the third damaged file must go to .3, and all earlier content must
// survive untouched.
TEST_F(SettingsTest, AnEarlierQuarantineIsNeverReplaced) {
  // Damaged twice, then a third time with a folder squatting on the next free name.
  writePrefs("[1]");
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::quarantined);
  writePrefs("[2]");
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::quarantined);
  files::ensureDirectory(dataDir() / "shared_preferences.json.corrupt.2" / "inner");
  writePrefs("[3]");
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::quarantined);
  EXPECT_EQ(files::readFile(dataDir() / "shared_preferences.json.corrupt"), "[1]");
  EXPECT_EQ(files::readFile(dataDir() / "shared_preferences.json.corrupt.1"), "[2]");
  EXPECT_TRUE(fs::is_directory(dataDir() / "shared_preferences.json.corrupt.2" / "inner"));
  EXPECT_EQ(files::readFile(dataDir() / "shared_preferences.json.corrupt.3"), "[3]");
  const auto lines = appLogLines();
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr("moved to shared_preferences.json.corrupt.1, starting with defaults"));
  EXPECT_THAT(lines[2], HasSubstr("moved to shared_preferences.json.corrupt.3, starting with defaults"));
}

// What cannot be moved aside, or whose id cannot be kept elsewhere, stays where it is: its
// bytes (and the id in them) are still on disk, and the log says what happened.
TEST_F(SettingsTest, ADamagedFileThatCannotGoAsideSafelyStaysInPlace) {
  const std::string withId = "{\"qv.quor.persistent_hwid\":\"AbC123dEf456\",\"qv.quor.n\":\"caf\xE9\"}";
  const std::string withoutId = "{\"qv.quor.n\":1";
  // An immutable file refuses its own rename. An immutable folder refuses renames and new files
  // alike, so device_id cannot be created there either. Having no room stops the writing of
  // device_id but not a rename, which needs no new data.
  enum class Fault { fileImmutable, folderImmutable, noRoom };
  struct Case {
    const char* name;
    Fault fault;
    std::string bytes;
    std::string warning;
  };
  // The two wordings reflect the order of the repair: a salvaged id is stored first, and the move
  // is tried only after that succeeded. With an id in the file the warning is therefore about
  // storing it, and without one it is about the move.
  const Case cases[] = {
      {"the rename is refused", Fault::fileImmutable, withoutId,
       "warning [prefs] settings file was unreadable (14 bytes) — could not be moved aside (Operation not "
       "permitted), so it is left in place; starting with defaults; HWID not recoverable from it"},
      {"a read-only folder, no id in the file", Fault::folderImmutable, withoutId,
       "warning [prefs] settings file was unreadable (14 bytes) — could not be moved aside (Operation not "
       "permitted), so it is left in place; starting with defaults; HWID not recoverable from it"},
      {"a read-only folder, the id only in the file", Fault::folderImmutable, withId,
       "warning [prefs] settings file was unreadable (61 bytes) — HWID AbC***456 salvaged but could not be stored "
       "(FileError), so the file is left in place; starting with defaults"},
      {"a full disk, the id only in the file", Fault::noRoom, withId,
       "warning [prefs] settings file was unreadable (61 bytes) — HWID AbC***456 salvaged but could not be stored "
       "(FileError), so the file is left in place; starting with defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppLogForTests();
    std::error_code ignored;
    fs::remove_all(dataDir(), ignored);
    writePrefs(c.bytes);
    // Starts as a value that the expectation below rejects, so only a real result of the repair
    // can pass.
    PrefsFileState state = PrefsFileState::absent;
    {
      // The guards live in this inner block so that the faults end with it. The checks, the second
      // repair and the cleanup of the next case all need a folder that can be written again.
      std::optional<test::ImmutableWhileAlive> frozen;
      std::optional<test::NoRoomToWrite> full;
      bool faulted = false;
      if (c.fault == Fault::noRoom) {
        faulted = full.emplace().active();
      } else {
        faulted = frozen.emplace(c.fault == Fault::fileImmutable ? prefsFile() : dataDir()).active();
      }
      // Without the needed rights or file system the fault never takes hold, and the repair would
      // simply succeed; skipping avoids reporting that as a failure.
      QV_REQUIRE_OR_SKIP(faulted, "root on a file system with the immutable flag, and file-size limits");
      state = async::runUntil(repairPrefsFile());
    }
    EXPECT_EQ(state, PrefsFileState::damagedKept);
    EXPECT_EQ(files::readFile(prefsFile()), c.bytes);
    EXPECT_FALSE(fs::exists(dataDir() / "shared_preferences.json.corrupt"));
    EXPECT_EQ(appLogLines(), std::vector<std::string>{c.warning});
    // A failed attempt to store the id must not leave a device_id behind, not even an empty or
    // partial one.
    if (c.bytes == withId) {
      EXPECT_FALSE(fs::exists(dataDir() / "device_id"));
    }

    // Once the fault is gone, the next start moves it aside with the id kept.
    resetAppLogForTests();
    EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::quarantined);
    EXPECT_EQ(files::readFile(dataDir() / "shared_preferences.json.corrupt"), c.bytes);
    if (c.bytes == withId) {
      EXPECT_EQ(files::readFile(dataDir() / "device_id"), "AbC123dEf456");
    }
  }
}

// A leftover .tmp says nothing about the settings file itself, so the state is still healthy and
// the settings keep their bytes. The size in the log line is that of the removed file, 2048 here.
TEST_F(SettingsTest, TheStagingFileOfAKilledWriteIsRemovedAtStart) {
  writePrefs(R"({"qv.quor.locale":"ru"})");
  files::writeFileAtomically(dataDir() / "shared_preferences.json.tmp", std::string(2048, 'x'));
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::healthy);
  EXPECT_FALSE(fs::exists(dataDir() / "shared_preferences.json.tmp"));
  EXPECT_EQ(files::readFile(prefsFile()), R"({"qv.quor.locale":"ru"})");
  EXPECT_EQ(appLogLines(), std::vector<std::string>{
                            "info [prefs] removed shared_preferences.json.tmp (2048 bytes) left by an interrupted write"});

  // A link there is removed as a link; what it points at stays.
  resetAppLogForTests();
  const fs::path outside = home.path() / "outside";
  files::writeFileAtomically(outside, "keep");
  fs::create_symlink(outside, dataDir() / "shared_preferences.json.tmp");
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::healthy);
  // Asks about the link itself: exists() would follow it and also answer false for a link left
  // dangling by the deletion of its target.
  EXPECT_FALSE(fs::is_symlink(dataDir() / "shared_preferences.json.tmp"));
  EXPECT_EQ(files::readFile(outside), "keep");
}

// The first call runs before anything has been written, hence absent. The two files then cover
// zero bytes and an object with unusual spacing and a list value, neither of which may be
// normalised.
TEST_F(SettingsTest, ReadableOrMissingFilesAreLeftAlone) {
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::absent);
  for (const std::string& bytes : {std::string(), std::string("{\"qv.quor.locale\":\"en\",\n  \"x\": [1]}")}) {
    writePrefs(bytes);
    const auto before = files::statEntry(prefsFile());
    EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::healthy);
    EXPECT_EQ(files::readFile(prefsFile()), bytes);
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time
    // does.
    EXPECT_EQ(files::statEntry(prefsFile())->modified, before->modified);
    EXPECT_FALSE(fs::exists(dataDir() / "shared_preferences.json.corrupt"));
  }
  EXPECT_TRUE(appLogLines().empty());
}

// A read error is not proof of damage, so nothing is quarantined and start-up goes on as if there
// were no file. The log names the error's type only.
TEST_F(SettingsTest, AFailedCheckIsLoggedAndCountsAsAbsent) {
  files::ensureDirectory(prefsFile());  // a folder where the file should be: the read fails
  EXPECT_EQ(async::runUntil(repairPrefsFile()), PrefsFileState::absent);
  EXPECT_EQ(appLogLines(), std::vector<std::string>{"warning [prefs] settings file check failed: FileError"});
  EXPECT_TRUE(fs::is_directory(prefsFile()));
}

// The path is taken by value because a coroutine keeps its own copy of such a parameter across the
// wait, whereas a reference could dangle by the time the store is opened.
async::Future<PrefsStorePtr> slowStore(fs::path file, std::chrono::milliseconds after) {
  auto wait = async::delay(after);
  co_await wait;
  co_return prefs::PrefsStore::openNow(file, std::string(kPrefsKeyPrefix));
}

// Pins the budget from both sides: not ready at 349 ms, ready at 350 ms. The remainder of 50 ms
// then fixes kPrefsOpenTimeout at 400 ms.
TEST_F(SettingsTest, AStoreWithinTheBudgetLeavesTheRestForThePreload) {
  async::TestClock clock;
  const fs::path file = prefsFile();
  resetPrefsStoreForTests([file] { return slowStore(file, 350ms); });
  const auto started = clock.monotonicNow();
  auto opening = openPrefsStore(clock);
  clock.advance(349ms);
  EXPECT_FALSE(opening.isReady());
  clock.advance(1ms);
  ASSERT_TRUE(opening.isReady());
  ASSERT_TRUE(opening.value().has_value());
  const auto left = kPrefsOpenTimeout - (clock.monotonicNow() - started);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(left), 50ms);
  // The same pointer shows that the opened store became the shared one and was not loaded a second
  // time.
  EXPECT_EQ(*opening.value(), async::runUntil(processPrefsStore()));
}

// The load needs 600 ms against a budget of 400 ms. The timeout ends the waiting of
// openPrefsStore() but not the load, which finishes 200 ms later for the reader that joined it;
// the counter proves that all three callers shared one load.
TEST_F(SettingsTest, ASlowStoreYieldsNoneAtStartButLaterReadersGetIt) {
  async::TestClock clock;
  const fs::path file = prefsFile();
  int loads = 0;
  resetPrefsStoreForTests([file, &loads] {
    ++loads;
    return slowStore(file, 600ms);
  });
  auto opening = openPrefsStore(clock);
  auto laterReader = processPrefsStore();
  clock.advance(400ms);
  ASSERT_TRUE(opening.isReady());
  EXPECT_EQ(opening.value(), std::nullopt);
  EXPECT_FALSE(laterReader.isReady());
  clock.advance(200ms);
  ASSERT_TRUE(laterReader.isReady());
  EXPECT_NE(laterReader.value(), nullptr);
  auto again = processPrefsStore();
  ASSERT_TRUE(again.isReady());
  EXPECT_EQ(again.value(), laterReader.value());
  EXPECT_EQ(loads, 1);
}

// The two calls report the same failure differently: openPrefsStore() turns it into no value,
// processPrefsStore() throws. The last call succeeds without a reset in between, so a failed load
// is not remembered.
TEST_F(SettingsTest, AFailedLoadGivesNoneAndIsTriedAgainLater) {
  writePrefs("[1]");  // unrepaired: the store refuses it
  EXPECT_EQ(async::runUntil(openPrefsStore()), std::nullopt);
  EXPECT_THROW(async::runUntil(processPrefsStore()), prefs::PrefsError);
  writePrefs("{}");
  EXPECT_NE(async::runUntil(processPrefsStore()), nullptr);
}

TEST_F(SettingsTest, PreferencesForPrefersTheOverrideOfTheContainer) {
  auto own = prefs::PrefsStore::openNow(home.path() / "own.json", "qv");
  state::ProviderContainer plain;
  state::ProviderContainer overridden({preferencesOverrideProvider.overrideWithValue(std::optional(own))});
  EXPECT_EQ(async::runUntil(preferencesFor(overridden)), own);
  auto processWide = async::runUntil(preferencesFor(plain));
  EXPECT_NE(processWide, own);
  EXPECT_EQ(processWide->file(), prefsFile());

  // The same lookup through a provider's Ref: the container that does the reading decides, so one
  // provider gives two different stores.
  const auto throughRef = state::provider([](state::Ref& ref) { return preferencesFor(ref); });
  EXPECT_EQ(async::runUntil(overridden.read(throughRef)), own);
  EXPECT_EQ(async::runUntil(plain.read(throughRef)), processWide);
}

TEST_F(SettingsTest, DataDirectoriesAreMadeOwnerOnly) {
  EXPECT_EQ(appConfigsDirectory(), dataDir() / "configs");
  EXPECT_TRUE(fs::is_directory(dataDir() / "logs"));
  ::chmod(dataDir().c_str(), 0755);
  // The mode was just loosened to 0755, so finding 0700 below can only be the work of this call.
  restrictAppDataDir();
  // The mask keeps the permission bits and drops whatever else the mode carries.
  EXPECT_EQ(files::statEntry(dataDir())->mode & 0777, 0700u);
  EXPECT_EQ(files::statEntry(dataDir() / "configs")->mode & 0777, 0700u);
  EXPECT_TRUE(appLogLines().empty());
}

// A path below a regular file can be neither created nor changed, even by root, so the failure
// does not depend on who runs the test. An unresolved location gets its own wording, and both
// calls return false instead of throwing.
TEST_F(SettingsTest, AnUnrestrictableDataDirectoryOnlyWarns) {
  files::writeFileAtomically(home.path() / "plain-file", "x");
  EXPECT_FALSE(restrictDataDirectory(home.path() / "plain-file" / "below"));
  EXPECT_FALSE(restrictDataDirectory(std::nullopt));
  EXPECT_EQ(appLogLines(),
            (std::vector<std::string>{
                "warning [app-data] could not restrict the app data directory to owner-only (0700); configs, logs "
                "and settings keep the umask default",
                "warning [app-data] could not restrict the app data directory to owner-only (0700) — its location "
                "did not resolve; configs, logs and settings keep the umask default"}));
}

// The table probes the edges: pasted_ takes 12 to 14 digits, so 11 and 15 fail. The whole name
// must match, in the same letter case, and "quorvane-" alone is not enough.
TEST(AppTempFileName, OnlyTheApplicationsOwnNames) {
  struct Case {
    std::string name;
    bool ours;
  };
  const Case cases[] = {
      {"quorvane-diag-20260101-120000.log", true}, {"quorvane-support-x1", true},
      {"pasted_123456789012.png", true},           {"pasted_12345678901234.png", true},
      {"pasted_12345678901.png", false},           {"pasted_123456789012345.png", false},
      {"pasted_123456789012.PNG", false},          {"xpasted_123456789012.png", false},
      {"pasted_123456789012.png.bak", false},      {"quorvane-other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAppTempFileName(c.name), c.ours) << c.name;
}

// The expected warning contains this type's name, so renaming it means changing that text too. The
// message "no package data" does not appear in the log.
struct BrokenSource : std::runtime_error {
  BrokenSource() : std::runtime_error("no package data") {}
};

TEST(PackageInfoTest, BuildConstantsOrEmptyWithAWarning) {
  // A plain TEST has no fixture to clear the log, and the test later expects it to be empty.
  resetAppLogForTests();
  const auto info = loadPackageInfo();
  EXPECT_EQ(info.version, QV_VERSION);
  EXPECT_EQ(info.appName, "Quorvane");
  EXPECT_EQ(info.packageName, "com.quorvane.app");
  // The build number is the build's own, never the version's patch figure (0 made every
  // published release look newer).
  EXPECT_EQ(info.buildNumber, QV_EXPECTED_BUILD_NUMBER);
  std::int64_t build = 0;
  const auto parsed = std::from_chars(info.buildNumber.data(), info.buildNumber.data() + info.buildNumber.size(), build);
  // Both halves are needed: from_chars stops quietly at the first non-digit, so "12a" would parse
  // as 12 without an error but leave ptr short of the end.
  EXPECT_TRUE(parsed.ec == std::errc() && parsed.ptr == info.buildNumber.data() + info.buildNumber.size())
      << info.buildNumber;
  EXPECT_GT(build, 0) << "a tree with a history reports a real build number";
  EXPECT_TRUE(appLogLines().empty());

  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void.
  EXPECT_EQ(loadPackageInfo([]() -> PackageInfo { throw BrokenSource(); }), PackageInfo{});
  EXPECT_EQ(appLogLines(), std::vector<std::string>{
                            "warning [startup] package info unavailable (BrokenSource) — this build reports no version"});
}

TEST(PackageInfoTest, StartUpFactsMustBeOverridden) {
  state::ProviderContainer bare;
  // Generic because the two providers have different types. A read that does not throw gives "no
  // failure", which contains neither expected text and so fails the check.
  auto message = [&](auto& provider) {
    try {
      bare.read(provider);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_NE(message(packageInfoProvider).find("packageInfoProvider must be overridden in main()"), std::string::npos);
  EXPECT_NE(message(isTvProvider).find("isTvProvider must be overridden in main()"), std::string::npos);
  // False is as good an override as true: what counts is that main() supplied a value.
  state::ProviderContainer wired({isTvProvider.overrideWithValue(false)});
  EXPECT_FALSE(wired.read(isTvProvider));
}

}  // namespace
}  // namespace qv
