#pragma once
// Locations whose settings only the core can judge (a vless XHTTP "extra") are loaded by
// short-lived test cores before they go into any configuration. A refusal holds for the rest
// of the run, so one bad location is left out while every other keeps working.
#include "core/config/plan/core_config_verdicts.h"
#include "locations/model/location_entry.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/process/process.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

// Per process: key to verdict (true: loaded, false: refused); a key gets one verdict only.
class VouchVerdicts {
 public:
  const std::map<std::string, bool>& verdicts() const { return verdicts_; }
  int refusals() const { return refusals_; }
  // Called with the new refusal count after each refusal; the returned function removes it.
  std::function<void()> onRefusal(std::function<void(int)> listener);
  void record(const std::string& key, bool loaded);
  bool isRefusedKey(const std::string& key) const;

 private:
  std::map<std::string, bool> verdicts_;
  int refusals_ = 0;
  std::map<std::uint64_t, std::function<void(int)>> listeners_;
  std::uint64_t nextListener_ = 1;
};

void recordVouchVerdict(VouchVerdicts& verdicts, const std::string& key, bool loaded);

// The ids of test cores while they run. The quit kills every id still listed.
std::set<std::int64_t> runningTestCorePids();

struct LocationVoucherHooks {
  std::function<std::string()> coreBinaryPath;
  std::function<async::Future<void>()> sweepStaleCoresOnce;
  std::function<process::Environment()> coreEnvironment;
  std::function<void(std::int64_t)> rememberSpawnedCorePid;
  std::function<void(std::int64_t)> forgetSpawnedCorePid;
  async::Clock* clock = nullptr;  // unset: the current clock at each use
  async::Duration answerLimit = std::chrono::seconds(4);
};
// The bundled core, no sweep, the core's own minimal environment, the test-core id list.
LocationVoucherHooks defaultLocationVoucherHooks();

class LocationVoucher : public std::enable_shared_from_this<LocationVoucher> {
 public:
  explicit LocationVoucher(LocationVoucherHooks hooks = defaultLocationVoucherHooks(),
                           std::shared_ptr<VouchVerdicts> verdicts = std::make_shared<VouchVerdicts>());
  const std::shared_ptr<VouchVerdicts>& verdicts() const { return verdicts_; }
  bool gaveUp() const { return gaveUp_; }
  // Test cores running right now, and the most that ever ran at once.
  int runningCores() const { return running_cores_; }
  int peakRunningCores() const { return peak_cores_; }

  struct Access;

 private:
  friend struct Access;
  LocationVoucherHooks hooks_;
  std::shared_ptr<VouchVerdicts> verdicts_;
  async::Future<void> running_;
  int failureStreak_ = 0;
  bool gaveUp_ = false;
  bool noCoreLogged_ = false;
  int running_cores_ = 0;
  int peak_cores_ = 0;
};

// A text naming the location's core configuration regardless of its host and name; none when
// nothing about it needs the core's judgement.
std::optional<std::string> vouchKey(const LocationEntry& entry);

// Completes when this call's run (after the ones queued before it) has finished; never fails.
async::Future<void> vouchLocations(std::shared_ptr<LocationVoucher> voucher, std::vector<LocationEntry> entries);

void reportRefusedLocation(LocationVoucher& voucher, const std::string& key, const LocationEntry& entry,
                           const std::string& reason);

// One test run of the core on the document, on its standard input.
async::Future<VouchTestResult> runCoreConfigTest(std::shared_ptr<LocationVoucher> voucher, std::string corePath,
                                                 std::string configText);

// The process-wide voucher; installing it makes isConnectableLocation leave refused locations out.
std::shared_ptr<LocationVoucher> processLocationVoucher();
// Tests only: replaces the process-wide voucher (none puts a fresh default back).
void setProcessLocationVoucherForTests(std::shared_ptr<LocationVoucher> voucher);

}  // namespace qv
