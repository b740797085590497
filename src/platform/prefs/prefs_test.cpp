/*
 * Runs the store against real files in a temporary directory and compares what the store reports
 * with the JSON found on disk. async::runUntil drives the main loop until a future is done, so the
 * tests see a persist's result before they read the file. Where timing or failure matters, the
 * beforeRename hook holds or breaks a write after the staged file is written and before it
 * replaces the real one.
 */
#include "platform/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"

namespace qv::prefs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PrefsTest : public ::testing::Test {
 protected:
  // Declared before file, whose initialiser uses dir.path(); members are built in this order.
  files::TempDir dir{"qv-prefs-test-"};
  fs::path file = dir.path() / "support" / "shared_preferences.json";
  json onDisk() const { return json::parse(files::readFile(file)); }
  // Creates the "support" folder as well, so a test that needs it missing must not call this.
  void write(const std::string& text) {
    files::ensureDirectory(file.parent_path());
    files::writeFileAtomically(file, text);
  }
};

TEST_F(PrefsTest, TypedValuesRoundTripUnderThePrefix) {
  write(R"({"other.keep":7,"app.old":"x"})");
  auto store = async::runUntil(PrefsStore::open(file, "app"));
  EXPECT_EQ(store->getString("old"), "x");
  EXPECT_TRUE(async::runUntil(store->setBool("quor.kill_switch", true)));
  // The value does not fit in 32 bits, so it also checks that integers keep their full width.
  async::runUntil(store->setInt("quor.geo.last_check_ms", 1767225600123));
  async::runUntil(store->setDouble("scale", 1.5));
  async::runUntil(store->setString("quor.locale", "ru"));
  async::runUntil(store->setStringList("list", {"a", "", "Ж"}));
  EXPECT_TRUE(async::runUntil(store->remove("old")));

  const json disk = onDisk();
  EXPECT_EQ(disk["app.quor.kill_switch"], true);
  EXPECT_EQ(disk["app.quor.geo.last_check_ms"], 1767225600123);
  EXPECT_EQ(disk["other.keep"], 7);  // entries of other prefixes survive
  EXPECT_FALSE(disk.contains("app.old"));
  EXPECT_EQ((store->keys()),
            (std::set<std::string>{"quor.kill_switch", "quor.geo.last_check_ms", "scale", "quor.locale", "list"}));

  // A second store over the same file, so these reads come from disk and not from the first
  // store's memory.
  const auto again = PrefsStore::openNow(file, "app");
  EXPECT_EQ(again->getBool("quor.kill_switch"), true);
  EXPECT_EQ(again->getInt("quor.geo.last_check_ms"), 1767225600123);
  EXPECT_EQ(again->getDouble("scale"), 1.5);
  EXPECT_EQ(again->getString("quor.locale"), "ru");
  EXPECT_EQ(again->getStringList("list"), (std::vector<std::string>{"a", "", "Ж"}));
  EXPECT_EQ(again->getString("absent"), std::nullopt);
  // Looks up "app.keep", which is not the entry "other.keep".
  EXPECT_FALSE(again->contains("keep"));

  async::runUntil(again->clear());
  EXPECT_TRUE(again->keys().empty());
  EXPECT_EQ(onDisk(), json::parse(R"({"other.keep":7})"));
}

TEST_F(PrefsTest, WrongTypesAreReportedNotCoerced) {
  write(R"({"p.s":"text","p.i":3,"p.l":["a",1],"p.b":false,"p.d":2.5})");
  const auto store = PrefsStore::openNow(file, "p");
  EXPECT_THROW(store->getInt("s"), PrefsTypeError);
  EXPECT_THROW(store->getString("i"), PrefsTypeError);
  // The first item is a string; the 1 after it rejects the list.
  EXPECT_THROW(store->getStringList("l"), PrefsTypeError);
  EXPECT_THROW(store->getBool("i"), PrefsTypeError);
  EXPECT_THROW(store->getInt("d"), PrefsTypeError);
  EXPECT_EQ(store->getDouble("i"), 3.0);  // a whole number reads as a double
  EXPECT_THROW(store->setDouble("nan", std::nan("")), std::invalid_argument);
}

TEST_F(PrefsTest, UnreadableFilesDoNotOpenAndAreLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The cases fail at different steps: the array parses but is not a map, the others are not valid
  // JSON. The byte E9 opens a longer UTF-8 sequence that the quote after it breaks off.
  for (const auto& c : std::vector<Case>{{"truncated", R"({"p.a":)"},
                                         {"array", "[1,2]"},
                                         {"latin-1 bytes", "{\"p.a\":\"caf\xE9\"}"},
                                         {"NUL bytes", std::string(64, '\0')}}) {
    write(c.content);
    EXPECT_THROW(PrefsStore::openNow(file, "p"), PrefsError) << c.name;
    EXPECT_THROW(async::runUntil(PrefsStore::open(file, "p")), PrefsError) << c.name;
    EXPECT_EQ(files::readFile(file), c.content) << c.name;
  }
  write("");
  EXPECT_TRUE(PrefsStore::openNow(file, "p")->keys().empty());  // an empty file is an empty map
}

TEST_F(PrefsTest, MissingFileStartsEmptyAndFirstPersistMakesPrivateFolders) {
  // The folder must be absent here, or the mode checked below would not come from the store.
  ASSERT_FALSE(files::existsNoThrow(file.parent_path()));
  auto store = PrefsStore::openNow(file, "p");
  EXPECT_TRUE(store->keys().empty());
  EXPECT_TRUE(async::runUntil(store->setString("k", "v")));
  EXPECT_EQ(onDisk(), json::parse(R"({"p.k":"v"})"));
  EXPECT_EQ(files::statEntry(file.parent_path())->mode, 0700u);
}

