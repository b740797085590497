/*
 * Measures locations through their own configurations by running one probe core with a loopback
 * inbound per location. configProbePass filters and resolves the locations, has runProbeCore start
 * the core and feed it, and stops the core afterwards. The passWorker coroutines take entries from
 * the LocationHandoff, run hedgedConfigProbe against the entry's port and report through the
 * callback. PassState is shared by the workers and the core's listeners, and its flags end the
 * work early. Ports and outbounds are fixed before the core starts, so an entry handed over later
 * is probed only if its name was among the locations known at the start.
 */
#include "probes/config_probe/config_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

#include <fmt/format.h>

#include "core/config/core_tweaks_notifier.h"
#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "core/config/plan/entry_host_resolver.h"
#include "core/config/plan/location_voucher.h"
#include "core/runner/core_runner.h"
#include "core/runner/host/core_launch.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/host/stale_core_reaper.h"
#include "platform/async/cancel_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/error_type_name.h"
#include "probes/transport/socket_io.h"

namespace qv {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTag = "ping";

// A missing check means never stop. A check that throws counts as a stop, so a broken callback
// ends the pass quietly instead of throwing into a worker or a timer.
bool stopAsked(const std::function<bool()>& stop) {
  if (!stop) return false;
  try {
    return stop();
  } catch (...) {
    return true;
  }
}

// Numeric hosts are kept out of the name lookup; the port 0 is only a filler for the parser.
bool isNumericHost(const std::string& host) { return parseSocketAddress(host, 0).has_value(); }

// Ports the system chose for listeners on 127.0.0.1, all taken before any is given back.
std::vector<int> freeLoopbackPorts(std::size_t count) {
  // The sockets stay open until the function returns; closing one inside the loop could let the
  // system choose the same port again for the next location.
  std::vector<OwnedFd> sockets;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::system_error(errno, std::generic_category(), "probe port socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, which lets the kernel choose; getsockname then writes
    // the chosen port back into the same struct.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::system_error(errno, std::generic_category(), "probe port");
    }
    ports.push_back(ntohs(a.sin_port));
    sockets.push_back(std::move(fd));
  }
  return ports;
}

// A bare TCP connect without the proxy login, so it tells whether the core listens, not whether a
// location works. It serves both the start-up wait and the check after a silent probe.
async::Future<bool> acceptsWithin(int port, async::Duration limit) {
  auto address = parseSocketAddress("127.0.0.1", port);
  if (!address) co_return false;
  auto connecting = tcpConnect(*address, limit);
  const TcpConnectResult r = co_await connecting;
  co_return r.connected;
}

// What the workers, runProbeCore and the core's listeners share during one pass. The listeners
// hold it weakly; the others own it.
struct PassState {
  std::shared_ptr<ConfigProbeService> service;
  std::shared_ptr<LocationHandoff> handoff;
  std::function<bool()> stop;
  ConfigProbeCallback onResult;
  std::vector<ProbePair> pairs;
  std::map<std::string, std::size_t> pairByName;
  ProbeCredentials credentials;
  std::shared_ptr<CertificateFallbackLog> certificateLog = std::make_shared<CertificateFallbackLog>();
  bool lost = false;
  // Cancelled once the core is lost, so takers still waiting on the hand-off give up.
  async::CancelToken lostToken;
  bool ended = false;  // the pass is over: nothing more is reported
  std::optional<process::ExitStatus> exit;
  std::deque<std::string> stderrLines;
  // Taken minus reported is the number of probes cut off when the core was lost, which the final
  // warning counts as unverified.
  int taken = 0;
  int reported = 0;

  bool stopped() const { return stopAsked(stop); }
  // The flag goes up before the token is cancelled, so a taker woken by the cancel already finds
  // the core lost.
  void markLost() {
    lost = true;
    lostToken.cancel("probe core lost");
  }
};

