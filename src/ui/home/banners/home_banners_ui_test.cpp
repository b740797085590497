// The home's banners and notice toasts in real windows over a real container: a connected
// session of the fake core (a real child process) through the connection controller, real
// clicks through the X server of a private display, the recording haptic handler, and
// screenshots of every banner in both languages and palettes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "probes/readings/sweep_controller.h"
#include "shell/app/shell_inputs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/app_log_lines.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/home/banners/home_banners.h"
#include "ui/home/banners/home_notices.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/haptics.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window of the home's width over a container whose controller can run the fake core, with
// the home's overlay for toasts and every haptic pulse recorded.
class BannerTest : public ::testing::Test {
 protected:
  // Toasts, the Linux network state and the haptic handler belong to the process and not to a
  // test, so they are reset here and again in TearDown(). Otherwise a toast or DNS failure left by
  // one test could satisfy or spoil the next one.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    resetLinuxNetworkStateForTests();
    // The handler captures this fixture, so the previous one is kept and put back in TearDown()
    // before the fixture goes.
    previousHaptics = setHapticHandler([this](HapticKind k) { pulses.push_back(k); });
    // The home's column scrolls: the window keeps the home's size whatever the banners need.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The widgets nest as page, scroller, overlay host and window. Palette and language are set on
    // the host, so what a test puts on the page finds them further up the tree, and a toast finds
    // its overlay there too.
    scroller->add(*page);
    host->setView(*scroller);
    applyAppTheme(lightTheme());
    setPaletteScope(*host, AppPalette::light());
    setAppLScope(*host, appLEn());
    window.setChild(GTK_WIDGET(host->gobj()));
  }
  void TearDown() override {
    if (HasFailure()) {
      // The application's log is printed only for a failed test, where it helps to explain a
      // session that did not go as expected.
      for (const auto& line : test::appLogLines()) std::cerr << line << "\n";
    }
    // Stops the fake core's sessions first, while the store and the data folder they were given
    // still exist.
    rig.stopAll();
    // A persist still on its way would make the data folder again once it is removed.
    async::runUntil(store->whenPersisted());
    setHapticHandler(previousHaptics);
    resetToastsForTests();
    resetLinuxNetworkStateForTests();
  }

  // Builds a container whose preferences, tweaks and core files all live in the fixture's
  // temporary folder, so a test does not touch the user's settings. The extra overrides used by
  // these tests name providers outside the base list, so nothing depends on which of two overrides
  // of one provider would win.
  std::unique_ptr<state::ProviderContainer> makeContainer(std::vector<state::Override> extra = {}) {
    std::vector<state::Override> overrides = {
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        coreConfigBuilderProvider.overrideWith([d = dir.path()](state::Ref&) {
          // The folder's path is copied into the lambdas, so the builder does not refer back to
          // the fixture.
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[d] { return d; }}, defaultCoreBuildHooks());
        }),
        coreTweaksSettingsProvider.overrideWithValue(store),
        isTvProvider.overrideWithValue(false),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    return std::make_unique<state::ProviderContainer>(std::move(overrides));
  }

  // Gives a plain reference into the container, so it must not be kept longer than the container
  // itself.
  ConnectionController& controllerOf(state::ProviderContainer& c) { return *c.read(connectionControllerProvider.notifier()); }

  // A session of the fake core on "Amsterdam", connected through the controller.
  void connect(state::ProviderContainer& c) {
    // A real child process has to start, hence the generous 30 s limit. A failed ASSERT below
    // leaves just this helper, not the test that called it.
    async::runUntil(rig.startSession(controllerOf(c)), 30s);
    ASSERT_EQ(c.read(connectionControllerProvider).status, ConnectionStatus::connected);
    ASSERT_EQ(c.read(connectionControllerProvider).location, "Amsterdam");
  }
  void disconnect(state::ProviderContainer& c) {
    async::runUntil(controllerOf(c).disconnect(), 30s);
    ASSERT_EQ(c.read(connectionControllerProvider).status, ConnectionStatus::disconnected);
  }

  // Hands the widget back with its own type, so a test can create, place and keep a banner in one
  // expression. The page owns it afterwards, and removing it from the page destroys it.
  template <class W>
  W* add(W* widget) {
    page->pack_start(*widget, Gtk::PACK_SHRINK);
    // Asks even an empty banner to show, as a careless parent might; the tests then expect it to
    // stay hidden.
    widget->show();
    return widget;
  }
  // The click travels through the X server, so the display is settled first and the pending GTK
  // events are run afterwards. Work that the button merely starts may still be under way on
  // return, so callers wait for its effect.
  bool click(Gtk::Widget& widget) {
    if (!test::clickWidget(widget)) return false;
    test::settleDisplay(display.display());
    test::pumpPending();
    return true;
  }
  void shoot(const std::string& name) {
    // Without a fresh frame the picture could still show the widgets from before the last change.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), test::shotsDirectory("home-banners") + "/" + name + ".png"));
  }

  // Members are built in this order and destroyed in reverse. The folder comes first because the
  // store and the rig take paths inside it, and it is therefore removed last.
  files::TempDir dir{"qv-banners-"};
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig{QV_FAKE_CORE, dir.path() / "configs"};
  // Declared before the window, which needs a display to open on and has to be gone before the
  // display closes.
  test::PrivateDisplay display;
  test::TestWindow window{480, 900};
  // The host, scroller and page are managed widgets: SetUp() nests them, and from then on their
  // parents own them, so the fixture's pointers only borrow.
  OverlayHost* host = Gtk::manage(new OverlayHost());
  Gtk::ScrolledWindow* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  std::vector<HapticKind> pulses;
  std::function<void(HapticKind)> previousHaptics;
};

