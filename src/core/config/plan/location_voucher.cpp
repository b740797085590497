/*
 * Asks the bundled core, through short test runs, whether it accepts locations whose settings the
 * static checks cannot judge, and remembers the verdicts by a hash of those settings.
 * vouchLocations queues one run behind the previous one; each run filters its candidates, tests
 * them together, drops the one the core refuses and repeats until the rest load. If the core
 * crashes, candidates are tested one by one to find the culprit. Only a clear answer becomes a
 * verdict: time-outs and failed starts leave a location available. The process-wide voucher also
 * backs the query that tells other code which locations were refused.
 */
#include "core/config/plan/location_voucher.h"

#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "core/config/values/core_tweaks.h"
#include "core/runner/host/core_launch.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/host/stale_core_reaper.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/crypto/crypto.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/error_type_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>

namespace qv {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kVoucherLogTag = "vpn-config";
// Just under ten seconds for a whole check, isolation included. It is compared only before a test
// starts, so a test already running may end past it.
constexpr auto kRunBudget = std::chrono::microseconds(9'999'999);

// Function-local statics are built on first use, so the set and its mutex are ready whatever the
// order in which other globals are initialised.
std::mutex& pidMutex() {
  static std::mutex m;
  return m;
}
std::set<std::int64_t>& pidSet() {
  static std::set<std::int64_t> pids;
  return pids;
}

template <class T>
async::Future<T> ready(T value) {
  async::Completer<T> c;
  c.complete(std::move(value));
  return c.future();
}
async::Future<void> readyVoid() {
  async::Completer<void> c;
  c.complete();
  return c.future();
}
}  // namespace

// Returns a copy made under the lock, so the caller can walk it while test cores start and end.
std::set<std::int64_t> runningTestCorePids() {
  std::lock_guard lock(pidMutex());
  return pidSet();
}

// The returned function removes the listener. It holds a plain pointer to this object, so it must
// not be called after the object is gone.
std::function<void()> VouchVerdicts::onRefusal(std::function<void(int)> listener) {
  const auto id = nextListener_++;
  listeners_[id] = std::move(listener);
  return [this, id] { listeners_.erase(id); };
}

// The first verdict for a key is final; later ones are ignored, so a refusal is counted and
// announced once. Listeners are called from a copy of the map, because one of them may unsubscribe
// or add another while the loop runs.
void VouchVerdicts::record(const std::string& key, bool loaded) {
  if (verdicts_.contains(key)) return;
  verdicts_[key] = loaded;
  if (loaded) return;
  ++refusals_;
  auto snapshot = listeners_;
  for (auto& [id, l] : snapshot) l(refusals_);
}

// A key without a verdict is not refused. Unknown and loaded both give false here.
bool VouchVerdicts::isRefusedKey(const std::string& key) const {
  auto it = verdicts_.find(key);
  return it != verdicts_.end() && !it->second;
}

void recordVouchVerdict(VouchVerdicts& verdicts, const std::string& key, bool loaded) { verdicts.record(key, loaded); }

LocationVoucherHooks defaultLocationVoucherHooks() {
  LocationVoucherHooks hooks;
  hooks.coreBinaryPath = [] { return coreBinaryPath(); };
  hooks.sweepStaleCoresOnce = [] { return sweepStaleCoresOnce(); };
  // The same environment as the session's core (minus the core's own variables), so a
  // location the test core loads is one the real core will load; no geo folder for a test.
  hooks.coreEnvironment = [] { return coreEnvironment(std::nullopt); };
  // Test cores join the run's spawned-core ids, so the quit kills any still running.
  hooks.rememberSpawnedCorePid = [](std::int64_t pid) {
    {
      // The lock covers only the local set and is released before the process-wide list is
      // updated, so the two are never locked together from here.
      std::lock_guard lock(pidMutex());
      pidSet().insert(pid);
    }
    qv::rememberSpawnedCorePid(pid);
  };
  hooks.forgetSpawnedCorePid = [](std::int64_t pid) {
    {
      std::lock_guard lock(pidMutex());
      pidSet().erase(pid);
    }
    qv::forgetSpawnedCorePid(pid);
  };
  return hooks;
}

