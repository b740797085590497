// A new user's e-mail road through the real bundle against the fake service and a real keyring:
// signed out, the sign-in screen, the registration (terms first, then the fields), the code
// screen for the address the service returned, six digits typed, the home with its four tabs;
// then a restart that lands signed in from the keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/launcher_fixture.h"
#include "support/test_endpoints.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The code screen never stands still: its boxes fade their own caret in and out and the resend
// line counts the seconds down. Both together change far less than this share of the window,
// a page's cross-fade far more.
constexpr double kCodeScreenRestless = 0.01;
// Generous limits: six of these roads may run side by side under ASan.
constexpr auto kStart = 90s;
constexpr auto kAnswer = 60s;

class EmailRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_TEST_ENDPOINTS();
    env = fixture.privateHomes();
    env["QUORVANE_TEST_API_BASE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_SITE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_CA_FILE"] = service.caFile();
  }

  // The middle of the first primary button below `fromY`.
  static int primaryButtonBelow(const ScreenImage& screen, int fromY) {
    const auto y = screen.bandBelow(kPrimaryFill, 60, 420, fromY);
    if (!y) throw std::runtime_error("no primary button below " + std::to_string(fromY));
    return *y;
  }
  static bool dark(std::array<int, 3> c) { return c[0] + c[1] + c[2] < 150; }
  static bool errorRed(std::array<int, 3> c) { return c[0] > 180 && c[1] < 120 && c[2] < 110; }
  // The terms box: the first red run down the column of its left edge, once the terms are
  // asked for (the line under it is red too, further down). Its middle, or none.
  static std::optional<int> redTermsBox(const ScreenImage& screen) {
    for (int y = 560; y < 760; ++y) {
      if (!errorRed(screen.at(45, y))) continue;
      int end = y;
      while (end + 1 < 760 && errorRed(screen.at(45, end + 1))) ++end;
      return (y + end) / 2;
    }
    return std::nullopt;
  }

  // A loaded machine may let two screenshots agree before the client has drawn what a click
  // asked for, so each step waits for the state it needs on the screen itself, not only for a
  // screen that holds still.
  std::optional<ScreenImage> stillShowing(const std::function<bool(const ScreenImage&)>& shows) {
    std::optional<ScreenImage> seen;
    waitUntil([&] { return (seen = fixture.stillScreen(road.window(), 5s, kCodeScreenRestless)) && shows(*seen); },
              kAnswer);
    if (seen && shows(*seen)) return seen;
    return std::nullopt;
  }
  // Clicks a form field until its border shows it has the focus: a click that came before the
  // field could take it is given again (a second click in a field only moves its caret).
  bool focusField(int x, int y) {
    return waitUntil(
        [&] {
          const auto seen = fixture.stillScreen(road.window(), 5s);
          if (seen && dark(seen->at(44, y))) return true;
          fixture.click(x, y);
          return false;
        },
        kAnswer);
  }

  FakeService service;
  FakeEmailAccounts accounts{service};
  // A new account has no subscription yet: the home shows the list's empty state, the same at
  // every start, not a failure naming the fake's port.
  FakeSubscriptions subscriptions{service};
  LauncherFixture fixture{LauncherFixture::Options{.keyring = true}};
  ScreenRoad road{fixture, "launcher-email-road"};
  std::map<std::string, std::string> env;
};

