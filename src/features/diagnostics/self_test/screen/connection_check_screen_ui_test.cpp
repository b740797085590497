// The connection check page in real windows at 480 × 900 on a private display, in both
// palettes and languages: what it shows before, during and after a run for each verdict, the
// connection coming and going under it, and its buttons pressed with real clicks (the remedy
// that asks first, the way to support with the summary, the guest's save).

#include "features/diagnostics/self_test/screen/connection_check_screen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "features/diagnostics/report/delivery_testing.h"
#include "features/diagnostics/report/save_report_controls.h"
#include "features/diagnostics/self_test/screen/self_test_step_row.h"
#include "features/diagnostics/self_test/self_test_controller.h"
#include "features/diagnostics/self_test/self_test_route_testing.h"
#include "features/diagnostics/self_test/self_test_session_testing.h"
#include "features/support/state/support_state.h"
#include "auth/session/session_controller.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/prerequisites.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Id = SelfTestStepId;
using S = SelfTestStatus;
using V = SelfTestVerdict;

// Six passing rows in a fixed order, with the given tail added after them; a tail of two makes
// eight rows. The tail is taken by value, so moving its rows out leaves the caller's list alone.
std::vector<SelfTestRow> passedUntil(std::vector<SelfTestRow> tail) {
  std::vector<SelfTestRow> rows{{std::nullopt, Id::tunnel, S::pass},
                                {"no recent dial errors", Id::coreDials, S::pass},
                                {"via tun0", Id::defaultRoute, S::pass},
                                {"203.0.113.7:443 in 31ms", Id::pinnedDial, S::pass},
                                {"198.51.100.4:443 in 42ms", Id::entryDial, S::pass},
                                {"93.184.216.34 in 12ms", Id::dns, S::pass}};
  for (auto& row : tail) rows.push_back(std::move(row));
  return rows;
}

// Drives one page by writing states straight into the providers, so the looks can be checked
// without a run. The screen is held as a raw pointer and never deleted here; the routes it asks
// for collect in `went` instead of opening anything.
class ConnectionCheckTest : public ::testing::Test {
 protected:
  // Fonts, the fake core's script and the overrides must all be in place before the app starts and
  // the page is built. A failed ASSERT here leaves only this helper, not the test that called it,
  // and `screen` may then still be null.
  void open(const test::Look& look, std::vector<state::Override> extra = {}) {
    ASSERT_TRUE(test::useAppFonts());
    ::setenv("QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stdout", {"Xray 1.8.24 (Xray, Penetrates Everything.)"}}}.dump().c_str(), 1);
    auto overrides = host.overrides(QV_FAKE_CORE);
    // Extra overrides go after the rig's own; the guest test uses this to put a stored link in
    // place.
    for (auto& o : extra) overrides.push_back(std::move(o));
    app.start(std::move(overrides));
    // The page's navigation callback only records the path, which lets a test check both the
    // destination and the number of presses that led somewhere.
    screen = new ConnectionCheckScreen(*app, [this](const std::string& to) { went.push_back(to); });
    ASSERT_TRUE(window.show(screen, look.dark, look.russian));
    settle();
  }
  // The window closes first, while the app, the host rig and the display that the page relies on
  // still exist; the members are destroyed only after this returns.
  void TearDown() override {
    window.close();
    ::unsetenv("QV_FAKE_CORE_SCRIPT");
  }
  // Every change of state goes through here: the page rebuilds later than the state changes, so
  // reading its widgets at once could show the previous state. The remaining events are pumped
  // after the rebuild is done.
  void settle() { ASSERT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending(); })); test::pumpPending(); }
  void setState(SelfTestState state) {
    app->read(selfTestStateProvider.notifier())->setState(std::move(state));
    settle();
  }
  // Sets the controller's status directly, without starting a session. The status stays until
  // `disconnect()`, so later verdicts in the same test are shown on a connected page.
  void connect() {
    test::SessionDriver::show(*app->read(connectionControllerProvider.notifier()), ConnectionStatus::connected, "Oslo");
    settle();
  }
  void disconnect() {
    test::SessionDriver::show(*app->read(connectionControllerProvider.notifier()), ConnectionStatus::disconnected);
    settle();
  }
  // A finished check: not running, with the verdict and rows exactly as given. Nothing here
  // derives the verdict from the rows, so a test has to pass a pair that belongs together.
  void verdict(V v, std::vector<SelfTestRow> rows) { setState(SelfTestState{false, std::move(rows), v, {}}); }
  void shot(const std::string& name) { window.shoot(name); }
  // Brings the widget into the window's view, where a click lands.
  void reveal(Gtk::Widget& w) {
    // Depth-first search for the first scrolled window at or under a widget. It is a std::function
    // because the lambda calls itself by name.
    std::function<Gtk::ScrolledWindow*(Gtk::Widget&)> find = [&](Gtk::Widget& at) -> Gtk::ScrolledWindow* {
      if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(&at)) return s;
      if (auto* c = dynamic_cast<Gtk::Container*>(&at))
        for (Gtk::Widget* child : c->get_children())
          if (auto* s = find(*child)) return s;
      return nullptr;
    };
    auto* scroller = find(*screen);
    ASSERT_NE(scroller, nullptr);
    int x = 0, y = 0;
    ASSERT_TRUE(w.translate_coordinates(*scroller->get_child(), 0, 0, x, y));
    // Leaves 100 px above the widget where the page allows it: a y of 640 scrolls to 540, while a
    // y of 60 gives -40 and is held at 0. The adjustment itself limits the value at the lower end
    // of the page.
    scroller->get_vadjustment()->set_value(std::max(0, y - 100));
    // The scrolled page is where a click lands once it has been drawn.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(scroller->gobj())));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(scroller->gobj())));
  }

  // The order of these members matters. The display comes first, so it exists before the app and
  // window and outlives them, and `host` needs the folder of `app`, so it must stay below it.
  test::PrivateDisplay display;
  test::AppContainer app{"qv-connection-check-"};
  test::ReportHostRig host{app.folder() / "host"};
  test::LookWindow window{"connection_check"};
  ConnectionCheckScreen* screen = nullptr;
  std::vector<std::string> went;
};

