/*
 * Measures how the locations answer and publishes the readings as one map, a sweep at a time.
 * Starts queue on a chain, and each accepted one gets a new generation; its stream seeds a working
 * map, lets the transport and config passes fill it through the merge methods, and publishes it at
 * intervals. A newer generation, a tunnel change or the app leaving the screen stops a sweep, and
 * one cut short by the last two or by an error is owed until the tunnel is down. Quarantines from
 * real sessions are published over the same map. Work resuming after a wait checks its alive
 * handle first.
 */
#include "probes/sweep/latency_sweep.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/config/plan/entry_host_resolver.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "probes/readings/active_location_list.h"
#include "probes/config_probe/config_probe.h"
#include "probes/readings/location_signatures.h"
#include "probes/sweep/location_prober.h"
#include "probes/sweep/sweep_summary.h"
#include "probes/tally/probe_error_tally.h"
#include "probes/transport/socket_io.h"
#include "probes/transport/transport_probes.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/error_type_name.h"

namespace qv {

using namespace std::chrono_literals;

// Every status but disconnected and error counts as up, the transitional ones included, so a sweep
// does not measure directly while a tunnel is being set up or torn down.
bool tunnelCountsAsUp(ConnectionStatus status) {
  return status != ConnectionStatus::disconnected && status != ConnectionStatus::error;
}

// One sweep: what it was given, what it measured so far, and the state of its stream.
struct SweepRun {
  // Compared with the controller's generation_ in shouldStop; a difference means that a newer
  // sweep has replaced this one.
  std::uint64_t generation = 0;
  PingTrigger trigger = PingTrigger::manual;
  std::vector<LocationEntry> list;      // the dialable entries it was given
  std::vector<LocationEntry> measured;  // those it measures (the only set applied)
  std::optional<std::set<std::string>> only;
  // The tunnel's state at the start. The run measures one path only, so it stops as soon as the
  // present state differs.
  bool tunnelUp = false;
  std::optional<EgressPin> pin;
  ReadingsMapPtr before;  // the readings at its start
  // The names to show as being measured. Hysteria2 entries are left out while the tunnel is up,
  // since no probe will answer for them.
  std::set<std::string> measuringNames;
  // Set by shouldStop and never taken back, so a tunnel that flips twice does not revive the run.
  // A superseded run stops without it.
  bool stopped = false;
  bool leftScreen = false;
  std::exception_ptr firstError;
  bool cancelled = false;  // its stream subscription was cancelled: nothing more is published