// One of several loops that drain the same hand-off. The flags are read again after a wait,
// because the core may die or the pass may be stopped while the worker sleeps.
async::Future<void> passWorker(std::shared_ptr<PassState> s) {
  for (;;) {
    if (s->lost || s->ended || s->stopped()) co_return;
    auto taking = async::untilCancelled(s->handoff->take(), s->lostToken);
    std::optional<LocationEntry> next;
    try {
      next = co_await taking;
    } catch (const async::CancelledError&) {
      co_return;
    }
    if (!next || s->lost || s->ended || s->stopped()) co_return;
    auto found = s->pairByName.find(next->name);
    // A name without a pair has no inbound in the running core, for instance a location that was
    // not connectable, so it is passed over without a report.
    if (found == s->pairByName.end()) continue;
    const ProbePair pair = s->pairs[found->second];
    ++s->taken;
    auto probing = hedgedConfigProbe(s->service, pair, s->credentials, s->stop, s->certificateLog);
    ConfigProbeResult result = co_await probing;
    // Silence can mean a dead location or a dead core, so the inbound must still accept a
    // connection before the silence is reported. If it does not, the pass is marked lost and this
    // location stays unreported rather than being blamed for the core's end.
    if (!result.ms) {
      bool alive = false;
      if (!s->lost) {
        auto checking = acceptsWithin(pair.port, 300ms);
        alive = co_await checking;
      }
      if (!alive || s->lost) {
        s->markLost();
        co_return;
      }
    }
    if (s->ended) co_return;
    ++s->reported;
    s->onResult(pair.entry, result);
  }
}

// Polls one inbound until it accepts. The exit listener sets lost, which ends the wait at once
// instead of letting it run to the deadline.
async::Future<bool> waitUntilReady(std::shared_ptr<PassState> s, int port) {
  auto& clock = async::currentClock();
  // Measured on the monotonic clock, so a change of the wall clock neither stretches nor cuts the
  // wait.
  const auto deadline = clock.monotonicNow() + kProbeCoreReadyLimit;
  while (!s->lost && clock.monotonicNow() < deadline) {
    auto trying = acceptsWithin(port, kProbeCoreReadyStep);
    const bool up = co_await trying;
    if (up) co_return true;
    if (s->lost) break;
    auto pausing = async::delay(kProbeCoreReadyStep);
    co_await pausing;
  }
  co_return false;
}

std::string joined(const std::deque<std::string>& lines, std::string_view by) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += by;
    out += l;
  }
  return out;
}