// The chain of runs starts with a completed future, so the first run has nothing to wait for.
LocationVoucher::LocationVoucher(LocationVoucherHooks hooks, std::shared_ptr<VouchVerdicts> verdicts)
    : hooks_(std::move(hooks)), verdicts_(std::move(verdicts)), running_(readyVoid()) {}

// Gives the free functions and coroutines of this file a way to the voucher's private state. The
// accessors return references into the voucher, so a coroutine using them has to hold its shared
// pointer for as long as it runs.
struct LocationVoucher::Access {
  static LocationVoucherHooks& hooks(LocationVoucher& v) { return v.hooks_; }
  static async::Future<void>& running(LocationVoucher& v) { return v.running_; }
  static int& streak(LocationVoucher& v) { return v.failureStreak_; }
  static bool& gaveUp(LocationVoucher& v) { return v.gaveUp_; }
  static bool& noCoreLogged(LocationVoucher& v) { return v.noCoreLogged_; }
  static void coreStarted(LocationVoucher& v) {
    ++v.running_cores_;
    v.peak_cores_ = std::max(v.peak_cores_, v.running_cores_);
  }
  static void coreEnded(LocationVoucher& v) { --v.running_cores_; }
  static async::Clock& clock(LocationVoucher& v) { return v.hooks_.clock ? *v.hooks_.clock : async::currentClock(); }
};
using Access = LocationVoucher::Access;