// An answer of the kind a location gives before a session: available, 40 ms, measured now by the
// clock of the async layer. Recording it for a location is what lets a later dead exit look like a
// block.
LocationReadingPtr answeredReading() {
  LocationReading r;
  r.host = "203.0.113.5";
  r.port = 443;
  r.available = true;
  r.latencyMs = 40;
  r.measuredAt = async::currentClock().now();
  return std::make_shared<const LocationReading>(r);
}

std::string messageOf(NoticeCard* card) { return card ? card->message().plainText() : std::string("<none>"); }

// Walks one banner through its cases in one live session. The session supplies the location in
// use, "Amsterdam", while health, fault and verdict are set by hand, so each step changes one
// piece of evidence and checks the case that follows.
TEST_F(BannerTest, TheHealthBannerFollowsTheVerdictOfTheLiveSessionCaseByCase) {
  auto c = makeContainer();
  int scrolls = 0;
  std::vector<std::string> routes;
  // Created before the session starts, so everything it shows later has to come through its
  // listeners.
  auto* banner = add(Gtk::manage(new HealthBanner(
      *c, {.chooseAnotherLocation = [&] { ++scrolls; }, .openRoute = [&](const std::string& p) { routes.push_back(p); }})));
  ASSERT_TRUE(window.showAndWait());
  connect(*c);
  const auto& en = homeBannerTexts.en;
  // The checks after these setters do not run the event loop, so they rely on the container's
  // listeners having run by the time setState() returns.
  auto setHealth = [&](EgressHealth h) { c->read(egressHealthProvider.notifier())->setState(h); };
  auto setFault = [&](std::optional<EgressDialFault> f) { c->read(egressDialFaultProvider.notifier())->setState(f); };
  auto setVerdict = [&](std::optional<CategoryLocationVerdict> v) {
    c->read(categoryLocationVerdictProvider.notifier())->setState(std::move(v));
  };

  // Unknown and ok show nothing and take no room.
  EXPECT_FALSE(banner->get_visible());
  setHealth(EgressHealth::ok);
  EXPECT_FALSE(banner->get_visible());
  EXPECT_EQ(banner->card(), nullptr);

  // Degraded: the leak warning, without an action.
  setHealth(EgressHealth::degraded);
  ASSERT_NE(banner->card(), nullptr);
  EXPECT_TRUE(banner->get_visible());
  EXPECT_EQ(banner->card()->title()->plainText(), en.bypassTitle);
  EXPECT_EQ(messageOf(banner->card()), en.bypassMessage);
  EXPECT_EQ(banner->card()->actionButton(), nullptr);

  // Dead with a dial fault: always "Choose another location", even with every sign of a block.
  c->read(locationReadingsProvider.notifier())->tunnelEvidence().recordQuarantine("Amsterdam", answeredReading());
  // Verdict and fault are set while the exit is still degraded, which leaves the case as it is.
  // Once health turns dead the banner goes straight to the dial fault, which shows that the fault
  // outranks the suspicion of a block.
  setVerdict(CategoryLocationVerdict{.fellBack = true, .health = EgressHealth::dead, .location = "Amsterdam"});
  setFault(EgressDialFault::networkUnreachable);
  setHealth(EgressHealth::dead);
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadWithDialFault);
  EXPECT_EQ(banner->card()->title()->plainText(), en.noInternetTitle);
  EXPECT_EQ(messageOf(banner->card()), en.dialFaultMessage);
  ASSERT_NE(banner->card()->actionButton(), nullptr);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  // The button is fetched from the current card, because a change of case replaces the card and
  // its button. The frame awaited before it gives the new button a position on screen to be
  // clicked at.
  ASSERT_TRUE(click(*banner->card()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return scrolls == 1; }));

  // Without the fault, the location that answered before the session is suspected blocked:
  // "Open Advanced" opens the advanced settings.
  setFault(std::nullopt);
  // Only the fault has gone. The exit is dead, the verdict blames Amsterdam, the session uses
  // Amsterdam, it answered earlier and fragmentation is off, so the suspicion now decides.
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadSuspectedBlock);
  EXPECT_EQ(messageOf(banner->card()), en.suspectedBlockMessage);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(click(*banner->card()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return routes.size() == 1; }));
  EXPECT_EQ(routes[0], "/settings/advanced");

  // With fragmentation already on, the generic advice.
  auto tweaks = c->read(coreTweaksProvider);
  // Advising fragmentation makes no sense once it is on. Switching it on and off again checks that
  // the banner follows the tweaks in both directions while the other evidence stays the same.
  tweaks.fragmentEnabled = true;
  ASSERT_TRUE(async::runUntil(c->read(coreTweaksProvider.notifier())->setCoreTweaks(tweaks), 10s));
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadOther);
  EXPECT_EQ(messageOf(banner->card()), en.nothingLoadsMessage);
  EXPECT_EQ(banner->card()->actionButton() != nullptr, true);
  tweaks.fragmentEnabled = false;
  ASSERT_TRUE(async::runUntil(c->read(coreTweaksProvider.notifier())->setCoreTweaks(tweaks), 10s));
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadSuspectedBlock);

  // A verdict that does not blame the location, or blames another one, is no block.
  setVerdict(CategoryLocationVerdict{.fellBack = false, .health = EgressHealth::dead, .location = "Amsterdam"});
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadOther);
  setVerdict(CategoryLocationVerdict{.fellBack = true, .health = EgressHealth::dead, .location = "Berlin"});
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadOther);
  // Nor a location that never answered before the session (no quarantine memo).
  setVerdict(CategoryLocationVerdict{.fellBack = true, .health = EgressHealth::dead, .location = "Amsterdam"});
  // Restores the blaming verdict first, so the next step differs from a suspected block in the
  // earlier reading alone.
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadSuspectedBlock);
  c->read(locationReadingsProvider.notifier())->tunnelEvidence().removeQuarantine("Amsterdam");
  // Publishing a map changes locationReadingsProvider, which the banner watches, so it asks again
  // whether Amsterdam answered before the session.
  c->read(locationReadingsProvider.notifier())->publishReadings(std::make_shared<const ReadingsMap>());
  EXPECT_EQ(banner->bannerCase(), HealthBannerCase::deadOther);
  // Still the single click from the dial fault: none of the rebuilds since then set off the action
  // by itself.
  EXPECT_EQ(scrolls, 1);

  // Back to ok: the banner goes.
  setHealth(EgressHealth::ok);
  EXPECT_FALSE(banner->get_visible());
  EXPECT_EQ(banner->card(), nullptr);
  // Ends the session while the container that runs it still exists.
  disconnect(*c);
}