  // The stream's working map, its change counter and the passes' state.
  ReadingsMap working;
  // Grows with each merge that alters the working map; the stream compares it with the value at
  // its last publication to see whether there is anything new.
  std::uint64_t changes = 0;
  // The transport pass's answer by name, kept even where it is not shown yet: the config merge and
  // the fallback in runPasses both read it.
  std::map<std::string, LocationReadingPtr> transport;
  // Names handed to the config pass that it has not answered yet.
  std::set<std::string> pendingConfig;
  std::shared_ptr<LocationHandoff> handoff;  // none while the tunnel is up
  bool passFinished = false;
  std::exception_ptr passError;
  // Present only while the stream waits between two publications, so that finishing passes can cut
  // that wait short.
  std::optional<async::Completer<void>> wake;
};

namespace {

void logPing(const std::string& text, AppLogLevel level = AppLogLevel::info) { appLogWrite("ping", text, level); }

// A request nobody waits for: its failure is logged instead of escaping.
void runDetached(async::Future<void> work, std::string what) {
  work.onComplete([what = std::move(what)](const async::Future<void>& done) {
    if (done.hasError()) {
      logPing(fmt::format("{} failed ({})", what, errorTypeName(done.error())), AppLogLevel::warning);
    }
  });
}

// The port 0 is a filler: only whether the host parses as an address matters.
bool isAddressLiteral(const std::string& host) { return parseSocketAddress(host, 0).has_value(); }

std::int64_t wholeSecondsSince(async::WallTime then, async::WallTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// Uses the monotonic clock, so a change of the wall clock during a sweep does not distort its
// duration.
std::int64_t elapsedMs(async::MonoTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().monotonicNow() - since).count();
}

// Lists at most `most` names and marks the rest with an ellipsis: for a, b and c with most = 2 it
// gives "a", "b", ….
std::string quotedNames(const std::vector<std::string>& names, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  if (names.size() > most) out += ", …";
  return out;
}

}  // namespace

LatencySweepController::LatencySweepController() = default;

// The run is shared with its coroutines and callbacks and outlives the controller; the flag tells
// them to publish nothing more.
LatencySweepController::~LatencySweepController() {
  if (streamRun_) streamRun_->cancelled = true;
}

ReadingsMapPtr LatencySweepController::build() {
  ref().onDispose([this] {
    if (streamRun_) streamRun_->cancelled = true;
    streamRun_.reset();
    quarantineTimer_.cancel();
    visibility_.cancel();
  });
  visibility_ = appVisibility().isForeground.listen(alive_.handle().guard([this](bool foreground) { onForeground(foreground); }));
  // The current list is primed once this build has published the empty map.
  ref().listen(activeLocationListProvider, [this](const state::AsyncValue<PulledLocations>& next) {
    // A list that is loading, failed or is empty leaves the readings as they are.
    const PulledLocations* list = next.valueOrNull();
    if (list && !list->entries.empty()) runDetached(primeLocationReadings(list->entries), "priming the readings");
  });
  // Counted as a priming from here, so a connect that waits for the first sweep meanwhile
  // does not prime the same list a second time.
  ++primingDepth_;
  async::scheduleMicrotask(alive_.handle().guard([this] {
    if (mounted()) {
      const auto entries = activeEntries();
      if (!entries.empty()) runDetached(primeLocationReadings(entries), "priming the readings");
    }
    // Runs whether or not a priming was started, to balance the increment made in build;
    // primeLocationReadings keeps its own count.
    --primingDepth_;
  }));
  // onStatus needs the previous status too, because it acts on the change between up and down and
  // not on the state itself.
  ref().listen(sweepVpnStatusProvider,
               [this](const VpnStatus* previous, const VpnStatus& next) { onStatus(previous, next); });
  ref().listen(categoryLocationVerdictProvider,
               [this](const std::optional<CategoryLocationVerdict>& next) {
                 onLocationVerdict(next);
               });
  return SweepController::build();
}

// ---- starting ----------------------------------------------------------------------------------

bool LatencySweepController::tunnelUpNow() {
  // A controller that is no longer mounted reads as down, since its providers must not be read any
  // more.
  if (!mounted()) return false;
  return tunnelCountsAsUp(ref().read(sweepVpnStatusProvider).status);
}

std::vector<LocationEntry> LatencySweepController::activeEntries() {
  if (!mounted()) return {};
  const auto list = ref().read(activeLocationListProvider);
  if (const PulledLocations* value = list.valueOrNull()) return value->entries;
  return {};
}

// Notes the generation at the time of asking and queues the start, so that two requests cannot
// decide at the same time. The returned future completes once the start has been decided, not when
// the sweep is over.
async::Future<void> LatencySweepController::startSweep(std::vector<LocationEntry> entries, PingTrigger trigger,
                                                       std::optional<std::set<std::string>> only) {
  const std::uint64_t asked = generation_;
  auto alive = alive_.handle();
  return startChain_.enqueue([this, alive, asked, entries = std::move(entries), trigger, only = std::move(only)]() {
    if (!alive) return async::makeReady();
    return runQueuedStart(asked, entries, trigger, only);
  });
}

async::Future<void> LatencySweepController::runQueuedStart(std::uint64_t asked, std::vector<LocationEntry> entries,
                                                           PingTrigger trigger, std::optional<std::set<std::string>> only) {
  // Two requests made at generation 4 show the effect: the first starts a sweep and raises it to
  // 5, the second finds 4 != 5 and is dropped, as its wish is already being met. A start that was
  // skipped raises nothing, so the next in the queue gets its turn.
  if (asked != generation_) {
    logPing("probe request dropped — a sweep started while it was queued");
    co_return;
  }
  std::vector<LocationEntry> list = dialableEntries(entries);
  if (list.empty()) co_return;
  // `list` stays complete, because the saved readings and the comparison of lists need all
  // dialable entries; `measured` is the part this sweep probes.
  std::vector<LocationEntry> measured;
  for (const auto& e : list) {
    if (!only || only->contains(e.name)) measured.push_back(e);
  }
  if (measured.empty()) co_return;

  auto alive = alive_.handle();
  // Read once, before the wait for the pin. Should the tunnel change during that wait, shouldStop
  // finds the difference and ends the run.
  const bool up = tunnelUpNow();
  std::optional<EgressPin> pin;
  if (up) {
    auto memo = ref().read(egressInterfaceMemoProvider);
    auto picking = memo->egressPin();
    pin = co_await picking;
    if (!alive || !mounted()) co_return;
  }

  // Without an adapter to pin to, the probes would travel through the tunnel and measure the wrong
  // path, so nothing is measured. The skip is logged once until a sweep goes ahead again.
  if (up && !pin) {
    if (!skipLogged_) {
      logPing(fmt::format("tunnel up and nothing to pin to → sweep skipped; {}/{} slot(s) have a reading and stay frozen "
                          "until it goes down",
                          measuredCount(*state()), list.size()));
      skipLogged_ = true;
    }
    // The oldest unmet trigger is kept; a later skip does not overwrite it.
    if (!owedTrigger_) owedTrigger_ = trigger;
    if (trigger == PingTrigger::manual) clearUnverifiableFailures();
    // No readings will come while the tunnel stays up, so a waiting connect is let go at once.
    releaseFirstSweepWaiters(true);
    flushProbeErrorTally();
    co_return;
  }

  skipLogged_ = false;
  // A sweep with the tunnel down runs both passes and settles the debt. A pinned one runs the
  // transport pass only, so a full sweep remains owed even if it succeeds.
  if (!up) {
    owedTrigger_.reset();
  } else if (!owedTrigger_) {
    owedTrigger_ = trigger;
  }
  // Has to precede the increment and the new running_, since endSweep takes the old running_ away
  // and logs its summary.
  if (running_) endSweep("superseded by a new sweep", false);
  ++generation_;
  // Cancelling keeps the old stream from reaching onSweepEnded, where it would clear the measuring
  // marks and end the new sweep in its place.
  if (streamRun_) {
    streamRun_->cancelled = true;
    streamRun_.reset();
  }
  logPing(fmt::format("probing {} servers (trigger={})", measured.size(), toString(trigger)));
  if (pin) {
    logPing(fmt::format("tunnel up → measuring through pinned adapter \"{}\" (#{}), transport pass only", pin->name,
                        pin->index));
  }

  auto run = std::make_shared<SweepRun>();
  run->generation = generation_;
  run->trigger = trigger;
  run->list = std::move(list);
  run->measured = std::move(measured);
  run->only = std::move(only);
  run->tunnelUp = up;
  run->pin = pin;
  // Keeps the map itself, not a copy of its readings: onSweepMap tells old readings from new ones
  // by the address of the reading.
  run->before = state();
  for (const auto& e : run->measured) {
    if (up && e.protocol == "hysteria2") continue;
    run->measuringNames.insert(e.name);
  }
  // Must be in place before the stream starts, because onSweepMap credits measured names to
  // running_ only if it belongs to the same run.
  running_ = std::make_unique<RunningSweep>(RunningSweep{
      async::currentClock().monotonicNow(), locationListText(run->list), !up, {}, run});
  publishMeasuring(run->measuringNames);
  streamRun_ = run;
  runDetached(runSweepStream(run), "the sweep");
}

// Tells whether the run must end and records why. A superseded run returns true without setting
// `stopped`, as runQueuedStart has already logged its end.
bool LatencySweepController::shouldStop(SweepRun& run) {
  if (run.stopped) return true;
  if (generation_ != run.generation) return true;
  // The mark names one generation, so a sweep started after the app left the screen is not stopped
  // by it.
  if (leftScreenGeneration_ && *leftScreenGeneration_ == run.generation) {
    run.leftScreen = true;
    run.stopped = true;
    return true;
  }
  // Compares up and down only: going from connecting to connected does not stop a pinned sweep.
  if (tunnelUpNow() != run.tunnelUp) {
    run.stopped = true;
    return true;
  }
  return false;
}

// ---- the stream --------------------------------------------------------------------------------

void LatencySweepController::mergeTransportReading(SweepRun& run, const LocationEntry& entry, LocationReadingPtr reading) {
  if (!reading) return;
  // Stored before any decision, so that a withheld reading can still be shown if the config pass
  // never answers.
  run.transport[entry.name] = reading;
  // With a config pass running, an available location goes on to it, and so does every Hysteria2
  // one, whose transport probe may find nothing although the location works. Other failures are
  // final and go into the map right away.
  if (run.handoff && (reading->available || entry.protocol == "hysteria2")) {
    // The config pass decides what this location shows; its transport reading waits in T.
    run.pendingConfig.insert(entry.name);
    // A closed handoff takes no more entries; the name stays in pendingConfig, and runPasses then
    // falls back to the transport reading.
    if (!run.handoff->isClosed()) run.handoff->add(entry);
    return;
  }
  // Only a successful pinned reading gives way here. A failed one goes on to replace even a
  // config-verified reading.
  if (run.tunnelUp && reading->available) {
    // A pinned reading only proves the port answers: it never downgrades a config-verified one.
    const auto current = run.working.find(entry.name);
    if (current != run.working.end() && current->second && current->second->measured() &&
        current->second->level == PingProbeLevel::core) {
      return;
    }
  }
  run.working[entry.name] = std::move(reading);
  ++run.changes;
}

// Combines both passes into the reading shown. No config answer turns an available location into a
// config failure, while a failed transport reading stays as it is; an answer makes the location
// available even if the transport pass found nothing.
void LatencySweepController::mergeConfigProbeResult(SweepRun& run, const LocationEntry& entry,
                                                    const ConfigProbeResult& result) {
  if (shouldStop(run)) return;
  // Taken off the list first, or runPasses would later put the plain transport reading over this
  // result.
  run.pendingConfig.erase(entry.name);
  const auto found = run.transport.find(entry.name);
  const LocationReadingPtr t = found != run.transport.end() ? found->second : nullptr;
  const auto now = async::currentClock().now();
  LocationReadingPtr next;
  if (!result.ms) {
    // Neither pass has anything to report, so the map keeps what it was seeded with.
    if (!t) return;
    next = t->available ? configFailure(entry.host, entry.port, result.error.value_or(""), now) : t;
  } else {
    if (t && !t->available) {
      logPing(fmt::format("\"{}\": transport probe found nothing ({}) but the config probe answered in {}ms — published "
                          "as AVAILABLE on the config pass alone. For a UDP-only protocol that is a thin margin: it "
                          "proves one short round-trip, not a session.",
                          entry.name, t->failureKind ? toString(*t->failureKind) : "failed", *result.ms),
              AppLogLevel::warning);
    }
    // Prefers the time over a reused connection, then the transport time, then the full config
    // time. With reuseMs 40, transport 55 and ms 180 it takes 40; without reuseMs 55; without a
    // transport time as well 180.
    const std::int64_t latency =
        result.reuseMs ? *result.reuseMs : (t && t->available && t->latencyMs ? *t->latencyMs : *result.ms);
    // An exit that answered only after its certificate was refused may be intercepting TLS:
    // it ranks as a transport answer, never as config-verified.
    next = isConfigVerified(result) ? configSuccess(entry.host, entry.port, latency, now)
                                    : transportSuccess(entry.host, entry.port, latency, now);
  }
  auto& slot = run.working[entry.name];
  // An equal reading raises no change, so it causes no further publication.
  if (slot && next && *slot == *next) return;
  slot = std::move(next);
  ++run.changes;
}

// Drives one sweep: seeds and publishes the map, resolves host names, starts the passes and then
// publishes whatever they merged until they finish or the sweep must stop. A cancelled run returns
// silently; any other way out ends in onSweepEnded.
async::Future<void> LatencySweepController::runSweepStream(std::shared_ptr<SweepRun> run) {
  auto alive = alive_.handle();
  // The order counts: mounted() belongs to the controller and may be asked only after `alive` has
  // shown that it still exists.
  auto live = [this, alive, run] { return alive && !run->cancelled && mounted(); };
  auto emit = [this, run, live] {
    // Publishes a copy that nobody can alter, so later merges into the working map do not reach
    // listeners unannounced.
    if (live()) onSweepMap(*run, std::make_shared<const ReadingsMap>(run->working));
  };
  std::exception_ptr failure;
  try {
    for (const auto& e : run->measured) {
      const auto earlier = run->before->find(e.name);
      // Takes over the earlier reading object itself. onSweepMap compares addresses, so a copy
      // would look like a fresh measurement.
      run->working[e.name] =
          earlier != run->before->end() && earlier->second ? earlier->second : notMeasuredReading(e.host, e.port);
    }
    emit();

    // A set, so a host shared by several locations is looked up once; literal addresses need no
    // lookup.
    std::set<std::string> hosts;
    for (const auto& e : run->measured) {
      if (!isAddressLiteral(e.host)) hosts.insert(e.host);
    }
    std::map<std::string, std::vector<std::string>> addresses;
    if (!hosts.empty()) {
      auto resolving = resolveEntryHosts(processEntryHostResolver(), hosts, "ping");
      addresses = co_await resolving;
    }
    if (!live()) co_return;

    // Resolving names can take a while, so the tunnel, the screen and the generation are checked
    // again before any probe goes out.
    if (shouldStop(*run)) {
      emit();
    } else {
      // The seeded map has been published already, so counting starts from zero here.
      run->changes = 0;
      std::uint64_t emitted = 0;
      auto pass = std::make_shared<TransportPass>();
      pass->pinnedDial = ref().read(locationProberProvider).pinnedDial;
      pass->locations = run->measured;
      pass->entryAddresses = std::move(addresses);
      pass->pinnedAdapter = run->pin;
      pass->tunnelUp = run->tunnelUp;
      // live() comes first, because shouldStop touches the controller. The probes can run on after
      // it is gone.
      pass->cancelCheck = [this, run, live] { return !live() || shouldStop(*run); };
      pass->publish = [this, run, live](const LocationEntry& entry, LocationReadingPtr reading) {
        if (live()) mergeTransportReading(*run, entry, std::move(reading));
      };
      // The config pass runs only with the tunnel down. Without a config probe service the handoff
      // stays empty too, and transport readings are then published directly.
      if (!run->tunnelUp) {
        if (auto service = ref().read(locationProberProvider).configProbeService) {
          run->handoff = LocationHandoff::open(run->measured);
          pass->configPass = attachConfigPass(
              service, run->handoff, pass->cancelCheck,
              [this, run, live](const LocationEntry& entry, const ConfigProbeResult& result) {
                if (live()) mergeConfigProbeResult(*run, entry, result);
              },
              run->measured.size());
        }
      }
      // Not awaited, so that this coroutine is free to publish partial results while the passes
      // work.
      runDetached(runPasses(run, pass), "the sweep's passes");

      while (!run->passFinished) {
        async::Completer<void> wake;
        run->wake = wake;
        // Whichever comes first ends the wait: the publish interval, or runPasses completing the
        // same completer.
        auto tick = async::Timer::oneShot(kSweepPublishInterval, [wake] { wake.complete(); });
        auto waiting = wake.future();
        co_await waiting;
        run->wake.reset();
        if (!live()) co_return;
        // Starts as true, so a check that throws ends the sweep and does not let it run on
        // unchecked.
        bool stop = true;
        try {
          stop = shouldStop(*run);
        } catch (...) {
          noteDropped("ping", "check whether the sweep should stop", std::current_exception());
        }
        // Leaving the loop does not wait for the passes; they notice the stop through their own
        // cancelCheck.
        if (stop) break;
        if (run->changes != emitted) {
          emitted = run->changes;
          emit();
        }
      }
      // Publishes merges still unseen when the loop broke off for a stop, or when the passes
      // finished before it first waited.
      if (run->changes != emitted) emit();
      if (run->passFinished && run->passError) failure = run->passError;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!live()) co_return;
  if (failure && !run->firstError) run->firstError = failure;
  onSweepEnded(*run);
}

// Runs the transport pass with the attached config pass to its end, shows the transport readings
// that got no config answer, and then reports the finish to the stream.
async::Future<void> LatencySweepController::runPasses(std::shared_ptr<SweepRun> run, std::shared_ptr<TransportPass> pass) {
  auto alive = alive_.handle();
  ++passesInFlight_;
  std::exception_ptr error;
  bool fatal = false;
  try {
    auto passing = runTransportPass(pass);
    co_await passing;
  } catch (const TcpProbeFailure&) {
    // A TcpProbeFailure skips the fallback below, so withheld readings stay unpublished. After any
    // other error they are still shown.
    error = std::current_exception();
    fatal = true;
  } catch (...) {
    error = std::current_exception();
  }
  // The probes outlive a controller that went away meanwhile: nothing of it may be touched.
  if (!alive) co_return;
  --passesInFlight_;
  if (!fatal && !run->cancelled) {
    if (pass->skippedHysteria2 > 0) {
      logPing(fmt::format("{} Hysteria2 location(s) not measured — a UDP probe cannot be pinned off the tunnel, so their "
                          "last reading stands",
                          pass->skippedHysteria2));
    }
    bool stop = true;
    try {
      stop = shouldStop(*run);
    } catch (...) {
      noteDropped("ping", "check whether the sweep should stop", std::current_exception());
    }
    // A stopped sweep leaves its pending locations with their earlier readings, since the
    // transport answers may come from the moment the path changed.
    if (!stop) {
      for (const auto& name : run->pendingConfig) {
        if (const auto t = run->transport.find(name); t != run->transport.end()) {
          run->working[name] = t->second;
          ++run->changes;
        }
      }
      run->pendingConfig.clear();
    }
  }
  // The error is stored before the flag, and the wake comes last: completing it may resume the
  // stream, which reads both.
  run->passError = error;
  run->passFinished = true;
  if (run->wake) run->wake->complete();
}

// Publishes one state of the working map and works out which locations are still open.
void LatencySweepController::onSweepMap(SweepRun& run, const ReadingsMapPtr& emitted) {
  auto sameAsBefore = [&run](const std::string& name, const LocationReadingPtr& reading) {
    // Compares the reading objects by address, so a new measurement counts as new even if it shows
    // the same latency.
    const auto earlier = run.before->find(name);
    return earlier != run.before->end() && earlier->second.get() == reading.get();
  };
  if (running_ && running_->run.get() == &run) {
    for (const auto& [name, reading] : *emitted) {
      if (reading && !sameAsBefore(name, reading) && reading->measured()) running_->measured.insert(name);
    }
  }
  // A partial sweep lays its readings over the current map and leaves all other locations alone. A
  // full one replaces the map, so locations missing from its list disappear.
  if (run.only) {
    ReadingsMap merged = *state();
    for (const auto& [name, reading] : *emitted) merged[name] = reading;
    publishReadings(std::make_shared<const ReadingsMap>(std::move(merged)));
  } else {
    publishReadings(emitted);
  }
  // A name stays marked until a new, measured reading has arrived for it: with five names and two
  // fresh readings, three remain marked.
  MeasuringLocations still;
  for (const auto& name : run.measuringNames) {
    const auto found = emitted->find(name);
    if (found == emitted->end() || !found->second || sameAsBefore(name, found->second) || !found->second->measured()) {
      still.insert(name);
    }
  }
  publishMeasuring(std::move(still));
  releaseFirstSweepWaiters(false);
}

void LatencySweepController::onSweepEnded(SweepRun& run) {
  if (streamRun_.get() == &run) streamRun_.reset();
  publishMeasuring({});
  // Forced, because no more readings will come from this sweep, whether it completed or not.
  releaseFirstSweepWaiters(true);
  // An interrupted sweep is neither saved nor settled; its trigger is owed unless an older one
  // already is. An error takes precedence over a stop when the reason is worded.
  if (run.stopped || run.firstError) {
    if (!owedTrigger_) owedTrigger_ = run.trigger;
    std::string reason;
    if (run.firstError) {
      try {
        std::rethrow_exception(run.firstError);
      } catch (const TcpProbeFailure& failure) {
        reason = fmt::format("aborted mid-flight ({}) — the readings on screen are kept", failure.what());
      } catch (...) {
        reason = fmt::format("aborted by an error in the sweep ({})", errorTypeName(run.firstError));
      }
    } else if (run.leftScreen) {
      reason = "aborted mid-flight (the app left the screen)";
    } else {
      // `tunnelUp` is the state at the start, so true here means that the tunnel has gone down
      // since.
      reason = run.tunnelUp ? "aborted mid-flight (tunnel went down)" : "aborted mid-flight (tunnel came up)";
    }
    endSweep(reason, false);
    return;
  }
  auto store = ref().read(pingCacheStoreProvider);
  // Saves the whole current map under the signature of the full list, so a partial sweep also
  // stores the readings it did not touch.
  runDetached(store->savePingCache(locationSetSignatureText(run.list), state(), run.list), "saving the sweep");
  endSweep("completed", true);
}

void LatencySweepController::endSweep(const std::string& reason, bool completed) {
  // Moved out at once, so running_ is empty from here on and a new sweep may take its place. With
  // no sweep running, the summary gets default figures.
  std::unique_ptr<RunningSweep> ended = std::move(running_);
  SweepSummaryInput input;
  input.reason = reason;
  input.completed = completed;
  if (ended) {
    input.elapsedMs = elapsedMs(ended->started);
    input.configPassAllowed = ended->configPassAllowed;
    input.measuredThisPass = ended->measured;
  }
  const SweepSummary summary = sweepSummary(input, *state());
  logPing(summary.text, summary.level);
  flushProbeErrorTally();
}

// ---- the first sweep ---------------------------------------------------------------------------

async::Future<void> LatencySweepController::waitForFirstSweep() {
  // One measured reading is enough to let a connect go ahead, wherever it came from.
  if (measuredCount(*state()) > 0) co_return;
  std::vector<LocationEntry> entries = activeEntries();
  if (dialableEntries(entries).empty()) co_return;
  // Starts a priming only if neither a sweep nor another priming is under way; otherwise the wait
  // simply joins that one.
  if (!running_ && primingDepth_ == 0) runDetached(primeLocationReadings(entries), "priming the readings");
  if (measuredCount(*state()) > 0) co_return;
  // All waiting connects share this signal, so one release lets them all go.
  if (!firstSweepSignal_) firstSweepSignal_.emplace();
  auto alive = alive_.handle();
  auto waiting = async::timeout(firstSweepSignal_->future(), kFirstSweepBudget);
  try {
    co_await waiting;
  } catch (const async::TimeoutError&) {
    if (alive) {
      logPing("connect did not wait out the first sweep (1500ms budget spent) — locations stay blank until the tunnel "
              "goes down",
              AppLogLevel::warning);
    }
  } catch (...) {
    // The controller went away while the connect waited: nothing to wait for any more.
  }
}

// Unforced, it releases only when the map is not empty and every reading in it is measured; a
// single open location keeps the connect waiting for the rest of its budget.
void LatencySweepController::releaseFirstSweepWaiters(bool forced) {
  if (!firstSweepSignal_) return;
  if (!forced) {
    const auto& readings = *state();
    if (readings.empty()) return;
    for (const auto& [name, reading] : readings) {
      if (!reading || !reading->measured()) return;
    }
  }
  // Taken out of the member before completing, so a waiter that resumes at once finds no used
  // signal there and can set up a new one.
  auto signal = std::move(*firstSweepSignal_);
  firstSweepSignal_.reset();
  signal.complete();
}

// Turns failures back into "not measured", since they cannot be checked again while the tunnel is
// up. Failures of the kind `tunnel` stay; those without any kind are cleared with the rest.
void LatencySweepController::clearUnverifiableFailures() {
  ReadingsMap next = *state();
  std::size_t cleared = 0;
  for (auto& [name, reading] : next) {
    if (reading && reading->measured() && !reading->available && reading->failureKind != PingFailureKind::tunnel) {
      reading = notMeasuredReading(reading->host, reading->port);
      ++cleared;
    }
  }
  if (cleared == 0) return;
  publishReadings(std::make_shared<const ReadingsMap>(std::move(next)), /*overlay=*/false);
  logPing(fmt::format("tunnel up → cleared {} unverifiable failure(s)", cleared));
}

// ---- triggers ----------------------------------------------------------------------------------

void LatencySweepController::startManualSweep() {
  std::vector<LocationEntry> entries = activeEntries();
  if (entries.empty()) return;
  runDetached(startSweep(std::move(entries), PingTrigger::manual), "the manual sweep");
}

async::Future<void> LatencySweepController::onLocationsRefreshed() {
  std::vector<LocationEntry> entries = activeEntries();
  if (entries.empty()) return async::makeReady();
  // The same list again would only throw away the progress made so far. A different list starts a
  // new sweep, which ends the running one.
  if (running_ && running_->listText == locationListText(entries)) {
    logPing(fmt::format("subscription refreshed mid-sweep with the same locations — the running sweep carries on ({}ms in)",
                        elapsedMs(running_->started)));
    return async::makeReady();
  }
  return startSweep(std::move(entries), PingTrigger::manual);
}

// Restores the saved readings first and then decides on a sweep, so the map has content early and
// the sweep starts from the restored values.
async::Future<void> LatencySweepController::primeLocationReadings(std::vector<LocationEntry> entries) {
  auto alive = alive_.handle();
  // A counter and not a flag, because primings can overlap.
  ++primingDepth_;
  std::exception_ptr failure;
  try {
    auto restoring = restorePingCache(entries);
    co_await restoring;
    if (alive && mounted()) {
      auto choosing = chooseSweepFor(entries);
      co_await choosing;
      // If no sweep came of it, nothing else would release a waiting connect before its time ran
      // out.
      if (alive && mounted() && !running_) releaseFirstSweepWaiters(true);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The error was held back so that the count drops on failure as well; a count left too high
  // would keep waitForFirstSweep from ever priming.
  if (alive) --primingDepth_;
  if (failure) std::rethrow_exception(failure);
}

// The first list gets a full launch sweep and a list of another subscription a full one too. A new
// version of the same list has only its changed locations measured.
async::Future<void> LatencySweepController::chooseSweepFor(std::vector<LocationEntry> entries) {
  const std::vector<LocationEntry> dialable = dialableEntries(entries);
  if (dialable.empty()) co_return;
  std::map<std::string, std::string> configs;
  for (const auto& e : dialable) configs[e.name] = entryJsonText(e);
  // Swapped before any wait, so a list arriving meanwhile is compared with this one and not with
  // its predecessor.
  std::map<std::string, std::string> previous = std::move(lastListConfigs_);
  lastListConfigs_ = configs;
  const std::optional<std::int64_t> id = ref().read(activeSubscriptionIdProvider);

  PingTrigger trigger = PingTrigger::launch;
  if (launchSweepDone_) {
    // An unknown subscription counts as the same one, so a passing gap in the id does not cause a
    // full sweep.
    if (!id || id == lastSubscriptionId_) {
      std::vector<std::string> changed;
      for (const auto& e : dialable) {
        const auto before = previous.find(e.name);
        // A location is changed if its name is new or its config text differs. Names that vanished
        // from the list need no measurement.
        if (before == previous.end() || before->second != configs[e.name]) changed.push_back(e.name);
      }
      if (!changed.empty()) {
        auto measuring = measureChangedLocations(std::move(entries), std::move(changed));
        co_await measuring;
      }
      co_return;
    }
    trigger = PingTrigger::subscriptionSwitch;
  }
  launchSweepDone_ = true;
  // An unknown id does not overwrite the last known one. If none was known at launch, the first id
  // to appear counts as a switch.
  if (id) lastSubscriptionId_ = id;
  auto starting = startSweep(std::move(entries), trigger);
  co_await starting;
}

// Without a running sweep it clears the old readings of the changed locations and measures only
// those. During a sweep of the same list it does nothing; during a sweep of another list it starts
// a full one.
async::Future<void> LatencySweepController::measureChangedLocations(std::vector<LocationEntry> entries,
                                                                    std::vector<std::string> changed) {
  if (!running_) {
    ReadingsMap next = *state();
    std::size_t cleared = 0;
    for (const auto& name : changed) {
      const auto entry = std::find_if(entries.begin(), entries.end(), [&](const LocationEntry& e) { return e.name == name; });
      const auto reading = next.find(name);
      if (entry == entries.end() || reading == next.end() || !reading->second || !reading->second->measured()) continue;
      // The old reading belongs to the previous config, so it is replaced by an empty one with the
      // new host and port before the sweep takes its starting map.
      reading->second = notMeasuredReading(entry->host, entry->port);
      ++cleared;
    }
    if (cleared > 0) publishReadings(std::make_shared<const ReadingsMap>(std::move(next)));
    logPing(fmt::format("{} location(s) changed in the panel since the last list ({}) — re-measuring only them; {} stale "
                        "verdict(s) cleared",
                        changed.size(), quotedNames(changed, 5), cleared));
    auto starting = startSweep(std::move(entries), PingTrigger::configChange,
                               std::set<std::string>(changed.begin(), changed.end()));
    co_await starting;
    co_return;
  }
  if (running_->listText != locationListText(entries)) {
    logPing(fmt::format("{} location(s) changed in the panel while a sweep was measuring the previous list — measuring "
                        "the new one instead",
                        changed.size()));
    auto starting = startSweep(std::move(entries), PingTrigger::configChange);
    co_await starting;
  }
}

// Waits after a disconnect until the tunnel still reads down, then runs the sweep that was skipped
// or cut short. The flag lets one such wait run at a time.
async::Future<void> LatencySweepController::runOwedSweepAfterTunnelDown() {
  if (!owedTrigger_ || owedWaitRunning_) co_return;
  owedWaitRunning_ = true;
  // Remembered for the log, because another sweep may clear owedTrigger_ during the pauses.
  const PingTrigger owedAtStart = *owedTrigger_;
  auto alive = alive_.handle();
  std::exception_ptr failure;
  bool down = false;
  try {
    for (int look = 0; look < kOwedSweepLooks && !down; ++look) {
      auto pause = async::delay(kOwedSweepLookInterval);
      co_await pause;
      if (!alive || !mounted()) co_return;
      // The tunnel may be up again after a quick reconnect, so one look at the status is not
      // relied on; the next follows after the same interval.
      if (tunnelUpNow()) continue;
      down = true;
      if (!owedTrigger_) {
        logPing(fmt::format("tunnel down → the {} sweep it owed has run since", toString(owedAtStart)));
      } else if (std::vector<LocationEntry> entries = activeEntries(); !entries.empty()) {
        logPing(fmt::format("tunnel down → running the {} sweep it could not run", toString(*owedTrigger_)));
        // owedTrigger_ is not cleared here. runQueuedStart does that once it finds the tunnel
        // down, so the debt survives if the tunnel comes up before the start gets its turn.
        auto starting = startSweep(std::move(entries), PingTrigger::deferred);
        co_await starting;
      }
    }
    if (!down && alive) logPing("tunnel still reads up after teardown — re-probe deferred", AppLogLevel::warning);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive) owedWaitRunning_ = false;
  if (failure) std::rethrow_exception(failure);
}

// Acts on the two edges only: going down runs the owed sweep, coming up logs what the map said
// about the chosen location. Connecting to connected is up to up and does nothing; a missing
// previous status counts as down.
void LatencySweepController::onStatus(const VpnStatus* previous, const VpnStatus& next) {
  const bool wasUp = previous && tunnelCountsAsUp(previous->status);
  const bool isUp = tunnelCountsAsUp(next.status);
  if (wasUp && !isUp) runDetached(runOwedSweepAfterTunnelDown(), "the owed sweep");
  if (!wasUp && isUp) logSelectedLocationVerdict();
}

// Records the reading known at the moment of connecting, so a session that fails later can be
// compared in the log with what was measured before.
void LatencySweepController::logSelectedLocationVerdict() {
  const RoutingProfile profile = ref().read(routingProfileProvider);
  if (!profile.selectedServer) return;
  const std::string& name = *profile.selectedServer;
  const auto found = state()->find(name);
  const LocationReadingPtr reading = found != state()->end() ? found->second : nullptr;
  std::string verdict;
  if (!reading || !reading->measured()) {
    verdict = "never measured this launch";
  } else if (!reading->available) {
    verdict = fmt::format("last measurement FAILED ({}: {})",
                          reading->failureKind ? toString(*reading->failureKind) : "other", reading->error.value_or(""));
  } else {
    verdict = fmt::format("{}ms, {}, measured {}s ago", reading->latencyMs.value_or(0),
                          reading->level == PingProbeLevel::core ? "config-verified" : "transport-only",
                          wholeSecondsSince(*reading->measuredAt, async::currentClock().now()));
  }
  logPing(fmt::format("the map says about \"{}\": {}", name, verdict));
}

void LatencySweepController::onForeground(bool foreground) {
  if (foreground) {
    // Coming back starts a sweep only if one was running when the app left the screen.
    if (!sweepCalledOff_) return;
    sweepCalledOff_ = false;
    std::vector<LocationEntry> entries = activeEntries();
    if (entries.empty()) return;
    logPing("back on screen → running the sweep that was called off when the app left it");
    runDetached(startSweep(std::move(entries), PingTrigger::deferred), "the called-off sweep");
    return;
  }
  if (running_) {
    // Only leaves a mark; the sweep itself stops at its next shouldStop. The mark is not removed
    // on return, which does no harm to the following sweep because that gets a new generation.
    leftScreenGeneration_ = generation_;
    sweepCalledOff_ = true;
  }
}

// ---- quarantine --------------------------------------------------------------------------------

void LatencySweepController::onLocationVerdict(const std::optional<CategoryLocationVerdict>& verdict) {
  if (!verdict) return;
  if (verdict->health == EgressHealth::ok) {
    liftQuarantine(verdict->location);
  } else if (verdict->health == EgressHealth::dead && verdict->fellBack) {
    quarantineLocation(verdict->location);
  }
}

// Measures ages with the evidence clock, the one the quarantines also run on.
std::string LatencySweepController::describeReadingForLog(const LocationReadingPtr& reading) {
  if (!reading || !reading->measured()) return "never measured";
  if (!reading->available) {
    return fmt::format("already failing ({})", reading->failureKind ? toString(*reading->failureKind) : "other");
  }
  return fmt::format("{} at {}ms, measured {}s ago", reading->level == PingProbeLevel::core ? "config-verified" : "transport-only",
                     reading->latencyMs.value_or(0), wholeSecondsSince(*reading->measuredAt, tunnelEvidence().now()));
}

void LatencySweepController::quarantineLocation(const std::string& name) {
  // The reading is fetched before the quarantine is published, so the log can tell what the map
  // claimed until then.
  const auto found = state()->find(name);
  const LocationReadingPtr reading = found != state()->end() ? found->second : nullptr;
  tunnelEvidence().recordQuarantine(name, reading);
  // The readings themselves have not changed; the map is published again so that the quarantine
  // just recorded shows in it.
  publishReadings(state());
  scheduleQuarantineExpiry();
  logPing(fmt::format("\"{}\": the session through it carried 0 bytes — marking it unavailable for {} min. It was {} before "
                      "this connect; a real session outranks that.",
                      name, kQuarantineMinutes, describeReadingForLog(reading)),
          AppLogLevel::warning);
}

void LatencySweepController::liftQuarantine(const std::string& name) {
  // Most good sessions concern a location without a quarantine, and then there is nothing to
  // publish or log.
  if (!tunnelEvidence().removeQuarantine(name)) return;
  publishReadings(state());
  scheduleQuarantineExpiry();
  logPing(fmt::format("\"{}\": egress verified through it — quarantine lifted", name));
}

// One timer serves all quarantines: it is set to the earliest end and has to be set anew after
// each change to them.
void LatencySweepController::scheduleQuarantineExpiry() {
  quarantineTimer_.cancel();
  const std::optional<async::WallTime> end = tunnelEvidence().earliestQuarantineEnd();
  if (!end) return;
  // An end that has already passed gives a negative rest, for example -30 s, which is raised to
  // zero so that the timer fires at once.
  const auto left = std::max<async::Duration>(async::Duration::zero(),
                                              std::chrono::duration_cast<async::Duration>(*end - tunnelEvidence().now()));
  quarantineTimer_ = async::Timer::oneShot(left, alive_.handle().guard([this] { onQuarantineExpiry(); }));
}

void LatencySweepController::onQuarantineExpiry() {
  quarantineTimer_ = async::Timer();
  if (!mounted()) return;
  // Several quarantines may have run out by now, and each gets its own line.
  for (const auto& name : tunnelEvidence().expireTunnelEvidence(tunnelEvidence().now())) {
    logPing(fmt::format("\"{}\": quarantine ran out after {} min — back to its last reading from before that session, "
                        "shown as aged",
                        name, kQuarantineMinutes));
  }
  publishReadings(state());
  // Sets the timer for the next quarantine still in force; without one, none is set.
  scheduleQuarantineExpiry();
}

const state::Provider<VpnStatus> sweepVpnStatusProvider =
    state::provider([](state::Ref& ref) { return ref.watch(connectionControllerProvider); });

// None without a current subscription, which chooseSweepFor treats as "still the same" once the
// launch sweep is done.
const state::Provider<std::optional<std::int64_t>> activeSubscriptionIdProvider =
    state::provider([](state::Ref& ref) -> std::optional<std::int64_t> {
  const auto current = ref.watch(currentSubscriptionProvider);
  if (!current) return std::nullopt;
  return current->id;
});

}  // namespace qv
