/*
 * Decides how the card answers a press and a status change. press() records the action as pending,
 * and a later onStatus compares the old and new phase to choose between pop and ripple, a shake,
 * or just a move of the liveness. The pending action decides whether a haptic goes with the
 * outcome, and is then dropped. The drivers are only set in motion here; whoever shows them
 * listens to their values.
 */
#include "ui/home/card/connect_card_state.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "ui/home/card/connection_phase_label.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"

namespace qv {

ConnectCardState::ConnectCardState(const VpnStatus& first, Options options) : options_(std::move(options)) {
  const auto phase = first.status;
  glow_ = std::make_unique<GlowModelDriver>(options_.newTicker(), isTransitional(phase), isLivePhase(phase));
  liveness_ = std::make_unique<anim::AnimationController>(
      options_.newTicker(), anim::AnimationController::Options{.value = isLivePhase(phase) ? 1.0 : 0.0});
  // Rests at 1.0 and is unbounded, because the spring carries it past 1.
  pop_ = std::make_unique<anim::AnimationController>(options_.newTicker(), unboundedController(1.0));
  ripple_ = std::make_unique<anim::AnimationController>(options_.newTicker(),
                                                        anim::AnimationController::Options{.duration = kRippleDuration});
  shake_ = std::make_unique<anim::AnimationController>(options_.newTicker(),
                                                       anim::AnimationController::Options{.duration = kShakeDuration});
  glow_->update(isTransitional(phase), isLivePhase(phase), options_.still());
}

ConnectCardState::~ConnectCardState() {
  shake_->stop();
  ripple_->stop();
  pop_->stop();
  liveness_->stop();
  glow_->stop();
}

bool ConnectCardState::acceptsPress(ConnectionStatus phase, bool hasSubscription) {
  // Connected without a subscription too: the button is drawn but inert.
  return !isTransitional(phase) && hasSubscription;
}

// A connected phase is handled before the subscription is looked at, so disconnecting needs none
// here. An empty call is skipped, though the pending action and the haptic still take effect.
void ConnectCardState::press(ConnectionStatus phase, const std::optional<Subscription>& subscription,
                             const ConnectCardCalls& calls) {
  if (isTransitional(phase)) return;
  if (phase == ConnectionStatus::connected) {
    pending_ = ConnectCardAction::disconnect;
    pressHaptic();
    if (calls.disconnect) calls.disconnect().detach();
    return;
  }
  if (!subscription) return;
  pending_ = ConnectCardAction::connect;
  pressHaptic();
  if (calls.connect) calls.connect().detach();
}

void ConnectCardState::onStatus(ConnectionStatus old, ConnectionStatus next) {
  glow_->update(isTransitional(next), isLivePhase(next), options_.still());
  react(old, next);
}

void ConnectCardState::onDependenciesChanged(ConnectionStatus current) {
  glow_->update(isTransitional(current), isLivePhase(current), options_.still());
}

void ConnectCardState::react(ConnectionStatus old, ConnectionStatus next) {
  const bool still = options_.still();
  const bool wasLive = isLivePhase(old);
  const bool isLive = isLivePhase(next);
  if (wasLive != isLive) {
    if (still) {
      liveness_->setValue(isLive ? 1.0 : 0.0);
    } else {
      springTo(*liveness_, MotionTokens::springSmooth(), isLive ? 1.0 : 0.0, 0.0);
    }
  }
  // From reconnecting to connected wasLive is already true, so neither pop nor confirmation
  // follows and a pending connect stays.
  if (next == ConnectionStatus::connected && !wasLive) {
    if (!still) {
      // Already at its target of 1.0, the pop moves only through the last argument, 0.7.
      springTo(*pop_, MotionTokens::springPlayful(), 1.0, 0.7);
      ripple_->forward(0.0);
    }
    if (pending_ == ConnectCardAction::connect) confirmHaptic();
    pending_.reset();
    return;
  }
  if (isTransitional(old) && isIdlePhase(next)) {
    if (pending_ == ConnectCardAction::connect) {
      if (!still) shake_->forward(0.0);
      failureHaptic();
    }
    pending_.reset();
  }
}

double ConnectCardState::shakeOffset(double s) {
  // The sine makes three full periods while s goes from 0 to 1. At s = 1/12 it is 1, giving 7 ×
  // 11/12 ≈ 6.4; at s = 1 the last factor is 0.
  return std::sin(6 * std::numbers::pi * s) * 7 * (1 - s);
}

}  // namespace qv
