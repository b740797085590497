/*
 * Takes a verdict that the current location is dead and decides whether to move the session to
 * another one. The verdict passes a row of guards first, then candidates are picked, asked for an
 * answer, and the fastest becomes the target of one reconnect. The tried locations and the chain
 * flags are shared by the verdict path and the core's route reports, and are cleared when the
 * limiter reports a new chain. Each wait may outlast the session or this object, so the conditions
 * are checked again after it.
 */
#include "connection/failover/dead_location_failover.h"

#include <fmt/format.h>

#include "connection/errors/connection_status.h"
#include "probes/best/best_location.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {

namespace {

constexpr std::string_view kFailoverLogTag = "vpn-failover";

void warn(const std::string& text) { appLogWrite(kFailoverLogTag, text, AppLogLevel::warning); }

// The separator test looks at the output, not an index; even an empty name adds two quotes, so it
// still gets its comma. Names B and C give "B", "C".
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += fmt::format("\"{}\"", n);
  }
  return out;
}

}  // namespace

void DeadLocationFailover::syncFailoverChain() {
  if (!port_.limiter) return;
  const std::uint64_t chain = port_.limiter->failoverChain();
  // The first call finds no chain recorded, so it takes the current one. Later calls within the
  // same chain leave the tried set and flags alone.
  if (chainSeen_ == chain) return;
  chainSeen_ = chain;
  triedLocations_.clear();
  switchedThisChain_ = false;
  twoDeadNoticed_ = false;
  coreFailoverUsedThisChain_ = false;
}

std::set<std::string> DeadLocationFailover::triedLocationsForConnect() {
  syncFailoverChain();
  return triedLocations_;
}

// A return to main, or a move that does not count, only records the route. A counted move to the
// backup also uses up the chain's one switch, so a later dead verdict will not add a second.
void DeadLocationFailover::coreRouteChanged(CoreFailoverRoute route, const std::string& mainLocation,
                                            bool countsAsSwitch) {
  coreRoute_ = route;
  if (route != CoreFailoverRoute::backup || !countsAsSwitch) return;
  // Must come before the insert: if the chain had moved on unnoticed, the next sync would wipe the
  // location and flag recorded here.
  syncFailoverChain();
  triedLocations_.insert(mainLocation);
  coreFailoverUsedThisChain_ = true;
  if (port_.limiter) port_.limiter->spendFailoverBudget();
}

// Run again after the waits in handle(), as the answer can change during each. An ended,
// superseded or user-stopped attempt is dropped silently; the other refusals log why.
bool DeadLocationFailover::verdictStillCurrent(std::uint64_t generation) {
  if (!port_.alive() || port_.generation() != generation || port_.stoppedByUser()) return false;
  if (port_.isSwitchPending && port_.isSwitchPending()) {
    warn("dead verdict dropped — the user is switching location already");
    return false;
  }
  const ConnectionStatus phase = port_.status().status;
  if (phase == ConnectionStatus::connected) return true;
  warn(fmt::format("dead verdict dropped — the session is not connected right now ({}: a reload, a drop); the "
                   "recoveries for that state take over",
                   toString(phase)));
  return false;
}

// Polled while candidates are being measured, so it stays silent, unlike verdictStillCurrent().
bool DeadLocationFailover::stopVerification() const {
  return !port_.alive() || (port_.quitting && port_.quitting()) ||
         port_.status().status != ConnectionStatus::connected;
}

async::Future<void> DeadLocationFailover::handleDeadVerdict(SessionHealthResult verdict, std::uint64_t generation,
                                                            std::vector<LocationEntry> fallbackLocations) {
  try {
    auto handling = handle(verdict, generation, std::move(fallbackLocations));
    // The await sits inside the try because a failure within the coroutine surfaces here, not at
    // the call above.
    co_await handling;
  } catch (const std::exception& e) {
    // A verdict's handling never takes the session down with it.
    warn(fmt::format("the dead verdict could not be handled ({})", errorTypeName(e)));
  }
}

