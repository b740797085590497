// The tray controller over a recording icon and the virtual clock: what it hands the icon as
// the state changes, the menu's commands, the refused icon's retries, and the teardown. No
// window is on screen, so the window's operations fail as they do without a display.
#include "desktop/tray/tray_controller.h"

#include <gtest/gtest.h>

#include "desktop/tray/tray_test_support.h"
#include "desktop/window/desktop_window.h"
#include "platform/async/async.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {
namespace {

using test::trayRow;

using namespace std::chrono_literals;

// Holds both the answers the icon will give and the record of what it was told. Test and icon
// share it, so it can still be read after the controller has destroyed the icon.
struct IconLog {
  int created = 0;
  int visibleCalls = 0;
  std::vector<bool> visibleAnswers;  // used in order; the last repeats
  bool throwOnVisible = false;
  bool pictureLoads = true;
  std::vector<std::string> pictures;
  std::vector<std::string> tooltips;
  std::vector<std::vector<TrayMenuItem>> menus;
  int menuOpens = 0;
  int destroyed = 0;
  // The latest menu callback and the click callbacks are kept, so a test can act as the desktop
  // and call them.
  TrayIconHandle::MenuAction action;
  TrayIconCallbacks callbacks;
};

class RecordingIcon final : public TrayIconHandle {
 public:
  explicit RecordingIcon(std::shared_ptr<IconLog> log) : log_(std::move(log)) {}
  async::Future<bool> setVisible() override {
    // Counted before the throw, so a call that fails still shows in the log.
    const auto n = static_cast<std::size_t>(log_->visibleCalls++);
    if (log_->throwOnVisible) throw std::runtime_error("no bus");
    if (log_->visibleAnswers.empty()) return async::makeReady(true);
    // The index stops at the last answer: with four answers, the fifth call repeats the fourth.
    const bool answer = log_->visibleAnswers[std::min(n, log_->visibleAnswers.size() - 1)];
    return async::makeReady(answer);
  }
  bool setPicture(const std::string& path) override {
    // A picture that fails to load is not recorded, so pictures lists just the accepted ones.
    if (!log_->pictureLoads) return false;
    log_->pictures.push_back(path);
    return true;
  }
  void setTooltip(const std::string& text) override { log_->tooltips.push_back(text); }
  bool setMenu(const std::vector<TrayMenuItem>& items, MenuAction onAction) override {
    log_->menus.push_back(items);
    log_->action = std::move(onAction);
    return true;
  }
  void openMenu() override { ++log_->menuOpens; }
  void destroy() override { ++log_->destroyed; }

 private:
  std::shared_ptr<IconLog> log_;
};

struct Calls {
  std::vector<std::string> selected;
  int connects = 0;
  int disconnects = 0;
  int shows = 0;
  std::vector<std::string> quits;
  int bindings = 0;
  // The teardown hook most recently bound, called by a test in the coordinator's place.
  std::function<async::Future<void>()> trayDispose;
};

Subscription subscription() {
  Subscription s;
  s.id = 7;
  s.key = "https://example.invalid/sub";
  s.isActive = true;
  return s;
}

struct Fixture : ::testing::Test {
  async::TestClock clock;
  std::shared_ptr<IconLog> icon = std::make_shared<IconLog>();
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  bool iconCreatable = true;
  int follows = 0;

  void SetUp() override {
    desktopWindow().resetForTests();
    // Window and visibility are process-wide, so both are reset for each test. A resolver
    // returning null plays a desktop without a window.
    desktopWindow().setResolver([] { return nullptr; });
    resetVisibilityForTests();
  }
  void TearDown() override { desktopWindow().resetForTests(); }

