/*
 * Tests how a hardware id is settled between a settings file and a device_id file, and how it is
 * derived from system files when neither gives one. A Fixture builds a fake system root and both
 * stores in a temporary folder; a test seeds or breaks them, resolves, then compares the returned
 * id, the stores' content and the log lines. The log is reached through free functions and
 * outlives a Fixture, so it has to be cleared between scenarios. Further tests cover release file
 * parsing, the sharing of device details and the package version lookup.
 */
#include "service/device/device_identity.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Joins level and message, as in "info [hwid] HWID ...", so that one comparison checks the level,
// wording, number and order of the lines.
std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  for (const auto& entry : appLogLinesSnapshot()) lines.push_back(entry.level + " " + entry.message);
  return lines;
}

// Holds no line break. One test writes it with "\n" appended and another without, and both expect
// the same derived id, so the trimming is covered too.
constexpr const char* kMachineId = "5f2b9c1e7a3d4e6f8091a2b3c4d5e6f7";
constexpr const char* kFromMachineId = "D0E11941AE5D4701";    // SHA-256 of kMachineId, first 16
constexpr const char* kFromUbuntuName = "2D7CE1DE2ECFDB86";   // SHA-256 of "ubuntu-Ubuntu"

// A system root, a settings file and a data directory, all in one temporary folder.
class Fixture {
 public:
  // The data folder is not created here. Tests rely on that when they put a plain file at its path
  // to disable the file store.
  explicit Fixture(bool prefsWriteFails = false) {
    files::ensureDirectory(root() / "etc");
    prefs::PrefsOptions options;
    // Throwing from this hook makes settings writes fail while reads keep working, so a test can
    // take away just the ability to keep an id.
    if (prefsWriteFails) options.beforeRename = [](const fs::path&) { throw std::runtime_error("disk full"); };
    store = prefs::PrefsStore::openNow(tmp.path() / "data" / "shared_preferences.json", "qv", options);
    prefsStore = std::make_shared<PrefsHwidStore>([s = store] { return async::makeReady(s); });
    fileStore = std::make_shared<DeviceIdFileStore>([d = dataDir()] { return async::makeReady(d); });
    reader = std::make_shared<DeviceInfoReader>(root());
  }
  fs::path root() const { return tmp.path() / "root"; }
  fs::path dataDir() const { return tmp.path() / "data"; }
  void put(const std::string& relative, const std::string& content) {
    files::ensureDirectory((root() / relative).parent_path());
    files::writeFileAtomically(root() / relative, content);
  }
  std::optional<std::string> fileValue() const { return files::readFileIfExists(dataDir() / "device_id"); }
  // The settings store comes first in the list, which decides the winner when both stores hold a
  // good id. The reader keeps its first successful read, so system files must be put in place
  // before a resolve() that derives an id.
  std::optional<std::string> resolve() {
    return async::runUntil(resolveHwid([r = reader] { return derivePlatformHwid(*r); }, {prefsStore, fileStore}));
  }

  // Declared first and therefore destroyed last, after the stores and the reader that work on
  // paths inside it.
  files::TempDir tmp{"qv-hwid-"};
  PrefsStorePtr store;
  std::shared_ptr<HwidStore> prefsStore;
  std::shared_ptr<HwidStore> fileStore;
  std::shared_ptr<DeviceInfoReader> reader;
};

class HwidTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAppLogForTests(); }
};