// Steps from the port allocation to the lost-core warning; the caller cleans up.
async::Future<void> runProbeCore(std::shared_ptr<PassState> s, std::vector<LocationEntry> connectable,
                                 std::map<std::string, std::string> resolved, std::string corePath,
                                 std::optional<std::string> interfaceName,
                                 std::shared_ptr<std::shared_ptr<process::ChildProcess>> child, std::shared_ptr<fs::path> confDir,
                                 std::shared_ptr<async::Subscription> stderrWatch) {
  const auto& hooks = s->service->hooks();
  const std::vector<int> ports = freeLoopbackPorts(connectable.size());
  s->pairs = buildProbePairs(connectable, ports, resolved);
  // The key is the name from the connectable list. emplace keeps the first index when a name
  // repeats, so later entries of that name lead to the first pair.
  for (std::size_t i = 0; i < s->pairs.size(); ++i) s->pairByName.emplace(connectable[i].name, i);
  s->credentials = newProbeCredentials();
  const CoreTweaks tweaks = hooks.coreTweaks ? hooks.coreTweaks() : CoreTweaks{};
  const std::string configText = probeConfiguration(s->pairs, s->credentials, tweaks, interfaceName).dump();

  const fs::path configs = hooks.configsDirectory ? hooks.configsDirectory() : ensureAppDataDirs();
  const fs::path configPath = s->service->newProbeConfigPath(configs);
  *confDir = coreConfDir(configPath);
  // The caller's holder was filled just above, before the folder is made, so the cleanup knows the
  // path even if this step throws.
  files::ensurePrivateDirectory(*confDir);

  process::SpawnOptions options;
  options.environment = hooks.coreEnvironment ? hooks.coreEnvironment() : coreEnvironment(std::nullopt);
  options.workingDirectory = configs;
  // The configuration holds the login of this pass and is handed to the core over stdin; this
  // function does not write it to the folder.
  options.stdinData = configText;
  options.stdoutTo = process::OutputTarget::discard();
  options.stderrTo = process::OutputTarget::lines();
  *child = process::ChildProcess::spawn(corePath, coreArgv(configPath), std::move(options));
  // Remembered right after the spawn, before any wait, so there is no stretch in which the core
  // runs unrecorded. configProbePass forgets it again after stopping it.
  if (hooks.rememberSpawnedCorePid) hooks.rememberSpawnedCorePid((*child)->pid());

  // Weak, so a core that outlives its pass does not keep the pass state alive, and a late exit or
  // line finds nothing to change.
  std::weak_ptr<PassState> weak = s;
  (*child)->exited().onComplete([weak](const async::Future<process::ExitStatus>& done) {
    auto state = weak.lock();
    if (!state) return;
    // A failed wait leaves no exit status, but the pass is marked lost either way, since the core
    // can no longer be counted on.
    if (!done.hasError()) state->exit = done.value();
    state->markLost();
  });
  *stderrWatch = (*child)->stderrLines().listen([weak](const std::string& line) {
    auto state = weak.lock();
    if (!state || line.empty()) return;
    // Only the newest lines are kept, the oldest dropping out first; they are quoted if the core
    // does not come up.
    state->stderrLines.push_back(line);
    while (state->stderrLines.size() > kProbeCoreStderrLines) state->stderrLines.pop_front();
  });
  // Spawned rather than awaited, so the readiness limit also covers a core that is slow to read
  // its input.
  async::spawn(CoreRunner::handConfigOverStdin(*child));

  // There is a first pair: the caller returns early when no location is connectable, and one port
  // was taken for each that is.
  auto readying = waitUntilReady(s, s->pairs.front().port);
  const bool ready = co_await readying;
  if (!ready) {
    std::string text = fmt::format("config probe core did not come up within {}s — sweep skipped",
                                   std::chrono::duration_cast<std::chrono::seconds>(kProbeCoreReadyLimit).count());
    if (!s->stderrLines.empty()) text += " (" + joined(s->stderrLines, " | ") + ")";
    appLogWrite(kTag, text, AppLogLevel::warning);
    co_return;
  }

  std::vector<async::Future<void>> workers;
  // With three pairs at most three workers start, however high the limit.
  const std::size_t n = std::min(kConfigPassWorkers, s->pairs.size());
  for (std::size_t i = 0; i < n; ++i) workers.push_back(passWorker(s));
  auto all = async::whenAll(std::move(workers));
  co_await all;

  // Written after the workers have ended, so one line per reason can name the affected locations
  // together.
  s->certificateLog->flush();

  // A pass that was asked to stop gets no warning, as its unfinished locations are expected.
  // Queued names without a pair are not counted, since they would have been passed over. With 2
  // such pairs queued, 5 taken and 4 reported, 2 + (5 - 4) = 3 are unverified, out of 3 + 4 = 7.
  if (s->lost && !s->stopped()) {
    int queued = 0;
    for (const auto& e : s->handoff->queued()) queued += s->pairByName.contains(e.name) ? 1 : 0;
    const int unverified = queued + (s->taken - s->reported);
    const int total = unverified + s->reported;
    // This reason stands when a worker found the port closed and no exit status has arrived.
    std::string why = "its inbounds stopped accepting";
    if (s->exit) {
      why = s->exit->exitCode ? fmt::format("exit code {}", *s->exit->exitCode)
                              : fmt::format("exit code none, signal {}", s->exit->signal.value_or(0));
    }
    appLogWrite(kTag,
                fmt::format("config probe core was lost mid-pass ({}) — {} of {} location(s) left unverified{}", why,
                            unverified, total, s->handoff->isClosed() ? "" : ", and so will every one still to come"),
                AppLogLevel::warning);
  }
}

}  // namespace

// ---- hooks and service ----

ConfigProbeHooks defaultConfigProbeHooks() {
  ConfigProbeHooks hooks;
  hooks.coreTweaks = [] { return CoreTweaks{}; };
  hooks.vouchLocations = [](std::vector<LocationEntry> entries) {
    return qv::vouchLocations(processLocationVoucher(), std::move(entries));
  };
  hooks.sweepStaleCoresOnce = [] { return qv::sweepStaleCoresOnce(); };
  hooks.coreBinaryPath = [] { return qv::coreBinaryPath(); };
  hooks.coreEnvironment = [] { return coreEnvironment(std::nullopt); };
  hooks.configsDirectory = [] { return ensureAppDataDirs(); };
  hooks.entryAddressMap = [](std::set<std::string> hosts) {
    return qv::entryAddressMap(processEntryHostResolver(), std::move(hosts), "config-probe");
  };
  hooks.rememberSpawnedCorePid = [](std::int64_t pid) { qv::rememberSpawnedCorePid(pid); };
  hooks.forgetSpawnedCorePid = [](std::int64_t pid) { qv::forgetSpawnedCorePid(pid); };
  hooks.targets = connectivityCheckEndpoints();
  return hooks;
}

