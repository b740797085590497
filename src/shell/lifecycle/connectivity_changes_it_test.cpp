// The connectivity watch against NetworkManager as python3-dbusmock's template serves it on a
// private system bus.
#include "shell/lifecycle/connectivity_changes.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/async/async.h"
#include "support/dbus_session.h"
#include "support/network_manager_mock.h"

namespace qv {
namespace {

using K = ConnectionKind;

TEST(ConnectivityKinds, ActivatedConnectionsGiveTheirKindsOnceInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::int64_t>> active;
    ConnectionKinds kinds;
    bool usable;
  };
  // The third column follows from the second: bluetooth alone is not usable, but bluetooth with
  // wifi is. In the row with two wired connections and a gsm one, the second wired entry is
  // dropped as a duplicate, which leaves ethernet, mobile.
  const std::vector<Case> cases = {
      {{}, {K::none}, false},
      {{{"loopback", 2}}, {K::none}, false},
      {{{"bluetooth", 2}}, {K::bluetooth}, false},
      {{{"802-11-wireless", 2}, {"bluetooth", 2}}, {K::bluetooth, K::wifi}, true},
      {{{"802-3-ethernet", 2}, {"802-3-ethernet", 2}, {"gsm", 2}}, {K::ethernet, K::mobile}, true},
      // Still activating (1) or going away (3): not a connection yet, or any more.
      {{{"802-3-ethernet", 1}, {"802-11-wireless", 3}}, {K::none}, false},
      {{{"wireguard", 2}, {"bridge", 2}}, {K::vpn, K::other}, true},
  };
  for (const auto& c : cases) {
    const auto kinds = connectionKindsOf(c.active);
    EXPECT_EQ(kinds, c.kinds) << connectionKindsText(kinds);
    EXPECT_EQ(isUsableNetwork(kinds), c.usable) << connectionKindsText(kinds);
  }
  EXPECT_EQ(connectionKindsText({K::bluetooth, K::wifi}), "[bluetooth, wifi]");
}

class ConnectivityWatchTest : public testing::Test {
 protected:
  // Declaration order matters: the mock needs the daemon's address, and destruction runs in
  // reverse. The subscription therefore ends first, before the vectors its callbacks write to and
  // before the mock and the bus go away.
  test::DbusDaemon bus_{test::DbusDaemon::Role::system, test::DbusDaemon::Activation::none};
  test::NetworkManagerMock nm_{bus_.address()};
  std::vector<ConnectionKinds> seen_;
  std::vector<std::string> senders_;
  async::Subscription sub_;

  void watch() {
    ConnectivityWatchOptions options;
    options.busAddress = bus_.address();
    options.onAcceptedSignal = [this](const std::string& sender) { senders_.push_back(sender); };
    sub_ = watchConnectivityChanges(options).listen([this](const ConnectionKinds& k) { seen_.push_back(k); });
  }
  // Waits for at least n lists and then demands exactly n, so a list delivered in excess fails the
  // test instead of passing unnoticed.
  void waitForCount(std::size_t n) {
    async::waitFor([&] { return seen_.size() >= n; }, std::chrono::seconds(20));
    ASSERT_EQ(seen_.size(), n);
  }
};

TEST_F(ConnectivityWatchTest, FollowsTheActiveConnectionsAndDropsARepeatedList) {
  watch();
  waitForCount(1);
  // No connection is active yet, and that is still told as a list holding none, not as silence.
  EXPECT_EQ(seen_.back(), (ConnectionKinds{K::none}));

  const auto wifi = nm_.activate("802-11-wireless");
  waitForCount(2);
  EXPECT_EQ(seen_.back(), (ConnectionKinds{K::wifi}));
  nm_.activate("bluetooth");
  waitForCount(3);
  EXPECT_EQ(seen_.back(), (ConnectionKinds{K::bluetooth, K::wifi}));
  // A second Wi-Fi connection changes nothing the list says: nothing is delivered for it, so
  // the next list seen is the one after the Wi-Fi ones went.
  const auto wifi2 = nm_.activate("802-11-wireless");
  // With the first Wi-Fi connection gone the second still gives bluetooth, wifi, so nothing is
  // delivered. Only the second removal changes the list, which makes it the fourth.
  nm_.deactivate(wifi);
  nm_.deactivate(wifi2);
  waitForCount(4);
  EXPECT_EQ(seen_.back(), (ConnectionKinds{K::bluetooth}));
  EXPECT_FALSE(isUsableNetwork(seen_.back()));
  for (const auto& sender : senders_) EXPECT_EQ(sender, nm_.owner());
}

TEST_F(ConnectivityWatchTest, SignalsOfAnotherClientOfTheBusAreNotTaken) {
  watch();
  waitForCount(1);
  GError* error = nullptr;
  // A separate connection to the same bus has its own unique name, so its signals carry a sender
  // other than the mock's owner.
  GDBusConnection* impostor = bus_.connect(&error);
  ASSERT_NE(impostor, nullptr) << (error ? error->message : "");
  const std::string impostorName = g_dbus_connection_get_unique_name(impostor);
  // Sent straight to every client, as NetworkManager's own change announcement would read.
  GVariant* names = g_dbus_connection_call_sync(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  ASSERT_NE(names, nullptr);
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  int sent = 0;
  while (g_variant_iter_next(iter, "&s", &name)) {
    // Unique names begin with a colon. Skipping the well-known names avoids reaching the same
    // client twice, and the impostor skips itself.
    if (name[0] != ':' || impostorName == name) continue;
    GVariantBuilder changed;
    // A fresh builder is needed for each client, because g_variant_new consumes it, and emitting
    // the signal then takes the floating variant. Neither is released here.
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "ActiveConnections", g_variant_new_objv(nullptr, 0));
    ASSERT_TRUE(g_dbus_connection_emit_signal(impostor, name, "/org/freedesktop/NetworkManager",
                                              "org.freedesktop.NetworkManager", "PropertiesChanged",
                                              g_variant_new("(a{sv})", &changed), &error));
    ++sent;
  }
  // The names read with &s point into the variant, so it is released only after the loop has
  // finished with them.
  g_variant_iter_free(iter);
  g_variant_unref(names);
  // Emitting only queues the signals. Flushing sends them out before the mock is asked to announce
  // its own change.
  ASSERT_TRUE(g_dbus_connection_flush_sync(impostor, nullptr, &error));
  // Without this check the test would pass even if no forged signal had been sent.
  ASSERT_GT(sent, 0);

  // The owner's next announcement comes after the impostor's on the bus.
  nm_.activate("802-3-ethernet");
  // The two lists are the initial none and then ethernet.
  waitForCount(2);
  EXPECT_EQ(seen_.back(), (ConnectionKinds{K::ethernet}));
  ASSERT_FALSE(senders_.empty());
  // The senders are the real evidence. A forged signal that was accepted would only cause a read
  // from the true owner, which would give none again and be dropped as a repeat, so the lists
  // alone would not show it.
  for (const auto& sender : senders_) EXPECT_EQ(sender, nm_.owner());
  g_object_unref(impostor);
}

}  // namespace
}  // namespace qv