// The risk value and the resolver's state live outside the container, so this test sets them
// directly and uses the container just for the connection.
TEST_F(BannerTest, TheDnsBannerShowsOnlyWhileConnectedAndTheTunnelsDnsIsNotInForce) {
  auto c = makeContainer();
  auto* banner = add(Gtk::manage(new DnsLeakBanner(*c)));
  ASSERT_TRUE(window.showAndWait());
  const auto& en = homeBannerTexts.en;
  auto setRisk = [&](std::optional<bool> v) {
    dnsLeakRisk().set(v);
    // The condition is never true, so this simply runs the event loop for 30 ms.
    test::pumpUntil([] { return false; }, 30ms);  // the change reaches listeners as a microtask
  };
  auto shownText = [&] { return banner->box() ? banner->box()->text() : std::string("<none>"); };

  // Not connected: nothing whatever the risk.
  setRisk(false);
  // The risk is already false here, so the missing connection alone keeps the banner hidden.
  EXPECT_FALSE(banner->get_visible());

  connect(*c);
  // Set before the risk, because the banner reads the mode at the moment it builds its message and
  // gets no signal when the mode changes.
  linuxNetworkState().resolvConfMode = ResolvConfMode::stub;
  setRisk(std::nullopt);  // not checked yet
  EXPECT_FALSE(banner->get_visible());
  setRisk(false);  // no failure recorded: the resolver did not apply the settings
  ASSERT_TRUE(banner->get_visible());
  EXPECT_EQ(shownText(), en.dnsResolvedDidNotApply);
  // The box is tinted as a warning, but its text keeps the ordinary secondary colour.
  EXPECT_EQ(banner->box()->textLabel().textStyle().colour, PaletteColour(&AppPalette::textSecondary));

  // Changing the failure notifies nobody. The risk therefore goes to true and back to false, and
  // the second change rebuilds the banner with the new reason.
  linuxNetworkState().lastDnsFailure = LinuxDnsFailure::refused;
  setRisk(true);
  EXPECT_FALSE(banner->get_visible());
  setRisk(false);
  EXPECT_EQ(shownText(), en.dnsResolvedRefused);
  linuxNetworkState().lastDnsFailure = LinuxDnsFailure::unavailable;
  // An empty value serves the same purpose as true did above: it hides the banner, so that the
  // next false is a change.
  setRisk(std::nullopt);
  setRisk(false);
  EXPECT_EQ(shownText(), en.dnsResolvedUnavailable);
  // A foreign resolv.conf is named whatever the last failure.
  linuxNetworkState().resolvConfMode = ResolvConfMode::foreign;
  setRisk(std::nullopt);
  setRisk(false);
  EXPECT_EQ(shownText(), en.dnsForeignResolvConf);

  // The risk stays false, so it is the status alone that takes the banner away.
  disconnect(*c);
  EXPECT_FALSE(banner->get_visible());
}