ConfigProbeService::ConfigProbeService(ConfigProbeHooks hooks) : hooks_(std::move(hooks)), random_(std::random_device{}()) {}

// Six random bytes give twelve hex digits, zero-padded so that the length stays the same. The name
// makes it unlikely that two passes meet in one configuration folder.
fs::path ConfigProbeService::newProbeConfigPath(const fs::path& configsDirectory) {
  std::string name = "probe.";
  for (int i = 0; i < 6; ++i) name += fmt::format("{:02x}", static_cast<unsigned>(random_() & 0xff));
  return configsDirectory / (name + ".json");
}

std::shared_ptr<ConfigProbeService> buildConfigProbeService(state::Ref& ref) {
  auto hooks = defaultConfigProbeHooks();
  // Captured as a plain pointer, so the container must outlive the service. The hook reads the
  // tweaks when a pass builds its configuration, so a changed setting takes effect with the next
  // probe core.
  auto* container = &ref.container();
  hooks.coreTweaks = [container] { return container->read(coreTweaksProvider); };
  return std::make_shared<ConfigProbeService>(std::move(hooks));
}

// ---- hand-off ----

std::shared_ptr<LocationHandoff> LocationHandoff::open(std::vector<LocationEntry> locations) {
  std::shared_ptr<LocationHandoff> h(new LocationHandoff(std::move(locations)));
  // A weak reference to itself lets take() pass an owning pointer to its coroutine without the
  // hand-off keeping itself alive.
  h->self_ = h;
  return h;
}

std::shared_ptr<LocationHandoff> LocationHandoff::closedWith(std::vector<LocationEntry> locations) {
  auto h = open(locations);
  // Filled directly and not through add(), so these entries do not raise the handed count, which
  // stands for entries that came in one by one.
  h->queue_.assign(locations.begin(), locations.end());
  h->closed_ = true;
  return h;
}

// The list is moved aside before anyone is completed, because a woken taker that finds the queue
// empty registers in waiters_ again, which would disturb a loop over that same list.
void LocationHandoff::wake() {
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiting) w.complete();
}

// An entry that comes after the close is dropped. One entry wakes all the waiting takers; the
// first to run gets it and the others go back to waiting.
void LocationHandoff::add(LocationEntry entry) {
  if (closed_) return;
  queue_.push_back(std::move(entry));
  ++handedCount_;
  wake();
}

// What is already queued stays and can still be taken. The wake-up lets idle takers see that
// nothing more will come.
void LocationHandoff::close() {
  if (closed_) return;
  closed_ = true;
  wake();
}

// The owning parameter keeps the hand-off alive while a taker waits inside it. The queue is
// checked before the closed flag, so none is given only once the hand-off is both closed and
// empty.
async::Future<std::optional<LocationEntry>> LocationHandoff::takeFrom(std::shared_ptr<LocationHandoff> self) {
  for (;;) {
    if (!self->queue_.empty()) {
      LocationEntry first = std::move(self->queue_.front());
      self->queue_.pop_front();
      co_return first;
    }
    if (self->closed_) co_return std::nullopt;
    self->waiters_.emplace_back();
    auto woken = self->waiters_.back().future();
    co_await woken;
  }
}

async::Future<std::optional<LocationEntry>> LocationHandoff::take() { return takeFrom(self_.lock()); }

// ---- pairs and configuration ----

std::vector<ProbePair> buildProbePairs(const std::vector<LocationEntry>& connectable, const std::vector<int>& ports,
                                       const std::map<std::string, std::string>& resolved) {
  std::vector<ProbePair> pairs;
  for (std::size_t i = 0; i < connectable.size() && i < ports.size(); ++i) {
    const LocationEntry& e = connectable[i];
    auto it = resolved.find(e.host);
    if (it != resolved.end() && it->second != e.host) {
      // The copy carries the resolved address, so the core need not look the host up itself. The
      // server name must survive that change: host a.test with an empty sni gets a.test as its
      // sni, as otherwise the name would be lost from the entry.
      ServerEntryChanges changes;
      changes.host = it->second;
      changes.sni = e.sni.empty() ? e.host : e.sni;
      pairs.push_back(ProbePair{ports[i], copyServerEntry(e, changes)});
    } else {
      pairs.push_back(ProbePair{ports[i], e});
    }
  }
  return pairs;
}