// The machine id is present in every row, yet only the last row uses it: a well-formed stored id
// goes before a derived one.
TEST_F(HwidTest, StoresAgreeOrRebuildEachOther) {
  struct Case {
    const char* name;
    std::optional<std::string> prefsBefore;
    std::optional<std::string> fileBefore;
    std::optional<std::string> result;
    std::optional<std::string> prefsAfter;
    std::optional<std::string> fileAfter;
    std::vector<std::string> log;
  };
  // In the second row "short" has 5 characters, under the minimum of 10, so the file's id wins and
  // replaces it. In the third both ids are good, so the earlier store wins and the file is
  // overwritten. Log lines show a masked id: PrefsId-000001 appears as Pre***001.
  const Case cases[] = {
      {"prefs only", "PrefsId-000001", std::nullopt, "PrefsId-000001", "PrefsId-000001", "PrefsId-000001",
       {"info [hwid] HWID Pre***001 from prefs, copied to file"}},
      {"malformed prefs, good file", "short", "FileId-0000002", "FileId-0000002", "FileId-0000002", "FileId-0000002",
       {"info [hwid] HWID Fil***002 from file, copied to prefs"}},
      {"two good ids: prefs wins", "PrefsId-000001", "FileId-0000002", "PrefsId-000001", "PrefsId-000001",
       "PrefsId-000001", {"info [hwid] HWID Pre***001 from prefs, copied to file"}},
      {"both agree: nothing to say", "PrefsId-000001", "PrefsId-000001", "PrefsId-000001", "PrefsId-000001",
       "PrefsId-000001", {}},
      {"both empty: derived from the machine id", std::nullopt, std::nullopt, kFromMachineId, kFromMachineId,
       kFromMachineId, {"info [hwid] HWID D0E***701 from derived, copied to prefs, file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per row, so the log is cleared here again.
    resetAppLogForTests();
    Fixture f;
    f.put("etc/machine-id", std::string(kMachineId) + "\n");
    if (c.prefsBefore) async::runUntil(f.store->setString("quor.persistent_hwid", *c.prefsBefore));
    // The comma keeps both calls under the one condition, with the folder made before the file is
    // written into it.
    if (c.fileBefore) files::ensureDirectory(f.dataDir()), files::writeFileAtomically(f.dataDir() / "device_id", *c.fileBefore);
    EXPECT_EQ(f.resolve(), c.result);
    EXPECT_EQ(f.store->getString("quor.persistent_hwid"), c.prefsAfter);
    EXPECT_EQ(f.fileValue(), c.fileAfter);
    EXPECT_EQ(logLines(), c.log);
  }
}

// Without a machine id the id comes from the distribution's names, which may change between
// launches. It is therefore handed out only if at least one store took it: none does in the first
// block, the file does in the second.
TEST_F(HwidTest, AFallbackIdIsIssuedOnlyWhenAStoreKeepsIt) {
  {
    Fixture f(/*prefsWriteFails=*/true);
    f.put("etc/os-release", "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n");
    // A file at the folder's path leaves the file store nowhere to write, and settings writes
    // already fail, so no store is left.
    files::writeFileAtomically(f.tmp.path() / "data", "a file where the folder should be");
    EXPECT_EQ(f.resolve(), std::nullopt);
    EXPECT_EQ(logLines(), std::vector<std::string>{
                              "error [hwid] derived a fallback HWID but no store kept it — not issuing it, a second "
                              "launch could derive a different one"});
  }
  // Both blocks run in one test, so the first block's error line has to be dropped before the
  // second compares the log.
  resetAppLogForTests();
  {
    Fixture f(/*prefsWriteFails=*/true);
    f.put("etc/os-release", "NAME=\"Ubuntu\"\nID=ubuntu\n");
    // The digest input is ID, a hyphen and NAME, here "ubuntu-Ubuntu". One store keeping the
    // result is enough, and the log names just that one.
    EXPECT_EQ(f.resolve(), kFromUbuntuName);
    EXPECT_EQ(f.fileValue(), kFromUbuntuName);
    EXPECT_EQ(logLines(), std::vector<std::string>{"info [hwid] HWID 2D7***B86 from derived-fallback, copied to file"});
  }
}

// The counterpart of the fallback case: the machine id gives the same digest at the next launch,
// so the id is issued although nothing could be saved.
TEST_F(HwidTest, AMachineIdIsIssuedEvenWhenNoStoreKeepsIt) {
  Fixture f(/*prefsWriteFails=*/true);
  f.put("etc/machine-id", kMachineId);
  files::writeFileAtomically(f.tmp.path() / "data", "x");
  EXPECT_EQ(f.resolve(), kFromMachineId);
  EXPECT_EQ(logLines(), std::vector<std::string>{"warning [hwid] HWID D0E***701 from derived, unreadable: file (FileError)"});
}

TEST_F(HwidTest, AnUnreadableStoreIsNeitherTrustedNorWritten) {
  Fixture f;
  // As text these 11 digits would pass the form test, but the value is stored as an integer, so
  // reading it as a string fails with PrefsTypeError.
  async::runUntil(f.store->setInt("quor.persistent_hwid", 12345678901));
  files::ensureDirectory(f.dataDir());
  files::writeFileAtomically(f.dataDir() / "device_id", "FileId-0000002");
  EXPECT_EQ(f.resolve(), "FileId-0000002");
  // The number is still there: an id found elsewhere is not copied into a store whose read failed.
  EXPECT_EQ(f.store->getInt("quor.persistent_hwid"), 12345678901);
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"warning [hwid] HWID Fil***002 from file, unreadable: prefs (PrefsTypeError)"});
}

// Each source drops out for its own reason: the settings are empty, the file store fails and the
// derivation fails. The single error line has to name them.
TEST_F(HwidTest, NoIdAtAllSaysWhy) {
  Fixture f;
  files::ensureDirectory(f.root() / "etc/os-release");  // a folder: the system facts cannot be read
  files::ensureDirectory(f.dataDir() / "device_id");   // and the file store cannot be read either
  EXPECT_EQ(f.resolve(), std::nullopt);
  EXPECT_EQ(logLines(), std::vector<std::string>{
                            "error [hwid] no HWID: nothing stored, unreadable: file (FileError), and the platform id "
                            "could not be derived (linux-info: FileError) — subscription fetches go out without x-hwid"});
  // The settings store could have been written, but without an id nothing is put there.
  EXPECT_EQ(f.store->getString("quor.persistent_hwid"), std::nullopt);
}