// Uses two containers: one with the platform's own answer about a helper service, where both
// alarming states must stay silent, and one overridden to have a helper, where the same states
// must show.
TEST_F(BannerTest, TheKillSwitchBannerNeverShowsOnThisPlatformAndWhereAHelperIsItsButtonQueuesTheLift) {
  auto c = makeContainer();
  auto* here = add(Gtk::manage(new KillSwitchBanner(*c)));
  ASSERT_TRUE(window.showAndWait());
  // Armed without a session is the state that means a blocked internet where a helper exists.
  c->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::armed});
  EXPECT_FALSE(here->get_visible());
  connect(*c);
  c->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::unavailable});
  EXPECT_FALSE(here->get_visible());
  // Both containers share one rig, so the first session ends before the second container starts
  // its own.
  disconnect(*c);

  // A build that drives a helper.
  auto h = makeContainer({helperServiceSupportedProvider.overrideWithValue(true)});
  auto* banner = add(Gtk::manage(new KillSwitchBanner(*h)));
  const auto& en = homeBannerTexts.en;
  // This container has no session yet, so armed gives the blocked case at once.
  h->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::armed});
  ASSERT_EQ(banner->bannerCase(), KillSwitchBannerCase::internetBlocked);
  EXPECT_EQ(banner->card()->title()->plainText(), en.internetBlockedTitle);
  EXPECT_EQ(messageOf(banner->card()), en.internetBlockedMessage);
  ASSERT_NE(banner->card()->actionButton(), nullptr);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(click(*banner->card()->actionButton()));
  // The click only queues the lift. The log line proves that the queued step reached the kill
  // switch, and the count of one that it ran a single time.
  ASSERT_TRUE(test::pumpUntil([] { return test::appLogCount("lifted by the user") == 1; }));
  // Waits until the controller's queue is empty, so the connect below does not start behind an
  // unfinished operation.
  async::runUntil(controllerOf(*h).chainIdle(), 10s);

  connect(*h);
  EXPECT_EQ(banner->bannerCase(), KillSwitchBannerCase::none);  // armed while connected: nothing
  // The same phase that was silent in the first container now shows the failure card, which offers
  // no button because the user cannot repair the service from here.
  h->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::unavailable});
  ASSERT_EQ(banner->bannerCase(), KillSwitchBannerCase::killSwitchBroken);
  EXPECT_EQ(banner->card()->title()->plainText(), en.killSwitchBrokenTitle);
  EXPECT_EQ(banner->card()->actionButton(), nullptr);
  disconnect(*h);
  // The phase is still unavailable, but without a session it is no longer reported.
  EXPECT_EQ(banner->bannerCase(), KillSwitchBannerCase::none);
}

