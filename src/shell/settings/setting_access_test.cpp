// Reading and writing a setting by its entry, over a real settings file.
#include <gtest/gtest.h>

#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "shell/settings/setting_access.h"

namespace qv {
namespace {

using settings::Privacy;

// The default is true so that a stored false can be told from a fallback to the default.
constexpr settings::Setting<settings::Flag> kOnByDefault{"test.on", true, Privacy::plain, settings::kept};
constexpr settings::Setting<settings::Number> kPort{"test.port", 10808, Privacy::plain, settings::kept};
constexpr settings::Setting<settings::MaybeNumber> kChosenId{"test.id", settings::none, Privacy::plain, settings::kept};
constexpr settings::Setting<settings::Text> kWord{"test.word", "tun", Privacy::plain, settings::kept};
constexpr settings::Setting<settings::MaybeText> kDocument{"test.doc", settings::none, Privacy::sensitive, settings::kept};

class SettingAccessTest : public async::AsyncTest {
 protected:
  // Opens the same path on each call, so a test can check a write through a store other than the
  // one that made it.
  std::shared_ptr<prefs::PrefsStore> reopen() { return prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv"); }

  // Must stay declared before store_: members are initialized in this order and reopen() uses the
  // directory's path. Destruction runs in reverse, so the fixture lets go of its store before the
  // directory.
  files::TempDir dir_{"qv-setting-access-"};
  std::shared_ptr<prefs::PrefsStore> store_ = reopen();
};

TEST_F(SettingAccessTest, AnAbsentKeyReadsAsItsEntrysDefault) {
  EXPECT_EQ(readSetting(*store_, kOnByDefault), true);
  EXPECT_EQ(readSetting(*store_, kPort), 10808);
  EXPECT_EQ(readSetting(*store_, kChosenId), std::nullopt);
  EXPECT_EQ(readSetting(*store_, kWord), "tun");
  EXPECT_EQ(readSetting(*store_, kDocument), std::nullopt);
  EXPECT_TRUE(store_->keys().empty()) << "a read writes nothing";
}

TEST_F(SettingAccessTest, WritesLandUnderTheKeyWithTheirTypeAndReadBack) {
  // Waiting on each future checks that the file took the value and finishes all five writes before
  // the file is opened again.
  EXPECT_TRUE(async::runUntil(writeSetting(*store_, kOnByDefault, false)));
  EXPECT_TRUE(async::runUntil(writeSetting(*store_, kPort, 2080)));
  EXPECT_TRUE(async::runUntil(writeSetting(*store_, kChosenId, -3)));
  EXPECT_TRUE(async::runUntil(writeSetting(*store_, kWord, "proxy")));
  EXPECT_TRUE(async::runUntil(writeSetting(*store_, kDocument, R"({"a":1})")));
  auto file = reopen();
  // The store's own getters check the key and type directly; reading through readSetting alone
  // could hide a mistake that both directions share.
  EXPECT_EQ(file->getBool("test.on"), false);
  EXPECT_EQ(file->getInt("test.port"), 2080);
  EXPECT_EQ(file->getInt("test.id"), -3);
  EXPECT_EQ(file->getString("test.word"), "proxy");
  EXPECT_EQ(file->getString("test.doc"), R"({"a":1})");
  EXPECT_EQ(readSetting(*file, kOnByDefault), false) << "a stored false is not the default";
  EXPECT_EQ(readSetting(*file, kChosenId), -3);
  EXPECT_EQ(readSetting(*file, kWord), "proxy");
}

TEST_F(SettingAccessTest, AValueOfAnotherTypeFailsTheReadAndStays) {
  // Goes past writeSetting, which would store the type of the entry.
  async::runUntil(store_->setString("test.on", "yes"));
  async::runUntil(store_->setBool("test.port", true));
  async::runUntil(store_->setInt("test.word", 4));
  EXPECT_THROW(readSetting(*store_, kOnByDefault), prefs::PrefsTypeError);
  EXPECT_THROW(readSetting(*store_, kPort), prefs::PrefsTypeError);
  EXPECT_THROW(readSetting(*store_, kWord), prefs::PrefsTypeError);
  // The failed read has neither removed the value nor replaced it with the default.
  EXPECT_EQ(store_->getString("test.on"), "yes");
}

}  // namespace
}  // namespace qv
