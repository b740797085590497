// Desktop notifications against python3-dbusmock's notification daemon on a private session
// bus: the Notify the server records, activation from the server and from an impostor on the
// same bus, markup escaping by the server's capabilities, and the session-bus test in cleared
// environments.
#include "desktop/notifications/local_notifications.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// parameters is JSON for the mock's template; the plain-body test uses it to replace the announced
// capabilities.
test::DbusMock::Template notificationDaemon(std::string parameters = {}) {
  return {"notification_daemon", kNotificationsBusName, kNotificationsPath, kNotificationsInterface,
          std::move(parameters)};
}

// A real listening socket, as a bus daemon leaves one.
void makeSocket(const std::filesystem::path& path) {
  // bind creates the socket file and close leaves it behind. That is all hasSessionBus needs,
  // since it checks the file and does not connect.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit into sun_path; a longer one would be cut and the socket would appear under
  // another name.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// The real uid, the same number that the first field of the Uid line holds, so it names the folder
// the probe looks in.
std::string ownUid() { return std::to_string(::getuid()); }

// The arguments of one Notify call; expire timeout, icon and hints are kept so that tests can
// compare what notifyParameters built.
struct Recorded {
  std::string appName, icon, summary, body;
  std::uint32_t replaces = 0;
  std::vector<std::string> actions;
  std::map<std::string, dbus::Variant> hints;
  std::int32_t timeout = 0;
};

std::vector<Recorded> notifyCalls(const test::DbusMock& mock) {
  const dbus::Variant calls = dbus::Variant::adopt(mock.methodCalls("Notify"));
  std::vector<Recorded> out;
  for (std::size_t i = 0; i < calls.childCount(); ++i) {
    // The second member of each recorded call is its argument list, read below in the order of the
    // Notify signature.
    const auto args = calls.child(i)->child(1).value();
    Recorded r;
    r.appName = *args.child(0)->asString();
    r.replaces = static_cast<std::uint32_t>(*args.child(1)->asInt64());
    r.icon = *args.child(2)->asString();
    r.summary = *args.child(3)->asString();
    r.body = *args.child(4)->asString();
    // A flat list of key and label in turn, so one action makes two strings.
    r.actions = *args.child(5)->asStringList();
    r.hints = *args.child(6)->unboxed().asDictionary();
    r.timeout = static_cast<std::int32_t>(*args.child(7)->asInt64());
    out.push_back(std::move(r));
  }
  return out;
}

// Each test gets a bus and a connection of its own, so ids, signals and recorded calls do not mix
// between tests.
class DesktopNotifications : public testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare exact log contents or counts, which lines from an earlier test would
    // upset.
    resetAppLogForTests();
    auto opening = dbus::openBus(bus.address());
    connection = async::runUntil(opening, 10s);
  }

  // The connector hands over the fixture's open connection, so set-up does not wait for one. The
  // notifier is also kept in the fixture so that tests can read shownCount.
  std::shared_ptr<LocalNotificationService> makeService(bool busPresent = true) {
    auto conn = connection;
    notifier = std::make_shared<DbusDesktopNotifier>([conn] { return async::makeReady(conn); });
    return std::make_shared<LocalNotificationService>(notifier, [busPresent] { return busPresent; },
                                                      "/opt/quorvane/data/assets/icons/app_icon.png");
  }

  // Emits ActionInvoked(id, "default") from a connection of its own, as any peer may.
  void impostorInvokes(std::uint32_t id) {
    GError* error = nullptr;
    GDBusConnection* impostor = bus.connect(&error);
    ASSERT_NE(impostor, nullptr);
    // With no destination the signal is a broadcast, so it reaches the notifier's subscription,
    // which accepts every sender and leaves the check to State::find.
    ASSERT_TRUE(g_dbus_connection_emit_signal(impostor, nullptr, kNotificationsPath, kNotificationsInterface,
                                              "ActionInvoked", g_variant_new("(us)", id, "default"), &error));
    // A marker after it from the same peer: once the marker is here, so was the forgery.
    bool marked = false;
    // Bound to the impostor's unique name. The bus keeps the order of one sender's messages, so
    // the marker cannot overtake the forged activation.
    const guint watch = g_dbus_connection_signal_subscribe(
        connection.get(), g_dbus_connection_get_unique_name(impostor), "org.example.Marker", "Done", "/marker",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          *static_cast<bool*>(data) = true;
        },
        &marked, nullptr);
    // The match rule must be in place before the marker goes out.
    auto ping = dbus::call(connection, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                           "GetId", nullptr);
    // The bus handles this connection's messages in order, so an answer to this call proves that
    // the match rule sent before it is in place.
    async::runUntil(ping, 10s);
    ASSERT_TRUE(g_dbus_connection_emit_signal(impostor, nullptr, "/marker", "org.example.Marker", "Done", nullptr,
                                              &error));
    // Sends out what is still queued before the wait begins.
    g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
    async::waitFor([&] { return marked; }, 10s);
    // The callback writes to a local variable, so the subscription must end before this function
    // returns.
    g_dbus_connection_signal_unsubscribe(connection.get(), watch);
    g_object_unref(impostor);
  }

  // Declared first and therefore destroyed last, after the notifier and the connection that use
  // it. Nothing is started on demand, so a test without a mock has no notification server.
  test::DbusDaemon bus{test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none};
  dbus::Connection connection;
  std::shared_ptr<DbusDesktopNotifier> notifier;
};