TEST_F(PrefsTest, OverlappingPersistsEndWithTheNewerContent) {
  // The first write is held inside the writer until the second change has been made; were
  // persists not serialised, the second would land first and the held one would overwrite it.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls{0}, inFlight{0}, maxInFlight{0};
  std::atomic<bool> firstEntered{false};
  std::mutex mutex;
  std::vector<std::string> staged;
  // Runs on the worker thread, hence the atomics and the mutex. The staged file is read before the
  // rename, so staged records what each write was about to publish.
  PrefsOptions options{.beforeRename = [&](const fs::path& path) {
    const int now = ++inFlight;
    maxInFlight = std::max(maxInFlight.load(), now);
    {
      std::lock_guard lock(mutex);
      staged.push_back(files::readFile(path));
    }
    if (++calls == 1) {
      firstEntered = true;
      g_main_context_wakeup(nullptr);  // the test waits on the main loop for this
      gate.wait();
    }
    --inFlight;
  }};
  auto store = PrefsStore::openNow(file, "p", options);
  auto older = store->setString("k", "old");
  // Waits until the first write holds its text. Changed earlier, the map could already hold "new"
  // when that text is made, and staged[0] would not be "old".
  async::waitFor([&] { return firstEntered.load(); });
  auto newer = store->setString("k", "new");
  auto newest = store->setInt("n", 2);
  release.set_value();
  EXPECT_TRUE(async::runUntil(older));
  EXPECT_TRUE(async::runUntil(newer));
  EXPECT_TRUE(async::runUntil(newest));
  async::runUntil(store->whenPersisted());

  EXPECT_EQ(onDisk(), json::parse(R"({"p.k":"new","p.n":2})"));
  EXPECT_EQ(maxInFlight.load(), 1);
  ASSERT_EQ(staged.size(), 2u);  // the two changes queued behind the held write went out together
  EXPECT_EQ(json::parse(staged[0]), json::parse(R"({"p.k":"old"})"));
  EXPECT_EQ(json::parse(staged[1]), json::parse(R"({"p.k":"new","p.n":2})"));
}

TEST_F(PrefsTest, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  write(R"({"p.k":"old"})");
  std::atomic<bool> failNext{true};
  auto store = PrefsStore::openNow(file, "p", {.beforeRename = [&](const fs::path&) {
                                                  // exchange returns true once, so the first persist
                                                  // throws and later ones go through.
                                                  if (failNext.exchange(false)) throw std::runtime_error("killed");
                                                }});
  EXPECT_FALSE(async::runUntil(store->setString("k", "new")));
  EXPECT_EQ(onDisk(), json::parse(R"({"p.k":"old"})"));
  EXPECT_FALSE(files::existsNoThrow(fs::path(file.string() + ".tmp")));
  EXPECT_EQ(store->getString("k"), "new");  // memory keeps the change
  // The next persist carries it out with the newer one.
  EXPECT_TRUE(async::runUntil(store->setBool("b", true)));
  EXPECT_EQ(onDisk(), json::parse(R"({"p.k":"new","p.b":true})"));
}

TEST_F(PrefsTest, InvalidUtf8InATextDoesNotBlockPersisting) {
  auto store = PrefsStore::openNow(file, "p");
  // The literal is split because a "b" directly after \xFF would be read as another hex digit.
  EXPECT_TRUE(async::runUntil(store->setString("bad", "a\xFF" "b")));
  EXPECT_TRUE(async::runUntil(store->setString("good", "ok")));
  EXPECT_EQ(onDisk()["p.good"], "ok");
  // The FF byte comes out as the three UTF-8 bytes of U+FFFD; the text around it is kept.
  EXPECT_EQ(onDisk()["p.bad"], "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace qv::prefs

namespace qv::prefs {
namespace {

// The file's key order survives a load and a persist, duplicates keep their first place with
// the last value, and a removal leaves every later key findable, also in a large file.
TEST_F(PrefsTest, KeyOrderAndLookupsHoldInLargeFiles) {
  std::string text = R"({"z.first":1,"qv.b":"one","other":{"y":1,"x":2},"qv.a":true,"qv.b":"two")";
  for (int i = 0; i < 20000; ++i) text += ",\"qv.k" + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  write(text);
  auto store = PrefsStore::openNow(file, "qv");
  EXPECT_EQ(store->getString("b"), "two");
  EXPECT_EQ(store->getInt("k19999"), 19999);
  // "a" stands ahead of the k entries, so its removal shifts them all; the lookups that follow
  // would miss if the index kept old positions.
  ASSERT_TRUE(async::runUntil(store->remove("a")));
  EXPECT_FALSE(store->contains("a"));
  EXPECT_EQ(store->getInt("k0"), 0);
  EXPECT_EQ(store->getInt("k12345"), 12345);
  ASSERT_TRUE(async::runUntil(store->setInt("k0", 7)));
  const std::string saved = files::readFile(file);
  // Compared as raw text, because parsing into json would lose the key order. "qv.b" sits in its
  // first place with "two", and "qv.k0" keeps its place after the update to 7.
  const std::string head = R"({"z.first":1,"qv.b":"two","other":{"y":1,"x":2},"qv.k0":7,"qv.k1":1,)";
  EXPECT_EQ(saved.substr(0, head.size()), head);
  EXPECT_EQ(saved.find("qv.a"), std::string::npos);
  // "b" and the 20000 k entries; "a" is gone, and "z.first" and "other" lack the prefix.
  EXPECT_EQ(store->keys().size(), 20001u);
}

}  // namespace
}  // namespace qv::prefs
