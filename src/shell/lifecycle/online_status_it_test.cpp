/*
 * Runs the online stream against a mocked NetworkManager in a child process on a private system
 * bus. The fake starts the mock, waits until its bus name is owned and then changes the
 * connectivity through the mock's control interface. The test drives one state at a time and waits
 * for the stream to report it before setting the next, so the collected list shows the exact
 * sequence.
 */
#include "shell/lifecycle/online_status.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/async/async.h"
#include "support/dbus_session.h"

namespace qv {
namespace {

// NetworkManager as python3-dbusmock's template serves it, on a private system bus.
class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(const test::PrivateBus& bus) : bus_(bus) {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "networkmanager", nullptr};
    GError* error = nullptr;
    // Without automatic reaping the child's exit status stays available, so the destructor can
    // wait for the pid itself.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       &error)) {
      std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error(text);
    }
    // A separate connection for the fake's own calls; the stream under test opens its own through
    // dbus::getBus.
    connection_ = bus.connect();
    // Polled: nothing on this process's loop wakes up when the peer claims its name.
    for (int i = 0; i < 400 && !hasOwner(); ++i) g_usleep(50 * 1000);
    if (!hasOwner()) throw std::runtime_error("the NetworkManager mock did not start");
  }
  ~FakeNetworkManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waiting after SIGTERM makes sure the mock has ended before the fixture goes on, and leaves
      // no zombie process.
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
    if (connection_) g_object_unref(connection_);
  }

  // Blocks for up to 5 seconds and throws with the D-Bus error text, so a refused change fails the
  // test here and not later as a missing event.
  void setConnectivity(std::uint32_t value) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock",
        "SetConnectivity", g_variant_new("(u)", value), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error(text);
    }
    g_variant_unref(reply);
  }

 private:
  bool hasOwner() const {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A failed call counts as "not owned yet", which lets the polling loop simply try again.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  const test::PrivateBus& bus_;
  GPid pid_ = 0;
  GDBusConnection* connection_ = nullptr;
};

TEST(OnlineStatusIt, FollowsNetworkManagersConnectivity) {
  // Declared before the mock, so it is destroyed after it and the mock ends while its bus still
  // exists.
  test::PrivateBus bus(test::DbusDaemon::Role::system, test::DbusDaemon::Activation::none);
  FakeNetworkManager nm(bus);
  std::vector<bool> seen;
  auto sub = watchOnlineStatus(dbus::BusType::system).listen([&](bool online) { seen.push_back(online); });
  // The first value arrives only after the asynchronous connect, subscribe and read; waiting for
  // it also means the subscription is in place before the first change.
  async::waitFor([&] { return seen.size() == 1; });
  EXPECT_EQ(seen, std::vector<bool>{true});

  nm.setConnectivity(1);  // none
  async::waitFor([&] { return seen.size() == 2; });
  nm.setConnectivity(3);  // limited: still a connection
  async::waitFor([&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace qv