TEST_F(DesktopNotifications, NotifyCarriesTheTextsIconAndDefaultActionAndOnlyTheServerActivatesIt) {
  // The mock must own the name before the first show, because showImpl begins with a call to that
  // name.
  test::DbusMock daemon(bus.address(), notificationDaemon());
  auto service = makeService();
  std::vector<std::string> taps;
  service->setTapHandler([&](const std::string& payload) { taps.push_back(payload); });
  async::runUntil(service->initLocalNotifications("Open"), 10s);
  ASSERT_TRUE(service->initialised());

  async::runUntil(service->showDesktopNotification("Renew <today> & save", std::nullopt, "/subs", "Subscription"), 10s);
  auto calls = notifyCalls(daemon);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].appName, "Quorvane");
  EXPECT_EQ(calls[0].replaces, 0u);
  // The service was given a plain path; iconUri has made it a file URI.
  EXPECT_EQ(calls[0].icon, "file:///opt/quorvane/data/assets/icons/app_icon.png");
  EXPECT_EQ(calls[0].summary, "Subscription");
  // The daemon announces "body-markup", so the body's markup characters are escaped.
  EXPECT_EQ(calls[0].body, "Renew &lt;today&gt; &amp; save");
  // The first string is the key an activation must carry, the second the label given to
  // initLocalNotifications.
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(calls[0].timeout, -1);
  EXPECT_EQ(calls[0].hints.at("resident").asBool(), false);
  EXPECT_EQ(calls[0].hints.at("transient").asBool(), false);
  EXPECT_EQ(calls[0].hints.at("suppress-sound").asBool(), false);
  EXPECT_EQ(notifier->shownCount(), 1u);

  // The template hands out ids from 1: the first notification is 1.
  impostorInvokes(1);
  // The id and key were right and the signal has arrived, so the sender alone made the difference.
  EXPECT_TRUE(taps.empty());
  // The server itself, for an id it never gave: nothing.
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 77u, "default"));
  // Another action key of the right id: nothing either.
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "other"));
  // Sent last on purpose: signals from one sender arrive in order, so when this one produces its
  // tap, the two before it have been handled. Exactly one tap then shows that both were ignored.
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  async::waitFor([&] { return !taps.empty(); }, 10s);
  EXPECT_EQ(taps, (std::vector<std::string>{"/subs"}));
  // An activation uses its entry up, so repeating the signal would not open the payload again.
  EXPECT_EQ(notifier->shownCount(), 0u);
}

