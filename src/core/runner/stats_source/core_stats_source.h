#pragma once
// One statistics source per core start: reads the core's counters over gRPC or, when gRPC does
// not work in this session, through the core's own "api statsquery", and turns each reading
// into a TrafficSample. Also the stream that samples it at a fixed rhythm.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/stats/stats_grpc_client.h"
#include "core/runner/stats/stats_types.h"
#include "core/runner/stats/statsquery.h"
#include "core/runner/traffic/traffic_rates.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/json/data_class.h"

namespace qv {

// When the latest failed reading or probe happened, and its class (classifyStatsFailure).
struct StatsFailureMark {
  async::WallTime at;
  std::string failureClass;
  bool operator==(const StatsFailureMark&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Stops one running stream. Its waits install a waiter; cancel() sets the flag and completes
// the waiter if it is still pending, so a wait in progress ends at once.
class CoreStatsCancelToken {
 public:
  bool cancelled() const { return cancelled_; }
  void cancel();
  // Ends the pending wait without cancelling: the waiting side re-checks what it waits for.
  void wake();
  // A wait that ends when the token is cancelled (at once when it already is). Installing a
  // new waiter replaces the previous one.
  async::Future<void> installWaiter();

 private:
  bool cancelled_ = false;
  std::optional<async::Completer<void>> waiter_;
};

// What a source runs on; tests put a virtual clock and their own process runner here.
struct CoreStatsSourceOptions {
  async::Clock* clock = nullptr;          // the current clock when none
  StatsqueryProcessRunner processRunner;  // process::run when empty
  std::string grpcMethodPath = std::string(kQueryStatsPath);
};

class CoreStatsSource : public std::enable_shared_from_this<CoreStatsSource> {
 public:
  CoreStatsSource(CoreApiAddress address, std::optional<std::filesystem::path> executable,
                  CoreStatsSourceOptions options = {});
  ~CoreStatsSource();
  CoreStatsSource(const CoreStatsSource&) = delete;
  CoreStatsSource& operator=(const CoreStatsSource&) = delete;

  const CoreApiAddress& address() const { return address_; }
  const std::optional<std::filesystem::path>& executable() const { return executable_; }
  async::Clock& clock() const { return *clock_; }

  // The summed counters of one reading: statsquery while the session is on the fallback,
  // else gRPC, switching to the fallback for good when gRPC keeps failing and statsquery
  // answers from the start of the session.
  async::Future<OutboundTotals> readCounters();

  // One reading with its rates since the previous one of this source. A failure records
  // lastFailure and passes on.
  async::Future<TrafficSample> sample(std::optional<std::string> label);

  // A one-shot check that the core's API answers on either path; moves the session between
  // gRPC and statsquery by what answers, and logs a failure once per distinct cause.
  async::Future<bool> probeLiveness();

  // Cancels the running stream, if any.
  void cancel();
  // Drops the gRPC connection, if a client was made. Never fails.
  void close();
  // The next reading then has nothing to compute rates from (its rates are 0).
  void clearLastSampleTime();

  // For diagnostics.
  bool usingStatsquery() const { return usingStatsquery_; }
  bool grpcAnswered() const { return grpcAnswered_; }
  bool statsqueryTried() const { return statsqueryTried_; }
  int grpcFailures() const { return grpcFailures_; }
  const std::optional<StatsFailureMark>& lastFailure() const { return lastFailure_; }
  // Start times of the readings that have not finished, oldest first.
  const std::vector<async::MonoTime>& inFlightSince() const { return inFlightSince_; }
  const std::optional<std::string>& lastProbeFailureKey() const { return lastProbeFailureKey_; }
  // The token of the running (or last) stream; none before the first.
  const std::shared_ptr<CoreStatsCancelToken>& cancelToken() const { return cancelToken_; }
  // The gRPC client, once made; none before the first gRPC call.
  StatsGrpcClient* grpcClient() const { return grpcClient_.get(); }

 private:
  friend async::Stream<std::optional<TrafficSample>> statsStream(std::shared_ptr<CoreStatsSource> source,
                                                                 std::optional<std::string> label);

  StatsGrpcClient& ensureGrpcClient();
  async::Future<std::string> statsquery();
  async::Future<OutboundTotals> readCountersImpl();
  void logProbeFailure(const std::exception_ptr& grpcError, const std::exception_ptr& statsqueryError);

  CoreApiAddress address_;
  std::optional<std::filesystem::path> executable_;
  async::Clock* clock_;
  StatsqueryProcessRunner processRunner_;
  std::string grpcMethodPath_;
  std::unique_ptr<StatsGrpcClient> grpcClient_;
  TrafficRateMeter rates_;

  bool grpcAnswered_ = false;
  bool statsqueryTried_ = false;
  int grpcFailures_ = 0;
  bool usingStatsquery_ = false;
  std::optional<StatsFailureMark> lastFailure_;
  std::vector<async::MonoTime> inFlightSince_;
  std::optional<std::string> lastProbeFailureKey_;
  std::shared_ptr<CoreStatsCancelToken> cancelToken_;
};

// A source over gRPC at `address`, with the statsquery fallback when the core executable is known.
std::shared_ptr<CoreStatsSource> newCoreStatsSource(CoreApiAddress address, std::optional<std::string> executable,
                                                    CoreStatsSourceOptions options = {});

// Samples `source` once a second (every 2 s on the fallback) until its token is cancelled, the
// subscriber cancels, or three readings in a row fail; a failed reading is delivered as none.
// The sampling starts when the stream is listened to. Single subscription.
async::Stream<std::optional<TrafficSample>> statsStream(std::shared_ptr<CoreStatsSource> source,
                                                        std::optional<std::string> label);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::StatsFailureMark);