async::Future<void> DeadLocationFailover::handle(SessionHealthResult verdict, std::uint64_t generation,
                                                 std::vector<LocationEntry> fallbackLocations) {
  if (verdict.health != EgressHealth::dead || !verdict.blamesLocation) co_return;
  if (!port_.alive() || port_.generation() != generation) co_return;
  // Taken before the first wait, so that after each one the code can tell whether this object
  // still exists before touching a member.
  const auto self = alive_.handle();

  auto reading = port_.autoFailoverEnabled();
  const bool enabled = co_await reading;
  if (!self || !enabled) co_return;
  if (!verdictStillCurrent(generation)) co_return;

  if (coreRoute_ == CoreFailoverRoute::backup) {
    warn("dead verdict dropped — the core already carries the session through its backup location; no reconnect");
    co_return;
  }
  const std::optional<Subscription> subscription = port_.sessionSubscription();
  const std::optional<std::string> current = port_.currentLocationName();
  if (!subscription || !current || current->empty()) co_return;
  const std::string x = *current;
  RecoveryLimiter& limiter = *port_.limiter;

  if (limiter.failoverHeldByUser()) {
    warn(fmt::format("\"{}\" passes no traffic, but the user switched back to it after a failover — staying", x));
    co_return;
  }
  syncFailoverChain();
  // Keeps the current location out of the candidates now and for the rest of the chain. After a
  // switch from A to B, a dead B makes the set {A, B}.
  triedLocations_.insert(x);

  // The budget is gone, so no branch here reconnects; the flags only select the explanation: a
  // switch that never landed, one made by the core, or one made here that led to another dead
  // location.
  if (limiter.isRecoverySpent(RecoveryReason::failover)) {
    if (!switchedThisChain_ && !coreFailoverUsedThisChain_) {
      warn(fmt::format(
          "\"{}\" passes no traffic; this chain already spent its one switch without moving the session — staying", x));
    } else if (!switchedThisChain_) {
      warn(fmt::format("\"{}\" passes no traffic; the core's own failover already used this chain's switch — staying",
                       x));
    } else if (!twoDeadNoticed_) {
      twoDeadNoticed_ = true;
      warn(fmt::format("\"{}\" passes no traffic either, right after a failover — two locations dead in a row point "
                       "at the network; not switching again",
                       x));
      if (port_.postNotice) port_.postNotice(TwoDeadNotice{});
    }
    co_return;
  }

  std::optional<std::vector<LocationEntry>> cached;
  if (port_.subscriptionLocations) {
    auto loading = port_.subscriptionLocations(*subscription);
    cached = co_await loading;
    if (!self) co_return;
  }
  // The caller's list is used only when no cached list came back; a cached list that is empty
  // still wins.
  const std::vector<LocationEntry> locations = cached ? std::move(*cached) : std::move(fallbackLocations);
  if (!verdictStillCurrent(generation)) co_return;

  const ReadingsMapPtr readings = port_.readings ? port_.readings() : emptyReadings();
  const std::vector<std::string> candidates = failoverCandidates(locations, *readings, x, triedLocations_);
  if (candidates.empty()) {
    warn(fmt::format(
        "\"{}\" passes no traffic, but no other location qualifies (a dialable, non-RU one not tried yet) — staying", x));
    co_return;
  }

  std::vector<LocationEntry> entries;
  for (const auto& name : candidates) {
    for (const auto& e : locations) {
      // Entries follow the candidates' order, and the first entry wins when several share a name.
      if (e.name == name) {
        entries.push_back(e);
        break;
      }
    }
  }
  std::optional<FailoverAnswers> answers;
  if (port_.measureCandidates) {
    try {
      // The token is tested first, since stopVerification() reads members that are gone once the
      // object is.
      auto measuring = port_.measureCandidates(entries, [this, self] { return !self || stopVerification(); });
      answers = co_await measuring;
    } catch (const std::exception& e) {
      if (self) warn(fmt::format("the candidates could not be verified ({})", errorTypeName(e)));
      // A failed check counts as no result and goes by readings below, unlike an empty result,
      // which means nobody answered.
      answers.reset();
    }
  }
  if (!self) co_return;
  if (!verdictStillCurrent(generation)) co_return;

  std::string target;
  if (!answers) {
    // Read afresh, because measuring took time and the earlier snapshot may be behind.
    const ReadingsMapPtr latest = port_.readings ? port_.readings() : emptyReadings();
    const std::optional<std::string> best = chooseBestLocation(locations, *latest, x, triedLocations_);
    if (!best) {
      warn(fmt::format("\"{}\" passes no traffic; the other locations could not be verified past the tunnel and none "
                       "has a reading — staying",
                       x));
      co_return;
    }
    target = *best;
    warn("the other locations could not be verified past the tunnel — going by the list's last reading");
  } else if (answers->empty()) {
    warn(fmt::format("\"{}\" passes no traffic, and none of the {} location(s) asked just now answered through its "
                     "config either ({}) — staying; the switch is not spent",
                     x, candidates.size(), quotedList(candidates)));
    co_return;
  } else {
    const LocationPick* fastest = &answers->front();
    std::string listed;
    for (const auto& a : *answers) {
      // Strictly less, so a tie keeps the earlier answer: with C 120, B 80, D 80 the pick is B.
      if (a.latencyMs < fastest->latencyMs) fastest = &a;
      if (!listed.empty()) listed += ", ";
      listed += fmt::format("\"{}\" {}ms", a.name, a.latencyMs);
    }
    target = fastest->name;
    warn(fmt::format("verified just now, past the tunnel: {} of {} asked", listed, candidates.size()));
  }

  // Asked for only once a target is known, so the exits above leave the switch unspent.
  const std::optional<RecoveryTicket> ticket = limiter.tryStartRecovery(RecoveryReason::failover);
  if (!ticket) co_return;
  warn(fmt::format("\"{}\" passes no traffic while the direct path works — switching to \"{}\" (auto-failover is on)",
                   x, target));
  auto reconnecting = port_.queueRecoveryReconnect(*subscription, target, *ticket);
  co_await reconnecting;
  if (!self || !port_.alive()) co_return;
  if (ticket->generation != limiter.generation() || port_.stoppedByUser()) co_return;
  // The switch counts only if the session is connected on the target. Otherwise the flag stays
  // false, and a later verdict in this chain reports a switch spent without moving.
  if (port_.status().status != ConnectionStatus::connected || port_.currentLocationName() != target) co_return;
  switchedThisChain_ = true;
  if (port_.postNotice) port_.postNotice(SwitchedNotice{x, target});
}

}  // namespace qv