// Gives the key under which a verdict is stored, or nothing when static checks find no doubtful
// setting or the outbound cannot be built. The host is blanked so that equal settings on different
// servers share a verdict. An empty sni is first filled with the host: for a.example without an
// sni, the hashed text has a.example as its sni. Default tweaks are used so that user options do
// not change the key.
std::optional<std::string> vouchKey(const LocationEntry& entry) {
  if (!xhttpExtraProblem(entry)) return std::nullopt;
  ServerEntryChanges changes;
  changes.host = std::string();
  changes.sni = entry.sni.empty() ? entry.host : entry.sni;
  const LocationEntry stripped = copyServerEntry(entry, changes);
  std::string text;
  try {
    text = buildVlessOutbound("vouch", stripped, CoreTweaks{}).dump();
  } catch (...) {
    return std::nullopt;
  }
  const auto digest =
      crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::string key = crypto::hexEncode(digest);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// Records the refusal before logging, so listeners are told first. For a problem in the "extra"
// object the log lists its sorted keys without their values, such as XHTTP extra {a,b}; otherwise
// it names the setting.
void reportRefusedLocation(LocationVoucher& voucher, const std::string& key, const LocationEntry& entry,
                           const std::string& reason) {
  recordVouchVerdict(*voucher.verdicts(), key, false);
  std::string label;
  if (xhttpExtraProblem(entry) == std::optional<std::string>("extra")) {
    std::vector<std::string> keys;
    if (entry.xhttpExtra && entry.xhttpExtra->is_object())
      for (const auto& [k, v] : entry.xhttpExtra->items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    label = fmt::format("XHTTP extra {{{}}}", fmt::join(keys, ","));
  } else {
    label = fmt::format("setting \"{}\"", xhttpExtraProblem(entry).value_or(""));
  }
  appLogWrite(kVoucherLogTag,
              fmt::format("location \"{}\" is left out of every config: the core refuses its {} — {}. Every other location "
                          "is unaffected; this one works again once the host is fixed in the panel.",
                          entry.name, label, reason),
              AppLogLevel::warning);
}

namespace {

struct Candidate {
  std::string key;
  LocationEntry entry;
  std::string tag;
};

// Keeps the locations worth a test: doubtful settings, no verdict yet, and an address that can be
// connected to. Of several entries with the same key only the first goes in, because its verdict
// holds for all. Tags stay empty here and are given out once the list is final.
std::vector<Candidate> vouchCandidates(LocationVoucher& voucher, const std::vector<LocationEntry>& entries) {
  std::vector<Candidate> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    auto key = vouchKey(e);
    if (!key || voucher.verdicts()->verdicts().contains(*key)) continue;
    if (e.port < 2 || e.host == "0.0.0.0" || e.host == "::") continue;
    if (!isConnectableLocation(e)) continue;
    if (!seen.insert(*key).second) continue;
    out.push_back(Candidate{*key, e, ""});
  }
  return out;
}

std::vector<VouchPair> pairsOf(const std::vector<Candidate>& candidates) {
  std::vector<VouchPair> pairs;
  for (const auto& c : candidates) pairs.emplace_back(c.entry, c.tag);
  return pairs;
}

// Totals shared by all isolation workers. The reason keeps the first cause that left a candidate
// without an answer; empty means each one got a verdict.
struct Isolation {
  std::optional<std::string> reason;
  int refused = 0;
  int runs = 0;
};

// Takes candidates from the shared queue and tests each alone. A crash is only noted, since it may
// be the core's own fault, while a refusal or a load is recorded at once. Parameters are passed by
// value because the coroutine outlives the call that starts it.
async::Future<void> isolationWorker(std::shared_ptr<LocationVoucher> voucher, std::string corePath,
                                    std::shared_ptr<std::deque<Candidate>> queue, std::shared_ptr<std::vector<Candidate>> crashers,
                                    std::shared_ptr<Isolation> state, async::MonoTime started) {
  while (!queue->empty()) {
    if (Access::clock(*voucher).monotonicNow() - started > kRunBudget) {
      if (!state->reason) state->reason = "out of time";
      co_return;
    }
    // The candidate is copied and removed with no suspension in between, so workers taking turns
    // cannot pick up the same one.
    Candidate c = queue->front();
    queue->pop_front();
    ++state->runs;
    auto testing = runCoreConfigTest(voucher, corePath, vouchConfigJson({{c.entry, c.tag}}));
    VouchTestResult r = co_await testing;
    switch (r.kind) {
      case VouchRunKind::crashed: crashers->push_back(c); break;
      case VouchRunKind::inconclusive:
        if (!state->reason) state->reason = r.reason;
        break;
      case VouchRunKind::refused:
        // With one outbound in the config, a refusal counts only if it names that outbound's tag.
        // Otherwise the location is not blamed and the mismatch becomes the reason.
        if (r.tag == c.tag) {
          reportRefusedLocation(*voucher, c.key, c.entry, r.reason);
          ++state->refused;
        } else if (!state->reason) {
          state->reason = "the core named an outbound that was not in the test";
        }
        break;
      case VouchRunKind::loaded: recordVouchVerdict(*voucher->verdicts(), c.key, true); break;
    }
  }
}

// Up to three workers share the queue: five candidates get three, two get two. Candidates that
// crashed the core are blamed only after a control run.
async::Future<Isolation> isolateCrashingLocations(std::shared_ptr<LocationVoucher> voucher, std::string corePath,
                                                  std::vector<Candidate> candidates, async::MonoTime started) {
  auto queue = std::make_shared<std::deque<Candidate>>(candidates.begin(), candidates.end());
  auto crashers = std::make_shared<std::vector<Candidate>>();
  auto state = std::make_shared<Isolation>();
  std::vector<async::Future<void>> workers;
  const std::size_t n = std::min<std::size_t>(3, candidates.size());
  for (std::size_t i = 0; i < n; ++i) workers.push_back(isolationWorker(voucher, corePath, queue, crashers, state, started));
  auto all = async::whenAll(std::move(workers));
  co_await all;
  if (!crashers->empty()) {
    ++state->runs;
    // The control run uses a config with no candidates. If that loads, the crashes came from the
    // locations and each is refused; if not, the core itself is in doubt and no verdict is stored
    // for them.
    auto testing = runCoreConfigTest(voucher, corePath, vouchConfigJson({}));
    VouchTestResult empty = co_await testing;
    if (empty.kind == VouchRunKind::loaded) {
      for (const auto& c : *crashers) {
        reportRefusedLocation(*voucher, c.key, c.entry, "the core crashes while loading it");
        ++state->refused;
      }
    } else if (!state->reason) {
      state->reason = "the core crashes on an empty config too";
    }
  }
  co_return *state;
}

// Tests all candidates together and narrows them down. Say three are given and the core refuses
// vouch-2: it is reported and removed, the next run holds vouch-1 and vouch-3, and if that loads
// both are recorded. The log then shows 1 refused over 2 runs.
async::Future<void> checkLocationsWithCore(std::shared_ptr<LocationVoucher> voucher, std::vector<Candidate> candidates) {
  auto& hooks = Access::hooks(*voucher);
  const std::string corePath = hooks.coreBinaryPath();
  std::error_code ec;
  if (corePath.empty() || !fs::exists(corePath, ec)) {
    // Without a core the check ends with no verdicts, and the failure streak is left alone. The
    // flag limits the warning to once per voucher.
    if (!Access::noCoreLogged(*voucher)) {
      Access::noCoreLogged(*voucher) = true;
      appLogWrite(kVoucherLogTag, "no bundled core to check locations against — rows the static rules cannot judge go into the config "
                        "unchecked",
                  AppLogLevel::warning);
    }
    co_return;
  }
  try {
    if (hooks.sweepStaleCoresOnce) {
      auto sweeping = hooks.sweepStaleCoresOnce();
      co_await sweeping;
    }
  } catch (...) {
    // A failed sweep does not stop the check.
  }
  const auto started = Access::clock(*voucher).monotonicNow();
  // Tags are fixed before the first run and stay with their candidates as others are removed, so a
  // tag in the core's answer always points to the same location.
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].tag = fmt::format("vouch-{}", i + 1);
  const std::size_t total = candidates.size();
  int refused = 0, runs = 0;
  std::optional<std::string> reason;
  // Each pass removes one candidate, empties the list or sets a reason, so the loop must end.
  while (!candidates.empty() && !reason) {
    if (Access::clock(*voucher).monotonicNow() - started > kRunBudget) {
      reason = "out of time";
      break;
    }
    auto testing = runCoreConfigTest(voucher, corePath, vouchConfigJson(pairsOf(candidates)));
    VouchTestResult r = co_await testing;
    ++runs;
    if (r.kind == VouchRunKind::loaded) {
      for (const auto& c : candidates) recordVouchVerdict(*voucher->verdicts(), c.key, true);
      candidates.clear();
    } else if (r.kind == VouchRunKind::refused) {
      auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.tag == r.tag; });
      if (it == candidates.end()) {
        reason = "the core named an outbound that was not in the test";
      } else {
        // The entry is reported before it is erased, since erasing invalidates the iterator.
        reportRefusedLocation(*voucher, it->key, it->entry, r.reason);
        ++refused;
        candidates.erase(it);
      }
    } else if (r.kind == VouchRunKind::crashed) {
      // Isolation gets a copy of what is left and the original start time, so it shares the same
      // time budget. The list is cleared afterwards, because every remaining candidate has had its
      // turn or is covered by the reason.
      auto isolating = isolateCrashingLocations(voucher, corePath, candidates, started);
      Isolation iso = co_await isolating;
      runs += iso.runs;
      refused += iso.refused;
      reason = iso.reason;
      candidates.clear();
    } else {
      reason = r.reason;
    }
  }
  // A run that answers for every candidate resets the streak. The third run in a row that does not
  // makes the voucher give up, after which vouchLocations returns at once.
  if (!reason) {
    Access::streak(*voucher) = 0;
  } else if (++Access::streak(*voucher) > 2) {
    Access::gaveUp(*voucher) = true;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Access::clock(*voucher).monotonicNow() - started).count();
  std::string tail;
  if (reason) {
    tail = fmt::format("; no answer for the rest ({}) — they stay available, and {}", *reason,
                       Access::gaveUp(*voucher) ? "this run of the app stops asking" : "are asked about again next time");
  }
  appLogWrite(kVoucherLogTag,
              fmt::format("asked the core about {} location(s) whose settings only it can judge: {} refused, in {}ms over {} "
                          "run(s){}",
                          total, refused, elapsed, runs, tail),
              reason ? AppLogLevel::warning : AppLogLevel::info);
}