// Covers both forms of the line: with spent reconnects the second sentence follows after a line
// break, otherwise the error's text stands alone.
TEST_F(BannerTest, TheErrorLineShowsTheCodesTextAndWhenSpentTheUsedUpLine) {
  auto* line = add(Gtk::manage(new HomeErrorLine(VpnErrorCode::coreDied, true)));
  auto* plain = add(Gtk::manage(new HomeErrorLine(VpnErrorCode::portInUse, false)));
  ASSERT_TRUE(window.showAndWait());
  const std::string coreDiedEn(vpnErrorText(*appLEn(), VpnErrorCode::coreDied));
  EXPECT_EQ(line->box()->text(), coreDiedEn + "\n" + std::string(homeBannerTexts.en.recoveryUsedUp));
  EXPECT_EQ(plain->box()->text(), vpnErrorText(*appLEn(), VpnErrorCode::portInUse));
  // Needs no widget, so the Russian text is checked without changing the window's language. The
  // second sentence is written out here, which checks the table's wording as well as the joining.
  EXPECT_EQ(HomeErrorLine::textOf(*appLRu(), VpnErrorCode::coreDied, true),
            std::string(vpnErrorText(*appLRu(), VpnErrorCode::coreDied)) +
                "\nАвтоматические попытки переподключения закончились — подключитесь вручную.");
}

TEST_F(BannerTest, TheGroupBannerShowsTheCommandToCopyOnlyWhenTheCheckSaysBlocked) {
  // The test decides when the check answers, which makes the time before the answer observable.
  async::Completer<bool> answer;
  auto* pending = add(Gtk::manage(new GroupAccessBanner([&] { return answer.future(); })));
  // Throws while being called, before there is a future to wait on; the banner has to catch that
  // as well as a future that fails.
  auto* failed = add(Gtk::manage(new GroupAccessBanner([]() -> async::Future<bool> {
    throw std::runtime_error("stat failed");
  })));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_FALSE(pending->get_visible());  // nothing while the check runs
  // The check reports completion even after a failure, so this wait ends instead of running into
  // its limit.
  async::runUntil(failed->checked(), 5s);
  EXPECT_FALSE(failed->get_visible());  // nor when it failed
  answer.complete(true);
  async::runUntil(pending->checked(), 5s);
  ASSERT_TRUE(pending->get_visible());
  const auto& en = homeBannerTexts.en;
  EXPECT_TRUE(pending->card()->prominent());
  EXPECT_EQ(pending->card()->title()->plainText(), en.groupAccessTitle);
  EXPECT_EQ(messageOf(pending->card()), en.groupAccessMessage);
}

