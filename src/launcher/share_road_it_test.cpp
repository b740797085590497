// Invitations as the desktop hands them over, through the real bundle with its desktop entry in
// a data folder of the test's own, against the fake service and a real keyring: `gio open` of
// share links while the client runs signed out opens nothing and asks the service nothing (a
// link without a code among them); once the participant signs in by e-mail, the accept screen
// of the newest link comes up, asks the service about that code alone, and accepts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_devices.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_sharing.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/launcher_fixture.h"
#include "support/test_endpoints.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous limits: several of these roads may run side by side under ASan.
constexpr auto kShareRoadStart = 90s;
constexpr auto kShareRoadAnswer = 60s;

// The sign-in screen's fields and its "Sign in" button, in the 480 × 900 window.
constexpr int kEmailFieldRow = 325;
constexpr int kPasswordFieldRow = 405;
constexpr int kSignInButtonRow = 525;


class ShareRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_TEST_ENDPOINTS();
    env = fixture.privateHomes();
    const std::string dir = fixture.scratchDir();
    fixture.installDesktopEntry(dir + "/data");
    // Only the test's own entry answers for the scheme; the toolkit still finds its settings
    // schemas, without which the sign-in form's fields end the client.
    const std::string systemData = dir + "/system-data";
    std::filesystem::create_directories(systemData);
    std::filesystem::create_directory_symlink("/usr/share/glib-2.0", systemData + "/glib-2.0");
    env["XDG_DATA_DIRS"] = systemData;
    env["QUORVANE_TEST_API_BASE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_SITE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_CA_FILE"] = service.caFile();
    subscriptions.setSubscriptions(nlohmann::json::array());
    sharing.share(11);
    for (const char* code : {"ROADA", "ROADB"}) {
      sharing.offerInvitation({.code = code, .subscriptionId = 11, .deviceLimit = 2, .tariffName = "Family"},
                              {.kind = FakeSharing::ClaimOutcome::Kind::readySeat, .seatId = 701});
    }
  }

  // The codes the client asked the service about, in order.
  std::vector<std::string> previewedCodes() const {
    std::vector<std::string> codes;
    for (const auto& r : service.requestsTo(std::string(FakeSharing::kBase) + "/preview")) {
      codes.push_back(nlohmann::json::parse(r.body).value("code", "(none)"));
    }
    return codes;
  }
  std::string requestsSeen() const {
    std::string seen = "requests:";
    for (const auto& r : service.requests()) seen += "\n  " + r.method + " " + r.path;
    return seen;
  }
  void open(const std::string& link) {
    ASSERT_EQ(fixture.gioOpen(link, env), 0) << link;
    ASSERT_TRUE(fixture.syncWithPrimary());
  }

  FakeService service;
  FakeEmailAccounts accounts{service};
  FakeSubscriptions subscriptions{service};
  FakeDevices devices{service, subscriptions};
  FakeSharing sharing{service, accounts, subscriptions, devices, "olga@example.com", "pavel@example.com"};
  LauncherFixture fixture{LauncherFixture::Options{.copyBundle = true, .keyring = true}};
  ScreenRoad road{fixture, "launcher-share-road"};
  std::map<std::string, std::string> env;
};

TEST_F(ShareRoadTest, ShareLinksWaitForTheSignInAndThenTheNewestOpensTheAcceptScreen) {
  auto& client = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kShareRoadStart)) << client.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage signIn = road.stillWhere("01-signed-out", showsSignIn);

  // Signed out: two links and one without a code; the sign-in screen stays as it is.
  open("quorvane://share/ROADA");
  open("quorvane://share/ROADB");
  open("quorvane://share/");
  road.back(signIn, "02-still-signed-out", 0.002);
  EXPECT_TRUE(previewedCodes().empty());

  // The participant signs in.
  ASSERT_TRUE(fixture.click(240, kEmailFieldRow));
  ASSERT_TRUE(fixture.typeText("pavel@example.com"));
  ASSERT_TRUE(fixture.click(240, kPasswordFieldRow));
  ASSERT_TRUE(fixture.typeText("seat-pass-1"));
  ASSERT_TRUE(fixture.click(240, kSignInButtonRow));
  ASSERT_TRUE(waitUntil([&] { return service.countOf(FakeEmailAccounts::kLoginPath) == 1; }, kShareRoadAnswer))
      << requestsSeen() << client.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));

  // The accept screen of the newest code, and only of that one.
  ASSERT_TRUE(waitUntil([&] { return !previewedCodes().empty(); }, kShareRoadAnswer)) << requestsSeen();
  const ScreenImage accept = road.stillWhere("03-accept-screen", [&](const ScreenImage& now) {
    return now.differenceFrom(signIn, road.window()) > 0.05 && now.bandBelow(kPrimaryFill, 60, 420, 400).has_value();
  });
  EXPECT_EQ(previewedCodes(), (std::vector<std::string>{"ROADB"}));

  // Accepting it: the done card.
  const auto button = accept.bandBelow(kPrimaryFill, 60, 420, 400);
  ASSERT_TRUE(button) << "no Accept button";
  ASSERT_TRUE(fixture.click(240, *button));
  ASSERT_TRUE(waitUntil([&] { return sharing.claimKeysOf("ROADB").size() == 1; }, kShareRoadAnswer));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  road.next(accept, "04-accepted");
  EXPECT_TRUE(sharing.claimKeysOf("ROADA").empty());
  EXPECT_TRUE(client.running());
}

}  // namespace
}  // namespace qv::test