class ConnectionCheckLook : public ConnectionCheckTest, public ::testing::WithParamInterface<test::Look> {};

// One page walks through all the states in sequence, and each part starts from what the part
// before left behind. The connection made near the top has to last until the final `disconnect()`,
// or the run button would be off in between.
TEST_P(ConnectionCheckLook, EachStateOfTheCheck) {
  const test::Look look = GetParam();
  open(look);
  const std::string n = look.name;
  const bool ru = look.russian;
  // Disconnected: the card and a disabled button; connecting elsewhere enables it in place.
  ASSERT_NE(screen->connectFirstCard(), nullptr);
  ASSERT_NE(screen->runButton(), nullptr);
  EXPECT_EQ(screen->runButton()->labelText(), ru ? "Проверить подключение" : "Check connection");
  EXPECT_FALSE(screen->runButton()->is_sensitive());
  EXPECT_TRUE(screen->stepRows().empty());
  shot("disconnected-" + n);
  connect();
  EXPECT_EQ(screen->connectFirstCard(), nullptr);
  ASSERT_NE(screen->runButton(), nullptr);
  EXPECT_TRUE(screen->runButton()->is_sensitive());
  shot("connected-" + n);

  // Running: the rows not reached are empty circles, the current one a spinner.
  setState(SelfTestState{true,
                         {{std::nullopt, Id::tunnel, S::pass}, {std::nullopt, Id::coreDials, S::running},
                          {std::nullopt, Id::defaultRoute, S::pending}, {std::nullopt, Id::dns, S::pending}},
                         std::nullopt,
                         {}});
  // The running state carries no verdict, so there must be no card yet; the run button shows the
  // progress instead and cannot be pressed a second time.
  EXPECT_EQ(screen->verdictCard(), nullptr);
  EXPECT_TRUE(screen->runButton()->iconSpinning());
  EXPECT_EQ(screen->runButton()->labelText(), ru ? "Проверяем…" : "Checking…");
  EXPECT_FALSE(screen->runButton()->is_sensitive());
  ASSERT_EQ(screen->stepRows().size(), 4u);
  // Index 1 is the coreDials row, the only running one of the four. It was given no detail, so its
  // `text()` has to be nullopt and not an empty string.
  auto* current = dynamic_cast<SelfTestStepRow*>(screen->stepRows()[1]);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->shownStatus(), S::running);
  EXPECT_EQ(current->text(), std::nullopt);
  shot("running-" + n);

  // `name` serves twice: it labels a failed expectation and, joined with the look's name, names
  // the screenshot, as in "healthy-" plus the look. It must therefore differ between cases.
  struct Case {
    std::string name;
    V verdict;
    std::vector<SelfTestRow> rows;
    std::string title;
    std::optional<VerdictTone> tone;
  };
  // Four of the five cases share the healthy verdict. What turns "Everything works" into "Works,
  // with a caveat" is a single row at warn, tried here with clock, realtime and tunnelBytes, so
  // the title and tone depend on the rows as well as the verdict.
  const std::vector<Case> cases{
      {"healthy", V::healthy,
       passedUntil({{"HTTP 204 in 80ms", Id::httpEgress, S::pass}, {"12 KB", Id::tunnelBytes, S::pass}}),
       ru ? "Всё работает" : "Everything works", VerdictTone::success},
      {"caveat-clock", V::healthy,
       passedUntil({{"HTTP 204 in 80ms", Id::httpEgress, S::pass}, {"skewed:12", Id::clock, S::warn}}),
       ru ? "Работает, с замечанием" : "Works, with a caveat", VerdictTone::warning},
      {"caveat-realtime", V::healthy,
       passedUntil({{"HTTP 204 in 80ms", Id::httpEgress, S::pass}, {"down", Id::realtime, S::warn}}),
       ru ? "Работает, с замечанием" : "Works, with a caveat", VerdictTone::warning},
      {"caveat-bytes", V::healthy,
       passedUntil({{"HTTP 204 in 80ms", Id::httpEgress, S::pass}, {"0 B through the VPN", Id::tunnelBytes, S::warn}}),
       ru ? "Работает, с замечанием" : "Works, with a caveat", VerdictTone::warning},
      {"tunnel-dead", V::tunnelDead,
       passedUntil({{"timed out", Id::httpEgress, S::fail}, {"0 B", Id::tunnelBytes, S::fail}}),
       ru ? "VPN подключён, но трафик не идёт" : "Connected, but no traffic", VerdictTone::danger},
  };
  // The states follow each other on the same page without a reset, so a title, tone or row left
  // over from the previous case would fail the next one.
  for (const Case& c : cases) {
    verdict(c.verdict, c.rows);
    ASSERT_NE(screen->verdictCard(), nullptr) << c.name;
    EXPECT_EQ(screen->verdictTitle(), c.title) << c.name;
    EXPECT_EQ(screen->verdictTone(), c.tone) << c.name;
    // None of these verdicts offers an action of its own here, not even tunnelDead; sending to
    // support and checking again are what remains.
    EXPECT_EQ(screen->actionButton(), nullptr) << c.name;
    ASSERT_NE(screen->supportButton(), nullptr);
    EXPECT_EQ(screen->supportButton()->labelText(), ru ? "Отправить в поддержку" : "Send to support");
    EXPECT_EQ(screen->runButton()->labelText(), ru ? "Проверить ещё раз" : "Check again");
    EXPECT_EQ(screen->runButton()->form(), SelfTestRunButton::Form::compact);
    EXPECT_EQ(screen->stepRows().size(), c.rows.size());
    shot(c.name + "-" + n);
  }

  // A machine that blocks the VPN: three numbered lines and Reconnect.
  verdict(V::machineBlocksEgress, {{std::nullopt, Id::tunnel, S::pass}, {"EPERM", Id::pinnedDial, S::fail}});
  // The three lines are the texts blockedStep1 to blockedStep3. They come from the verdict, not
  // from the rows, of which there are only two here.
  EXPECT_EQ(screen->numberedSteps().size(), 3u);
  ASSERT_NE(screen->actionButton(), nullptr);
  EXPECT_EQ(screen->actionButton()->labelText(), ru ? "Переподключиться" : "Reconnect");
  shot("machine-blocks-" + n);

  // A route past the VPN: IPv6 through eth0 offers Proxy mode; another VPN's adapter nothing.
  verdict(V::routeBypassed, {{std::nullopt, Id::tunnel, S::pass}, {"route:v6:system:eth0", Id::defaultRoute, S::fail}});
  // The row's text is split by colons into the address family, whose route it is, and the device.
  // "route:v6:system:eth0" picks the IPv6 advice with eth0 set between its quotes, so finding the
  // quoted name proves that the device reached the text.
  EXPECT_NE(screen->verdictText().find(ru ? "«eth0»" : "“eth0”"), std::string::npos) << screen->verdictText();
  ASSERT_NE(screen->actionButton(), nullptr);
  EXPECT_EQ(screen->actionButton()->labelText(), ru ? "Включить режим Proxy" : "Turn on Proxy mode");
  shot("bypass-ipv6-" + n);
  verdict(V::routeBypassed, {{std::nullopt, Id::tunnel, S::pass}, {"route:v4:vpn:wg0", Id::defaultRoute, S::fail}});
  // The same verdict with "vpn" in place of "system" gets the other advice, about turning wg0's
  // VPN off. Proxy mode is not offered with it, hence no action button.
  EXPECT_NE(screen->verdictText().find(ru ? "похоже, это другой VPN" : "that looks like another VPN"), std::string::npos);
  EXPECT_EQ(screen->actionButton(), nullptr);
  shot("bypass-other-vpn-" + n);

  // The connection drops under a verdict: the card comes back above it and Check again is off.
  disconnect();
  // Only the connection changed, not the check's state, so the old verdict has to stay readable
  // beside the card that asks to connect.
  EXPECT_NE(screen->connectFirstCard(), nullptr);
  EXPECT_NE(screen->verdictCard(), nullptr);
  EXPECT_FALSE(screen->runButton()->is_sensitive());
  shot("verdict-disconnected-" + n);
}