// Waits for the run before it, then checks. Both the earlier run's error and its own are caught,
// so the completer at the end is always completed; skipping it would leave callers and every later
// run waiting forever.
async::Future<void> vouchRun(std::shared_ptr<LocationVoucher> voucher, std::vector<LocationEntry> entries,
                             async::Future<void> previous, std::shared_ptr<async::Completer<void>> installed) {
  try {
    try {
      co_await previous;
    } catch (...) {
      // The run before this one has logged its own failure.
    }
    // Candidates are worked out after the wait, so anything the previous run settled is not tested
    // again.
    auto candidates = vouchCandidates(*voucher, entries);
    if (!Access::gaveUp(*voucher) && !candidates.empty()) {
      auto checking = checkLocationsWithCore(voucher, std::move(candidates));
      co_await checking;
    }
  } catch (...) {
    appLogWrite(kVoucherLogTag,
                fmt::format("checking locations against the core failed ({}) — nothing is held against them",
                            errorTypeName(std::current_exception())),
                AppLogLevel::warning);
  }
  installed->complete();
}

}  // namespace

// Starts the core in test mode with the config on standard input, so nothing is written to disk,
// and turns its exit code and output into a result. Each failure on the way gives an inconclusive
// result instead of an exception. The voucher is held by value, which keeps the references to its
// hooks and clock valid across suspensions.
async::Future<VouchTestResult> runCoreConfigTest(std::shared_ptr<LocationVoucher> voucher, std::string corePath,
                                                 std::string configText) {
  auto& hooks = Access::hooks(*voucher);
  auto& clock = Access::clock(*voucher);
  process::SpawnOptions options;
  options.environment = hooks.coreEnvironment ? hooks.coreEnvironment() : process::Environment{};
  options.workingDirectory = fs::path(corePath).parent_path();
  options.stdinData = std::move(configText);
  options.stdoutTo = process::OutputTarget::lines();
  options.stderrTo = process::OutputTarget::lines();
  std::shared_ptr<process::ChildProcess> child;
  try {
    child = process::ChildProcess::spawn(corePath, {"run", "-test", "-c", "stdin:"}, std::move(options));
  } catch (...) {
    co_return VouchTestResult{VouchRunKind::inconclusive, "",
                              fmt::format("the core did not start ({})", errorTypeName(std::current_exception()))};
  }
  const std::int64_t pid = child->pid();
  // From here to the matching forget call every wait is inside a try block, so the id is taken off
  // the list on each path.
  if (hooks.rememberSpawnedCorePid) hooks.rememberSpawnedCorePid(pid);
  Access::coreStarted(*voucher);

  auto output = std::make_shared<std::string>();
  // Two streams are open, and each counts as finished whether it ends normally or with an error.
  // The future completes when the second one is done.
  auto streamsOpen = std::make_shared<int>(2);
  auto streamsDone = std::make_shared<async::Completer<void>>();
  auto onLine = [output](const std::string& line) { captureTestOutput(*output, line + "\n"); };
  auto onEnd = [streamsOpen, streamsDone] {
    if (--*streamsOpen == 0 && !streamsDone->isCompleted()) streamsDone->complete();
  };
  auto outSub = child->stdoutLines().listen(onLine, [onEnd](std::exception_ptr) { onEnd(); }, onEnd);
  auto errSub = child->stderrLines().listen(onLine, [onEnd](std::exception_ptr) { onEnd(); }, onEnd);

  // Delivery is watched from the start, so a failure is never left unobserved.
  auto delivered = std::make_shared<std::optional<bool>>();
  auto deliveredSignal = std::make_shared<async::Completer<void>>();
  child->stdinWritten().onComplete([delivered, deliveredSignal](const async::Future<void>& done) {
    *delivered = !done.hasError();
    if (done.hasError()) (void)done.error();
    deliveredSignal->complete();
  });

  std::optional<int> exitCode;
  std::optional<int> signal;
  bool answered = true;
  try {
    // A time-out and an error from the wait both land in the catch below, and both lead to the
    // process being killed.
    auto exiting = async::timeout(child->exited(), hooks.answerLimit, clock);
    process::ExitStatus status = co_await exiting;
    exitCode = status.exitCode;
    signal = status.signal;
  } catch (...) {
    answered = false;
  }
  // After the kill the process gets up to three seconds to be reaped, so that its id is normally
  // no longer in use when it is forgotten.
  if (!answered) {
    child->sendSignal(SIGKILL);
    try {
      auto reaping = async::timeout(child->exited(), 3s, clock);
      co_await reaping;
    } catch (...) {
      // A second time-out is ignored: the id is forgotten either way.
    }
  }
  if (hooks.forgetSpawnedCorePid) hooks.forgetSpawnedCorePid(pid);
  Access::coreEnded(*voucher);
  if (!answered) co_return VouchTestResult{VouchRunKind::inconclusive, "", "no answer within 4s"};
  if (!exitCode) {
    // Ended by a signal on its own (not our kill): no exit code to read.
    co_return VouchTestResult{VouchRunKind::inconclusive, "", fmt::format("ended by signal {}", signal.value_or(0))};
  }
  try {
    auto waitDelivery = async::timeout(deliveredSignal->future(), 1s, clock);
    co_await waitDelivery;
  } catch (...) {
    noteDropped(kVoucherLogTag, "wait for the signal's delivery", std::current_exception());
  }
  // The process can exit before its last lines have been read. Waiting up to a second lets the
  // message that names the refused outbound arrive; after that the result is read from what was
  // captured.
  try {
    auto waitStreams = async::timeout(streamsDone->future(), 1s, clock);
    co_await waitStreams;
  } catch (...) {
    noteDropped(kVoucherLogTag, "wait for the core's output to end", std::current_exception());
  }
  // A core that never received the whole config has judged something else, so its exit code is not
  // used.
  if (!delivered->value_or(false)) co_return VouchTestResult{VouchRunKind::inconclusive, "", "the test config was not delivered"};
  co_return readConfigTestResult(*exitCode, *output);
}