TEST(DeviceInfo, OsReleaseWinsOverLsbReleaseWithDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> osRelease;
    std::optional<std::string> lsbRelease;
    OsInfo expected;
  };
  // Fields fall back one by one. In the third row NAME still comes from os-release while id and
  // version come from lsb-release. No row writes a machine-id file, so that field stays empty
  // throughout.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, OsInfo{}},
      {"os-release", "# c\nNAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=40\n", "DISTRIB_ID=Other\nDISTRIB_RELEASE=1",
       OsInfo{"Fedora Linux", "fedora", "40", std::nullopt}},
      {"lsb fallback", "NAME='Mint'\n", "DISTRIB_ID=LinuxMint\nDISTRIB_RELEASE=\"21.3\"\n",
       OsInfo{"Mint", "LinuxMint", "21.3", std::nullopt}},
      {"escaped quotes", "NAME=\"A \\\"B\\\" C\"\nID=abc\n", std::nullopt, OsInfo{"A \"B\" C", "abc", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::TempDir root("qv-os-");
    files::ensureDirectory(root.path() / "etc");
    if (c.osRelease) files::writeFileAtomically(root.path() / "etc/os-release", *c.osRelease);
    if (c.lsbRelease) files::writeFileAtomically(root.path() / "etc/lsb-release", *c.lsbRelease);
    // A new reader per row is needed because a reader keeps the facts of its first successful
    // read.
    DeviceInfoReader reader(root.path());
    EXPECT_EQ(reader.osInfo(), c.expected);
  }
}

// Checks the expected ids against the digest alone, so a failure here points to the hashing and
// not to the resolution.
TEST(DeviceInfo, ShortDigestIsSixteenUpperHexDigits) {
  EXPECT_EQ(shortSha256Hex(kMachineId), kFromMachineId);
  EXPECT_EQ(shortSha256Hex("ubuntu-Ubuntu"), kFromUbuntuName);
}

TEST_F(HwidTest, DeviceDetailsAreSharedAndAFailedResolutionIsRetried) {
  Fixture f(/*prefsWriteFails=*/true);
  f.put("etc/os-release", "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n");
  files::writeFileAtomically(f.tmp.path() / "data", "x");  // no store can keep a fallback id
  // Counts how often the details are put together, which tells a shared or kept result from a new
  // one.
  int versionReads = 0;
  DeviceIdentityService service(
      [&versionReads]() -> std::optional<std::string> {
        ++versionReads;
        return "1.2.3";
      },
      f.reader, {f.prefsStore, f.fileStore});

  auto first = service.deviceDetailsOnce();
  // Requested before the first future is awaited, so it joins the pending work and the version is
  // read once for both.
  auto concurrent = service.deviceDetailsOnce();
  const auto withheld = async::runUntil(first);
  async::runUntil(concurrent);
  EXPECT_EQ(versionReads, 1);
  // Only the id is withheld; the system fields and the version are still delivered.
  EXPECT_EQ(withheld, (DeviceDetails{std::nullopt, "Linux", "12", "Debian GNU/Linux", "1.2.3"}));

  // The data folder becomes writable: the next request resolves again and is then kept.
  fs::remove(f.tmp.path() / "data");
  const auto resolved = async::runUntil(service.deviceDetailsOnce());
  // The earlier result had no id and was not kept, so the version is read a second time. The count
  // then stays at 2, because a result with an id is kept.
  EXPECT_EQ(versionReads, 2);
  EXPECT_TRUE(isHwidShaped(resolved.hwid));
  EXPECT_EQ(async::runUntil(service.deviceDetailsOnce()), resolved);
  EXPECT_EQ(versionReads, 2);
  // The text form must not contain the full id.
  EXPECT_EQ(resolved.toString().find(*resolved.hwid), std::string::npos);
}

TEST_F(HwidTest, UnreadableSystemFactsLeaveTheIdButBlankTheOsFields) {
  Fixture f;
  async::runUntil(f.store->setString("quor.persistent_hwid", "PrefsId-000001"));
  // A folder in place of lsb-release makes osInfo() fail as a whole, so even the default name
  // "Linux" is missing below. The id is unaffected, since the settings already hold one.
  files::ensureDirectory(f.root() / "etc/lsb-release");
  DeviceIdentityService service([] { return std::optional<std::string>(); }, f.reader, {f.prefsStore, f.fileStore});
  EXPECT_EQ(async::runUntil(service.deviceDetailsOnce()), (DeviceDetails{"PrefsId-000001", std::nullopt, std::nullopt,
                                                                         std::nullopt, std::nullopt}));
  // Only the last line is compared, because settling the id can log a line of its own before it.
  EXPECT_EQ(logLines().back(),
            "warning [hwid] device details incomplete: device-info failed (FileError) — the subscription headers go "
            "out without it");
}

TEST(DeviceIdentityProviderTest, ReadsTheVersionOfThePackageInformation) {
  PackageInfo info;
  info.version = "9.8.7";
  state::ProviderContainer wired({packageInfoProvider.overrideWithValue(info)});
  EXPECT_EQ(packageVersionOf(wired), "9.8.7");
  // Without the override there is no package information: the version is none, and the identity
  // service can still be created.
  state::ProviderContainer bare;
  EXPECT_EQ(packageVersionOf(bare), std::nullopt);
  EXPECT_NE(bare.read(deviceIdentityProvider), nullptr);
}

}  // namespace
}  // namespace qv