INSTANTIATE_TEST_SUITE_P(Looks, ConnectionCheckLook, test::everyLook(), test::lookName);

// Clicks go through the display to the widget under the pointer, which also covers layout and
// sensitivity, unlike calling a handler. `went` is never cleared, so each navigation is recognised
// by the length the list has reached.
TEST_F(ConnectionCheckTest, ButtonsGoWhereTheySayWithRealClicks) {
  open(test::kEveryLook[0]);
  // Disconnected: "Go to connecting" goes home.
  ASSERT_NE(screen->connectButton(), nullptr);
  ASSERT_TRUE(test::clickWidget(*screen->connectButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !went.empty(); }));
  EXPECT_EQ(went, std::vector<std::string>{"/"});

  connect();
  // Kept in a variable because the expected summary further down must be built from the very rows
  // the page was showing.
  const auto rows = passedUntil({{"timed out", Id::httpEgress, S::fail}});
  verdict(V::tunnelDead, rows);
  ASSERT_NE(screen->supportButton(), nullptr);
  // The rows above can push the button out of the 900 px window, and a real click cannot land on a
  // part that is scrolled away.
  reveal(*screen->supportButton());
  ASSERT_TRUE(test::clickNearCentre(*screen->supportButton(), 1));
  // The "/" from the first click is still in the list, so the way to support is its second entry.
  ASSERT_TRUE(test::pumpUntil([&] { return went.size() == 2; }));
  EXPECT_EQ(went.back(), "/support");
  // The route alone would not show that the report went along. The summary waits in this provider
  // for the support page, and must equal the one built from the same verdict and rows.
  EXPECT_EQ(app->read(pendingSupportDiagnosticsProvider), selfTestSummary(V::tunnelDead, rows));

  // Proxy mode asks first; declining changes nothing.
  verdict(V::routeBypassed, {{std::nullopt, Id::tunnel, S::pass}, {"route:v6:system:eth0", Id::defaultRoute, S::fail}});
  ASSERT_NE(screen->actionButton(), nullptr);
  reveal(*screen->actionButton());
  ASSERT_TRUE(test::clickNearCentre(*screen->actionButton(), 2));
  // Waiting for the press before the dialog tells a click that missed from a dialog that did not
  // open.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->actionButton()->pressCount() == 1; }));
  ASSERT_TRUE(test::waitForConfirmDialog());
  window.shoot("bypass-asks-light");
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-cancel"));
  // Cancelling must leave the stored mode at tun. The mode is read through its future, with up to
  // 10 s allowed for it to load.
  EXPECT_EQ(async::runUntil(app->read(transportModeProvider.future()), 10s), VpnTransportMode::tun);

  // The run button starts a run (refused at once here: no live session to measure).
  verdict(V::healthy, passedUntil({{"HTTP 204 in 80ms", Id::httpEgress, S::pass}}));
  ASSERT_NE(screen->runButton(), nullptr);
  EXPECT_TRUE(screen->runButton()->is_sensitive());
}

