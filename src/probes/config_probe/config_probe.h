#pragma once
// The config pass: one short-lived probe core whose configuration wires a local inbound to each
// location's outbound, and a fetch of a check page through every inbound, so a location is
// measured with the very configuration a connect would use. It rides along with a latency sweep
// while the tunnel is down (locations arrive through the hand-off as their transport answers
// land) and measures failover candidates while it is up (every outbound bound to the physical
// interface).
//
//   auto handoff = LocationHandoff::closedWith(candidates);
//   auto pass = configProbePass(service, handoff, stop, [](const LocationEntry& e, const ConfigProbeResult& r) {...},
//                               std::string("eth0"));
//   co_await pass;

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/values/core_tweaks.h"
#include "locations/model/location_entry.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/process/process.h"
#include "platform/state/state.h"
#include "probes/config_probe/check_endpoints.h"
#include "probes/config_probe/config_probe_request.h"
#include "probes/transport/transport_probes.h"

namespace qv {

inline constexpr std::size_t kConfigPassWorkers = 12;
inline constexpr std::chrono::milliseconds kProbeCoreReadyLimit{3000};
inline constexpr std::chrono::milliseconds kProbeCoreReadyStep{100};
inline constexpr std::chrono::milliseconds kProbeCoreStopLimit{3000};
inline constexpr std::chrono::milliseconds kProbeHedgeAfter{1500};
inline constexpr std::chrono::milliseconds kProbeRetryPause{200};
inline constexpr std::size_t kProbeCoreStderrLines = 20;

// What a pass needs of the rest of the application; the defaults are the application's own.
struct ConfigProbeHooks {
  std::function<CoreTweaks()> coreTweaks;
  // Lets the core judge the locations static rules cannot (errors are ignored).
  std::function<async::Future<void>(std::vector<LocationEntry>)> vouchLocations;
  std::function<async::Future<void>()> sweepStaleCoresOnce;
  std::function<std::string()> coreBinaryPath;
  std::function<process::Environment()> coreEnvironment;
  // The "configs" folder, created with "logs" when missing.
  std::function<std::filesystem::path()> configsDirectory;
  // Host name to its first address, or to itself.
  std::function<async::Future<std::map<std::string, std::string>>(std::set<std::string>)> entryAddressMap;
  std::function<void(std::int64_t)> rememberSpawnedCorePid;
  std::function<void(std::int64_t)> forgetSpawnedCorePid;
  std::vector<CheckEndpoint> targets;
  ConfigProbeRequestOptions request;
};
ConfigProbeHooks defaultConfigProbeHooks();

class ConfigProbeService {
 public:
  explicit ConfigProbeService(ConfigProbeHooks hooks);
  const ConfigProbeHooks& hooks() const { return hooks_; }
  // "probe." + 12 hex digits + ".json" in the configs folder.
  std::filesystem::path newProbeConfigPath(const std::filesystem::path& configsDirectory);

 private:
  ConfigProbeHooks hooks_;
  std::mt19937_64 random_;
};

// The application's service: its core tweaks, the process-wide voucher and entry resolver.
std::shared_ptr<ConfigProbeService> buildConfigProbeService(state::Ref& ref);
extern const state::Provider<std::shared_ptr<ConfigProbeService>> configProbeServiceProvider;

// The queue through which locations reach a config pass.
class LocationHandoff {
 public:
  // Open with an empty queue (a sweep adds locations as they answer).
  static std::shared_ptr<LocationHandoff> open(std::vector<LocationEntry> locations);
  // Every location queued and the hand-off closed at once (failover).
  static std::shared_ptr<LocationHandoff> closedWith(std::vector<LocationEntry> locations);

  // The list the pass was made for; it decides the probe core's inbounds.
  const std::vector<LocationEntry>& locations() const { return locations_; }
  const std::deque<LocationEntry>& queued() const { return queue_; }
  int handedCount() const { return handedCount_; }
  bool isClosed() const { return closed_; }

  void add(LocationEntry entry);
  void close();
  // The first queued entry; none once closed and drained. Waits without polling.
  async::Future<std::optional<LocationEntry>> take();

 private:
  explicit LocationHandoff(std::vector<LocationEntry> locations) : locations_(std::move(locations)) {}
  void wake();
  static async::Future<std::optional<LocationEntry>> takeFrom(std::shared_ptr<LocationHandoff> self);

  std::vector<LocationEntry> locations_;
  std::deque<LocationEntry> queue_;
  int handedCount_ = 0;
  bool closed_ = false;
  std::vector<async::Completer<void>> waiters_;
  std::weak_ptr<LocationHandoff> self_;
};

struct ProbePair {
  int port = 0;
  LocationEntry entry;  // as the configuration dials it
};

// For each connectable location in order: its port and the entry with its host replaced by the
// resolved address (the name kept as its server name).
std::vector<ProbePair> buildProbePairs(const std::vector<LocationEntry>& connectable, const std::vector<int>& ports,
                                       const std::map<std::string, std::string>& resolved);

nlohmann::ordered_json probeConfiguration(const std::vector<ProbePair>& pairs, const ProbeCredentials& credentials,
                                          const CoreTweaks& tweaks, const std::optional<std::string>& interfaceName);

// Reason to location names, in the order the reasons first came.
class CertificateFallbackLog {
 public:
  void add(const std::string& reason, const std::string& name);
  bool empty() const { return order_.empty(); }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return order_; }
  // One warning per reason; then empty.
  void flush();

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> order_;
};

using ConfigProbeCallback = std::function<void(const LocationEntry&, const ConfigProbeResult&)>;

// Completes when the pass has ended. Fails only when the host resolution or the clean-up fails.
async::Future<void> configProbePass(std::shared_ptr<ConfigProbeService> service, std::shared_ptr<LocationHandoff> handoff,
                                    std::function<bool()> stop, ConfigProbeCallback onResult,
                                    std::optional<std::string> interfaceName = std::nullopt);

// The pass as a sweep runs it: the results that land while the sweep goes on are counted, and
// once it has ended (or failed) with at least one location handed to it the "config pass: …"
// line is logged under "ping"; a failure is then passed on. `sweepSize` is the sweep's number
// of locations.
async::Future<void> configPassInSweep(std::shared_ptr<ConfigProbeService> service,
                                      std::shared_ptr<LocationHandoff> handoff, std::function<bool()> stop,
                                      ConfigProbeCallback onResult, std::size_t sweepSize);
// The same pass as the transport pass carries it: started first, its hand-off closed when the
// transport workers end.
AttachedConfigPass attachConfigPass(std::shared_ptr<ConfigProbeService> service, std::shared_ptr<LocationHandoff> handoff,
                                    std::function<bool()> stop, ConfigProbeCallback onResult, std::size_t sweepSize);

// The two targets of one location, the second launched 1.5 s after the first at the latest.
async::Future<ConfigProbeResult> hedgedConfigProbe(std::shared_ptr<ConfigProbeService> service, ProbePair pair,
                                                   ProbeCredentials credentials, std::function<bool()> stop,
                                                   std::shared_ptr<CertificateFallbackLog> certificateLog);

}  // namespace qv
