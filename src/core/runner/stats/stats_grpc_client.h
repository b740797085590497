#pragma once
// Reads the core's traffic counters with one QueryStats call over a kept cleartext HTTP/2
// connection to its API port.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner/stats/stats_types.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

// The statistics method of the core we ship.
inline constexpr std::string_view kQueryStatsPath = "/xray.app.stats.command.StatsService/QueryStats";

class StatsGrpcClient {
 public:
  // `methodPath` is the gRPC method to call; other cores of the same family serve the same
  // messages under their own package name.
  explicit StatsGrpcClient(CoreApiAddress address, std::string methodPath = std::string(kQueryStatsPath),
                           async::Clock& clock = async::currentClock());
  ~StatsGrpcClient();
  StatsGrpcClient(const StatsGrpcClient&) = delete;
  StatsGrpcClient& operator=(const StatsGrpcClient&) = delete;

  const CoreApiAddress& address() const;
  // A connection is held (it may still turn out to be broken at the next call).
  bool hasConnection() const;

  // At most two attempts of 2 s each, a fresh connection for the second. The error of the
  // second attempt passes on.
  async::Future<std::vector<StatsCounter>> queryStatsWithRetry();

  // One attempt without a limit of its own. Fails with QueryStatsFailure (a gRPC status other
  // than 0), StatsFormatError (an unreadable reply), h2::SocketError, h2::H2Error,
  // async::TimeoutError (connect), async::CancelledError (through `token`).
  async::Future<std::vector<StatsCounter>> queryStats(async::CancelToken token = {});

  // Drops the connection: a call that starts meanwhile opens a new one. Never fails.
  async::Future<void> close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv
