// The flyout's talk with the main window on virtual time: the ready calls, the states it takes
// and refuses, and the throttled height.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/flyout/flyout_controller.h"
#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Takes the place of the main window and keeps each message in the order sent. The sender holds a
// pointer to the recorder, so the recorder must stay where it is and outlive the controller; the
// tests declare it first.
struct Recorder {
  std::vector<std::pair<std::string, json>> sent;
  FlyoutController::Send send() {
    return [this](const std::string& name, const json& payload) { sent.emplace_back(name, payload); };
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& [m, p] : sent) n += m == name;
    return n;
  }
  // at() throws when a resize carries no height, so a malformed message fails the test instead of
  // being skipped.
  std::vector<int> heights() const {
    std::vector<int> out;
    for (const auto& [m, p] : sent)
      if (m == "flyout.resize") out.push_back(p.at("height").get<int>());
    return out;
  }
};

TEST(FlyoutControllerTest, WithNoAnswerReadyGoesOutTwentyOneTimesAndStops) {
  async::TestClock clock;
  Recorder r;
  FlyoutController flyout(r.send());
  flyout.start();
  EXPECT_EQ(r.count("flyout.ready"), 1);
  clock.advance(500ms);
  EXPECT_EQ(r.count("flyout.ready"), 2);
  // The 20 repeats end at 10 s and the tick at 10.5 s cancels the timer. With the call made by
  // start() that is 21, and the rest of the minute must add none.
  clock.advance(60s);
  EXPECT_EQ(r.count("flyout.ready"), 21);
  EXPECT_FALSE(flyout.readyTimerActive());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FlyoutControllerTest, AStateFromTheMainWindowStopsTheReadyCalls) {
  async::TestClock clock;
  Recorder r;
  FlyoutController flyout(r.send());
  flyout.start();
  // Calls went out at 0, 500 and 1000 ms. The state arrives at 1200 ms, so the tick at 1500 ms
  // sends nothing and stops the timer.
  clock.advance(1200ms);
  EXPECT_EQ(r.count("flyout.ready"), 3);
  flyout.onMessage(0, "flyout.syncState", std::string(R"({"phase":"connected","shown":true})"));
  EXPECT_TRUE(flyout.synced());
  clock.advance(10s);
  EXPECT_EQ(r.count("flyout.ready"), 3);
  EXPECT_FALSE(flyout.readyTimerActive());
}

// Each refused row is wrong in one respect, and the last row shows that the same sender and name
// with a sound payload are taken.
TEST(FlyoutControllerTest, OnlyWellFormedStatesFromWindowZeroAreTaken) {
  const FlyoutSnapshot initial;
  struct Case {
    const char* name;
    std::int64_t from;
    std::string method;
    std::optional<std::string> payload;
    bool taken;
  };
  const std::vector<Case> cases{
      {"from another window", 3, "flyout.syncState", R"({"phase":"connected"})", false},
      {"other name", 0, "flyout.state", R"({"phase":"connected"})", false},
      {"no text", 0, "flyout.syncState", std::nullopt, false},
      {"not json", 0, "flyout.syncState", "{phase", false},
      {"not an object", 0, "flyout.syncState", "[1,2]", false},
      {"session start as text", 0, "flyout.syncState", R"({"phase":"connected","sessionStartedAt":"1700000000000"})", false},
      {"servers not a list", 0, "flyout.syncState", R"({"servers":{}})", false},
      {"a row not an object", 0, "flyout.syncState", R"({"servers":[1]})", false},
      {"ping as text", 0, "flyout.syncState", R"({"servers":[{"name":"A","pingMs":"5"}]})", false},
      {"dark as text", 0, "flyout.syncState", R"({"dark":"no"})", false},
      {"locale as number", 0, "flyout.syncState", R"({"locale":1})", false},
      {"well formed", 0, "flyout.syncState", R"({"phase":"connected"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each row: synced() never goes back to false, so a shared one would hide
    // later refusals.
    async::TestClock clock;
    Recorder r;
    FlyoutController flyout(r.send());
    int changes = 0;
    flyout.onStateChanged([&] { ++changes; });
    flyout.onMessage(c.from, c.method, c.payload);
    EXPECT_EQ(flyout.synced(), c.taken);
    EXPECT_EQ(changes, c.taken ? 1 : 0);
    // A refused state must leave no part behind. The row with the session start as text also
    // carries a valid phase, which would show here if fields were taken one at a time.
    EXPECT_EQ(flyout.snapshot().phase, c.taken ? ConnectionStatus::connected : ConnectionStatus::disconnected);
  }
}

// Not every odd value refuses a state. An unknown phase reads as disconnected and a
// "viaBackupSince" that is text is dropped, whereas a "sessionStartedAt" that is text refused the
// whole state in the test above.
TEST(FlyoutControllerTest, TheReadStateFollowsItsDefaultsAndKeepsShownWhenAbsent) {
  async::TestClock clock;
  Recorder r;
  FlyoutController flyout(r.send());
  flyout.onMessage(0, "flyout.syncState", std::string(R"({"phase":"teleporting","shown":true,"viaBackupSince":"soon","viaBackup":"🇩🇪 Berlin"})"));
  EXPECT_EQ(flyout.snapshot().phase, ConnectionStatus::disconnected);
  EXPECT_EQ(flyout.snapshot().locale, "en");
  EXPECT_TRUE(flyout.snapshot().dark);
  EXPECT_FALSE(flyout.snapshot().connectable);
  EXPECT_EQ(flyout.snapshot().viaBackup, std::string("🇩🇪 Berlin"));
  EXPECT_FALSE(flyout.snapshot().viaBackupSince);
  EXPECT_TRUE(flyout.shown());
  // "shown" of another type is dropped, not fatal; without one the last value stays.
  flyout.onMessage(0, "flyout.syncState", std::string(R"({"dark":false,"shown":"yes"})"));
  EXPECT_FALSE(flyout.snapshot().dark);
  EXPECT_TRUE(flyout.shown());
  flyout.onMessage(0, "flyout.syncState", std::string(R"({"shown":false})"));
  EXPECT_FALSE(flyout.shown());
}

// A field lost on the way would come back as its default and still compare equal if it had been
// left at that default, hence values such as dark = false and locked = true.
TEST(FlyoutControllerTest, ASnapshotSurvivesItsOwnJson) {
  FlyoutSnapshot s;
  s.phase = ConnectionStatus::reconnecting;
  s.connectable = true;
  s.locale = "ru";
  s.activeProxy = "🇳🇱 Amsterdam";
  s.error = "vpn-error:core-crashed";
  // Whole milliseconds, the unit the JSON carries; anything finer would not come back equal.
  s.sessionStartedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));
  s.selectedServer = "🇳🇱 Amsterdam";
  s.servers = {{.name = "🇳🇱 Amsterdam", .pingMs = 42},
               {.name = "Plain", .supported = false, .pingMeasuring = true, .unsupportedTransport = "kcp",
                .plaintext = true, .settingsRejected = true}};
  s.dark = false;
  s.still = true;
  s.locked = true;
  s.viaBackup = "🇩🇪 Berlin";
  s.viaBackupSince = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225601000));
  EXPECT_EQ(readFlyoutSnapshot(toJson(s)), s);
  // Written keys: the defaults and the optional ones only when set.
  EXPECT_EQ(toJson(FlyoutSnapshot{}),
            json::parse(R"({"phase":"disconnected","connectable":false,"locale":"en","servers":[],"dark":true,"still":false,"locked":false})"));
  EXPECT_EQ(toJson(FlyoutServerRow{.name = "A"}), json::parse(R"({"name":"A","supported":true})"));
  // Sub-millisecond times are rounded down.
  FlyoutSnapshot fine;
  // 1500999 µs are 1500.999 ms; rounding to the nearest would give 1501.
  fine.sessionStartedAt = std::chrono::system_clock::time_point(std::chrono::microseconds(1500999));
  EXPECT_EQ(toJson(fine).at("sessionStartedAt"), 1500);
}

