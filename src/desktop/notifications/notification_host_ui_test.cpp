// The notification host's reactions without a service: the start once per host, the pause
// with its record deletion, the 30 s gate on the monotonic test clock, and the realtime events
// that refresh other areas.
#include "desktop/notifications/notification_host.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "auth/session/session_controller.h"
#include "desktop/notifications/local_notifications.h"
#include "desktop/push/push_registrar.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/prefs_access.h"
#include "support/app_container.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Completes both calls at once without touching a bus, so the host's start step can finish inside
// a test. A test reads setUps to see how often the host set notifications up. The response
// callback is dropped, so no tap can be played back through this notifier.
struct CountingNotifier : DesktopNotifier {
  int setUps = 0;
  std::vector<std::string> labels;
  async::Future<void> initialise(DesktopNotificationSettings settings, NotificationResponse) override {
    ++setUps;
    labels.push_back(settings.defaultActionLabel);
    return async::makeReady();
  }
  async::Future<void> show(std::int32_t, std::string, std::string, DesktopNotificationDetails,
                           std::optional<std::string>) override {
    return async::makeReady();
  }
};

// Mounts the host with ports that only count their calls. The counters live in the fixture and the
// ports capture `this`, so a host must not outlive the test that mounted it.
class HostWithoutService : public testing::Test {
 protected:
  // The ports have to be filled before mount(), because the host takes them by value and does not
  // see later changes to this struct.
  void SetUp() override {
    // Counted apart from `subscriptions`, which belongs to the realtime port of the same name, so
    // a refresh on return cannot be mistaken for one caused by an event.
    ports.resume.invalidateSubscriptions = [this] { ++refreshes; };
    ports.windowVisible = &visible;
    ports.foreground = &foreground;
    ports.clock = &clock;
    for (auto* counter : {&subscriptions, &wallet, &support, &gifts, &referrals}) *counter = 0;
    ports.invalidateSubscriptions = [this] {
      ++subscriptions;
      return async::makeReady();
    };
    ports.refreshWalletAfterPayment = [this] {
      ++wallet;
      return async::makeReady();
    };
    ports.refreshSupportUnreadUnlessGuarded = [this] {
      ++support;
      return async::makeReady();
    };
    ports.invalidateGifts = [this] {
      ++gifts;
      return async::makeReady();
    };
    ports.invalidateReferrals = [this] {
      ++referrals;
      return async::makeReady();
    };
    ports.readLatestRelease = [this] { ++releaseReads; };
  }
  // Draining the loop lets work already queued by the change run before the test looks at the
  // host. Effects that need longer, such as the record's deletion, are awaited with waitFor
  // instead.
  void setSession(AuthState state) {
    container.read(sessionProvider.notifier())->setAuthState(std::move(state));
    async::runPending();
  }
  // Blocks until the write is done, so that a following hasRecord() or sign-out finds the record
  // in place.
  void storeRecord() {
    async::runUntil(savePushRegistrationRecord(app.prefs(), {"d", "user:1", 1}), 5s);
  }
  bool hasRecord() { return readPushRegistrationRecord(*app.prefs()).has_value(); }
  std::unique_ptr<NotificationHost> mount() {
    auto host = std::make_unique<NotificationHost>(child, container, ports);
    async::runPending();
    return host;
  }

  async::TestClock clock;
  std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
  // No package: no service client is made, so the host starts without one at once.
  test::AppContainer app{"qv-host-", {.package = std::nullopt}};
  // Declared after `app` and `notifier` because its initialiser uses both, and members are built
  // in declaration order.
  state::ProviderContainer& container = app.start({
      desktopNotifierProvider.overrideWithValue(std::shared_ptr<DesktopNotifier>(notifier)),
      sessionBusProbeProvider.overrideWithValue(std::function<bool()>([] { return true; })),
      notificationIconPathProvider.overrideWithValue(std::string()),
      // Nothing here may reach a real service: a closed loopback port.
      apiEndpointProvider.overrideWithValue(ApiEndpoint{"https://127.0.0.1:1", "https://127.0.0.1:1", {}}),
  });
  // Both start true, as for an application in front; a return is therefore played by going to
  // false first and then to true.
  BoolValueNotifier visible{true};
  BoolValueNotifier foreground{true};
  Gtk::Label child{"pages"};
  NotificationHostPorts ports;
  int refreshes = 0, subscriptions = 0, wallet = 0, support = 0, gifts = 0, referrals = 0, releaseReads = 0;
};