  TrayControllerPorts ports() {
    TrayControllerPorts p;
    // Captures the fixture and not the log, so a loop can replace icon or change iconCreatable
    // before it builds the next controller.
    p.iconFactory = [this](TrayIconCallbacks callbacks) -> std::unique_ptr<TrayIconHandle> {
      if (!iconCreatable) return nullptr;
      ++icon->created;
      icon->callbacks = std::move(callbacks);
      return std::make_unique<RecordingIcon>(icon);
    };
    p.assetRoot = "/bundle/data";
    // Counts the call and subscribes to nothing: the tests call the controller's handlers
    // directly, which keeps the order of updates in their hands.
    p.follow = [this](TrayController&) {
      ++follows;
      return std::vector<async::Subscription>{};
    };
    p.selectLocation = [c = calls](const std::string& name) { c->selected.push_back(name); };
    p.connect = [c = calls] { ++c->connects; };
    p.disconnect = [c = calls] { ++c->disconnects; };
    p.showWindow = [c = calls] { ++c->shows; };
    p.quit = [c = calls](std::string reason) {
      c->quits.push_back(reason);
      return async::makeReady();
    };
    p.bindTeardown = [c = calls](std::function<async::Future<void>()> dispose, std::function<async::Future<void>()>) {
      ++c->bindings;
      c->trayDispose = std::move(dispose);
    };
    p.closeDecision.readCloseToTray = [] { return async::makeReady(std::optional<bool>(true)); };
    p.closeDecision.writeCloseToTray = [](bool) { return async::makeReady(); };
    p.closeDecision.probe = [] { return async::makeReady(true); };
    p.closeDecision.quit = [](std::string) { return async::makeReady(); };
    // Drives the retry and quit timers as well as the click windows, so no test waits in real
    // time.
    p.clock = &clock;
    return p;
  }