// The toasts of the notice listeners, read back from the overlay's current toast.
ToastCard* currentCard() {
  // The pointer is good only while that toast stands, so the tests ask again for each check
  // instead of keeping it.
  auto entry = currentToastEntry();
  return entry ? entry->state : nullptr;
}

TEST_F(BannerTest, EachFailoverNoticeBecomesItsToastAndSwitchBackPicksTheLocationLeft) {
  std::vector<std::string> switchedBack;
  // Replaces the real switch with a recorder, so a click can be checked without moving a
  // connection.
  auto c = makeContainer({failoverSwitchBackProvider.overrideWithValue(
      FailoverSwitchBack([&](const std::string& location) { switchedBack.push_back(location); }))});
  HomeNoticeListeners listeners(*page, *c, {});
  ASSERT_TRUE(window.showAndWait());
  using Kind = HomeFailoverNotice::Kind;
  struct Case {
    HomeFailoverNotice notice;
    const char* text;
    std::chrono::milliseconds duration;
    bool failure;
  };
  // The switched notice comes last on purpose: its toast must still be up after the loop, when its
  // button is clicked.
  const Case cases[] = {
      {{Kind::twoDead, "", "", 1},
       "Two locations in a row pass no traffic — the network looks like the cause, not the location. Auto-switch "
       "stopped.",
       8s, true},
      {{Kind::onBackup, "Amsterdam", "Berlin", 2}, "Amsterdam isn't responding — traffic goes through Berlin for now",
       8s, false},
      {{Kind::mainBack, "Amsterdam", "", 3}, "Amsterdam is back — traffic returned to it", 4s, false},
      {{Kind::bothDown, "Amsterdam", "Berlin", 4},
       "Neither Amsterdam nor the backup Berlin passes traffic — the network looks like the cause, not the location",
       8s, true},
      {{Kind::switched, "Amsterdam", "Berlin", 5}, "Amsterdam isn't responding — switched to Berlin", 8s, false},
  };
  int failures = 0;
  for (const auto& k : cases) {
    c->read(homeFailoverNoticeProvider.notifier())->setState(k.notice);
    // A toast from the round before may still be up, so the wait is for this case's text and not
    // for just any toast.
    ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == k.text; })) << k.text;
    if (k.failure) ++failures;
    EXPECT_EQ(currentCard()->tone(), k.failure ? QuToastTone::failure : QuToastTone::neutral);
    // The count runs on over the rounds: 1, 1, 1, 2, 2. Comparing for equality shows that a
    // failure pulses once and that a neutral toast does not pulse this way.
    EXPECT_EQ(static_cast<int>(std::count(pulses.begin(), pulses.end(), HapticKind::heavyImpact)), failures);  // the failure pulse
    // Of the five kinds, only the switch has something to undo, so only its toast carries a
    // button.
    EXPECT_EQ(currentCard()->actionButton() != nullptr, k.notice.kind == Kind::switched);
  }
  // "Switch back" picks the location the failover left, once, and the toast goes.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  // Waits for the toast to finish appearing, then for a frame, so that the click meets the button
  // where it finally rests.
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard()->visibility().value() >= 0.99; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(click(*currentCard()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return switchedBack.size() == 1; }));
  // The first name of the notice, the location that was left, and not Berlin, where the session
  // went.
  EXPECT_EQ(switchedBack[0], "Amsterdam");
  // A dismissed toast may remain for a moment while it disappears, so either state counts.
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() == nullptr || currentCard()->dismissed(); }));
}

