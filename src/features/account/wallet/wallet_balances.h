#pragma once
// The signed-in user's two wallet figures, in roubles, as every purchase screen reads them.
//
//   const WalletBalances wallet = container.read(walletBalancesProvider);
//   auto split = splitPriceWithBonuses(useBonuses, wallet.balance, wallet.bonus, price);

#include "platform/state/state.h"

namespace qv {

struct WalletBalances {
  double balance = 0;
  double bonus = 0;
  bool operator==(const WalletBalances&) const = default;
};

// The balance and bonus balance of the signed-in user's record; 0 and 0 before the session
// has a value and in every other state (signed out, guest, unverified, failed, refused).
// Follows every change of the session, so a user read again after a payment shows at once.
extern const state::Provider<WalletBalances> walletBalancesProvider;

}  // namespace qv