TEST_F(DesktopNotifications, PlainBodyServersGetTheTextAsItIsAndClosedNotificationsAreForgotten) {
  // These capabilities leave out "body-markup", so showImpl must skip the escaping.
  test::DbusMock daemon(bus.address(), notificationDaemon(R"({"capabilities": "body actions"})"));
  auto service = makeService();
  int taps = 0;
  service->setTapHandler([&](const std::string&) { ++taps; });
  async::runUntil(service->initLocalNotifications(), 10s);
  async::runUntil(service->showDesktopNotification("a < b & c", std::nullopt, "/support", "Support"), 10s);
  EXPECT_EQ(notifyCalls(daemon).at(0).body, "a < b & c");
  EXPECT_EQ(notifier->shownCount(), 1u);
  // onSignal reads the second number, the reason, but does not act on it; every close removes the
  // entry.
  daemon.emitSignal(kNotificationsInterface, "NotificationClosed", "uu", g_variant_new("(uu)", 1u, 2u));
  async::waitFor([&] { return notifier->shownCount() == 0; }, 10s);
  // Activation after the close: nothing left to open.
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  // This show serves as a barrier. The server's replies come after the activation it sent earlier,
  // so that signal has been handled when the show completes.
  async::runUntil(service->showDesktopNotification("next", std::nullopt, std::nullopt, "Next"), 10s);
  EXPECT_EQ(taps, 0);
}

TEST_F(DesktopNotifications, ActivationWithoutPayloadOrHandlerIsIgnored) {
  test::DbusMock daemon(bus.address(), notificationDaemon());
  auto service = makeService();
  async::runUntil(service->initLocalNotifications(), 10s);
  // No handler yet: the activation is dropped.
  async::runUntil(service->showDesktopNotification("one", std::nullopt, "/subs", "One"), 10s);
  // Ids start at 1 for each mock, so the four notifications of this test are 1 to 4.
  daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
  // The entry is removed although no handler is set, so a handler added later does not receive
  // this activation.
  async::waitFor([&] { return notifier->shownCount() == 0; }, 10s);
  std::vector<std::string> taps;
  service->setTapHandler([&](const std::string& payload) { taps.push_back(payload); });
  async::runUntil(service->showDesktopNotification("two", std::nullopt, std::nullopt, "Two"), 10s);
  // An empty payload takes another path than a missing one, but onNotificationResponse drops both.
  async::runUntil(service->showDesktopNotification("three", std::nullopt, "", "Three"), 10s);
  async::runUntil(service->showDesktopNotification("four", std::nullopt, "/settings", "Four"), 10s);
  for (std::uint32_t id : {2u, 3u, 4u}) {
    daemon.emitSignal(kNotificationsInterface, "ActionInvoked", "us", g_variant_new("(us)", id, "default"));
  }
  async::waitFor([&] { return notifier->shownCount() == 0; }, 10s);
  // All three activations removed their entries, yet only the one with a non-empty payload reached
  // the handler.
  EXPECT_EQ(taps, (std::vector<std::string>{"/settings"}));
}

TEST_F(DesktopNotifications, TheLabelGivenWithANotificationStaysForTheNextOnes) {
  test::DbusMock daemon(bus.address(), notificationDaemon());
  auto service = makeService();
  async::runUntil(service->initLocalNotifications(), 10s);
  // No label was given, so this is the service's default.
  EXPECT_EQ(service->actionLabel(), "Open");
  // Replaces the label for this notification and for those after it.
  async::runUntil(service->showDesktopNotification("b1", "Открыть", std::nullopt, "t1"), 10s);
  async::runUntil(service->showDesktopNotification("b2", std::nullopt, std::nullopt, "t2"), 10s);
  // An empty label is ignored and does not reset the stored one, so the third call still carries
  // the second one's text.
  async::runUntil(service->showDesktopNotification("b3", "", std::nullopt, "t3"), 10s);
  const auto calls = notifyCalls(daemon);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Открыть"}));
}

TEST_F(DesktopNotifications, ANotificationBeforeTheSetUpHasFinishedIsDroppedSilently) {
  test::DbusMock daemon(bus.address(), notificationDaemon());
  // A connection still being opened, as the session bus is at first.
  const std::string address = bus.address();
  // This connector opens a real connection and has to wait, so the set-up is still in flight in
  // the lines that follow.
  auto service = std::make_shared<LocalNotificationService>(
      std::make_shared<DbusDesktopNotifier>([address] { return dbus::openBus(address); }), [] { return true; }, "");
  auto setUp = service->initLocalNotifications();
  // A second caller shares the set-up in flight.
  auto again = service->initLocalNotifications("Открыть");
  // Completes at once because initialised_ is still false; the notification is dropped, not queued
  // for later.
  async::runUntil(service->showDesktopNotification("early", std::nullopt, "/subs", "Early"), 10s);
  async::runUntil(setUp, 10s);
  async::runUntil(again, 10s);
  EXPECT_TRUE(service->initialised());
  // Checked after the set-up has succeeded, which would reveal a notification that had merely been
  // delayed.
  EXPECT_TRUE(notifyCalls(daemon).empty());
  EXPECT_TRUE(test::appLogLines().empty());
}