// A guest here is an app with a stored link but no signed-in account set up. For them the page
// swaps the support button for one that saves, and the test follows that press down to the file's
// contents.
TEST_F(ConnectionCheckTest, AGuestSavesTheReportWithTheSummaryInsteadOfSending) {
  // Made before the app opens, so the report has a folder to go to and the listing below finds it
  // there.
  std::filesystem::create_directories(host.downloads);
  // The fourth look is the dark Russian one, which is why the label below is compared in Russian.
  // The store's second value, -1, matches the id of its only link.
  open(test::kEveryLook[3], {guestLinksProvider.overrideWithValue(std::optional<GuestLinkStore>(
                                 GuestLinkStore{{GuestLink{.id = -1, .link = "https://sub.example.net/s/abcdef123", .createdAtMs = 1}},
                                                -1}))});
  connect();
  const auto rows = passedUntil({{"timed out", Id::httpEgress, S::fail}});
  verdict(V::tunnelDead, rows);
  EXPECT_EQ(screen->supportButton(), nullptr);
  ASSERT_NE(screen->saveButton(), nullptr);
  EXPECT_EQ(screen->saveButton()->labelText(), "Сохранить отчёт");
  window.shoot("guest-dark_ru");
  reveal(*screen->saveButton());
  ASSERT_TRUE(test::clickWidget(*screen->saveButton()));
  // The button is looked up again on each poll and checked for null, because a rebuild during the
  // save may take the old widget away.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->saveButton() && screen->saveButton()->finished() == 1; }, 30s));
  // A listing that fails becomes an empty list, so it stops at the count below instead of reaching
  // `names[0]`.
  const auto names = files::tryListNames(host.downloads).value_or(std::vector<std::string>{});
  ASSERT_EQ(names.size(), 1u);
  const std::string report = files::readFile(host.downloads / names[0]);
  // The summary has to open the file, followed by a blank line and then the rest of the report.
  // Only the first 300 characters are printed on failure, to keep the log readable.
  EXPECT_TRUE(report.starts_with(selfTestSummary(V::tunnelDead, rows) + "\n\n")) << report.substr(0, 300);
  window.shoot("guest-saved-dark_ru");
}