TEST_F(BannerTest, ARefusedConnectAndTheForwardingWarningBecomeToastsAndWithoutAnOverlayNothingIsLost) {
  std::vector<std::string> routes;
  auto c = makeContainer();
  HomeNoticeListeners listeners(*page, *c, {.openRoute = [&](const std::string& p) { routes.push_back(p); }});
  ASSERT_TRUE(window.showAndWait());

  // Goes through the same function that reports a refused connect, so the path from error code to
  // toast text is covered.
  postRefusedConnectNotice(*c, VpnErrorCode::portInUse);
  const std::string portInUse(vpnErrorText(*appLEn(), VpnErrorCode::portInUse));
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == portInUse; }));
  EXPECT_EQ(currentCard()->tone(), QuToastTone::neutral);

  // The forwarding warning is shown once: cleared as it is shown, 10 s, with the check's route.
  c->read(forwardingWarningProvider.notifier())->setState(std::string("ip_forward=1"));
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == homeBannerTexts.en.forwardingOn; }));
  // The listener clears the value when it shows the toast, so a home built again later does not
  // repeat the warning.
  EXPECT_EQ(c->read(forwardingWarningProvider), std::nullopt);
  ASSERT_NE(currentCard()->actionButton(), nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard()->visibility().value() >= 0.99; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(click(*currentCard()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return routes.size() == 1; }));
  // The button leads to the connection check, using the route callback the home passed in.
  EXPECT_EQ(routes[0], "/support/self-test");

  // A widget outside every overlay: the notices are dropped, the warning stays set.
  resetToastsForTests();
  Gtk::Box loose;
  HomeNoticeListeners orphan(loose, *c, {});
  c->read(homeFailoverNoticeProvider.notifier())->setState(HomeFailoverNotice{HomeFailoverNotice::Kind::twoDead, "", "", 9});
  EXPECT_EQ(c->read(forwardingWarningProvider), std::nullopt);
}

// The warning is set before the listeners exist, so no change will reach them: they have to look
// at the value themselves, and must wait until the home has been drawn.
TEST_F(BannerTest, AWarningPresentWhenTheHomeIsBuiltIsShownAfterItsFirstFrame) {
  auto c = makeContainer();
  c->read(forwardingWarningProvider.notifier())->setState(std::string("forwarding"));
  ASSERT_TRUE(window.showAndWait());
  HomeNoticeListeners listeners(*page, *c, {});
  EXPECT_EQ(currentCard(), nullptr);  // not during the build
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == homeBannerTexts.en.forwardingOn; }));
  EXPECT_EQ(c->read(forwardingWarningProvider), std::nullopt);
}

TEST_F(BannerTest, ANetworkChangeNamesTheSubscriptionSwitchedTo) {
  Subscription home;
  home.id = 12;
  // The spaces around the note are deliberate: the toast is expected to show the trimmed name,
  // “Home”.
  home.note = "  Home  ";
  home.isActive = true;
  auto c = makeContainer({subscriptionsOrEmptyProvider.overrideWithValue(std::vector<Subscription>{home})});
  HomeNoticeListeners listeners(*page, *c, {});
  ASSERT_TRUE(window.showAndWait());
  c->read(networkChangeNoticeProvider.notifier())->setState(std::make_shared<const NetworkChangeNotice>(NetworkChangeNotice{99}));
  // The absence of a toast gives no event to wait for, so the loop runs for a fixed 50 ms before
  // the check.
  test::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(currentCard(), nullptr);  // no such subscription: nothing
  // This number matches the subscription above, while 99 matched none; the name comes from the
  // list and not from the notice.
  c->read(networkChangeNoticeProvider.notifier())->setState(std::make_shared<const NetworkChangeNotice>(NetworkChangeNotice{12}));
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == "Network changed — connected via “Home”"; }));
}