TEST_F(DesktopNotifications, FailuresAreLoggedAndNothingReachesTheUser) {
  // A set-up that fails gives up for good.
  auto failing = std::make_shared<LocalNotificationService>(
      std::make_shared<DbusDesktopNotifier>(
          [] { return async::makeFailed<dbus::Connection>(dbus::DbusError("org.example.Refused", "no bus")); }),
      [] { return true; }, "");
  // The future completes normally although connecting failed; the failure shows only in givenUp
  // and in the log.
  async::runUntil(failing->initLocalNotifications(), 10s);
  EXPECT_TRUE(failing->givenUp());
  async::runUntil(failing->initLocalNotifications(), 10s);
  // Still one error after two calls, since the second returned early and did not try again.
  EXPECT_EQ(test::appLogMessagesAt("error").size(), 1u);
  EXPECT_NE(test::appLogMessagesAt("error").at(0).find("local notifications init failed"), std::string::npos);

  // A server that has gone away: the show is logged, the service stays set up.
  auto service = makeService();
  {
    // The mock lives only within this block, so the service is set up while a server exists and
    // then loses it.
    test::DbusMock daemon(bus.address(), notificationDaemon());
    async::runUntil(service->initLocalNotifications(), 10s);
  }
  // The limit is above the 10 seconds a single D-Bus call may take, so even a call that times out
  // ends within it.
  async::runUntil(service->showDesktopNotification("lost", std::nullopt, "/subs", "Lost"), 20s);
  EXPECT_TRUE(service->initialised());
  const auto errors = test::appLogMessagesAt("error");
  // The first error comes from the failing service above, so the failed show is the second.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors.at(1).find("local notification not shown"), std::string::npos);
}

TEST(NotificationIds, FollowTheClockAndStayUniqueWithinTheProcess) {
  struct Case {
    std::int64_t nowMs;
    std::int32_t last;
    std::int32_t expected;
  };
  // An id is the reduced time if that is greater than last, otherwise last plus one. In the final
  // row 807 whole turns of 2^31 make 1733019303936, which leaves 1580696187.
  const Case cases[] = {
      {1000, 0, 1000},
      {1000, 1000, 1001},                     // the same millisecond
      {999, 1001, 1002},                      // a clock set back
      {2147483648LL + 7, 0, 7},               // reduced to 31 bits
      {5, 2147483647, 0},                     // wraps within 31 bits
      {1734600000123LL, 0, static_cast<std::int32_t>(1734600000123LL % 2147483648LL)},
  };
  for (const auto& c : cases) EXPECT_EQ(nextNotificationIdAfter(c.nowMs, c.last), c.expected) << c.nowMs;
  // Two notifications in one millisecond get consecutive ids.
  const auto first = nextNotificationIdAfter(1734600000123LL, 0);
  // The reduced time equals first and is not greater, so the last id plus one is used.
  EXPECT_EQ(nextNotificationIdAfter(1734600000123LL, first), first + 1);
  const auto a = nextNotificationId();
  const auto b = nextNotificationId();
  // Ids rise within a process except where they wrap from 2147483647 to 0.
  EXPECT_GT(b, a);
}

// The session-bus test in cleared environments with a throwaway runtime folder.
class SessionBusProbe : public testing::Test {
 protected:
  // Must be declared before places, whose initialiser uses its path.
  files::TempDir scratch{"qv-bus-probe-"};
  // std::nullopt leaves the variable unset, so the bus of the session running the tests cannot
  // affect the result.
  test::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  // The status file is the real one and yields the real uid, while the folder searched for that
  // uid lies in the scratch directory.
  SessionBusPlaces places{"/proc/self/status", (scratch.path() / "run-user").string()};
};