nlohmann::ordered_json probeConfiguration(const std::vector<ProbePair>& pairs, const ProbeCredentials& credentials,
                                          const CoreTweaks& tweaks, const std::optional<std::string>& interfaceName) {
  using J = nlohmann::ordered_json;
  J inbounds = J::array();
  J outbounds = J::array();
  J rules = J::array();
  bool anyNotHysteria = false;
  // Each pair becomes an inbound, an outbound and a rule that ties the two, with tags counted from
  // 1: the first port leads from probe-in-1 to probe-out-1. The port a request enters by thus
  // decides which location it leaves through.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string in = fmt::format("probe-in-{}", i + 1);
    const std::string out = fmt::format("probe-out-{}", i + 1);
    J inbound = J::object();
    inbound["tag"] = in;
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = pairs[i].port;
    inbound["protocol"] = "mixed";
    // The inbounds ask for the login of this pass, so another program on the machine cannot use
    // the ports without it.
    J account = J::object();
    account["user"] = credentials.user;
    account["pass"] = credentials.password;
    J settings = J::object();
    settings["auth"] = "password";
    settings["accounts"] = J::array({account});
    inbound["settings"] = settings;
    inbounds.push_back(inbound);
    const bool hysteria = pairs[i].entry.protocol == "hysteria2";
    anyNotHysteria = anyNotHysteria || !hysteria;
    outbounds.push_back(hysteria ? buildHysteria2Outbound(out, pairs[i].entry)
                                 : buildVlessOutbound(out, pairs[i].entry, tweaks));
    J rule = J::object();
    rule["type"] = "field";
    rule["inboundTag"] = J::array({in});
    rule["outboundTag"] = out;
    rules.push_back(rule);
  }
  // One fragment outbound serves the whole configuration. It is left out when every pair is
  // hysteria2, whose builder is not given the tweaks.
  if (tweaks.fragmentEnabled && anyNotHysteria) outbounds.push_back(buildFragmentOutbound(tweaks));
  // Runs after the fragment outbound is added, so that one is bound to the interface too, and
  // before the blackhole, which sends nothing. Missing objects are created, while existing stream
  // settings keep their other fields.
  if (interfaceName) {
    for (auto& o : outbounds) {
      if (!o.contains("streamSettings") || !o["streamSettings"].is_object()) o["streamSettings"] = J::object();
      auto& stream = o["streamSettings"];
      if (!stream.contains("sockopt") || !stream["sockopt"].is_object()) stream["sockopt"] = J::object();
      stream["sockopt"]["interface"] = *interfaceName;
    }
  }
  J block = J::object();
  block["tag"] = "block";
  block["protocol"] = "blackhole";
  outbounds.push_back(block);
  // Rules are tried in order, so this one must stay last. It drops whatever no inbound rule took,
  // which would otherwise leave through the first outbound, the core's default.
  J last = J::object();
  last["type"] = "field";
  last["network"] = "tcp,udp";
  last["outboundTag"] = "block";
  rules.push_back(last);

  J config = J::object();
  config["log"] = J::object({{"loglevel", "warning"}});
  config["inbounds"] = inbounds;
  config["outbounds"] = outbounds;
  J routing = J::object();
  routing["domainStrategy"] = "AsIs";
  routing["rules"] = rules;
  config["routing"] = routing;
  return config;
}

// ---- certificate fall-backs ----

void CertificateFallbackLog::add(const std::string& reason, const std::string& name) {
  // Names are grouped by the exact reason text, and a plain vector keeps the reasons in the order
  // they first appeared.
  for (auto& [r, names] : order_) {
    if (r == reason) {
      names.push_back(name);
      return;
    }
  }
  order_.emplace_back(reason, std::vector<std::string>{name});
}

void CertificateFallbackLog::flush() {
  for (const auto& [reason, names] : order_) {
    std::string listed;
    for (const auto& n : names) {
      if (!listed.empty()) listed += ", ";
      listed += "\"" + n + "\"";
    }
    appLogWrite(kTag,
                fmt::format("certificate check failed through {} location(s) ({}): {} — verified over plain HTTP instead. "
                            "All locations at once points at this device (its clock, TLS interception), one alone at "
                            "that exit.",
                            names.size(), reason, listed),
                AppLogLevel::warning);
  }
  // Emptied so that a second flush does not repeat the same warnings.
  order_.clear();
}

// ---- the hedged probe ----

