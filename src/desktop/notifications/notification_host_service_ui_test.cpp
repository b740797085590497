// The notification host with the real session controller over the fake service, a real keyring
// and python3-dbusmock's notification daemon on a private bus: the realtime channel follows the
// session, a "new_notification" frame becomes one desktop notification whose activation opens
// its link, a flood of frames costs a few requests, and sign-out drops the push record.
#include "desktop/notifications/notification_host.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "auth/session/session_controller.h"
#include "desktop/notifications/local_notifications.h"
#include "desktop/notifications/notification_test_service.h"
#include "desktop/push/push_registrar.h"
#include "features/account/wallet/wallet_refresh.h"
#include "shell/l10n/app_l.h"
#include "shell/routes/notification_links.h"
#include "support/dbusmock.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeNotifications;

std::string frame(const std::string& event, const json& data = json::object()) {
  return json({{"event", event}, {"data", data}}).dump();
}

struct Shown {
  std::string summary, body;
  std::vector<std::string> actions;
};

std::vector<Shown> shown(const test::DbusMock& mock) {
  const dbus::Variant calls = dbus::Variant::adopt(mock.methodCalls("Notify"));
  std::vector<Shown> out;
  for (std::size_t i = 0; i < calls.childCount(); ++i) {
    const auto args = calls.child(i)->child(1).value();
    out.push_back({*args.child(3)->asString(), *args.child(4)->asString(), *args.child(5)->asStringList()});
  }
  return out;
}

class HostWithService : public testing::Test {
 protected:
  std::vector<state::Override> busOverrides() {
    const std::string address = bus.address();
    return {desktopNotifierProvider.overrideWith([address](state::Ref&) -> std::shared_ptr<DesktopNotifier> {
              return std::make_shared<DbusDesktopNotifier>([address] { return dbus::openBus(address); });
            }),
            sessionBusProbeProvider.overrideWithValue(std::function<bool()>([] { return true; })),
            notificationIconPathProvider.overrideWithValue(std::string())};
  }
  std::unique_ptr<NotificationHost> mount(test::NotificationServiceFixture& fx) {
    NotificationHostPorts ports;
    // The wallet refresh as the application binds it: the signed-in user fetched again.
    ports.refreshWalletAfterPayment = [c = &*fx.container] { return refreshWallet(*c); };
    ports.windowVisible = &visible;
    ports.foreground = &foreground;
    ports.openUrl = [this](const std::string& url) { opened.push_back(url); };
    auto host = std::make_unique<NotificationHost>(child, *fx.container, ports);
    setAppLScope(*host, appLRu());
    return host;
  }

  test::DbusDaemon bus{test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none};
  test::DbusMock daemon{bus.address(), test::DbusMock::Template{"notification_daemon", kNotificationsBusName,
                                                                kNotificationsPath, kNotificationsInterface, ""}};
  BoolValueNotifier visible{true};
  BoolValueNotifier foreground{true};
  Gtk::Label child{"pages"};
  std::vector<std::string> opened;
};

TEST_F(HostWithService, ANewNotificationFrameShowsTheNewestItemAndItsActivationOpensItsLink) {
  test::NotificationServiceFixture fx(true, busOverrides());
  json newest = FakeNotifications::item("n2", "Подписка продлена");
  newest["message"] = "Оплата прошла";
  newest["action_url"] = "/subs";
  fx.notes.setItems(json::array({newest, FakeNotifications::item("n1", "Older")}));
  fx.service.scriptRealtime({{.frames = {frame("new_notification", {{"title", "ignored"}})}}});
  auto host = mount(fx);

  async::waitFor([&] { return shown(daemon).size() == 1; }, 30s);
  const auto first = shown(daemon).at(0);
  EXPECT_EQ(first.summary, "Подписка продлена");
  EXPECT_EQ(first.body, "Оплата прошла");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Открыть"}));
  EXPECT_TRUE(host->started());
  EXPECT_EQ(fx.service.server().wsOpenConnections(), 1u);

  // An impostor on the bus first, then the server itself.
  GError* error = nullptr;
  GDBusConnection* impostor = bus.connect(&error);
  ASSERT_NE(impostor, nullptr);
  g_dbus_connection_emit_signal(impostor, nullptr, kNotificationsPath, kNotificationsInterface, "ActionInvoked",
                                g_variant_new("(us)", 1u, "default"), nullptr);
  g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  async::waitFor([&] { return !opened.empty(); }, 10s);
  async::runPending();
  EXPECT_EQ(opened, (std::vector<std::string>{"/subs"}));
  EXPECT_EQ(routeForLink(opened.at(0)), "/subs");
  g_object_unref(impostor);
  host->remove();
}

