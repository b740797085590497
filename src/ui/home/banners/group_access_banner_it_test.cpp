// The group banner as the run's real check sees it: this test program, hard-linked into a
// folder beside a fake core that only the "quorvane" group may run (root:quorvane 0750), is
// started again as a second user in a mount namespace whose /etc/group has that group without
// the user; as root, and as a member of the group, the banner stays away.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/prerequisites.h"
#include "support/read_file.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/home/banners/home_banners.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/value_controls.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kGroupId = 4242;
constexpr int kOtherUser = 65534;
constexpr const char* kChildOut = "QV_GROUP_BANNER_OUT";

// Run only by the parent below, as whichever user it starts: shows the home's group banner
// with the run's own check and writes what it shows (and a screenshot of it) to the folder.
TEST(GroupAccessBannerChild, DISABLED_ShowsWhatTheRunsCheckSays) {
  const char* out = std::getenv(kChildOut);
  ASSERT_NE(out, nullptr) << "started without " << kChildOut;
  ASSERT_TRUE(test::useAppFonts());
  for (const auto& [name, texts, palette] :
       {std::tuple{"en-light", appLEn(), &AppPalette::light()}, std::tuple{"ru-dark", appLRu(), &AppPalette::dark()}}) {
    test::TestWindow window(480, 260);
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    applyAppTheme(palette == &AppPalette::dark() ? darkTheme() : lightTheme());
    setPaletteScope(*page, *palette);
    setAppLScope(*page, texts);
    auto* banner = Gtk::manage(new GroupAccessBanner());
    page->pack_start(*banner, Gtk::PACK_SHRINK);
    window.setChild(GTK_WIDGET(page->gobj()));
    ASSERT_TRUE(window.showAndWait());
    async::runUntil(banner->checked(), 20s);
    std::ofstream(fs::path(out) / fmt::format("result-{}", name))
        << (banner->showsBanner() ? "shown " + banner->card()->title()->plainText() : std::string("hidden"));
    if (banner->showsBanner()) {
      ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
      ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), (fs::path(out) / fmt::format("{}.png", name)).string()));
    }
  }
}

class GroupAccessBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root (a mount namespace and a second user)");
    for (const char* program : {"unshare", "setpriv", "mount"}) {
      QV_REQUIRE_OR_SKIP(test::runProgram({"sh", "-c", fmt::format("command -v {}", program)}) == 0, program);
    }
    // The program and the fake core side by side, in folders every user may enter.
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(install);
    ::chmod(install.c_str(), 0755);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code linked;
    fs::create_hard_link(self, install / "home_banners_probe", linked);
    if (linked) fs::copy_file(self, install / "home_banners_probe");
    std::ofstream(install / "xray") << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chown((install / "xray").c_str(), 0, kGroupId), 0);
    ASSERT_EQ(::chmod((install / "xray").c_str(), 0750), 0);
    // The namespace's /etc/group: the real one, and "quorvane" with nobody in it.
    std::ofstream(groupFile) << test::readFile("/etc/group") << fmt::format("quorvane:x:{}:\n", kGroupId);
    ::chmod(groupFile.c_str(), 0644);
  }

  // Runs the child test as `user` with the extra setpriv options; the folder it wrote to.
  fs::path runAs(const std::string& label, std::vector<std::string> who) {
    const fs::path out = dir.path() / ("out-" + label);
    fs::create_directories(out);
    ::chmod(out.c_str(), 0777);
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                     "mount --bind \"$0\" /etc/group && exec \"$@\"", groupFile.string(), "setpriv"};
    for (auto& w : who) argv.push_back(std::move(w));
    argv.insert(argv.end(), {"--", (install / "home_banners_probe").string(), "--gtest_also_run_disabled_tests",
                             "--gtest_filter=GroupAccessBannerChild.*"});
    std::string output;
    const int code = test::runProgram(argv,
                                      {"DISPLAY=" + xserver.display(), "NO_AT_BRIDGE=1", "HOME=" + out.string(),
                                       "XDG_RUNTIME_DIR=" + out.string(), "QV_TEST_LABEL=ui", fmt::format("{}={}", kChildOut, out.string()),
                                       "GTK_A11Y=none"},
                                      &output);
    EXPECT_EQ(code, 0) << label << ":\n" << output;
    // What the second user wrote goes back to root, so that the folder can be removed.
    for (const auto& entry : fs::recursive_directory_iterator(out)) ::lchown(entry.path().c_str(), 0, 0);
    ::lchown(out.c_str(), 0, 0);
    return out;
  }

  files::TempDir dir{"qv-group-banner-"};
  fs::path install = dir.path() / "install";
  fs::path groupFile = dir.path() / "group";
  test::XvfbServer xserver;
};

TEST_F(GroupAccessBannerTest, ASecondUserOutsideTheGroupSeesTheCommandAndRootOrAMemberNever) {
  const auto nobody = fmt::format("{}", kOtherUser);
  const auto outsider = runAs("outsider", {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
  EXPECT_EQ(test::readFile(outsider / "result-en-light"), "shown " + std::string(homeBannerTexts.en.groupAccessTitle));
  EXPECT_EQ(test::readFile(outsider / "result-ru-dark"), "shown " + std::string(homeBannerTexts.ru.groupAccessTitle));
  // Keep the second user's screenshots with the others.
  const auto shots = test::shotsDirectory("home-banners");
  for (const char* name : {"en-light", "ru-dark"}) {
    const auto png = outsider / fmt::format("{}.png", name);
    ASSERT_TRUE(fs::exists(png)) << png;
    fs::copy_file(png, fs::path(shots) / fmt::format("group-second-user-{}.png", name),
                  fs::copy_options::overwrite_existing);
  }

  const auto member = runAs("member", {"--reuid=" + nobody, "--regid=" + nobody, fmt::format("--groups={}", kGroupId)});
  EXPECT_EQ(test::readFile(member / "result-en-light"), "hidden");

  // Root, whose groups lack quorvane just as the outsider's do: never the banner.
  const auto root = runAs("root", {"--clear-groups"});
  EXPECT_EQ(test::readFile(root / "result-en-light"), "hidden");
  EXPECT_EQ(test::readFile(root / "result-ru-dark"), "hidden");
}

}  // namespace
}  // namespace qv