namespace {

// The race of one location between at most two check targets, where the index of a result is the
// index of its target. launched counts the starts and running those not yet ended; together they
// tell whether an answer can still come. The runs own this state, the timer does not.
struct Hedge {
  std::shared_ptr<ConfigProbeService> service;
  ProbePair pair;
  ProbeCredentials credentials;
  std::function<bool()> stop;
  std::shared_ptr<CertificateFallbackLog> certificateLog;
  std::optional<ConfigProbeResult> results[2];
  int launched = 0;
  int running = 0;
  bool finished = false;
  async::Timer hedgeTimer;
  async::Completer<ConfigProbeResult> done;

  bool stopped() const { return stopAsked(stop); }
};

// Serves the log line only. A URL with the authority a.test:8443 gives a.test, and text without a
// scheme comes back whole. A bracketed IPv6 host is cut out first, since its own colons would
// mislead the search for the port.
std::string hostOf(const std::string& url) {
  const auto start = url.find("://");
  if (start == std::string::npos) return url;
  const auto from = start + 3;
  const auto end = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (!authority.empty() && authority.front() == '[') return authority.substr(1, authority.find(']') - 1);
  const auto colon = authority.rfind(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

async::Future<ConfigProbeResult> runTarget(std::shared_ptr<Hedge> h, int index) {
  // at() throws when there is no second target. targetRun turns that into an error result, and the
  // hedge then ends with the result of the first target.
  const CheckEndpoint target = h->service->hooks().targets.at(static_cast<std::size_t>(index));
  const auto& options = h->service->hooks().request;
  auto fetching = configProbeRequest(options, h->pair.port, target.httpsUrl, h->credentials);
  ConfigProbeResult r = co_await fetching;
  // A refused certificate still leaves open whether the exit carries traffic, so the same page is
  // asked over plain http after a pause. The flags are read again after it, because the other
  // target may have answered meanwhile; the fall-back is logged only when the plain request really
  // goes out.
  if (r.certificateProblem && !h->finished && !h->stopped()) {
    auto pausing = async::delay(kProbeRetryPause);
    co_await pausing;
    if (!h->stopped() && !h->finished) {
      h->certificateLog->add(r.error.value_or("config probe certificate rejected"), h->pair.entry.name);
      auto plain = configProbeRequest(options, h->pair.port, target.httpUrl, h->credentials);
      r = co_await plain;
      // The refused certificate stays on the result: the answer came over plain http only.
      r.certificateProblem = true;
    }
  }
  co_return r;
}

// Declared ahead because a target that fails starts the next one, and that one ends in the same
// handler.
void launchTarget(std::shared_ptr<Hedge> h, bool pauseFirst);

// The first outcome wins and the future is completed once. A run still under way is not cancelled;
// its late result is ignored.
void finishHedge(const std::shared_ptr<Hedge>& h, ConfigProbeResult r) {
  if (h->finished) return;
  h->finished = true;
  h->hedgeTimer.cancel();
  h->done.complete(std::move(r));
}

void onTargetEnded(const std::shared_ptr<Hedge>& h, int index) {
  if (h->finished) return;
  const ConfigProbeResult& r = *h->results[index];
  if (r.ms) {
    // Only a real failure of the first target is worth the warning. If the second was merely
    // quicker, the first has no result yet and nothing is logged.
    if (index == 1 && h->results[0] && !h->results[0]->ms) {
      const auto& targets = h->service->hooks().targets;
      appLogWrite(kTag,
                  fmt::format("\"{}\": probe target {} failed through this exit ({}), {} answered in {}ms — the location "
                              "works, its exit just cannot reach the first target",
                              h->pair.entry.name, hostOf(targets[0].httpsUrl),
                              h->results[0]->error.value_or("config probe error"), hostOf(targets[1].httpsUrl), *r.ms),
                  AppLogLevel::warning);
    }
    finishHedge(h, r);
    return;
  }
  // A first target that fails before the hedge delay is over brings the second forward, after the
  // short retry pause, instead of waiting for the timer.
  if (h->launched < 2 && !h->stopped()) launchTarget(h, true);
  // launchTarget raises running at once, so this holds only when no run is left to wait for. If
  // both failed, the result of the first target is the one given.
  if (h->running == 0 && (h->launched >= 2 || h->stopped())) {
    if (h->results[0]) {
      finishHedge(h, *h->results[0]);
    } else if (h->results[1]) {
      finishHedge(h, *h->results[1]);
    } else {
      ConfigProbeResult none;
      none.error = "config probe error";
      finishHedge(h, none);
    }
  }
}

// Nobody awaits this run, so an exception has to become an error result here; lost, it would leave
// the hedge without an end and its worker waiting. The result is stored and running lowered before
// the handler, which reads both.
async::Future<void> targetRun(std::shared_ptr<Hedge> h, int index, bool pauseFirst) {
  ConfigProbeResult r;
  try {
    if (pauseFirst) {
      auto pausing = async::delay(kProbeRetryPause);
      co_await pausing;
    }
    auto running = runTarget(h, index);
    r = co_await running;
  } catch (const std::exception& e) {
    if (!r.error) r.error = std::string("config probe error: ") + e.what();
  } catch (...) {
    if (!r.error) r.error = "config probe error: unknown";
  }
  h->results[index] = r;
  --h->running;
  onTargetEnded(h, index);
}

void launchTarget(std::shared_ptr<Hedge> h, bool pauseFirst) {
  // The first call takes index 0 and leaves launched at 1, which arms the timer if a second target
  // exists. The second call takes index 1, leaves 2 and cancels the timer.
  const int index = h->launched++;
  ++h->running;
  if (h->launched < 2 && h->service->hooks().targets.size() > 1) {
    // The timer lives inside the hedge, so an owning pointer in its callback would make the two
    // keep each other alive.
    std::weak_ptr<Hedge> weak = h;
    h->hedgeTimer = async::Timer::oneShot(kProbeHedgeAfter, [weak] {
      auto hedge = weak.lock();
      if (!hedge || hedge->finished || hedge->launched >= 2 || hedge->stopped()) return;
      // No pause here: the first target has already had the whole hedge delay to itself.
      launchTarget(hedge, false);
    });
  } else {
    h->hedgeTimer.cancel();
  }
  async::spawn(targetRun(h, index, pauseFirst));
}

}  // namespace

async::Future<ConfigProbeResult> hedgedConfigProbe(std::shared_ptr<ConfigProbeService> service, ProbePair pair,
                                                   ProbeCredentials credentials, std::function<bool()> stop,
                                                   std::shared_ptr<CertificateFallbackLog> certificateLog) {
  auto h = std::make_shared<Hedge>();
  h->service = std::move(service);
  h->pair = std::move(pair);
  h->credentials = std::move(credentials);
  h->stop = std::move(stop);
  h->certificateLog = certificateLog ? std::move(certificateLog) : std::make_shared<CertificateFallbackLog>();
  // Without targets there is nothing to fetch, so the error comes back at once instead of after
  // two failed launches.
  if (h->service->hooks().targets.empty()) {
    ConfigProbeResult none;
    none.error = "config probe error";
    co_return none;
  }
  auto result = h->done.future();
  launchTarget(h, false);
  ConfigProbeResult r = co_await result;
  co_return r;
}

// ---- the pass ----

async::Future<void> configProbePass(std::shared_ptr<ConfigProbeService> service, std::shared_ptr<LocationHandoff> handoff,
                                    std::function<bool()> stop, ConfigProbeCallback onResult,
                                    std::optional<std::string> interfaceName) {
  const auto& hooks = service->hooks();
  if (hooks.vouchLocations) {
    try {
      auto vouching = hooks.vouchLocations(handoff->locations());
      co_await vouching;
    } catch (...) {
      // The core's judgement is a help, not a condition of the pass.
    }
  }
  // Asked again after the longer waits, so a pass stopped during the lookup or the sweep never
  // goes on to start a core.
  if (stopAsked(stop)) co_return;
  std::vector<LocationEntry> connectable;
  for (const auto& e : handoff->locations()) {
    if (isConnectableLocation(e)) connectable.push_back(e);
  }
  if (connectable.empty()) co_return;
  const std::string corePath = hooks.coreBinaryPath ? hooks.coreBinaryPath() : coreBinaryPath();
  std::error_code ec;
  // This form of exists does not throw: a path that cannot be examined counts as missing, and the
  // pass ends with a log line and no reports.
  if (corePath.empty() || !fs::exists(corePath, ec)) {
    appLogWrite(kTag, "config probe skipped: no bundled core at " + corePath, AppLogLevel::warning);
    co_return;
  }
  // A set, so locations that share a host cost one lookup between them.
  std::set<std::string> hosts;
  for (const auto& e : connectable) {
    if (!isNumericHost(e.host)) hosts.insert(e.host);
  }
  std::map<std::string, std::string> resolved;
  if (!hosts.empty() && hooks.entryAddressMap) {
    auto resolving = hooks.entryAddressMap(hosts);
    resolved = co_await resolving;
  }
  if (stopAsked(stop)) co_return;
  if (hooks.sweepStaleCoresOnce) {
    try {
      auto sweeping = hooks.sweepStaleCoresOnce();
      co_await sweeping;
    } catch (...) {
      // A stale core left running costs memory, not correctness.
    }
  }
  if (stopAsked(stop)) co_return;

  auto s = std::make_shared<PassState>();
  s->service = service;
  s->handoff = handoff;
  s->stop = stop;
  s->onResult = std::move(onResult);
  // These holders are shared with runProbeCore, which fills each as soon as its resource exists.
  // The cleanup below therefore finds them even when a later step threw.
  auto child = std::make_shared<std::shared_ptr<process::ChildProcess>>();
  auto confDir = std::make_shared<fs::path>();
  auto stderrWatch = std::make_shared<async::Subscription>();
  // A catch handler cannot contain co_await, so the error is kept here and the cleanup, which
  // waits for the core to exit, runs after the handler.
  std::exception_ptr failure;
  try {
    auto running = runProbeCore(s, connectable, resolved, corePath, interfaceName, child, confDir, stderrWatch);
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  // Goes up before the core is told to stop, so a probe cut off by that stop is not reported as a
  // silent location.
  s->ended = true;

  // Empty when a step before the spawn threw; then there is no process to stop or forget.
  if (*child) {
    const std::int64_t pid = (*child)->pid();
    (*child)->sendSignal(SIGTERM);
    try {
      auto exiting = async::timeout((*child)->exited(), kProbeCoreStopLimit);
      co_await exiting;
    } catch (...) {
      // A core that does not end in time is still forgotten; the quit kills what is left.
    }
    if (hooks.forgetSpawnedCorePid) hooks.forgetSpawnedCorePid(pid);
  }
  stderrWatch->cancel();
  // Only the type of the error is logged and the pass still ends normally, so the caller learns of
  // it through missing reports.
  if (failure) {
    appLogWrite(kTag, "config probe sweep failed (" + errorTypeName(failure) + ")", AppLogLevel::warning);
  }
  // The probe core's configuration folder lives only as long as its pass.
  if (!confDir->empty()) {
    const auto removed = files::removePath(*confDir);
    if (removed == files::RemoveResult::notOwned) {
      appLogWrite(kTag, "config probe folder could not be removed: " + confDir->string(), AppLogLevel::warning);
    }
  }
}

// Runs the pass for a sweep that hands locations over as it goes, and sums it up in one log line.
// An error is held back until that line is written and then thrown on to the caller.
async::Future<void> configPassInSweep(std::shared_ptr<ConfigProbeService> service,
                                      std::shared_ptr<LocationHandoff> handoff, std::function<bool()> stop,
                                      ConfigProbeCallback onResult, std::size_t sweepSize) {
  // On the heap because the callback is copied into the pass state, and the copies must raise the
  // same count.
  auto answered = std::make_shared<int>(0);
  auto counted = [answered, stop, onResult](const LocationEntry& entry, const ConfigProbeResult& result) {
    if (!stopAsked(stop)) ++*answered;
    if (onResult) onResult(entry, result);
  };
  std::exception_ptr failure;
  try {
    auto passing = configProbePass(service, handoff, stop, counted);
    co_await passing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (handoff->handedCount() > 0) {
    appLogWrite(kTag, fmt::format("config pass: {} of {} server(s) handed to it as their transport answers landed, {} "
                                  "answered through their actual configs",
                                  handoff->handedCount(), sweepSize, *answered));
  }
  if (failure) std::rethrow_exception(failure);
}

// Ties a pass to a sweep without starting it: nothing runs until start is called. The sweep has to
// call closeHandoff once it has nothing more to add, or idle workers keep waiting in take() for as
// long as the core lives.
AttachedConfigPass attachConfigPass(std::shared_ptr<ConfigProbeService> service, std::shared_ptr<LocationHandoff> handoff,
                                    std::function<bool()> stop, ConfigProbeCallback onResult, std::size_t sweepSize) {
  AttachedConfigPass attached;
  attached.start = [service, handoff, stop, onResult, sweepSize] {
    return configPassInSweep(service, handoff, stop, onResult, sweepSize);
  };
  attached.closeHandoff = [handoff] { handoff->close(); };
  return attached;
}

const state::Provider<std::shared_ptr<ConfigProbeService>> configProbeServiceProvider =
    state::provider([](state::Ref& ref) { return buildConfigProbeService(ref); });

}  // namespace qv