TEST_F(HostWithService, ASurveyItemOpensTheSurveyAndAnEmptyCentreFallsBackToTheEvent) {
  test::NotificationServiceFixture fx(true, busOverrides());
  json survey = FakeNotifications::item("s1", "How are we doing?", false, "2026-12-19T10:00:00Z", "survey");
  survey["action_url"] = "/settings";
  fx.notes.setItems(json::array({survey}));
  fx.service.scriptRealtime({{.frames = {frame("new_notification")}}});
  auto host = mount(fx);
  async::waitFor([&] { return shown(daemon).size() == 1; }, 30s);
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  async::waitFor([&] { return !opened.empty(); }, 10s);
  EXPECT_EQ(opened.at(0), "/survey/nps");

  // With an empty centre the event's own texts, or "Quorvane" and an empty body.
  fx.notes.setItems(json::array());
  for (const auto& [data, title, body] : std::vector<std::tuple<json, std::string, std::string>>{
           {json::object(), "Quorvane", ""},
           {{{"title", 5}, {"message", json::array()}, {"type", "promo"}}, "Quorvane", "promo"},
           {{{"title", "Gift"}, {"message", "For you"}, {"url", "/support"}}, "Gift", "For you"}}) {
    const auto before = shown(daemon).size();
    RealtimeEvent event;
    event.event = "new_notification";
    event.data = data;
    async::runUntil(host->handleRealtimeEvent(event), 30s);
    ASSERT_EQ(shown(daemon).size(), before + 1);
    EXPECT_EQ(shown(daemon).back().summary, title);
    EXPECT_EQ(shown(daemon).back().body, body);
  }
  host->remove();
}

// 2,000 balance events and 2,000 notification events as fast as the socket carries them: each
// kind has one refresh in flight and one owed after it, not one request (or one desktop
// notification) per event. How many rounds that makes depends on how fast the answers come
// against the frames, so the bound is loose; one per event would be 2,000.
TEST_F(HostWithService, AFloodOfRealtimeEventsIsCoalescedIntoAFewRequests) {
  test::NotificationServiceFixture fx(true, busOverrides());
  fx.notes.setItems(json::array({FakeNotifications::item("n1", "Renewal due")}));
  constexpr int kEach = 2000;
  std::vector<std::string> frames;
  for (int i = 0; i < kEach; ++i) {
    frames.push_back(frame("balance_update", {{"balance", i}}));
    frames.push_back(frame("new_notification", {{"title", "flood " + std::to_string(i)}}));
  }
  fx.service.scriptRealtime({{.frames = frames}});
  auto client = async::runUntil(fx.container->read(realtimeClientProvider.future()), 20s);
  int received = 0;
  auto counting = client->events().listen([&](const RealtimeEvent&) { ++received; });
  auto host = mount(fx);
  ASSERT_TRUE(test::pumpUntil([&] { return received == 2 * kEach; }, 120s)) << received << " events arrived";
  const auto meAtFlood = fx.service.countOf(test::FakeService::kMePath);

  // One more of each after the flood: each is covered once what the flood asked for is done.
  for (const char* name : {"balance_update", "new_notification"}) {
    RealtimeEvent last;
    last.event = name;
    async::runUntil(host->handleRealtimeEvent(last), 60s);
  }
  const auto me = fx.service.countOf(test::FakeService::kMePath);
  EXPECT_GE(me, 2u) << "the restore's fetch, then the flood's";
  EXPECT_LT(me, 50u) << meAtFlood << " by the end of the flood";
  EXPECT_LT(fx.service.countOf("/api/notifications"), 50u);
  EXPECT_GE(shown(daemon).size(), 1u);
  EXPECT_LT(shown(daemon).size(), 50u);
  EXPECT_EQ(shown(daemon).front().summary, "Renewal due");
  host->remove();
}

TEST_F(HostWithService, TheChannelFollowsTheSessionAndSignOutDropsThePushRecord) {
  test::NotificationServiceFixture fx(true, busOverrides());
  async::runUntil(savePushRegistrationRecord(fx.container.prefs(), {"d", "user:1", 1}), 10s);
  auto host = mount(fx);
  ASSERT_EQ(async::runUntil(fx.container->read(sessionProvider.future()), 30s).kind(), AuthKind::signedIn);
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.server().wsOpenConnections() == 1; }, 20s));
  EXPECT_EQ(fx.service.ticketsIssued(), 1u);
  EXPECT_TRUE(readPushRegistrationRecord(*fx.container.prefs())) << "kept while signed in";

  auto signingOut = fx.container->read(sessionProvider.notifier())->signOut();
  async::runUntil(signingOut, 30s);
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.server().wsOpenConnections() == 0; }, 20s));
  EXPECT_TRUE(test::pumpUntil([&] { return !readPushRegistrationRecord(*fx.container.prefs()); }, 10s));
  EXPECT_TRUE(host->paused());
  // Back in front while signed out: the channel stays shut.
  foreground.set(false);
  foreground.set(true);
  async::runUntil(async::makeReady(), 1s);
  EXPECT_EQ(fx.service.ticketsIssued(), 1u);

  // The next sign-in starts it again.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto pair = fx.service.startSession(now + 3600);
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  async::runUntil(direct.saveTokens({pair.access, pair.refresh}), 20s);
  fx.container->read(sessionProvider.notifier())->setAuthState(SignedInAuthState{UserInfo{.id = 7}});
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.server().wsOpenConnections() == 1; }, 20s));
  EXPECT_FALSE(host->paused());
  EXPECT_EQ(shown(daemon).size(), 0u);
  host->remove();
}

}  // namespace
}  // namespace qv