// A real run from the button over a live session of the fake core in proxy mode.
class ConnectionCheckRunTest : public ::testing::Test, protected test::SelfTestSessionRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUpSession();
  }
  // The page refers to the rig's container, so its window closes before the session is torn down.
  void TearDown() override {
    window.close();
    tearDownSession(HasFailure());
  }

  test::PrivateDisplay display;
  test::LookWindow window{"connection_check"};
};

// The same button and page are run against two behaviours of the fake core: "relay" has to end
// healthy and "silent" in tunnelDead. Unlike the tests above, the rows and the verdict come from
// the check itself.
TEST_F(ConnectionCheckRunTest, TheButtonRunsTheCheckAndTheRowsFollowItToItsVerdict) {
  struct Case {
    const char* behaviour;
    SelfTestVerdict verdict;
    const char* title;
  };
  int nth = 0;
  for (const Case& c : {Case{"relay", V::healthy, "Everything works"}, Case{"silent", V::tunnelDead, "Connected, but no traffic"}}) {
    SCOPED_TRACE(c.behaviour);
    startSession(c.behaviour);
    // Each case from a page that has not run yet.
    container_->read(selfTestStateProvider.notifier())->setState({});
    auto* screen = new ConnectionCheckScreen(*container_, {});
    ASSERT_TRUE(window.show(screen, false, false));
    ASSERT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending() && screen->runButton(); }));
    ASSERT_TRUE(screen->runButton()->is_sensitive());
    // The rows go out as the run goes (a healthy run takes about a second).
    std::vector<SelfTestState> seen;
    // Listening starts after the reset and before the click, so the first state in `seen` is the
    // start of this run. `watching` is declared after `seen` and so is destroyed before it, which
    // keeps the callback from writing to a vector that is gone.
    auto watching = container_->listen(selfTestStateProvider, [&](const SelfTestState& state) { seen.push_back(state); });
    ASSERT_TRUE(test::clickNearCentre(*screen->runButton(), nth++));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->verdictCard() != nullptr; }, 90s));
    EXPECT_EQ(container_->read(selfTestStateProvider).verdict, c.verdict);
    EXPECT_EQ(screen->verdictTitle(), c.title);
    // Both outcomes list nine rows: a check that ends in a failure still shows its full set of
    // steps.
    EXPECT_EQ(screen->stepRows().size(), 9u);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().running && !seen.front().verdict) << "the last verdict went when the run began";
    // At least one state must have been published with a step under way. A run that only delivered
    // its final rows would pass the checks above but fail here.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SelfTestState& state) {
      return state.running && std::any_of(state.rows.begin(), state.rows.end(),
                                          [](const SelfTestRow& row) { return row.status == S::running; });
    }));
    window.shoot(std::string("run-") + c.behaviour + "-light");
    // The loop starts a new session next, so it waits until the controller has left the connected
    // status; otherwise the second case could begin on the first one's connection.
    rig_.stopAll();
    ASSERT_TRUE(test::pumpUntil([&] { return controller().state().status != ConnectionStatus::connected; }, 20s));
  }
}

