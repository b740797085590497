/*
 * Keeps the kill switch held by a helper service in step with what was last asked for, and
 * publishes the result as armed, off or unavailable. Arming and lifting each record the wish, take
 * a new operation number, ask the helper, and apply the answer only if no later operation has
 * begun. State changes after build go through setKillSwitchState, which also starts and stops a
 * periodic watch. The watch re-arms after the helper loses its filters and repeats a lift that did
 * not land. Members are touched after an await only once the alive handle has been checked.
 */
#include "connection/kill_switch/kill_switch_controller.h"

#include <fmt/format.h>

#include <exception>

#include "shell/app/shell_inputs.h"
#include "shell/log/app_log.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "kill-switch";

std::string joined(const std::vector<std::string>& list) { return fmt::format("{}", fmt::join(list, ", ")); }

KillSwitchState armedState() { return {KillSwitchLockPhase::armed, std::nullopt}; }
KillSwitchState offState() { return {KillSwitchLockPhase::off, std::nullopt}; }
KillSwitchState unavailableState(std::string detail) { return {KillSwitchLockPhase::unavailable, std::move(detail)}; }

}  // namespace

KillSwitchState KillSwitchController::build() {
  supported_ = ref().read(helperServiceSupportedProvider);
  helper_ = ref().read(killSwitchHelperPortProvider);
  ref().onDispose([this] { disposeWatch(); });
  return offState();
}

void KillSwitchController::disposeWatch() {
  watchTimer_.cancel();
  armedOn_.reset();
  helperInstance_.reset();
  unconfirmedRearm_.reset();
  wanted_.reset();
}

// Unavailable alone is not enough: the arm must still be wanted, and armedOn_ must hold the list
// for the next try.
bool KillSwitchController::isKillSwitchWantedButUnavailable() const {
  return phase() == KillSwitchLockPhase::unavailable && wanted_ == true && armedOn_.has_value();
}

bool KillSwitchController::shouldHoldKillSwitch() const {
  return phase() == KillSwitchLockPhase::armed || isKillSwitchWantedButUnavailable();
}

// Reads wanted_ and armedOn_ to decide whether the watch goes on, so callers set both first. An
// unavailable state without a list stops the watch and clears the bookkeeping.
void KillSwitchController::setKillSwitchState(KillSwitchState next) {
  const bool holds = next.phase == KillSwitchLockPhase::armed ||
                     (next.phase == KillSwitchLockPhase::unavailable && wanted_ == true && armedOn_.has_value());
  if (holds) {
    // A running timer is left alone, so repeated calls do not push the next check back.
    if (!watchTimer_.isActive()) {
      watchTimer_ = async::Timer::periodic(kWatchEvery, [this, alive = aliveHandle()] {
        if (alive) watchKillSwitchHelper().detach();
      });
    }
    if (next.phase == KillSwitchLockPhase::unavailable) {
      // With nothing armed there is no instance to compare with, and armedOn_ alone carries the
      // list to retry.
      helperInstance_.reset();
      unconfirmedRearm_.reset();
    }
  } else {
    watchTimer_.cancel();
    armedOn_.reset();
    helperInstance_.reset();
    unconfirmedRearm_.reset();
  }
  // The timer and the lists are brought up to date above even when the state is equal; only the
  // log line and the publishing are skipped.
  if (next == state()) return;
  appLogWrite(kTag, fmt::format("{} → {}", state().toString(), next.toString()));
  setState(std::move(next));
}

