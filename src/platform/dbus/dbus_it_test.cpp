// Against python3-dbusmock peers on private buses.
#include "platform/dbus/dbus.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"

namespace qv::dbus {
namespace {

using namespace std::chrono_literals;

// The bus name and the interface are the same string here, so a test that mixes up the two
// arguments would not notice.
constexpr const char* kName = "com.quorvane.test.Peer";
constexpr const char* kPath = "/com/quorvane/test/Peer";
constexpr const char* kIface = "com.quorvane.test.Peer";

// A second client on the bus that is not the peer: whatever it sends must not pass for the peer.
class Impostor {
 public:
  // The connection is this object's own reference, given back in the destructor. It has a unique
  // name of its own, different from the peer's, and that difference is what the tests rely on.
  explicit Impostor(const test::DbusDaemon& bus) : connection_(bus.connect()) {}
  ~Impostor() { g_object_unref(connection_); }
  std::string uniqueName() const { return g_dbus_connection_get_unique_name(connection_); }
  // Sends from the peer's object path, so path, interface and member can all match a real signal
  // and the sender is what differs. A null destination broadcasts. A floating args is taken over
  // by the emit call, and the flush hands the message to the bus before this returns.
  void emit(const char* destination, const char* iface, const char* member, GVariant* args) const {
    g_dbus_connection_emit_signal(connection_, destination, kPath, iface, member, args, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  GDBusConnection* connection_;
};

// The members are built in the order written: the peer and the connection both need the address of
// the running bus. They are destroyed in reverse, so the bus outlives both of its clients.
class DbusPeerTest : public ::testing::Test {
 protected:
  test::DbusDaemon bus;
  test::DbusMock peer{bus.address(), kName, kPath, kIface};
  Connection connection = async::runUntil(openBus(bus.address()));
  const CallTarget target{kName, kPath, kIface};
};

// State is stored as an unsigned 32-bit value and read back through asInt64(), so the integer read
// widens, while the string read of the same value gives none. A missing property has to arrive as
// an error that carries a D-Bus error name.
TEST_F(DbusPeerTest, PropertiesAreRead) {
  peer.addProperty(kIface, "State", g_variant_new_uint32(70));
  peer.addProperty(kIface, "Name", g_variant_new_string("wired"));
  EXPECT_EQ(async::runUntil(getProperty(connection, target, "State")).asInt64(), 70);
  EXPECT_EQ(async::runUntil(getProperty(connection, target, "Name")).asString(), "wired");
  const auto all = async::runUntil(getAllProperties(connection, target));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("State").asInt64(), 70);
  EXPECT_EQ(all.at("State").asString(), std::nullopt);  // typed reads do not coerce
  try {
    async::runUntil(getProperty(connection, target, "Missing"));
    FAIL() << "read a missing property";
  } catch (const DbusError& e) {
    EXPECT_FALSE(e.errorName().empty()) << e.what();
  }
}

// Covers the four ends of a call: an answer, an error reply, no reply in time, and a destination
// that nobody owns.
TEST_F(DbusPeerTest, CallsAnswerFailAndTimeOut) {
  peer.addMethod(kIface, "Echo", "s", "s", "ret = args[0] + '!'");
  peer.addMethod(kIface, "Fail", "", "", "raise dbus.exceptions.DBusException('no route', name='com.quorvane.test.NoRoute')");
  peer.addMethod(kIface, "Hang", "", "", "import time; time.sleep(5)");
  // The last argument is the reply type expected. Replies are tuples even for one value, so the
  // text "hi!" is child 0 of "(s)".
  const auto echoed = async::runUntil(call(connection, target, "Echo", g_variant_new("(s)", "hi"), "(s)"));
  EXPECT_EQ(echoed.child(0)->asString(), "hi!");
  try {
    // The time-out handler stands before the general one, so that a time-out could not pass as an
    // ordinary error reply if it is also a DbusError.
    async::runUntil(call(connection, target, "Fail", nullptr));
    FAIL() << "Fail answered";
  } catch (const DbusTimeout&) {
    FAIL() << "an error reply is no time-out";
  } catch (const DbusError& e) {
    EXPECT_EQ(e.errorName(), "com.quorvane.test.NoRoute");
    EXPECT_NE(std::string(e.what()).find("no route"), std::string::npos);
  }
  // The method sleeps 5 s against a limit of 200 ms, so the limit ends the call. The call after it
  // goes to another name and does not need the peer, which may still be sleeping.
  EXPECT_THROW(async::runUntil(call(connection, target, "Hang", nullptr, std::nullopt, 200ms)), DbusTimeout);
  EXPECT_THROW(async::runUntil(call(connection, {"com.quorvane.test.Nobody", kPath, kIface}, "Echo",
                                    g_variant_new("(s)", "x"))),
               DbusError);
}

TEST_F(DbusPeerTest, SignalsOnlyFromTheNameOwner) {
  Impostor impostor(bus);
  std::vector<Signal> fromPeer, fromImpostor;
  SignalSubscription peerSignals(connection, {kName, std::string(kPath), std::string(kIface), std::string("StateChanged")},
                                 [&](const Signal& s) { fromPeer.push_back(s); });
  // Tells us when the impostor's signals have reached this connection.
  SignalSubscription impostorSignals(connection, {impostor.uniqueName(), std::nullopt, std::string(kIface)},
                                     [&](const Signal& s) { fromImpostor.push_back(s); });
  // Until the owner of the name is known, a signal cannot be matched to it. Without this wait, an
  // empty fromPeer below could simply mean that the subscription was not ready.
  async::waitFor([&] { return peerSignals.senderKnown(); });

  const std::string self = g_dbus_connection_get_unique_name(connection.get());
  impostor.emit(nullptr, kIface, "StateChanged", g_variant_new("(u)", 20u));       // broadcast
  // A message with a destination is delivered without regard to match rules, so the bus does not
  // filter it by sender as it can a broadcast. The subscription itself has to reject this one.
  impostor.emit(self.c_str(), kIface, "StateChanged", g_variant_new("(u)", 30u));  // aimed at us
  // Both false signals have now been dispatched here, which gives the check for an empty fromPeer
  // its meaning. Checked straight after the emits, it would pass before anything had arrived.
  async::waitFor([&] { return fromImpostor.size() == 2; });
  EXPECT_TRUE(fromPeer.empty());

  peer.emitSignal(kIface, "StateChanged", "u", g_variant_new("(u)", 70u));
  async::waitFor([&] { return fromPeer.size() == 1; });
  EXPECT_EQ(fromPeer[0].sender, peer.uniqueName());
  EXPECT_EQ(fromPeer[0].member, "StateChanged");
  EXPECT_EQ(fromPeer[0].parameters.child(0)->asInt64(), 70);

  // Nothing can be awaited for a signal that must not come, so the impostor sends a Marker after
  // the peer's 71. Its subscription names no member, so the Marker takes fromImpostor from 2 to 3
  // and ends the wait.
  peerSignals.cancel();
  peer.emitSignal(kIface, "StateChanged", "u", g_variant_new("(u)", 71u));
  impostor.emit(nullptr, kIface, "Marker", g_variant_new("(u)", 0u));
  async::waitFor([&] { return fromImpostor.size() == 3; });
  EXPECT_EQ(fromPeer.size(), 1u);  // nothing after the cancel
}

TEST_F(DbusPeerTest, PropertyChangesAreWatched) {
  peer.addProperty(kIface, "State", g_variant_new_uint32(20));
  Impostor impostor(bus);
  std::vector<std::int64_t> states;
  std::vector<std::string> invalidated;
  auto watch = watchProperties(connection, target, [&](const auto& changed, const auto& gone) {
    // A State that is not an integer is recorded as -1 instead of being dropped, so it would show
    // up in the comparisons below.
    if (const auto it = changed.find("State"); it != changed.end()) states.push_back(it->second.asInt64().value_or(-1));
    invalidated.insert(invalidated.end(), gone.begin(), gone.end());
  });
  int impostorSeen = 0;
  // Filters by sender alone, so it also counts a signal on the standard properties interface.
  SignalSubscription marker(connection, {impostor.uniqueName()}, [&](const Signal&) { ++impostorSeen; });
  async::waitFor([&] { return watch.senderKnown(); });

  // Builds the body of a PropertiesChanged signal by hand: the interface, the changed values, and
  // an empty list of invalidated names, which the null stands for. g_variant_new consumes the
  // builder, so it needs no clearing.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "State", g_variant_new_uint32(999));
  impostor.emit(nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(sa{sv}as)", kIface, &changed, nullptr));
  async::waitFor([&] { return impostorSeen == 1; });
  EXPECT_TRUE(states.empty());

  // The peer's own change must be the first one recorded: had the impostor's 999 been accepted
  // late, states would differ from {40}.
  peer.setProperty(kIface, "State", g_variant_new_uint32(40));
  async::waitFor([&] { return states.size() == 1; });
  EXPECT_EQ(states, (std::vector<std::int64_t>{40}));
  EXPECT_EQ(async::runUntil(getProperty(connection, target, "State")).asInt64(), 40);
}

// The watch must report the state it starts in as well as later changes. Nobody owns the name at
// first, so the events are vanished, appeared, vanished.
TEST_F(DbusPeerTest, NamesAreWatched) {
  std::vector<std::string> events;
  NameWatch watch(
      connection, "com.quorvane.test.Late", [&](const std::string& owner) { events.push_back("appeared " + owner); },
      [&] { events.push_back("vanished"); });
  // Before the first answer an empty owner could mean unknown; after it, it means that nobody has
  // the name.
  async::waitFor([&] { return watch.answered(); });
  EXPECT_EQ(watch.owner(), std::nullopt);
  std::string owner;
  {
    // The inner scope ends the late peer and with it the ownership of the name. Its unique name is
    // copied out first because the final comparison needs it.
    test::DbusMock late(bus.address(), "com.quorvane.test.Late", "/late", "com.quorvane.test.Late");
    owner = late.uniqueName();
    async::waitFor([&] { return watch.owner().has_value(); });
    EXPECT_EQ(watch.owner(), owner);
  }
  async::waitFor([&] { return !watch.owner().has_value(); });
  EXPECT_EQ(events, (std::vector<std::string>{"vanished", "appeared " + owner, "vanished"}));
}

// The variable has to be set before getBus() connects, since the address is taken from the
// environment. Reading 4 from the mock shows that the private bus was reached and not the
// machine's own.
TEST(DbusSystemBus, HonoursTheSystemBusAddress) {
  test::DbusDaemon systemBus(test::DbusDaemon::Role::system);
  test::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
  test::DbusMock manager(systemBus.address(), kName, kPath, kIface, test::DbusMock::Bus::system);
  manager.addProperty(kIface, "Connectivity", g_variant_new_uint32(4));
  Connection system = async::runUntil(getBus(BusType::system));
  // The shared connection would otherwise end this process when the test's bus goes away.
  g_dbus_connection_set_exit_on_close(system.get(), FALSE);
  EXPECT_EQ(async::runUntil(getProperty(system, {kName, kPath, kIface}, "Connectivity")).asInt64(), 4);
}

TEST(DbusBusErrors, NoBusAtTheAddress) {
  EXPECT_THROW(async::runUntil(openBus("unix:path=/nonexistent/qv-bus-socket")), DbusError);
}

}  // namespace
}  // namespace qv::dbus