// A real run against the kernel's routes, in a network namespace of the test's own (the
// display's server runs inside it too).
class ConnectionCheckRouteTest : public ::testing::Test, protected test::SelfTestRouteRig {
 protected:
  void SetUp() override {
    // Comes first, so that a machine without network namespaces skips before a display or routes
    // are set up.
    QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
    ASSERT_TRUE(test::useAppFonts());
    // An optional, because a plain member would be constructed before SetUp had a chance to skip.
    display.emplace();
    setUpRoutes();
  }
  // GoogleTest calls this even when SetUp has skipped or failed, so both calls have to cope with a
  // window never shown and routes never set up.
  void TearDown() override {
    window.close();
    tearDownRoutes();
  }
  // Runs the check from the page's button; the page once the verdict is on it.
  ConnectionCheckScreen* runFromTheButton(const std::string& shot, int nth) {
    // Clears the verdict of the previous run. Without this the new page would show the old card at
    // once and the wait below would end before the check had run.
    container->read(selfTestStateProvider.notifier())->setState({});
    auto* screen = new ConnectionCheckScreen(*container, {});
    EXPECT_TRUE(window.show(screen, false, false));
    EXPECT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending() && screen->runButton(); }));
    EXPECT_TRUE(test::clickNearCentre(*screen->runButton(), nth));
    // Waits for the rebuild as well as the card, so the caller reads texts that belong to the
    // final state.
    EXPECT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending() && screen->verdictCard(); }, 90s));
    window.shoot(shot);
    return screen;
  }

  std::optional<test::PrivateDisplay> display;
  test::LookWindow window{"connection_check"};
};

TEST_F(ConnectionCheckRouteTest, ARoutePastTheVpnNamesItsDeviceAndOffersProxyModeOnlyOutsideAnotherVpn) {
  // The system's own uplink outranks the tunnel. (IPv6 is asked only of a tunnel that has an
  // IPv6 address, which a session without a core has not: its advice is shown from the rows.)
  routeVia({"via", "10.20.0.1", "dev", "eth0"});
  ConnectionCheckScreen* screen = runFromTheButton("route-system-eth0-light", 0);
  ASSERT_EQ(container->read(selfTestStateProvider).verdict, SelfTestVerdict::routeBypassed)
      << container->read(selfTestStateProvider).toString();
  EXPECT_EQ(screen->verdictTitle(), "Traffic is going past the VPN");
  // This is the metricBefore text, then the device, then the start of metricAfter: a system IPv4
  // route that wins over the tunnel gets the advice about metrics and the offer of Proxy mode.
  EXPECT_TRUE(screen->verdictText().starts_with("The VPN is connected, but traffic leaves directly through “eth0”"))
      << screen->verdictText();
  ASSERT_NE(screen->actionButton(), nullptr);
  EXPECT_EQ(screen->actionButton()->labelText(), "Turn on Proxy mode");

  // Everything through an adapter named like another product's.
  routeVia({"via", "10.21.0.1", "dev", "wg0"});
  // The pointer is replaced by the second page; the first one must not be used after its window
  // content has been swapped.
  screen = runFromTheButton("route-other-vpn-wg0-light", 1);
  ASSERT_EQ(container->read(selfTestStateProvider).verdict, SelfTestVerdict::routeBypassed);
  EXPECT_TRUE(screen->verdictText().starts_with("The VPN is connected, but the system sends traffic through “wg0”"))
      << screen->verdictText();
  // The verdict is routeBypassed both times, so the missing button shows that the choice hangs on
  // the device found in the route and not on the verdict alone.
  EXPECT_EQ(screen->actionButton(), nullptr);
}

}  // namespace
}  // namespace qv