// The first height, 100, goes out at 0 ms. The others wait for the timer, which sends the newest
// at 70, 140 and 210 ms: 109 (100 + 6 × 1.5), 120 (119.5 rounded up) and 130. That makes the four
// sends allowed below.
TEST(FlyoutControllerTest, GrowingSendsAtMostOneHeightPer70msAndEndsWithTheLast) {
  async::TestClock clock;
  Recorder r;
  std::vector<async::MonoTime> at;
  // Notes the virtual time of each resize as well, which Recorder alone does not keep.
  FlyoutController timed([&](const std::string& name, const json& payload) {
    if (name == "flyout.resize") at.push_back(clock.monotonicNow());
    r.sent.emplace_back(name, payload);
  });
  // The content grows by 1.5 px every 10 ms for 200 ms.
  double height = 100;
  for (int step = 0; step <= 20; ++step) {
    timed.reportContentHeight(height);
    height += 1.5;
    clock.advance(10ms);
  }
  // Time for a height still held back to go out, so that the last one sent is the final size.
  clock.advance(200ms);
  ASSERT_FALSE(at.empty());
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 70ms) << i;
  EXPECT_EQ(r.heights().back(), 130);  // 100 + 20 × 1.5
  EXPECT_LE(r.heights().size(), 4u);
  // The same height again is not sent; a fractional one is rounded up.
  const auto before = r.heights().size();
  // The throttle has long run out by now, so only the check for an unchanged height can hold this
  // one back.
  timed.reportContentHeight(130);
  clock.advance(100ms);
  EXPECT_EQ(r.heights().size(), before);
  // Goes out at once, as more than 70 ms have passed since the last send. Rounding down to 140
  // would leave the window shorter than its content.
  timed.reportContentHeight(140.2);
  EXPECT_EQ(r.heights().back(), 141);
}

TEST(FlyoutControllerTest, AfterAStateAWindowOffByMoreThanTwoPixelsIsToldAtOnce) {
  async::TestClock clock;
  Recorder r;
  FlyoutController flyout(r.send());
  // Nothing was sent before, so there is no interval to wait for and 300.4 leaves at once as 301.
  flyout.reportContentHeight(300.4);
  EXPECT_EQ(r.heights(), std::vector<int>{301});
  // The window is compared with the unrounded content height: 302 - 300.4 is 1.6.
  flyout.checkWindowHeight(360, 302);  // within 2 px
  flyout.checkWindowHeight(0, 480);    // no size yet
  EXPECT_EQ(r.heights(), std::vector<int>{301});
  // 480 is 179.6 px off. The height is the same 301 as before, so this also shows that the check
  // for repeats is passed by.
  flyout.checkWindowHeight(360, 480);  // outside the throttle, even right after a send
  EXPECT_EQ(r.heights(), (std::vector<int>{301, 301}));
}

// Connecting, disconnecting and opening the window send their request first and "flyout.closed"
// after it. Choosing a server, unlocking and quitting send the request alone; the last
// "flyout.closed" comes from onHidden().
TEST(FlyoutControllerTest, RequestsThatLeaveTheFlyoutCloseIt) {
  async::TestClock clock;
  Recorder r;
  FlyoutController flyout(r.send());
  flyout.connect();
  flyout.disconnect();
  flyout.openWindow();
  flyout.selectServer("🇳🇱 Amsterdam");
  flyout.unlock();
  flyout.quit();
  flyout.onHidden();
  std::vector<std::string> names;
  for (const auto& [m, p] : r.sent) names.push_back(m);
  EXPECT_EQ(names, (std::vector<std::string>{"flyout.connect", "flyout.closed", "flyout.disconnect", "flyout.closed",
                                             "flyout.openWindow", "flyout.closed", "flyout.selectServer", "flyout.unlock",
                                             "flyout.quit", "flyout.closed"}));
  // The seventh message, the only request here that has a payload.
  EXPECT_EQ(r.sent[6].second, json::parse(R"({"name":"🇳🇱 Amsterdam"})"));
}

}  // namespace
}  // namespace qv
