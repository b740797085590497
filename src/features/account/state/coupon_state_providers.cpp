/*
 * Both providers start idle: the revision takes its first value from zeroRevision, and the sheet
 * state begins as an empty optional.
 */
#include "features/account/state/coupon_state.h"

namespace qv {

const state::NotifierProvider<state::StateController<int>> couponActivationRevisionProvider =
    state::stateProvider(zeroRevision);

const state::NotifierProvider<state::StateController<std::optional<CouponSheetState>>> couponSheetStateProvider =
    state::stateProvider([](state::Ref&) { return std::optional<CouponSheetState>(); });

}  // namespace qv