async::Future<std::optional<KillSwitchReply>> KillSwitchController::askHelper(bool on, std::vector<std::string> tun) {
  auto alive = aliveHandle();
  auto helper = helper_;
  // While this is above zero, the watch and noteHeldKillSwitch do not start a query that could
  // catch the helper halfway through a change.
  ++inFlight_;
  std::optional<KillSwitchReply> reply;
  std::exception_ptr failure;
  try {
    auto pendingReply = helper->setKillSwitch(on, std::move(tun));
    reply = co_await pendingReply;
  } catch (...) {
    // Kept and rethrown below, so the count goes down after a failure too.
    failure = std::current_exception();
  }
  if (alive) --inFlight_;
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

// True means armed, or that a re-arm got no answer while the earlier lock still shows as armed.
async::Future<bool> KillSwitchController::armKillSwitch(std::vector<std::string> tun) {
  if (!supported_) co_return false;
  auto alive = aliveHandle();
  // Example: an arm takes 1 and a lift then takes 2; when the arm's answer comes, it finds 2 and
  // is not applied.
  const auto g = ++opGeneration_;
  wanted_ = true;
  auto pendingReply = askHelper(true, tun);
  const auto reply = co_await pendingReply;
  if (!alive) co_return false;
  if (opGeneration_ != g) {
    // The helper may have carried out the arm after the lift, which would leave traffic blocked.
    // If a newer arm overtook this one instead, wanted_ is true and nothing is lifted.
    if (wanted_ == false && reply && reply->armed) {
      appLogWrite(kTag, "an arm answered after the lift that followed it — lifting again", AppLogLevel::warning);
      auto pendingLift = liftKillSwitch();
      co_await pendingLift;
    }
    co_return false;
  }
  if (!reply) {
    if (phase() == KillSwitchLockPhase::armed) {
      appLogWrite(kTag,
                  fmt::format("no answer to a re-arm ({}) — the previous filter set may still be in force; asking again "
                              "on the watch",
                              joined(tun)),
                  AppLogLevel::warning);
      // The state stays armed, since the old filters may still hold; the watch sends this list
      // again.
      unconfirmedRearm_ = tun;
      co_return true;
    }
    // Must come before the state change, which would otherwise find no list and stop the watch.
    armedOn_ = tun;
    setKillSwitchState(unavailableState(std::string(kHelperNotReachable)));
    co_return false;
  }
  unconfirmedRearm_.reset();
  auto next = reply->armed ? armedState() : unavailableState(reply->error.value_or(""));
  // A refusal that leaves the state as it was is not logged again, so the watch's retries do not
  // repeat the same line.
  if (reply->error && (reply->armed || next != state())) {
    appLogWrite(kTag,
                fmt::format("helper refused to arm ({}): {}{}", joined(tun), *reply->error,
                            reply->armed ? " — the previous filter set is still in force" : ""),
                AppLogLevel::warning);
  }
  if (reply->armed) {
    // An armed reply with an error means the old filters stayed. Armed on A and refused on B,
    // armedOn_ remains A.
    if (!reply->error) armedOn_ = tun;
    helperInstance_ = reply->instance;
  } else {
    armedOn_ = tun;
  }
  setKillSwitchState(std::move(next));
  co_return reply->armed;
}

async::Future<void> KillSwitchController::liftKillSwitch() {
  if (!supported_) co_return;
  auto alive = aliveHandle();
  const auto g = ++opGeneration_;
  wanted_ = false;
  unconfirmedRearm_.reset();
  auto pendingReply = askHelper(false, {});
  const auto reply = co_await pendingReply;
  if (!alive || opGeneration_ != g) co_return;
  if (reply) {
    // A helper that still reports armed keeps the watch running, and with wanted_ false the watch
    // lifts again.
    setKillSwitchState(reply->armed ? armedState() : offState());
  } else if (phase() == KillSwitchLockPhase::armed) {
    // The state is left armed on purpose: going to off would stop the watch that retries the lift.
    appLogWrite(kTag, "could not reach the helper to lift the kill switch — it may still be blocking traffic",
                AppLogLevel::warning);
  } else {
    setKillSwitchState(offState());
  }
}

async::Future<void> KillSwitchController::noteHeldKillSwitch() {
  if (!supported_ || inFlight_ > 0) co_return;
  auto alive = aliveHandle();
  // The number is read but not raised, so a mere query does not cancel an arm or a lift.
  const auto g = opGeneration_;
  auto helper = helper_;
  auto pendingReply = helper->queryKillSwitch();
  const auto reply = co_await pendingReply;
  if (!alive || !reply || opGeneration_ != g) co_return;
  if (reply->armed && phase() != KillSwitchLockPhase::armed) {
    appLogWrite(kTag, "the helper is holding the kill switch from an earlier session — traffic outside the tunnel is blocked");
  }
  // armedOn_ is not set here, so a lock found at startup has no list to be re-armed on.
  if (reply->armed) helperInstance_ = reply->instance;
  setKillSwitchState(reply->armed ? armedState() : offState());
}

async::Future<void> KillSwitchController::watchKillSwitchHelper() {
  if (!supported_ || !shouldHoldKillSwitch() || inFlight_ > 0) co_return;
  auto alive = aliveHandle();
  const auto g = opGeneration_;
  auto helper = helper_;
  auto pendingReply = helper->queryKillSwitch();
  const auto reply = co_await pendingReply;
  // An arm or lift may have begun during the query; its own answer then decides, not this older
  // one.
  if (!alive || opGeneration_ != g || !shouldHoldKillSwitch()) co_return;
  if (reply) {
    // Reached when the lift got no answer or the helper stayed armed, as the state still shows
    // armed.
    if (wanted_ == false) {
      if (reply->armed) {
        appLogWrite(kTag, "the helper still holds a kill switch that was lifted — lifting again", AppLogLevel::warning);
        auto pendingLift = liftKillSwitch();
        co_await pendingLift;
      } else {
        appLogWrite(kTag, "the lift that got no answer did land — nothing is armed");
        setKillSwitchState(offState());
      }
      co_return;
    }
    if (phase() == KillSwitchLockPhase::armed) {
      const auto prev = helperInstance_;
      const auto now = reply->instance;
      const auto pending = unconfirmedRearm_;
      if (reply->armed) {
        // After an unanswered re-arm, armed may mean the old filters or the new ones, so the list
        // is sent again to be sure.
        if (!pending) {
          // A reply without an instance keeps the known one, so a later restart can still be
          // recognised.
          helperInstance_ = now ? now : prev;
        } else {
          auto pendingArm = armKillSwitch(*pending);
          co_await pendingArm;
        }
        co_return;
      }
      // The unconfirmed list comes first, being the latest one asked for.
      const auto list = pending ? pending : armedOn_;
      if (!list) {
        appLogWrite(kTag,
                    "the helper restarted and its filters went with it; the lock was adopted from an earlier run, so "
                    "there is nothing to re-arm it on",
                    AppLogLevel::warning);
        setKillSwitchState(offState());
        co_return;
      }
      // The instances only choose the log text; both branches go on to re-arm.
      if (prev && now && *prev != *now) {
        appLogWrite(kTag,
                    fmt::format("the helper restarted ({} → {}) and its filters went with it — re-arming on {}", *prev,
                                *now, joined(*list)),
                    AppLogLevel::warning);
      } else {
        appLogWrite(kTag, fmt::format("the helper reports the kill switch is not armed — re-arming on {}", joined(*list)),
                    AppLogLevel::warning);
      }
      auto pendingArm = armKillSwitch(*list);
      co_await pendingArm;
      co_return;
    }
    if (wanted_ == true && phase() == KillSwitchLockPhase::unavailable && armedOn_) {
      // Copied because arming may change armedOn_, and the list is needed for the log line
      // afterwards.
      const auto list = *armedOn_;
      auto pendingArm = armKillSwitch(list);
      const bool armed = co_await pendingArm;
      if (alive && armed) appLogWrite(kTag, fmt::format("the helper answers again — the kill switch is armed on {}", joined(list)));
    }
    co_return;
  }
  // Without an answer, an unavailable state simply waits for the next round.
  if (phase() != KillSwitchLockPhase::armed) co_return;
  auto pendingStopped = helper->isHelperServiceStopped();
  const bool stopped = co_await pendingStopped;
  // A helper that is silent but not stopped changes nothing, because its filters may still be in
  // force.
  if (!alive || !stopped || opGeneration_ != g || phase() != KillSwitchLockPhase::armed) co_return;
  appLogWrite(kTag, "the helper service is stopped — its filters went with it; the kill switch is not holding",
              AppLogLevel::warning);
  // With a lift wanted, the stopped service has brought about what was asked, so this ends in off,
  // not unavailable.
  if (wanted_ == false) {
    setKillSwitchState(offState());
    co_return;
  }
  // Has to happen before the state change, which clears unconfirmedRearm_; the retries then use
  // the newest list.
  if (unconfirmedRearm_) armedOn_ = unconfirmedRearm_;
  setKillSwitchState(unavailableState(std::string(kHelperStopped)));
}

const state::NotifierProvider<KillSwitchController> killSwitchProvider =
    state::notifierProvider<KillSwitchController>();

}  // namespace qv