  // Flushing the clock lets the start run to its end without moving time, so an icon refused at
  // the start is still waiting for its first retry.
  void start(TrayController& tray, const TrayLabels& labels = trayLabels().en) {
    auto started = tray.startTray(labels, nullptr);
    clock.flush();
    ASSERT_TRUE(started.isReady());
  }
  std::string lastMenu() const { return icon->menus.empty() ? "" : trayMenuJson(icon->menus.back()); }
};

using TrayControllerTest = Fixture;

TEST_F(TrayControllerTest, StartShowsTheIconAndMirrorsTheStateOnlyWhereItChanges) {
  TrayController tray(ports());
  start(tray);
  EXPECT_EQ(icon->created, 1);
  EXPECT_EQ(follows, 1);
  EXPECT_EQ(calls->bindings, 1) << "the teardown hooks are bound at start";
  ASSERT_TRUE(tray.iconReady().isReady());
  EXPECT_TRUE(tray.iconReady().value());
  // The asset root and the picture's relative path are joined with one slash.
  EXPECT_EQ(icon->pictures, (std::vector<std::string>{"/bundle/data/assets/icons/tray_icon_disconnected.png"}));
  EXPECT_EQ(icon->tooltips, (std::vector<std::string>{"Quorvane · disconnected"}));
  ASSERT_EQ(icon->menus.size(), 1u);
  // The controller counts as loading until a list is delivered, so the first menu says so.
  EXPECT_NE(lastMenu().find("\"Loading…\""), std::string::npos);

  tray.onCurrentSubscription(subscription());
  const std::vector<LocationEntry> rows{trayRow("🇩🇪 Frankfurt"), trayRow("Notice", "0.0.0.0", 1)};
  tray.onLocationList(false, &rows);
  tray.onSelectedLocation("🇩🇪 Frankfurt");
  // Taken after the real changes, so that the repeats below can be compared with it.
  const auto menusBefore = icon->menus.size();
  // The same values again, and a phase that shows as the same icon state, change nothing.
  tray.onLocationList(false, &rows);
  tray.onSelectedLocation("🇩🇪 Frankfurt");
  // An equal subscription leaves the question "is there one" unchanged, and the menu depends on
  // nothing else of it.
  tray.onCurrentSubscription(subscription());
  tray.onConnectionStatus(ConnectionStatus::stopping);
  tray.onConnectionStatus(ConnectionStatus::error);
  EXPECT_EQ(icon->menus.size(), menusBefore);
  EXPECT_EQ(icon->pictures.size(), 1u);

  tray.onConnectionStatus(ConnectionStatus::starting);
  EXPECT_EQ(icon->pictures.back(), "/bundle/data/assets/icons/tray_icon_connecting.png");
  // The tooltip names the selected location without its flag.
  EXPECT_EQ(icon->tooltips.back(), "Quorvane · connecting… · Frankfurt");
  tray.onConnectionStatus(ConnectionStatus::reconnecting);
  tray.onConnectionStatus(ConnectionStatus::connected);
  EXPECT_EQ(icon->pictures.back(), "/bundle/data/assets/icons/tray_icon_connected.png");
  EXPECT_EQ(icon->tooltips.back(), "Quorvane · connected · Frankfurt");
  // Disconnected, connecting and connected make three pictures. Reconnecting added none, because
  // it shows as the same icon state as starting.
  EXPECT_EQ(icon->pictures.size(), 3u);
  EXPECT_EQ(tray.iconState(), TrayIconState::connected);

  // A re-label refreshes the same icon.
  start(tray, trayLabels().ru);
  // The second start goes through the refresh branch: no new icon and no second set of
  // subscriptions.
  EXPECT_EQ(icon->created, 1);
  EXPECT_EQ(follows, 1);
  EXPECT_EQ(icon->tooltips.back(), "Quorvane · подключено · Frankfurt");
  EXPECT_NE(lastMenu().find("Отключить VPN"), std::string::npos);
}

TEST_F(TrayControllerTest, MenuCommandsActOnlyOnWhatTheMenuOffers) {
  TrayController tray(ports());
  start(tray);
  // One row that can be picked and two that cannot: Broken has no host, and Notice has the
  // unspecified address although its port is ordinary.
  const std::vector<LocationEntry> rows{trayRow("🇩🇪 Frankfurt"), trayRow("Broken", "", 443), trayRow("Notice", "::", 443)};
  tray.onLocationList(false, &rows);
  ASSERT_TRUE(icon->action);

  icon->action("connect");  // no subscription: nothing
  EXPECT_EQ(calls->connects, 0);
  tray.onCurrentSubscription(subscription());
  icon->action("connect");
  EXPECT_EQ(calls->connects, 1);
  icon->action("disconnect");
  icon->action("show");
  // These keys belong to entries without a command, or to none at all, and must pass without
  // effect.
  icon->action("status");
  icon->action("servers");
  icon->action("servers-placeholder");
  icon->action("unknown");
  EXPECT_EQ(calls->disconnects, 1);
  EXPECT_EQ(calls->shows, 1);

  // Only a connectable row the menu lists is picked; any other name from the bus is ignored.
  for (const char* key : {"srv:🇩🇪 Frankfurt", "srv:Broken", "srv:Notice", "srv:Elsewhere", "srv:"}) icon->action(key);
  // Five keys were sent and one location came through: the rows are checked again at the pick, not
  // trusted because the key has the right form.
  EXPECT_EQ(calls->selected, (std::vector<std::string>{"🇩🇪 Frankfurt"}));

  // Quit runs after the menu's callback has returned, and binds the hooks again first.
  icon->action("quit");
  // The quit waits on a zero-delay timer, so nothing has happened until the clock is flushed.
  EXPECT_TRUE(calls->quits.empty());
  clock.flush();
  EXPECT_EQ(calls->quits, (std::vector<std::string>{"tray Quit"}));
  // One binding from the start and one from trayQuit.
  EXPECT_EQ(calls->bindings, 2);
}

TEST_F(TrayControllerTest, SecondaryClickOpensTheMenuAndAPrimaryClickAfterADoubleClickIsIgnored) {
  TrayController tray(ports());
  start(tray);
  icon->callbacks.secondaryClick();
  EXPECT_EQ(icon->menuOpens, 1);

  // No window here: a primary click shows it (every unknown answer shows).
  icon->callbacks.primaryClick();
  EXPECT_TRUE(windowVisibleNotifier().value());
  windowVisibleNotifier().set(false);
  tray.onDoubleClick();
  // 1900 ms is inside the 2 s window, so the next primary click is swallowed. The one after it
  // comes at the same moment and still acts, because the first has cleared the record.
  clock.advance(1900ms);
  icon->callbacks.primaryClick();
  EXPECT_FALSE(windowVisibleNotifier().value()) << "within 2 s of a double click";
  icon->callbacks.primaryClick();
  EXPECT_TRUE(windowVisibleNotifier().value()) << "the record is cleared by the ignored click";
}

// A single false repeats for each call: the first try and five retries make 6, the last at 2 + 3 +
// 5 + 10 + 10 = 30 s. With three refusals and then true, the fourth try is the retry at 2 + 3 + 5
// = 10 s.
TEST_F(TrayControllerTest, ARefusedIconIsTriedFiveTimesThenGivenUpAndTheWindowShown) {
  struct Case {
    std::vector<bool> answers;
    bool ready;
    int tries;
    async::Duration settlesAfter;
  };
  const std::vector<Case> cases{
      {{false}, false, 6, 30s},
      {{false, false, false, true}, true, 4, 10s},
  };
  for (const auto& c : cases) {
    // A new log for each case, put in place before ports() is used, because the factory hands the
    // current one to the icon.
    icon = std::make_shared<IconLog>();
    icon->visibleAnswers = c.answers;
    windowVisibleNotifier().set(false);
    TrayController tray(ports());
    start(tray);
    EXPECT_FALSE(tray.iconReady().isReady());
    // One millisecond before the deciding try the result must still be open, which pins the sum of
    // the delays exactly.
    clock.advance(c.settlesAfter - 1ms);
    EXPECT_FALSE(tray.iconReady().isReady());
    clock.advance(1ms);
    ASSERT_TRUE(tray.iconReady().isReady());
    EXPECT_EQ(tray.iconReady().value(), c.ready);
    EXPECT_EQ(icon->visibleCalls, c.tries);
    EXPECT_EQ(tray.hasIcon(), c.ready);
    // Read while the controller still lives: its destructor would destroy the accepted icon as
    // well.
    EXPECT_EQ(icon->destroyed, c.ready ? 0 : 1);
    EXPECT_EQ(windowVisibleNotifier().value(), !c.ready) << "a hidden window is shown when the icon is given up";
    // Runs well past the whole retry plan, so a timer left behind would show as an extra call.
    clock.advance(60s);
    EXPECT_EQ(icon->visibleCalls, c.tries) << "no try after the outcome";
  }
}

TEST_F(TrayControllerTest, AFailedStartSettlesFalseShowsTheWindowAndFollowsNothing) {
  struct Case {
    const char* name;
    bool creatable;
    bool pictureLoads;
    bool throws;
  };
  // The start breaks at three successive steps: creating the icon, loading its picture and showing
  // it. All three must end the same way.
  for (const Case& c : {Case{"no icon", false, true, false}, Case{"no picture", true, false, false},
                        Case{"visible throws", true, true, true}}) {
    SCOPED_TRACE(c.name);
    icon = std::make_shared<IconLog>();
    iconCreatable = c.creatable;
    icon->pictureLoads = c.pictureLoads;
    icon->throwOnVisible = c.throws;
    follows = 0;
    windowVisibleNotifier().set(false);
    TrayController tray(ports());
    start(tray);
    ASSERT_TRUE(tray.iconReady().isReady());
    EXPECT_FALSE(tray.iconReady().value());
    EXPECT_FALSE(tray.hasIcon());
    EXPECT_TRUE(windowVisibleNotifier().value());
    // Following is the last step of a start, so a failure before it leaves no subscriptions.
    EXPECT_EQ(follows, 0);
    clock.advance(60s);
    // The first two cases fail before the icon is asked to show itself, hence 0 calls. The third
    // fails in that call, hence 1, and an exception starts no retries.
    EXPECT_EQ(icon->visibleCalls, c.throws ? 1 : 0) << "no retries after a failed start";
  }
}

TEST_F(TrayControllerTest, AfterTheTeardownOnlyQuitActsAndTheWindowIsNeverShown) {
  TrayController tray(ports());
  start(tray);
  tray.onCurrentSubscription(subscription());
  // Copies of the callbacks, used below as a desktop would that still delivers a click after the
  // icon has gone.
  auto action = icon->action;
  auto primary = icon->callbacks.primaryClick;
  ASSERT_TRUE(calls->trayDispose);
  // Goes through the hook bound at the start, the same way the shutdown coordinator reaches the
  // controller.
  auto disposing = calls->trayDispose();
  clock.flush();
  ASSERT_TRUE(disposing.isReady());
  EXPECT_TRUE(tray.disposed());
  EXPECT_EQ(icon->destroyed, 1);
  EXPECT_TRUE(trayTornDown());

  // Set to hidden by hand, so that a window shown by one of the calls below would be noticed.
  windowVisibleNotifier().set(false);
  action("connect");
  action("show");
  primary();
  // Changes nothing either: the handler returns at once when the tray is disposed.
  tray.onConnectionStatus(ConnectionStatus::connected);
  EXPECT_EQ(calls->connects, 0);
  EXPECT_EQ(calls->shows, 0);
  EXPECT_FALSE(windowVisibleNotifier().value());
  // The one key that still acts. It goes through the timer and the quit port as before the
  // teardown.
  action("quit");
  clock.flush();
  EXPECT_EQ(calls->quits, (std::vector<std::string>{"tray Quit"}));
}

}  // namespace
}  // namespace qv
