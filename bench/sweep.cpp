// What a latency sweep over 500 locations costs: wall time and peak memory of the transport
// pass against loopback listeners, beside the floor of the same connects made bare (three per
// location, as the probe takes the best of three) by as many workers as the pass runs at once.
//
//   build/bench/sweep            500 locations, medians of 3 sweeps
//   build/bench/sweep 200 5      200 locations, medians of 5 sweeps

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/ping_cache_store.h"
#include "probes/sweep/latency_sweep.h"
#include "probes/sweep/location_prober.h"
#include "probes/transport/transport_probes.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Listening sockets on 127.0.0.1 whose connects the kernel completes; nothing accepts them.
class Listeners {
 public:
  // Binds each socket with sin_port left at 0, so the kernel picks a free port for it, and keeps
  // the descriptors and ports in the same order. Throws as soon as one socket cannot be made,
  // bound or set listening.
  explicit Listeners(int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // As nothing accepts, finished connects stay queued on their listener, so the backlog has to
      // hold those of the whole run: the floor alone leaves 9 per listener at the default 3 runs
      // (3 runs of 3 connects).
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
      }
      // Only now is the chosen port known; it comes back in network byte order, hence the ntohs
      // below.
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      fds_.push_back(fd);
      ports_.push_back(ntohs(a.sin_port));
    }
  }
  ~Listeners() {
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<std::uint16_t>& ports() const { return ports_; }

 private:
  std::vector<int> fds_;
  std::vector<std::uint16_t> ports_;
};

// One entry per listener. Only name and port differ between entries; the numbered names ("Location
// 1", "Location 2") keep their readings apart when oneSweep counts them.
std::vector<qv::LocationEntry> locationsOn(const Listeners& listeners) {
  std::vector<qv::LocationEntry> out;
  int i = 0;
  for (const auto port : listeners.ports()) {
    qv::LocationEntry e;
    e.name = "Location " + std::to_string(++i);
    e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
    e.host = "127.0.0.1";
    e.port = port;
    e.protocol = "vless";
    e.security = "none";
    e.transport = "tcp";
    out.push_back(std::move(e));
  }
  return out;
}

// The process's highest resident size so far, in KiB on Linux. It never falls, so when it is read
// decides what it covers.
long peakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, which it sorts. The list must not be empty; an even count gives the upper of the
// two middle values, so 4 values give the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The bare floor: every port dialled three times, by `workers` threads sharing the list.
double bareConnectsMs(const std::vector<std::uint16_t>& ports, std::size_t workers) {
  // Shared by the workers: each next++ hands an index to one worker only, so no port is dialled by
  // two of them. With 500 ports, a worker that draws 500 or more stops.
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < ports.size(); i = next++) {
        // The three connects to a port run one after another on the same worker, so at most
        // `workers` connects are open at once.
        for (int attempt = 0; attempt < 3; ++attempt) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(ports[i]);
          (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
          ::close(fd);
        }
      }
    });
  }
  // The threads use next and ports by reference, so they must end before this function returns;
  // joining first also puts the last connect inside the measured time.
  for (auto& t : threads) t.join();
  return ms(Clock::now() - start);
}

// A default-built VPN status that never changes, for the sweep's own status provider to watch.
const auto benchVpnStatusProvider = qv::state::provider([](qv::state::Ref&) { return qv::VpnStatus{}; });

struct SweepFigures {
  double wallMs = 0;
  std::size_t available = 0;
};

// Runs one sweep in a container and prefs file of its own (prefs-0.json, prefs-1.json and so on),
// so that no round starts from readings an earlier one stored. The overrides stand in for the
// app's state around the sweep.
SweepFigures oneSweep(const std::vector<qv::LocationEntry>& locations, const qv::files::TempDir& dir, int round) {
  auto prefs = qv::prefs::PrefsStore::openNow(dir.path() / ("prefs-" + std::to_string(round) + ".json"), "qv", {});
  qv::state::ProviderContainer container({
      qv::pingCacheStoreProvider.overrideWith([prefs](qv::state::Ref&) {
        // Prefs and key are both handed over as ready futures, so the store waits for neither the
        // disk nor a keyring.
        return std::make_shared<qv::PingCacheStore>([prefs] { return qv::async::makeReady(prefs); },
                                                    [] { return qv::async::makeReady(std::optional(qv::CacheKey(32, 7))); });
      }),
      qv::locationReadingsProvider.overrideWith([] { return std::make_shared<qv::LatencySweepController>(); }),
      qv::sweepVpnStatusProvider.overrideWith([](qv::state::Ref& ref) { return ref.watch(benchVpnStatusProvider); }),
      qv::activeLocationListProvider.overrideWith(
          [](qv::state::Ref&) { return qv::state::AsyncValue<qv::PulledLocations>::loading(); }),
      qv::activeSubscriptionIdProvider.overrideWith([](qv::state::Ref&) { return std::optional<std::int64_t>(1); }),
      // The transport pass alone: no probe core.
      qv::locationProberProvider.overrideWith([](qv::state::Ref&) { return qv::LocationProber{}; }),
  });
  // The cast is unchecked and right only because the override above makes a
  // LatencySweepController; change the two together.
  auto controller = std::static_pointer_cast<qv::LatencySweepController>(
      container.read(qv::locationReadingsProvider.notifier()));
  // The clock starts after the container and controller are built, which keeps their set-up out of
  // the figure.
  const auto start = Clock::now();
  qv::async::runUntil(controller->startSweep(locations, qv::PingTrigger::manual), 60s);
  // The end of startSweep's future is not taken as the end of the work: the time runs on until no
  // sweep is running and no pass is in flight.
  qv::async::waitFor([&] { return !controller->sweepRunning() && !controller->passesInFlight(); }, 120s);
  SweepFigures figures;
  figures.wallMs = ms(Clock::now() - start);
  for (const auto& [name, reading] : *container.read(qv::locationReadingsProvider)) {
    // A location may have no reading at all, so the pointer-like value is tested before its flag.
    if (reading && reading->available) ++figures.available;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and the max turns that, 0 and negatives into 1.
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  qv::files::TempDir dir("qv-sweep-bench-");
  // Has to stay alive through both the sweeps and the floor runs, since its destructor closes the
  // ports they dial.
  Listeners listeners(n);
  const auto locations = locationsOn(listeners);
  std::printf("%d locations on loopback listeners, medians of %d sweeps, %zu at once\n\n", n, runs,
              qv::kTransportPassWorkers);

  const long rssBefore = peakRssKb();
  std::vector<double> sweeps;
  std::size_t available = 0;
  for (int r = 0; r < runs; ++r) {
    const SweepFigures f = oneSweep(locations, dir, r);
    sweeps.push_back(f.wallMs);
    available = f.available;
  }
  // Read before the floor runs, so that their threads cannot raise the peak reported for the
  // sweeps.
  const long rssAfter = peakRssKb();
  std::vector<double> floors;
  for (int r = 0; r < runs; ++r) floors.push_back(bareConnectsMs(listeners.ports(), qv::kTransportPassWorkers));

  std::printf("  %-40s %9.1f ms   (%zu/%d available)\n", "transport pass sweep (wall)", median(sweeps), available, n);
  std::printf("  %-40s %9.1f ms\n", "floor: the same connects made bare", median(floors));
  std::printf("  %-40s %9ld KiB  (%ld KiB before the first sweep)\n", "peak resident memory", rssAfter, rssBefore);
  // Succeeds only if the last sweep found every location available: 499 of 500 exits with 1.
  return available == static_cast<std::size_t>(n) ? 0 : 1;
}
