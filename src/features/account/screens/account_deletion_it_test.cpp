// The session's end after the service deleted the account, against a real keyring: it ends
// signed out with the sign-in screen's notice even when a local step fails, and never fails
// towards the screen, since the account is gone either way.
#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class AccountDeletionSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
  }
  void TearDown() override { test::SessionKeyring::forProcess().unlock(); }
  AuthState state() { return fx.container->read(sessionProvider).value(); }
  std::optional<TokenPair> storedPair() {
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    return async::runUntil(direct.readTokens(), 20s);
  }

  test::SignedInService fx{true, {}, "qv-account-deletion-"};
};

TEST_F(AccountDeletionSessionTest, TheTokensGoTheNoticeIsPostedAndTheSessionEndsSignedOut) {
  auto session = fx.container->read(sessionProvider.notifier());
  async::runUntil(session->finishAccountDeletion(), 30s);
  EXPECT_TRUE(state().is<SignedOutAuthState>());
  EXPECT_EQ(fx.container->read(authNoticeProvider), AuthNotice::accountDeleted);
  EXPECT_FALSE(storedPair());
  EXPECT_FALSE(session->signingOut());
}

TEST_F(AccountDeletionSessionTest, AKeyringThatRefusesStillEndsTheSessionWithoutAFailure) {
  auto session = fx.container->read(sessionProvider.notifier());
  test::SessionKeyring::forProcess().lock();
  EXPECT_NO_THROW(async::runUntil(session->finishAccountDeletion(), 30s));
  EXPECT_TRUE(state().is<SignedOutAuthState>());
  EXPECT_EQ(fx.container->read(authNoticeProvider), AuthNotice::accountDeleted);
  EXPECT_FALSE(session->signingOut());
}

}  // namespace
}  // namespace qv