TEST_F(EmailRoadTest, ANewUserRegistersConfirmsTheCodeAndIsStillSignedInAfterARestart) {
  auto& first = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kStart)) << first.errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage signIn = road.stillWhere("01-sign-in", showsSignIn);

  // "No account? Create one" under the sign-in form.
  ASSERT_TRUE(fixture.click(282, 812));
  const ScreenImage reg = road.next(signIn, "02-register");
  // Create with nothing filled in: the terms are asked for first, and nothing is sent.
  ASSERT_TRUE(fixture.click(240, primaryButtonBelow(reg, 600)));
  const auto termsError = stillShowing([](const ScreenImage& s) { return redTermsBox(s).has_value(); });
  ASSERT_TRUE(termsError) << "the terms were never asked for";
  road.keep(*termsError, "03-terms-first");
  const int box = *redTermsBox(*termsError);
  ASSERT_TRUE(fixture.click(55, box));
  const auto ticked = stillShowing([&](const ScreenImage& s) { return dark(s.at(47, box)); });
  ASSERT_TRUE(ticked) << "the terms box never showed its tick";
  road.keep(*ticked, "04-terms-ticked");
  ASSERT_TRUE(focusField(250, 310));
  ASSERT_TRUE(fixture.typeText("newbie"));
  ASSERT_TRUE(focusField(250, 420));
  ASSERT_TRUE(fixture.typeText("New.User@Example.com"));
  ASSERT_TRUE(focusField(230, 500));
  ASSERT_TRUE(fixture.typeText("Passw0rd!x"));
  const ScreenImage filled = road.next(*ticked, "05-filled");
  EXPECT_EQ(service.countOf(FakeEmailAccounts::kRegisterPath), 0u);

  ASSERT_TRUE(fixture.click(240, primaryButtonBelow(filled, 600)));
  ASSERT_TRUE(waitUntil([&] { return service.countOf(FakeEmailAccounts::kRegisterPath) == 1; }, kAnswer));
  const auto sent = nlohmann::json::parse(service.requestsTo(FakeEmailAccounts::kRegisterPath).at(0).body);
  EXPECT_EQ(sent["email"], "New.User@Example.com");
  EXPECT_EQ(sent["username"], "newbie");
  EXPECT_EQ(sent["password"], "Passw0rd!x");
  EXPECT_FALSE(sent.contains("referral_code")) << sent.dump();
  // The keys go to the window under the pointer (no window manager runs): park it on an empty
  // spot of the window, away from what it could light up.
  ASSERT_TRUE(fixture.movePointer(240, 860));
  road.next(filled, "06-code", 0.02, kCodeScreenRestless);
  // The first box takes the keys once it shows its focus.
  const auto code = stillShowing([](const ScreenImage& s) { return dark(s.at(63, 331)); });
  ASSERT_TRUE(code) << "the code's first box never took the focus";

  // The service mailed a code to the address it returned.
  const auto mailed = accounts.codeFor("new.user@example.com");
  ASSERT_TRUE(mailed);
  ASSERT_TRUE(fixture.typeText(*mailed));
  ASSERT_TRUE(waitUntil([&] { return service.countOf(FakeEmailAccounts::kVerifyPath) == 1; }, kAnswer));
  const auto confirmed = nlohmann::json::parse(service.requestsTo(FakeEmailAccounts::kVerifyPath).at(0).body);
  EXPECT_EQ(confirmed["email"], "new.user@example.com");
  EXPECT_EQ(confirmed["code"], *mailed);
  // The confirmed code brings the signed-in user: the account is fetched with the new pair.
  const FakeService::Pair pair = service.currentPair();
  const auto askedWithThePair = [&] {
    for (const auto& r : service.requestsTo(FakeService::kMePath)) {
      if (r.header("authorization") == "Bearer " + pair.access) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(askedWithThePair, kAnswer));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage home = road.next(*code, "07-home", 0.02, kCodeScreenRestless);
  EXPECT_TRUE(accounts.verified("new.user@example.com"));

  // Quit and start again: signed in from the keyring, no sign-in screen and no sign-in call.
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.waitExit(kAnswer), std::optional<int>(0)) << first.errorOutput();
  service.clearRequests();
  auto& second = fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kStart)) << second.errorOutput();
  const auto usedTheStoredPair = [&] {
    const auto asked = service.requests();
    return std::any_of(asked.begin(), asked.end(), [&](const CapturedRequest& r) {
      return r.header("authorization") == "Bearer " + pair.access ||
             (r.path == FakeService::kRefreshPath && r.body.find(pair.refresh) != std::string::npos);
    });
  };
  ASSERT_TRUE(waitUntil(usedTheStoredPair, kAnswer));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  // The home again, not the sign-in screen (nor the splash before either).
  const ScreenImage restarted = road.back(home, "08-restarted", 0.01);
  EXPECT_GT(restarted.differenceFrom(signIn, road.window()), 0.03);
  EXPECT_LT(restarted.differenceFrom(home, road.window()), 0.03);
  EXPECT_EQ(service.countOf(FakeEmailAccounts::kLoginPath), 0u);
  EXPECT_EQ(service.countOf(FakeEmailAccounts::kRegisterPath), 0u);
  EXPECT_TRUE(second.running());
}

}  // namespace
}  // namespace qv::test
