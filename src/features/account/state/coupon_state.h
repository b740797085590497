#pragma once
// The coupon activation's state: a counter bumped on each activation, and the activation
// sheet's state (none while no sheet is open).

#include <optional>
#include <string>

#include "features/subscriptions/state/subscription_state.h"
#include "platform/state/state.h"

namespace qv {

extern const state::NotifierProvider<state::StateController<int>> couponActivationRevisionProvider;

struct CouponSheetState {
  std::string code;
  bool busy = false;
  std::optional<std::string> error;
  bool operator==(const CouponSheetState&) const = default;
};
extern const state::NotifierProvider<state::StateController<std::optional<CouponSheetState>>> couponSheetStateProvider;

}  // namespace qv
