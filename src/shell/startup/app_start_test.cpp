/*
 * Checks two decisions of the start without a window: the second window's id from argument lists
 * alone, and the hidden start from arguments combined with a settings file in the temporary
 * folder.
 */
#include "shell/startup/app_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "platform/async/async.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AppStart, SubWindowIdMustBeAnInteger) {
  // The whole text must parse: "4x" stops the parser before its end and the twenty digits overflow
  // 64 bits, so both give no id.
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::int64_t>>> cases{
      {{"multi_window", "3", "{}"}, 3},
      {{"multi_window", "-2"}, -2},
      {{"multi_window"}, std::nullopt},
      {{"multi_window", ""}, std::nullopt},
      {{"multi_window", "4x"}, std::nullopt},
      {{"multi_window", "99999999999999999999"}, std::nullopt},
  };
  for (const auto& [args, id] : cases) EXPECT_EQ(parseSubWindowId(args), id) << args.size();
}

TEST(AppStart, HiddenStartComesFromTheArgumentOrTheSetting) {
  const fs::path file = fs::temp_directory_path() / ("qv-hidden-" + std::to_string(::getpid()) + ".json");
  fs::remove(file);
  auto store = prefs::PrefsStore::openNow(file, "qv");
  EXPECT_FALSE(wantsHiddenStart({}, store));
  EXPECT_TRUE(wantsHiddenStart({"--autostart"}, store));
  // Arguments are compared whole, so a suffix makes it a different argument.
  EXPECT_FALSE(wantsHiddenStart({"--autostart=1"}, store));
  EXPECT_TRUE(wantsHiddenStart({"--autostart"}, std::nullopt));
  auto on = store->setBool(settings::startMinimized.key, true);
  // Runs the write to its end, so that the next read finds the stored true.
  async::runUntil(on);
  EXPECT_TRUE(wantsHiddenStart({}, store));
  // After the store's time-out only the argument counts.
  EXPECT_FALSE(wantsHiddenStart({}, std::nullopt));
  // A value of another type under the key is no request.
  auto text = store->setString(settings::startMinimized.key, "yes");
  async::runUntil(text);
  EXPECT_FALSE(wantsHiddenStart({}, store));
  store.reset();
  fs::remove(file);
}

}  // namespace
}  // namespace qv
