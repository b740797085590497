// Against a real gnome-keyring-daemon on a private bus, and against buses where the Secret
// Service is missing or hangs.
#include "platform/keyring/keyring.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "platform/dl/on_demand_functions_testing.h"
#include "platform/async/main_loop.h"
#include "platform/keyring/secret_library.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"
#include "support/keyring_daemon.h"

namespace qv::keyring {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSchema = "com.quorvane.test.SecureStorage";

// Points this process's session bus at a test bus for a scope. The bus connection is made
// not to end the process when the test's daemon goes away, and everything holding it is let
// go at the end, so the next test (in the same process) connects afresh.
class SessionBusAt {
 public:
  explicit SessionBusAt(const std::string& address) : env_("DBUS_SESSION_BUS_ADDRESS", address) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  ~SessionBusAt() {
    secret_service_disconnect();
    async::runPending();
    if (bus_) g_object_unref(bus_);
  }

 private:
  test::ScopedEnv env_;
  GDBusConnection* bus_ = nullptr;
};

template <class E, class T>
void expectFailure(const async::Future<T>& f, const char* what) {
  try {
    async::runUntil(f, 20s);
    ADD_FAILURE() << what << ": succeeded";
  } catch (const E&) {
    // The expected failure.
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": wrong failure " << e.what();
  }
}

TEST(KeyringLibrary, OpensOnFirstUseAndAMissingOneIsAnUnavailableService) {
  test::expectOnDemandTable<SecretFunctions, SecretServiceUnavailable>(
      kSecretLibrary, "SecretServiceUnavailable: ", [](const SecretFunctions& f) {
        EXPECT_EQ(f.secret_service_store, &::secret_service_store);
        EXPECT_EQ(f.secret_error_get_quark(), SECRET_ERROR);
      });
}

TEST(KeyringDaemonTest, StoreLookUpReplaceAndDelete) {
  test::KeyringDaemon daemon;
  SessionBusAt session(daemon.busAddress());
  Keyring keyring(kSchema);
  const std::string tokens = R"({"access":"eyJ.a.b","refresh":"r-Ж-1"})";
  async::runUntil(keyring.store("quor.auth_tokens_v1", tokens));
  EXPECT_EQ(async::runUntil(keyring.lookup("quor.auth_tokens_v1")), tokens);

  // Another client sees the same item; another schema does not.
  Keyring other(kSchema);
  EXPECT_EQ(async::runUntil(other.lookup("quor.auth_tokens_v1")), tokens);
  Keyring foreign("com.quorvane.test.Other");
  EXPECT_EQ(async::runUntil(foreign.lookup("quor.auth_tokens_v1")), std::nullopt);

  async::runUntil(keyring.store("quor.auth_tokens_v1", "second"));
  EXPECT_EQ(async::runUntil(other.lookup("quor.auth_tokens_v1")), "second");
  async::runUntil(keyring.store("quor.guest_link_v1", ""));
  EXPECT_EQ(async::runUntil(keyring.lookup("quor.guest_link_v1")), "");  // empty is not absent

  EXPECT_EQ(async::runUntil(keyring.lookup("test.never_stored")), std::nullopt);
  async::runUntil(keyring.remove("quor.auth_tokens_v1"));
  EXPECT_EQ(async::runUntil(other.lookup("quor.auth_tokens_v1")), std::nullopt);
  async::runUntil(keyring.remove("quor.auth_tokens_v1"));  // deleting twice is fine
  EXPECT_EQ(async::runUntil(keyring.lookup("quor.guest_link_v1")), "");
}

TEST(KeyringDaemonTest, LockedCollectionAnswersLocked) {
  test::KeyringDaemon daemon;
  SessionBusAt session(daemon.busAddress());
  Keyring keyring(kSchema);
  async::runUntil(keyring.store("quor.servers_cache_key_v1", "a2V5"));
  daemon.lockDefaultCollection();
  const CallPolicy onceMore{.timeout = 4s, .retries = 1};
  expectFailure<KeyringLocked>(keyring.lookup("quor.servers_cache_key_v1", onceMore), "lookup");
  expectFailure<KeyringLocked>(keyring.store("quor.servers_cache_key_v1", "b"), "store");
  expectFailure<KeyringLocked>(keyring.store("test.new_key", "c"), "store of a new key");
  expectFailure<KeyringLocked>(keyring.remove("quor.servers_cache_key_v1"), "remove");
  // An absent key in a locked collection is simply absent.
  EXPECT_EQ(async::runUntil(keyring.lookup("test.absent")), std::nullopt);
}

TEST(KeyringDaemonTest, NoSecretService) {
  test::IsolatedBus bus;  // a bus, but nobody provides the service and nothing is activated
  {
    SessionBusAt session(bus.address());
    Keyring keyring(kSchema);
    expectFailure<SecretServiceUnavailable>(keyring.lookup("k"), "lookup");
    expectFailure<SecretServiceUnavailable>(keyring.store("k", "v"), "store");
    expectFailure<SecretServiceUnavailable>(keyring.remove("k"), "remove");
  }
  SessionBusAt noBus("unix:path=" + bus.root() + "/no-such-socket");
  Keyring keyring(kSchema);
  expectFailure<SecretServiceUnavailable>(keyring.lookup("k"), "lookup without a bus");
}

TEST(KeyringDaemonTest, ServiceThatGoesAwayIsNoLongerThere) {
  test::KeyringDaemon daemon;
  SessionBusAt session(daemon.busAddress());
  Keyring keyring(kSchema);
  async::runUntil(keyring.store("k", "v"));
  daemon.stopDaemon();
  expectFailure<SecretServiceUnavailable>(keyring.lookup("k"), "lookup after the daemon stopped");
}

TEST(KeyringDaemonTest, ADaemonStartedAgainIsReadThroughAFreshSession) {
  test::KeyringDaemon daemon;
  SessionBusAt session(daemon.busAddress());
  Keyring keyring(kSchema);
  async::runUntil(keyring.store("k", "v"));
  EXPECT_EQ(async::runUntil(keyring.lookup("k")), std::optional<std::string>("v"));
  // Another daemon on the same bus and home knows the item, not the session the first one opened.
  daemon.restartDaemon();
  EXPECT_EQ(async::runUntil(keyring.lookup("k")), std::optional<std::string>("v"));
  EXPECT_EQ(async::runUntil(Keyring(kSchema).lookup("k")), std::optional<std::string>("v"));
}

TEST(KeyringDaemonTest, HungServiceTimesOutWithinTheLimit) {
  test::IsolatedBus bus;
  test::HungSecretService hung(bus.address());
  SessionBusAt session(bus.address());
  Keyring keyring(kSchema);
  expectFailure<KeyringTimeout>(keyring.lookup("k", {.timeout = 300ms}), "lookup");
  expectFailure<KeyringTimeout>(keyring.store("k", "v", {.timeout = 300ms, .retries = 1, .retryDelay = 10ms}), "store");
  expectFailure<KeyringTimeout>(keyring.remove("k", {.timeout = 300ms}), "remove");
}

TEST(KeyringDaemonTest, ServiceThatRefusesAnswersRefused) {
  test::IsolatedBus bus;
  test::DbusMock service(bus.address(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.Secret.Service");
  const std::string deny = "raise dbus.exceptions.DBusException('not for you', name='org.freedesktop.DBus.Error.AccessDenied')";
  service.addMethod("org.freedesktop.Secret.Service", "SearchItems", "a{ss}", "aoao", deny);
  service.addMethod("org.freedesktop.Secret.Service", "ReadAlias", "s", "o", deny);
  SessionBusAt session(bus.address());
  Keyring keyring(kSchema);
  expectFailure<KeyringRefused>(keyring.lookup("k"), "lookup");
  expectFailure<KeyringRefused>(keyring.store("k", "v"), "store");
  expectFailure<KeyringRefused>(keyring.remove("k"), "remove");
}

}  // namespace
}  // namespace qv::keyring