// Returns a completed future when there is nothing to ask. Otherwise the new run's future takes
// the place of the last one before the run starts, so calls line up one behind another. The run is
// detached, and the returned future completes without an error even if the check fails.
async::Future<void> vouchLocations(std::shared_ptr<LocationVoucher> voucher, std::vector<LocationEntry> entries) {
  if (Access::gaveUp(*voucher) || vouchCandidates(*voucher, entries).empty()) return readyVoid();
  auto previous = Access::running(*voucher);
  auto installed = std::make_shared<async::Completer<void>>();
  Access::running(*voucher) = installed->future();
  vouchRun(voucher, std::move(entries), previous, installed).detach();
  return installed->future();
}

namespace {
std::mutex& voucherMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<LocationVoucher>& voucherSlot() {
  static std::shared_ptr<LocationVoucher> slot;
  return slot;
}
// The query looks up the current voucher on each call, so one swapped in by a test is used at
// once. With no refusals so far it returns early, which avoids building and hashing an outbound
// for every location asked about.
void installRefusedQuery() {
  setRefusedByCoreQuery([](const LocationEntry& entry) {
    auto voucher = processLocationVoucher();
    if (voucher->verdicts()->refusals() == 0) return false;
    auto key = vouchKey(entry);
    return key && voucher->verdicts()->isRefusedKey(*key);
  });
}
}  // namespace

// Creates the voucher on first use. The query is installed after the lock is released, because it
// calls back into this function and the mutex is not recursive.
std::shared_ptr<LocationVoucher> processLocationVoucher() {
  bool fresh = false;
  std::shared_ptr<LocationVoucher> out;
  {
    std::lock_guard lock(voucherMutex());
    if (!voucherSlot()) {
      voucherSlot() = std::make_shared<LocationVoucher>();
      fresh = true;
    }
    out = voucherSlot();
  }
  if (fresh) installRefusedQuery();
  return out;
}

// Passing null empties the slot, and the next call of processLocationVoucher then creates a new
// voucher without any verdicts.
void setProcessLocationVoucherForTests(std::shared_ptr<LocationVoucher> voucher) {
  {
    std::lock_guard lock(voucherMutex());
    voucherSlot() = std::move(voucher);
  }
  installRefusedQuery();
}

}  // namespace qv
