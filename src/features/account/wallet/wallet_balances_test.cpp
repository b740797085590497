// The wallet figures as the purchase screens read them, over the session's real controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/wallet/wallet_balances.h"
#include "platform/async/main_loop.h"

namespace qv {
namespace {

// Gives a complete signed-in user whose two figures are the only part that varies.
UserInfo userWith(double balance, double bonus) {
  UserInfo user;
  user.id = 7;
  user.email = "ivan@example.com";
  user.balance = balance;
  user.bonusBalance = bonus;
  return user;
}

TEST(WalletBalances, OnlyASignedInUserHasFigures) {
  // A new container has not restored its session yet, which is the one moment the provider meets a
  // session without a value.
  state::ProviderContainer c;
  // Before the session's restore has given it a value.
  ASSERT_FALSE(c.read(sessionProvider).hasValue());
  EXPECT_EQ(c.read(walletBalancesProvider), (WalletBalances{0, 0}));
  // Lets the restore finish first, so that it cannot replace a state set by the cases below.
  async::runUntil(c.read(sessionProvider.future()));

  struct Case {
    const char* name;
    AuthState state;
    WalletBalances expected;
  };
  const std::vector<Case> cases{
      {"signed in", SignedInAuthState{userWith(1234567.5, 20)}, {1234567.5, 20}},
      {"signed out", SignedOutAuthState{}, {0, 0}},
      {"guest", GuestAuthState{}, {0, 0}},
      {"e-mail not verified", EmailNotVerifiedAuthState{"ivan@example.com"}, {0, 0}},
      {"failed", FailedAuthState{"No connection"}, {0, 0}},
      {"refused", FailedAuthState{.message = "Account refused", .kind = ApiErrorKind::client}, {0, 0}},
      {"signing in", InProgressAuthState{}, {0, 0}},
      {"negative figures", SignedInAuthState{userWith(-12.3, 0)}, {-12.3, 0}},
  };
  // All cases share one container, so the signed-out case after the signed-in one also proves that
  // old figures are not kept.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.read(sessionProvider.notifier())->setAuthState(k.state);
    EXPECT_EQ(c.read(walletBalancesProvider), k.expected);
  }
}

TEST(WalletBalances, FollowsEveryChangeOfTheUser) {
  state::ProviderContainer c;
  async::runUntil(c.read(sessionProvider.future()));
  std::vector<WalletBalances> seen;
  // The returned subscription is held for the whole test so that the listener stays attached.
  auto watch = c.listen(walletBalancesProvider, [&](const WalletBalances& next) { seen.push_back(next); });
  c.read(sessionProvider.notifier())->setAuthState(SignedInAuthState{userWith(100, 5)});
  c.read(sessionProvider.notifier())->setAuthState(SignedInAuthState{userWith(250.5, 5)});
  c.read(sessionProvider.notifier())->setAuthState(SignedOutAuthState{});
  // Three entries for three changes: the listener is not called with the starting zeros, and
  // signing out reports zeros as a change.
  EXPECT_EQ(seen, (std::vector<WalletBalances>{{100, 5}, {250.5, 5}, {0, 0}}));
}

}  // namespace
}  // namespace qv
