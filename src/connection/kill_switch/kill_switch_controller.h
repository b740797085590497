#pragma once
// The one place that talks to the privileged helper about the kill switch: it keeps the
// published state, remembers which tunnel addresses the block should cover, watches the helper
// every 20 s while the block should hold (re-arming after a helper restart) and settles arms and
// lifts that overlap: the last one asked for wins.
//
// Where no helper is supported (this platform) every operation returns at once: the state stays
// off, no timer runs and nothing is logged.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/kill_switch/kill_switch_helper_port.h"
#include "connection/kill_switch/kill_switch_state.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

class KillSwitchController : public state::Notifier<KillSwitchState> {
 public:
  static constexpr async::Duration kWatchEvery = std::chrono::seconds(20);

  KillSwitchState build() override;

  // True when the block is (or may still be) in force.
  async::Future<bool> armKillSwitch(std::vector<std::string> tun);
  async::Future<void> liftKillSwitch();
  // Adopts what the helper holds (at the connection controller's build).
  async::Future<void> noteHeldKillSwitch();
  // The only writer of the state.
  void setKillSwitchState(KillSwitchState next);
  bool shouldHoldKillSwitch() const;
  bool isKillSwitchWantedButUnavailable() const;
  // One tick of the 20 s watch.
  async::Future<void> watchKillSwitchHelper();

  bool supported() const { return supported_; }
  const std::optional<std::vector<std::string>>& armedOn() const { return armedOn_; }
  const std::optional<std::string>& helperInstance() const { return helperInstance_; }
  const std::optional<std::vector<std::string>>& unconfirmedRearm() const { return unconfirmedRearm_; }
  std::optional<bool> wanted() const { return wanted_; }
  int inFlight() const { return inFlight_; }
  bool watching() const { return watchTimer_.isActive(); }

 private:
  async::Future<std::optional<KillSwitchReply>> askHelper(bool on, std::vector<std::string> tun);
  void disposeWatch();
  KillSwitchLockPhase phase() const { return state().phase; }

  bool supported_ = false;
  std::shared_ptr<KillSwitchHelperPort> helper_;
  std::optional<std::vector<std::string>> armedOn_;
  std::optional<std::string> helperInstance_;
  std::optional<std::vector<std::string>> unconfirmedRearm_;
  std::uint64_t opGeneration_ = 0;
  std::optional<bool> wanted_;
  int inFlight_ = 0;
  async::Timer watchTimer_;
};

extern const state::NotifierProvider<KillSwitchController> killSwitchProvider;

}  // namespace qv