// Every banner on one page, in both languages and both palettes.
TEST_F(BannerTest, ScreenshotsOfEveryBannerInBothLanguagesAndPalettes) {
  // The override lets the kill switch banner appear, which it would not do here otherwise.
  auto h = makeContainer({helperServiceSupportedProvider.overrideWithValue(true)});
  // Answers true at once, so the group banner shows whatever account runs the tests.
  auto group = [] { return async::makeReady(true); };
  struct Variant {
    const char* name;
    std::shared_ptr<const AppL> texts;
    const AppPalette* palette;
  };
  const Variant variants[] = {{"en-light", appLEn(), &AppPalette::light()},
                              {"en-dark", appLEn(), &AppPalette::dark()},
                              {"ru-light", appLRu(), &AppPalette::light()},
                              {"ru-dark", appLRu(), &AppPalette::dark()}};
  ASSERT_TRUE(window.showAndWait());
  connect(*h);
  // From here to the dead exit, the state is chosen so that every banner has something to show at
  // once: a refused DNS setting, a broken kill switch and a suspected block.
  linuxNetworkState().resolvConfMode = ResolvConfMode::stub;
  linuxNetworkState().lastDnsFailure = LinuxDnsFailure::refused;
  dnsLeakRisk().set(false);
  h->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::unavailable});
  h->read(locationReadingsProvider.notifier())->tunnelEvidence().recordQuarantine("Amsterdam", answeredReading());
  h->read(categoryLocationVerdictProvider.notifier())->setState(
      CategoryLocationVerdict{.fellBack = true, .health = EgressHealth::dead, .location = "Amsterdam"});
  h->read(egressHealthProvider.notifier())->setState(EgressHealth::dead);
  // Lets the change of the DNS risk reach its listeners before the first page is built.
  test::pumpUntil([] { return false; }, 30ms);
  for (const auto& v : variants) {
    // Removing a banner destroys it, so each variant gets newly built ones. get_children() returns
    // a list of its own, so removing while walking it is fine.
    for (auto* child : page->get_children()) page->remove(*child);
    // The theme and the two scopes are set before the banners are added, so they are built in the
    // right language and palette from the start.
    applyAppTheme(v.palette == &AppPalette::dark() ? darkTheme() : lightTheme());
    setPaletteScope(*host, *v.palette);
    setAppLScope(*host, v.texts);
    add(Gtk::manage(new KillSwitchBanner(*h)));
    auto* g = add(Gtk::manage(new GroupAccessBanner(group)));
    add(Gtk::manage(new DnsLeakBanner(*h)));
    auto* health = add(Gtk::manage(new HealthBanner(*h, {})));
    add(Gtk::manage(new HomeErrorLine(VpnErrorCode::coreDied, true)));
    // The group check finishes asynchronously; without this wait the picture could be taken before
    // its card appears.
    async::runUntil(g->checked(), 5s);
    EXPECT_EQ(health->bannerCase(), HealthBannerCase::deadSuspectedBlock);
    // The variant's name ends the file name, as in "connected-en-light.png". Three pages in four
    // variants make twelve pictures.
    shoot(fmt::format("connected-{}", v.name));
  }
  // The other cases: the dial fault, degraded, and the block of a tunnel that went down.
  h->read(egressDialFaultProvider.notifier())->setState(EgressDialFault::addressNotAvailable);
  for (const auto& v : variants) {
    for (auto* child : page->get_children()) page->remove(*child);
    applyAppTheme(v.palette == &AppPalette::dark() ? darkTheme() : lightTheme());
    setPaletteScope(*host, *v.palette);
    setAppLScope(*host, v.texts);
    add(Gtk::manage(new HealthBanner(*h, {})));
    shoot(fmt::format("dial-fault-{}", v.name));
  }
  h->read(egressHealthProvider.notifier())->setState(EgressHealth::degraded);
  disconnect(*h);
  // With the session ended, armed gives the card about the blocked internet, the one the connected
  // page could not show.
  h->read(killSwitchProvider.notifier())->setKillSwitchState({.phase = KillSwitchLockPhase::armed});
  for (const auto& v : variants) {
    for (auto* child : page->get_children()) page->remove(*child);
    applyAppTheme(v.palette == &AppPalette::dark() ? darkTheme() : lightTheme());
    setPaletteScope(*host, *v.palette);
    setAppLScope(*host, v.texts);
    add(Gtk::manage(new KillSwitchBanner(*h)));
    add(Gtk::manage(new HealthBanner(*h, {})));
    add(Gtk::manage(new HomeErrorLine(VpnErrorCode::connectFailed, false)));
    shoot(fmt::format("down-{}", v.name));
  }
}

}  // namespace
}  // namespace qv