TEST_F(SessionBusProbe, FindsTheBusByAddressRuntimeFolderOrUid) {
  // No variable is set and nothing exists below run-user yet, so all three places fail.
  EXPECT_FALSE(hasSessionBus(places));
  {
    test::ScopedEnv blanks{"DBUS_SESSION_BUS_ADDRESS", std::string("  \t ")};
    EXPECT_FALSE(hasSessionBus(places));
  }
  {
    // The socket named here is not looked for; a non-blank address settles the question.
    test::ScopedEnv set{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nowhere")};
    EXPECT_TRUE(hasSessionBus(places));
  }
  const auto xdg = scratch.path() / "xdg";
  // create_directories makes "bus" itself a folder, the one kind of entry isBusSocket refuses.
  std::filesystem::create_directories(xdg / "bus");
  {
    test::ScopedEnv set{"XDG_RUNTIME_DIR", xdg.string()};
    EXPECT_FALSE(hasSessionBus(places)) << "a folder at /bus is no bus";
  }
  const auto xdg2 = scratch.path() / "xdg2";
  std::filesystem::create_directories(xdg2);
  makeSocket(xdg2 / "bus");
  {
    test::ScopedEnv set{"XDG_RUNTIME_DIR", xdg2.string()};
    EXPECT_TRUE(hasSessionBus(places));
    // Covers the valid folder set just above. A blank value counts as unset, and the uid's folder
    // still holds no bus.
    test::ScopedEnv blank{"XDG_RUNTIME_DIR", std::string("   ")};
    EXPECT_FALSE(hasSessionBus(places));
  }
  // XDG_RUNTIME_DIR unset and the bus under the uid's own folder.
  std::filesystem::create_directories(std::filesystem::path(places.runUser) / ownUid());
  makeSocket(std::filesystem::path(places.runUser) / ownUid() / "bus");
  EXPECT_TRUE(hasSessionBus(places));
  // A status without a Uid line, or one that cannot be read.
  const auto status = scratch.path() / "status";
  // "none" has no digits, so the file is read to its end without a uid. The socket made above is
  // still there, so only the status file can cause the false result.
  std::ofstream(status) << "Name:\tqv\nUid:\tnone\n";
  EXPECT_FALSE(hasSessionBus({status.string(), places.runUser}));
  // A status file that cannot be opened counts as no bus, and no exception leaves the probe.
  EXPECT_FALSE(hasSessionBus({(scratch.path() / "missing").string(), places.runUser}));
}

TEST_F(SessionBusProbe, NoBusGivesUpOnceWithItsWarning) {
  resetAppLogForTests();
  test::ScopedEnv blanks{"DBUS_SESSION_BUS_ADDRESS", std::string("   ")};
  auto placesCopy = places;
  // Counts calls of both initialise and show, so 0 at the end means the notifier was not used in
  // any way.
  int shows = 0;
  struct CountingNotifier : DesktopNotifier {
    int* shows;
    explicit CountingNotifier(int* s) : shows(s) {}
    async::Future<void> initialise(DesktopNotificationSettings, NotificationResponse) override {
      ++*shows;
      return async::makeReady();
    }
    async::Future<void> show(std::int32_t, std::string, std::string, DesktopNotificationDetails,
                             std::optional<std::string>) override {
      ++*shows;
      return async::makeReady();
    }
  };
  // A service on the stack is enough here: the set-up ends at the bus probe, before weak_from_this
  // is used.
  LocalNotificationService service(std::make_shared<CountingNotifier>(&shows),
                                   [placesCopy] { return hasSessionBus(placesCopy); }, "");
  async::runUntil(service.initLocalNotifications("Open"), 5s);
  // Returns early because the service has given up, but still takes over the new label, as checked
  // below.
  async::runUntil(service.initLocalNotifications("Открыть"), 5s);
  async::runUntil(service.showDesktopNotification("b", std::nullopt, "/subs", "t"), 5s);
  EXPECT_TRUE(service.givenUp());
  EXPECT_FALSE(service.initialised());
  EXPECT_EQ(service.actionLabel(), "Открыть");
  EXPECT_EQ(shows, 0);
  // Comparing the whole log proves that the second set-up and the dropped notification added no
  // line of their own.
  EXPECT_EQ(test::appLogLines(),
            (std::vector<std::string>{std::string("warning [notifications] ") + kNoSessionBusWarning}));
}

}  // namespace
}  // namespace qv
