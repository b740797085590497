// Add links as the desktop hands them over, through the real bundle with its desktop entry
// installed in a data folder of the test's own: `gio open` of a link while the client runs, and
// of one that starts it. Signed out, an add link opens "Sign in with a link" with the add-link
// sheet once; the same link again opens it again only after the repeat window; links that do not
// parse change nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/launcher_fixture.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Subscription links on the service's own domain, which guest mode takes.
const std::string kLink = "quorvane://add?url=https%3A%2F%2Fsub.quorvane.com%2Fsub%2Froad-1";
const std::string kOtherLink = "quorvane://add/https://quorvane.com/sub/road-2";

// The middle of the sign-in screen's "Sign in" button.
constexpr int kSignInButtonY = 528;

class LinkRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = fixture.privateHomes();
    const std::string dir = fixture.scratchDir();
    fixture.installDesktopEntry(dir + "/data");
    // Only the test's own entry answers for the scheme.
    env["XDG_DATA_DIRS"] = dir + "/no-system-data";
    // The client never reaches out: nothing here adds a link, and the service is not asked.
    env["QUORVANE_TEST_API_BASE_URL"] = "https://127.0.0.1:9";
  }

  // A second start with the link, as the desktop makes it, until it has handed the link over
  // and gone, and the client has read its message.
  void handOver(const std::string& link) {
    auto& start = fixture.launch({link}, env);
    ASSERT_EQ(start.waitExit(30s), std::optional<int>(0)) << start.errorOutput();
    ASSERT_TRUE(fixture.syncWithPrimary());
  }

  // Cancel on the add-link sheet: the link under its Add button.
  void cancelSheet(const ScreenImage& sheet) {
    const auto add = sheet.bandBelow(kPrimaryFill, 60, 420, 600);
    ASSERT_TRUE(add) << "no Add button on the sheet";
    ASSERT_TRUE(fixture.click(240, *add + 52));
    ASSERT_TRUE(fixture.movePointer(900, 500));
  }

  LauncherFixture fixture{LauncherFixture::Options{.copyBundle = true, .keyring = true}};
  ScreenRoad road{fixture, "launcher-link-road"};
  std::map<std::string, std::string> env;
};

TEST_F(LinkRoadTest, AnAddLinkOpenedWhileTheClientRunsOpensTheSheetOnceAndAgainOnlyAfterTheRepeatWindow) {
  auto& client = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow()) << client.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage signIn = road.stillWhere("01-signed-out", showsSignIn);

  ASSERT_EQ(fixture.gioOpen(kLink, env), 0);
  const ScreenImage sheet = road.next(signIn, "02-add-link-sheet");
  // Admitted no later than the sheet showed: the repeat window runs from here at the latest.
  const auto sheetSeen = std::chrono::steady_clock::now();
  cancelSheet(sheet);
  // One screen was opened: Cancel leaves it and the sign-in screen is back.
  road.back(signIn, "03-cancelled");

  // The same link twice in one hand-over, milliseconds apart, and more than 3 s after the
  // first: the first of them opens the sheet, the repeat is dropped.
  ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() >= sheetSeen + 3s; }, 10s));
  auto& twice = fixture.launch({kLink, kLink}, env);
  ASSERT_EQ(twice.waitExit(30s), std::optional<int>(0)) << twice.errorOutput();
  const ScreenImage again = road.next(signIn, "04-sheet-again");
  EXPECT_LT(again.differenceFrom(sheet, road.window()), 0.02);
  cancelSheet(again);
  road.back(signIn, "05-cancelled-again");

  // Links that are no add links to take, then another one that is: only the last opens a
  // screen, and Cancel on its sheet is back at sign-in, with nothing left beneath.
  for (const std::string bad : {"quorvane://add?url=https%3A%2F%2Fsub.quorvane.com%2F%zz", "quorvane://add",
                                "quorvane://add?url=%20%20"}) {
    SCOPED_TRACE(bad);
    handOver(bad);
  }
  ASSERT_EQ(fixture.gioOpen(kOtherLink, env), 0);
  const ScreenImage other = road.next(signIn, "06-other-link-sheet");
  cancelSheet(other);
  road.back(signIn, "07-bad-links-ignored");
  EXPECT_TRUE(client.running());
  EXPECT_TRUE(waitUntil([&] { return fixture.bundleProcesses().size() == 1; }, 20s));
}

// A second start whose link is not UTF-8 (a command line is bytes): it hands the link over
// without complaint, and the client refuses it on the screen with the link check's reason
// instead of dropping it unseen.
TEST_F(LinkRoadTest, ALinkThatIsNotTextIsRefusedOnTheScreen) {
  auto& client = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow()) << client.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage signIn = road.stillWhere("21-signed-out", showsSignIn);

  auto& start = fixture.launch({"quorvane://add?url=https%3A%2F%2Fsub.quorvane.com%2Fsub%2F\xff\xfe"}, env);
  ASSERT_EQ(start.waitExit(30s), std::optional<int>(0)) << start.errorOutput();
  EXPECT_EQ(start.errorOutput().find("CRITICAL"), std::string::npos) << start.errorOutput();
  ASSERT_TRUE(fixture.syncWithPrimary());
  // "Sign in with a link", the link in its field and the reason under it; no sheet.
  road.next(signIn, "22-link-not-text-refused");
  EXPECT_EQ(client.errorOutput().find("CRITICAL"), std::string::npos) << client.errorOutput();
  EXPECT_TRUE(client.running());
}

TEST_F(LinkRoadTest, AClientStartedByGioOpenHandsTheLinkOverOnce) {
  ASSERT_TRUE(fixture.bundleProcesses().empty());
  ASSERT_EQ(fixture.gioOpen(kLink, env), 0);
  ASSERT_TRUE(fixture.waitForWindow());
  const auto started = fixture.bundleProcesses();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_TRUE(fixture.movePointer(900, 500));
  // The sheet slides in after the screen's first frame: wait for its Add button.
  std::optional<ScreenImage> shown;
  std::optional<int> add;
  ASSERT_TRUE(waitUntil([&] {
    shown = fixture.stillScreen(road.window(), 5s);
    add = shown ? shown->bandBelow(kPrimaryFill, 60, 420, 600) : std::nullopt;
    return add.has_value();
  }, 30s)) << "no add-link sheet on the first screen";
  const ScreenImage sheet = *shown;
  road.keep(sheet, "11-started-with-the-sheet");
  ASSERT_TRUE(fixture.click(240, *add + 52));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  // Once: Cancel leaves the only screen the link opened, for the sign-in screen.
  // The sheet slides away first: what holds still on the way is not yet the screen below.
  const ScreenImage signIn = road.stillWhere("12-signed-out-after-cancel", [&](const ScreenImage& now) {
    const auto button = now.bandBelow(kPrimaryFill, 60, 420, 300);
    return now.differenceFrom(sheet, road.window()) > 0.02 && button && std::abs(*button - kSignInButtonY) <= 3;
  });
  const auto signInButton = signIn.bandBelow(kPrimaryFill, 60, 420, 300);
  ASSERT_TRUE(signInButton);
  EXPECT_NEAR(*signInButton, kSignInButtonY, 3);
  EXPECT_EQ(fixture.bundleProcesses(), started);
  ::kill(started[0], SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return fixture.bundleProcesses().empty(); }, 20s));
}

}  // namespace
}  // namespace qv::test
