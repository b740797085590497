#pragma once
// What the connect card remembers between snapshots: the user's last press and the five
// animation drivers (the glow, liveness, pop, ripple, shake). It reacts to each new status
// as the card shows it: the tunnel coming up pops the button and sends out a ripple, the
// user's own connect that fails shakes the card; the haptics confirm or reject that press.

#include <functional>
#include <memory>
#include <optional>

#include "connection/errors/vpn_status.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/future.h"
#include "ui/home/card/glow_model.h"

namespace qv {

enum class ConnectCardAction { connect, disconnect };

// The card's only outward calls: the application's connect command (the current subscription,
// no location, source user) and its disconnect.
struct ConnectCardCalls {
  std::function<async::Future<void>()> connect;
  std::function<async::Future<void>()> disconnect;
};

class ConnectCardState {
 public:
  static constexpr std::chrono::milliseconds kRippleDuration{900};
  static constexpr std::chrono::milliseconds kShakeDuration{420};

  struct Options {
    // A new beat for each driver (the card's frame clock; a manual one in tests).
    std::function<std::unique_ptr<anim::Ticker>()> newTicker;
    // Whether animations are disabled for the card now.
    std::function<bool()> still;
  };

  ConnectCardState(const VpnStatus& first, Options options);
  ~ConnectCardState();
  ConnectCardState(const ConnectCardState&) = delete;
  ConnectCardState& operator=(const ConnectCardState&) = delete;

  // The press rule: nothing while busy; connected disconnects; idle connects when there is a
  // subscription. The pending action is set and the press haptic fires before the call; the
  // call's outcome comes back as a new status, so its future is only detached.
  void press(ConnectionStatus phase, const std::optional<Subscription>& subscription, const ConnectCardCalls& calls);
  // Whether the round button takes presses: not busy, and a subscription to connect with.
  static bool acceptsPress(ConnectionStatus phase, bool hasSubscription);

  // A new snapshot: the glow is updated, then the reaction to old → new runs.
  void onStatus(ConnectionStatus old, ConnectionStatus next);
  // The view's dependencies changed (say, the animation setting).
  void onDependenciesChanged(ConnectionStatus current);

  std::optional<ConnectCardAction> pendingAction() const { return pending_; }
  GlowModelDriver& glow() { return *glow_; }
  anim::AnimationController& liveness() { return *liveness_; }
  anim::AnimationController& pop() { return *pop_; }
  anim::AnimationController& ripple() { return *ripple_; }
  anim::AnimationController& shake() { return *shake_; }

  // The card's horizontal offset for a shake value s: three swings damped linearly to rest.
  static double shakeOffset(double s);

 private:
  void react(ConnectionStatus old, ConnectionStatus next);

  Options options_;
  std::optional<ConnectCardAction> pending_;
  std::unique_ptr<GlowModelDriver> glow_;
  std::unique_ptr<anim::AnimationController> liveness_;
  std::unique_ptr<anim::AnimationController> pop_;
  std::unique_ptr<anim::AnimationController> ripple_;
  std::unique_ptr<anim::AnimationController> shake_;
};

}  // namespace qv
