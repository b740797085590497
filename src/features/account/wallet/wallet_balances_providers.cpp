/*
 * Watches the session and works the figures out again whenever it changes, storing nothing itself;
 * a missing value or another state gives zeros.
 */
#include "features/account/wallet/wallet_balances.h"

#include "auth/session/session_controller.h"

namespace qv {

const state::Provider<WalletBalances> walletBalancesProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  if (!auth.hasValue()) return WalletBalances{};
  const auto* in = auth.value().as<SignedInAuthState>();
  return in ? WalletBalances{in->user.balance, in->user.bonusBalance} : WalletBalances{};
});

}  // namespace qv