// Walks one host through signed out, signed in, guest, signed in, signed out and signed in. The
// one-time work must stay at a count of one over three sign-ins, while each departure from a
// signed-in session deletes the record.
TEST_F(HostWithoutService, MountedSignedOutItWaitsForTheFirstSignInAndStartsOnce) {
  storeRecord();
  setSession(SignedOutAuthState{});
  auto host = mount();
  EXPECT_FALSE(host->started());
  // Mounting while signed out must not even create the notification service; that waits for a
  // session.
  EXPECT_FALSE(container.exists(localNotificationServiceProvider));
  EXPECT_TRUE(hasRecord()) << "nothing is deleted on the first call";

  setSession(SignedInAuthState{UserInfo{.id = 1}});
  async::waitFor([&] { return notifier->setUps == 1; }, 10s);
  EXPECT_TRUE(host->started());
  EXPECT_EQ(releaseReads, 1);

  setSession(GuestAuthState{});
  async::waitFor([&] { return !hasRecord(); }, 10s);
  EXPECT_TRUE(host->paused()) << "guest mode is a sign-out";
  setSession(SignedInAuthState{UserInfo{.id = 1}});
  EXPECT_FALSE(host->paused());
  // The guest step has already deleted the record, so it is stored again; otherwise the wait after
  // the sign-out below would pass without proving anything.
  storeRecord();
  setSession(SignedOutAuthState{});
  async::waitFor([&] { return !hasRecord(); }, 10s);
  EXPECT_TRUE(host->paused());
  setSession(SignedInAuthState{UserInfo{.id = 1}});
  async::runPending();
  EXPECT_EQ(notifier->setUps, 1) << "the start step runs once per host";
  EXPECT_EQ(releaseReads, 1);
  host->remove();
}

// The start counts as a refresh at 0 s, and window and foreground share one gate. Returns at 0 s
// do nothing, one at 30 s refreshes, one at 59 s is only 29 s after that and is ignored, and one
// at 60 s refreshes again. Exactly 30 s is therefore enough.
TEST_F(HostWithoutService, ReturningWithinThirtySecondsOfTheLastRefreshRefreshesNothing) {
  setSession(SignedInAuthState{UserInfo{.id = 1}});
  auto host = mount();
  ASSERT_TRUE(host->started());
  // The drop to false makes the following true a real change; draining the loop lets any refresh
  // run before the counter is read.
  auto back = [&](BoolValueNotifier& n) {
    n.set(false);
    n.set(true);
    async::runPending();
  };
  back(visible);
  back(foreground);
  EXPECT_EQ(refreshes, 0) << "within 30 s of the start";
  clock.advance(30s);
  back(visible);
  EXPECT_EQ(refreshes, 1);
  clock.advance(29s);
  back(foreground);
  EXPECT_EQ(refreshes, 1);
  clock.advance(1s);
  back(foreground);
  EXPECT_EQ(refreshes, 2);
  host->remove();
}

// Sends each event straight to the handler of one mounted host and compares all five counters, so
// a refresh of the wrong area fails as surely as a missing one.
TEST_F(HostWithoutService, RealtimeEventsRefreshTheirAreas) {
  setSession(SignedInAuthState{UserInfo{.id = 1}});
  auto host = mount();
  struct Case {
    const char* event;
    nlohmann::json data;
    int subscriptions, wallet, support, gifts, referrals;
  };
  // A subscription or referral change also refreshes the wallet. A message counts for support only
  // when its sender is the text "support" and it is not marked internal; the sender 7 shows that a
  // value of the wrong type is ignored rather than failing.
  const Case cases[] = {
      {"subscription_update", {}, 1, 1, 0, 0, 0},
      {"balance_update", {}, 0, 1, 0, 0, 0},
      {"new_message", {{"sender", "support"}}, 0, 0, 1, 0, 0},
      {"new_message", {{"sender", "support"}, {"is_internal", false}}, 0, 0, 1, 0, 0},
      {"new_message", {{"sender", "support"}, {"is_internal", true}}, 0, 0, 0, 0, 0},
      {"new_message", {{"sender", "user"}}, 0, 0, 0, 0, 0},
      {"new_message", {{"sender", 7}}, 0, 0, 0, 0, 0},
      {"gift_received", {}, 0, 0, 0, 1, 0},
      {"referral_update", {}, 0, 1, 0, 0, 1},
      {"something_else", {}, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The same host serves every row, so the counters go back to zero to make the expected numbers
    // per event and not running totals.
    for (auto* counter : {&subscriptions, &wallet, &support, &gifts, &referrals}) *counter = 0;
    RealtimeEvent event;
    event.event = c.event;
    // An empty `{}` in the table builds a null JSON value, which is replaced by an empty object so
    // that the handler gets an object in each case.
    event.data = c.data.is_null() ? nlohmann::json::object() : c.data;
    async::runUntil(host->handleRealtimeEvent(event), 5s);
    EXPECT_EQ(subscriptions, c.subscriptions) << c.event << c.data;
    EXPECT_EQ(wallet, c.wallet) << c.event << c.data;
    EXPECT_EQ(support, c.support) << c.event << c.data;
    EXPECT_EQ(gifts, c.gifts) << c.event << c.data;
    EXPECT_EQ(referrals, c.referrals) << c.event << c.data;
  }
  host->remove();
}

// Needs no mounted host, since the label is looked up from whichever widget is passed. A widget
// without a table gives no label at all instead of falling back to one language.
TEST_F(HostWithoutService, TheActionLabelFollowsTheTableAroundTheHost) {
  Gtk::Label plain("outside");
  EXPECT_FALSE(openActionLabelFor(plain));
  Gtk::Label en("en"), ru("ru");
  setAppLScope(en, appLEn());
  setAppLScope(ru, appLRu());
  EXPECT_EQ(openActionLabelFor(en), "Open");
  EXPECT_EQ(openActionLabelFor(ru), "Открыть");
}

}  // namespace
}  // namespace qv
