/*
 * Exercises the file helpers against a real file system: the fixture-based tests work in a fresh
 * temporary folder, the others read /proc and /sys or an environment faked by a lambda. Set-up is
 * done with plain streams, std::filesystem and direct system calls, so the state before a call
 * does not depend on the helper being tested. The results are then checked through the helpers or
 * lstat, with the files a call must not touch read back afterwards. The fixture itself rests on
 * TempDir, so its creation and recursive removal run around each test that uses the folder.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace qv::files {
namespace {

// Writes in place, without staging or syncing. The temporary stream is closed at the end of the
// statement, so the content is visible to the next line of a test.
void put(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask 07777
// keeps the setuid, setgid and sticky bits, so comparing with 0700 also proves that none of those
// is set.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so names such as "config.json" cannot
// collide between tests.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir{"qv-files-test-"};
  fs::path at(const std::string& name) const { return dir.path() / name; }
};

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoStagingFile) {
  const auto target = at("shared_preferences.json");
  writeFileAtomically(target, "{\"a\":1}");
  EXPECT_EQ(readFile(target), "{\"a\":1}");
  // Empty data must still produce a file: readFile throws when the path is missing, so the next
  // check tells an empty file from none.
  writeFileAtomically(target, "");
  EXPECT_EQ(readFile(target), "");
  EXPECT_FALSE(existsNoThrow(at("shared_preferences.json.tmp")));

  // The staging path lies in the target's folder because rename cannot move a file across file
  // systems.
  const auto custom = at("7.servers.sealed.42-1.tmp");
  writeFileAtomically(at("7.servers.sealed"), "blob", {.tempPath = custom});
  EXPECT_EQ(readFile(at("7.servers.sealed")), "blob");
  EXPECT_FALSE(existsNoThrow(custom));
}

TEST_F(FilesTest, FailureBeforeRenameKeepsTheOldFile) {
  const auto target = at("device_id");
  put(target, "OLD-ID-0123");
  bool sawStaged = false;
  EXPECT_THROW(writeFileAtomically(target, "NEW-ID-4567",
                                   {.beforeRename =
                                        [&](const fs::path& staged) {
                                          sawStaged = readFile(staged) == "NEW-ID-4567";
                                          throw std::runtime_error("power cut");
                                        }}),
               std::runtime_error);
  // FileError is a runtime_error too, so the throw alone could come from an earlier failure. This
  // flag proves that the hook ran and found the complete new data in the staged file.
  EXPECT_TRUE(sawStaged);
  EXPECT_EQ(readFile(target), "OLD-ID-0123");
  EXPECT_FALSE(existsNoThrow(at("device_id.tmp")));
  // A folder that does not exist fails cleanly too.
  EXPECT_THROW(writeFileAtomically(at("missing/x"), "y"), FileError);
}

TEST_F(FilesTest, PlantedLinkAtStagingNameIsNotFollowed) {
  const auto victim = at("victim");
  put(victim, "precious");
  // This is the default staging name, the target followed by ".tmp". Opening it for writing
  // through the link would overwrite the victim.
  fs::create_symlink(victim, at("config.json.tmp"));
  writeFileAtomically(at("config.json"), "mine");
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_EQ(readFile(at("config.json")), "mine");
  // Reading the content is not enough here: had the link itself been renamed into place, readFile
  // would still succeed through it. statEntry reports the link instead of its target.
  EXPECT_EQ(statEntry(at("config.json"))->type, EntryType::file);
  // A stale staging file of a crashed run is simply replaced.
  put(at("config.json.tmp"), "stale");
  writeFileAtomically(at("config.json"), "again");
  EXPECT_EQ(readFile(at("config.json")), "again");
}

TEST_F(FilesTest, ReadTailAndReads) {
  put(at("log"), "0123456789");
  struct Case {
    std::size_t n;
    std::string expected;
  };
  // For the ten-byte file, 3 starts at offset 7 and gives "789"; 0 gives nothing, and 99 is cut
  // down to the whole file.
  for (const auto& c : std::vector<Case>{{0, ""}, {3, "789"}, {10, "0123456789"}, {99, "0123456789"}}) {
    EXPECT_EQ(readTail(at("log"), c.n), c.expected) << c.n;
  }
  EXPECT_EQ(readFileIfExists(at("nope")), std::nullopt);
  EXPECT_EQ(readFileIfExists(at("log")), "0123456789");
  EXPECT_THROW(readFile(at("nope")), FileError);
  EXPECT_THROW(readTail(at("nope"), 4), FileError);
  // /proc files report size 0 but still have a tail.
  const auto tail = readTail("/proc/self/status", 64);
  EXPECT_GT(tail.size(), 0u);
  EXPECT_LE(tail.size(), 64u);
}

TEST_F(FilesTest, AReadOnlyFileIsARegularFileOpenedOnceAndReadByOffset) {
  put(at("note.txt"), "0123456789");
  const auto file = ReadOnlyFile::open(at("note.txt"));
  EXPECT_EQ(file->size(), 10u);
  // Replacing the path leaves the open file as it was measured.
  put(at("other.txt"), "something else entirely");
  // The rename gives the name to another file, while the open descriptor keeps the first one.
  // Offset 4 must therefore still yield "4567" and not bytes of the replacement.
  fs::rename(at("other.txt"), at("note.txt"));
  char buffer[16] = {};
  EXPECT_EQ(file->readAt(4, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(file->readAt(8, buffer, 16), 2u) << "fewer only at the end";

  // A sparse file of 6 GB is measured without reading it.
  {
    std::ofstream(at("huge.webm")).close();
    // Extending by truncate leaves a hole that takes almost no disk space. The size, 6442450944,
    // does not fit in 32 bits, so a narrowed size would show up here; the LL suffix keeps the
    // multiplication itself from overflowing int.
    ASSERT_EQ(::truncate(at("huge.webm").c_str(), 6LL * 1024 * 1024 * 1024), 0);
    EXPECT_EQ(ReadOnlyFile::open(at("huge.webm"))->size(), 6ULL * 1024 * 1024 * 1024);
  }

  // Nothing but a regular file is opened, and a FIFO without a writer is not waited on.
  ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);
  fs::create_directory(at("folder.png"));
  // /dev/zero would never reach an end if it were read. The missing path is the one case where
  // opening itself fails, hence ENOENT instead of EINVAL.
  for (const fs::path& refused : {at("pipe.png"), at("folder.png"), fs::path("/dev/zero"), at("missing.png")}) {
    SCOPED_TRACE(refused.string());
    try {
      ReadOnlyFile::open(refused);
      ADD_FAILURE() << "opened";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errorNumber(), refused == at("missing.png") ? ENOENT : EINVAL) << e.what();
    }
  }
}

TEST_F(FilesTest, DirectoriesAreOwnerOnly) {
  const auto nested = at("a/b/c");
  ensureDirectory(nested);
  EXPECT_TRUE(isDirectoryNoThrow(nested));
  // The intermediate folder is checked as well as the last, since a parent open to others would
  // expose the names inside it.
  EXPECT_EQ(modeOf(at("a")) & 0077, 0u);
  EXPECT_EQ(modeOf(nested) & 0077, 0u);

  const auto open = at("open");
  // The umask affects the mode given at creation, so the chmod sets exactly 0755 for the
  // comparison below.
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ensureDirectory(open);
  EXPECT_EQ(modeOf(open), 0755u);  // plain ensure leaves an existing folder alone
  ensurePrivateDirectory(open);
  EXPECT_EQ(modeOf(open), 0700u);

  put(at("file"), "x");
  EXPECT_THROW(ensureDirectory(at("file")), FileError);
  EXPECT_THROW(ensureDirectory(at("file/sub")), FileError);
}

TEST_F(FilesTest, PrivateTempFolders) {
  const auto a = makePrivateTempDir("quorvane-support-", dir.path());
  const auto b = makePrivateTempDir("quorvane-support-", dir.path());
  EXPECT_NE(a, b);
  EXPECT_EQ(modeOf(a), 0700u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(a.filename().string().rfind("quorvane-support-", 0), 0u);
  EXPECT_THROW(makePrivateTempDir("x/y", dir.path()), std::invalid_argument);
  // Declared outside the block so that the path can still be checked after the TempDir is
  // destroyed. The file and subfolder make the destructor empty a folder, not just remove it.
  fs::path kept;
  {
    TempDir t("qv-scoped-", dir.path());
    kept = t.path();
    put(kept / "f", "1");
    fs::create_directory(kept / "sub");
  }
  EXPECT_FALSE(existsNoThrow(kept));
}

TEST_F(FilesTest, RemovalNeverFollowsLinks) {
  const auto outside = at("outside");
  fs::create_directory(outside);
  put(outside / "keep.txt", "keep");

  // A link where a temporary folder was expected: the link goes, the target stays whole.
  fs::create_directory_symlink(outside, at("quorvane-diag-1"));
  EXPECT_EQ(removeEntry(dir.path(), "quorvane-diag-1"), RemoveResult::removed);
  EXPECT_FALSE(existsNoThrow(at("quorvane-diag-1")));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");

  // A link inside a folder being removed is removed as a link as well.
  const auto work = at("work");
  fs::create_directories(work / "deep");
  fs::create_directory_symlink(outside, work / "deep" / "into-outside");
  fs::create_symlink(outside / "keep.txt", work / "file-link");
  put(work / "plain", "p");
  EXPECT_EQ(removePath(work), RemoveResult::removed);
  EXPECT_FALSE(existsNoThrow(work));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");

  // A dangling link is removable too.
  fs::create_symlink(at("nowhere"), at("dangling"));
  EXPECT_EQ(removePath(at("dangling")), RemoveResult::removed);

  EXPECT_EQ(removeEntry(dir.path(), "absent"), RemoveResult::missing);
  EXPECT_EQ(removeEntry(at("no-folder"), "x"), RemoveResult::missing);
  // "." and ".." would name the folder itself or its parent, and "a/b" reaches below it. They must
  // throw and not answer missing.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_THROW(removeEntry(dir.path(), bad), std::invalid_argument) << bad;
  }
}

TEST_F(FilesTest, ListingAndStatusDoNotFollowLinks) {
  put(at("f"), "abc");
  fs::create_directory(at("d"));
  fs::create_symlink(at("f"), at("l"));
  const auto entries = listEntries(dir.path());
  ASSERT_TRUE(entries);
  // Listing order is not fixed, so the entries are collected by name. Comparing the whole map also
  // shows that "." and ".." are left out.
  std::map<std::string, EntryType> types;
  for (const auto& e : *entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"f", EntryType::file}, {"d", EntryType::directory},
                                                     {"l", EntryType::symlink}}));
  const auto f = statEntry(at("f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size, 3u);
  EXPECT_EQ(f->owner, ::geteuid());
  EXPECT_NE(f->toString().find("EntryInfo(name: f, type: file, size: 3"), std::string::npos);
  EXPECT_EQ(statEntry(at("zz")), std::nullopt);
  EXPECT_EQ(listEntries(at("zz")), std::nullopt);
}

TEST(FilesProc, ReadersAnswerUnknownInsteadOfThrowing) {
  EXPECT_TRUE(tryReadFile("/proc/self/status").value_or("").find("Uid:") != std::string::npos);
  // Linux process ids stay far below this number, so the folder cannot exist.
  EXPECT_EQ(tryReadFile("/proc/999999999/status"), std::nullopt);
  EXPECT_EQ(tryReadFile("/proc/self/cmdline", 4)->size(), 4u);
  EXPECT_TRUE(tryReadLink("/proc/self/exe").has_value());
  EXPECT_EQ(tryReadLink("/proc/self/status"), std::nullopt);  // not a link
  EXPECT_TRUE(tryListNames("/proc").has_value());
  EXPECT_EQ(tryListNames("/proc/self/status"), std::nullopt);
  // Entries of /sys/class/net are symbolic links to device folders, so a true answer here requires
  // following the link. The second alternative lets the test pass where that folder is absent.
  EXPECT_TRUE(isDirectoryNoThrow("/sys/class/net/lo") || !existsNoThrow("/sys/class/net"));
  EXPECT_FALSE(isDirectoryNoThrow("/sys/class/net/quorvane-none"));
}

TEST(FilesXdg, BaseDirectoriesFromEnvironment) {
  auto envOf = [](std::map<std::string, std::string> vars) -> EnvLookup {
    // Captured by value because the returned lookup outlives the parameter.
    return [vars](std::string_view name) -> std::optional<std::string> {
      const auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  const auto plain = envOf({{"HOME", "/home/ann"}});
  EXPECT_EQ(homeDirectory(plain), "/home/ann");
  EXPECT_EQ(xdgDataHome(plain), "/home/ann/.local/share");
  EXPECT_EQ(xdgConfigHome(plain), "/home/ann/.config");
  EXPECT_EQ(xdgCacheHome(plain), "/home/ann/.cache");
  EXPECT_EQ(xdgStateHome(plain), "/home/ann/.local/state");
  EXPECT_EQ(xdgRuntimeDir(plain), std::nullopt);
  const auto set = envOf({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "relative"},
                          {"XDG_RUNTIME_DIR", "/run/user/1000"}});
  EXPECT_EQ(xdgDataHome(set), "/data");
  EXPECT_EQ(xdgConfigHome(set), "/home/ann/.config");  // a relative value is ignored
  EXPECT_EQ(xdgRuntimeDir(set), fs::path("/run/user/1000"));
  // The result depends on the machine and its user, so only its not being empty can be checked.
  EXPECT_FALSE(homeDirectory(envOf({})).empty());  // password database fallback
}

TEST_F(FilesTest, UserDirectoriesFromUserDirsFile) {
  const auto home = dir.path() / "home";
  fs::create_directories(home / ".config");
  std::map<std::string, std::string> vars = {{"HOME", home.string()}};
  // Captures the map by reference, so the variable added near the end of the test is seen by the
  // same lookup.
  const EnvLookup env = [&vars](std::string_view n) -> std::optional<std::string> {
    const auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // No file: the home folder, as xdg-user-dir answers.
  EXPECT_EQ(userDirectory(UserDirectory::download, env), home);
  // The lines cover a comment, spaces around the name and "=", a bare $HOME, a relative path,
  // escaped quotes and a repeated key. $HOMEX must not be read as $HOME followed by "X". The
  // doubled slash does not matter to the comparison, as fs::path compares element by element.
  put(home / ".config" / "user-dirs.dirs",
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=\"relative/pics\"\n"
      "XDG_VIDEOS_DIR=\"$HOMEX/v\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/With \\\"quote\\\"\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME//Загрузки\"\n");
  struct Case {
    UserDirectory which;
    fs::path expected;
  };
  for (const auto& c : std::vector<Case>{{UserDirectory::desktop, home / "Рабочий стол"},
                                         {UserDirectory::download, home / "Загрузки"},  // the last line wins
                                         {UserDirectory::documents, "/srv/docs"},
                                         {UserDirectory::music, home},
                                         {UserDirectory::pictures, home},  // malformed: fallback
                                         {UserDirectory::videos, home},
                                         {UserDirectory::templates, home / "With \"quote\""},
                                         {UserDirectory::publicShare, home}}) {
    EXPECT_EQ(userDirectory(c.which, env), c.expected) << static_cast<int>(c.which);
  }
  // The file has no line for this directory, so the table above expected the home folder; with the
  // variable set, the same call must now return its value.
  vars["XDG_PUBLICSHARE_DIR"] = "/srv/public";
  EXPECT_EQ(userDirectory(UserDirectory::publicShare, env), "/srv/public");  // the environment is next
}

}  // namespace
}  // namespace qv::files
