// The store against a real gnome-keyring-daemon on a private bus, a locked collection and a
// Secret Service that never answers.
#include "service/secure_storage/secure_storage.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "support/fake_service/expect_failure.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The failure type E is named by the caller and T is deduced from the future, so one helper serves
// reads, which carry an optional text, and writes and removals, which carry nothing.
template <class E, class T>
void expectFailure(const async::Future<T>& f, const char* what) {
  SCOPED_TRACE(what);
  // Catching here lets the later checks of the same test run, so one wrong failure type does not
  // hide the next one.
  try {
    test::expectFailure<E>(f);
  } catch (const std::exception&) {
    // Already reported as a test failure.
  }
}

TEST(SecureStorageTest, KeepsTextsAcrossInstancesAndRemovesThem) {
  test::SessionKeyring keyring;
  KeyringSecureStorage first;
  async::runUntil(first.write("quor.auth_tokens_v1", R"({"access":"a","refresh":"r"})"));
  async::runUntil(first.write("quor.guest_link_v1", ""));

  // A second store (the next run of the client) finds the same items.
  KeyringSecureStorage second;
  // The two stores share no state in the process, so this text must have come back through the
  // daemon.
  EXPECT_EQ(async::runUntil(second.read("quor.auth_tokens_v1")), R"({"access":"a","refresh":"r"})");
  EXPECT_EQ(async::runUntil(second.read("quor.guest_link_v1")), "");  // an empty text is a value
  EXPECT_EQ(async::runUntil(second.read("test.never_written")), std::nullopt);

  // A generous limit must not change the outcome of a call that is answered in time.
  async::runUntil(second.write("quor.auth_tokens_v1", "replaced", 4s));
  EXPECT_EQ(async::runUntil(first.read("quor.auth_tokens_v1", 4s)), "replaced");

  async::runUntil(first.remove("quor.auth_tokens_v1"));
  EXPECT_EQ(async::runUntil(second.read("quor.auth_tokens_v1")), std::nullopt);
  async::runUntil(first.remove("quor.auth_tokens_v1", 4s));  // nothing there: no failure
  EXPECT_EQ(async::runUntil(second.read("quor.guest_link_v1")), "");
}

TEST(SecureStorageTest, LockedCollectionFailsReadsAndWritesAsLocked) {
  test::SessionKeyring keyring;
  KeyringSecureStorage storage;
  // Written before the lock, so that the read below meets an existing item it may not open rather
  // than an absent one.
  async::runUntil(storage.write("quor.servers_cache_key_v1", "a2V5"));
  keyring.lock();
  expectFailure<keyring::KeyringLocked>(storage.read("quor.servers_cache_key_v1", 4s), "read");
  expectFailure<keyring::KeyringLocked>(storage.write("quor.servers_cache_key_v1", "b"), "write");
  expectFailure<keyring::KeyringLocked>(storage.remove("quor.servers_cache_key_v1"), "remove");
}

TEST(SecureStorageTest, StoppedServiceFailsAsUnavailable) {
  test::SessionKeyring keyring;
  KeyringSecureStorage storage;
  async::runUntil(storage.write("k", "v"));
  keyring.stop();
  expectFailure<keyring::SecretServiceUnavailable>(storage.read("k"), "read");
}

TEST(SecureStorageTest, CallersLimitEndsACallTheServiceNeverAnswers) {
  test::SessionHungKeyring hung;
  async::TestClock clock;
  KeyringSecureStorage storage;
  // Both calls start at virtual time 0 with a limit of 4 s. At 3900 ms neither may have ended; the
  // further 100 ms brings the clock to exactly 4000 ms, where both must fail.
  auto reading = storage.read("quor.auth_tokens_v1", 4s);
  auto writing = storage.write("quor.auth_tokens_v1", "v", 4s);
  async::runPending();
  clock.advance(3900ms);
  EXPECT_FALSE(reading.isReady());
  EXPECT_FALSE(writing.isReady());
  clock.advance(100ms);
  expectFailure<keyring::KeyringTimeout>(reading, "read");
  expectFailure<keyring::KeyringTimeout>(writing, "write");
}

TEST(SecureStorageTest, OneStorePerContainer) {
  state::ProviderContainer container;
  auto a = container.read(secureStorageProvider);
  auto b = container.read(secureStorageProvider);
  ASSERT_NE(a, nullptr);
  // The same pointer twice: the provider's factory builds one store, and later reads in that
  // container share it.
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
}  // namespace qv
