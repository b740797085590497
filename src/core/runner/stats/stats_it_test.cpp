// The statistics client against real peers on loopback: the scripted nghttp2 peer, Debian's
// v2ray, and real programs standing in for the core's statsquery command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/runner/stats/outbound_totals.h"
#include "core/runner/stats/stats_failure.h"
#include "core/runner/stats/stats_grpc_client.h"
#include "core/runner/stats/statsquery.h"
#include "support/grpc_stats_peer.h"
#include "platform/async/async.h"
#include "platform/h2/h2.h"

#include "support/v2ray_stats_peer.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::GrpcStatsPeer;
using test::GrpcStatsReply;

CoreApiTcpAddress addressOf(const GrpcStatsPeer& peer) { return {"127.0.0.1", peer.port()}; }

// Runs the call to its end and returns the error's message, with its class written to cls. When
// the call succeeds, cls keeps its old value, so callers start with an empty string.
std::string failureOf(const async::Future<std::vector<StatsCounter>>& f, std::string* cls) {
  try {
    async::runUntil(f);
  } catch (const std::exception& e) {
    *cls = classifyStatsFailure(std::current_exception());
    return e.what();
  }
  return "(no error)";
}

TEST(StatsClientAgainstPeer, SendsTheCallAsTheCoreExpectsAndSumsTheCounters) {
  GrpcStatsPeer peer;
  GrpcStatsReply reply;
  reply.counters = {{"outbound>>>srv-001>>>traffic>>>downlink", 5000},
                    {"outbound>>>direct>>>traffic>>>downlink", 700},
                    {"outbound>>>fragment>>>traffic>>>uplink", 40},
                    {"outbound>>>srv-001>>>traffic>>>uplink", -3}};
  peer.setDefaultReply(reply);
  StatsGrpcClient client(addressOf(peer));

  const auto counters = async::runUntil(client.queryStatsWithRetry());
  ASSERT_EQ(counters.size(), 4u);
  EXPECT_EQ(counters[3], (StatsCounter{"outbound>>>srv-001>>>traffic>>>uplink", -3}));
  const auto totals = sumOutboundTraffic(counters);
  // Both downlinks count here, 5000 + 700; the exit sum below leaves out the 700 of "direct".
  EXPECT_EQ(totals.downAll, 5700);
  EXPECT_EQ(totals.downExit, 5000);

  const auto calls = peer.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {":method", "POST"},
      {":scheme", "http"},
      {":authority", "127.0.0.1:" + std::to_string(peer.port())},
      {":path", "/xray.app.stats.command.StatsService/QueryStats"},
      {"content-type", "application/grpc"},
      {"te", "trailers"}};
  EXPECT_EQ(calls[0].headers, expected);
  // The gRPC prefix is a zero flag and the big-endian length 10, followed by field 1 (0x0A),
  // length 8 and "outbound": 5 + 2 + 8 = 15 bytes. The explicit size is needed because the literal
  // contains zero bytes, which would end it early.
  EXPECT_EQ(calls[0].body, std::string("\0\0\0\0\x0A\x0A\x08outbound", 15));

  // Later calls reuse the kept connection.
  async::runUntil(client.queryStats());
  async::runUntil(client.queryStatsWithRetry());
  // One call from the first query and one from each of the two later ones, all over a single
  // connection.
  EXPECT_EQ(peer.calls().size(), 3u);
  EXPECT_EQ(peer.connectionsAccepted(), 1);
  async::runUntil(client.close());
  EXPECT_FALSE(client.hasConnection());
}

TEST(StatsClientAgainstPeer, ReportsStatusesAndBrokenReplies) {
  struct Case {
    const char* what;
    GrpcStatsReply reply;
    const char* message;
    const char* cls;
  };
  // Builds a reply with exactly these fields; a missing status means the peer sends none, which
  // differs from sending "0".
  auto make = [](GrpcStatsReply::Kind kind, std::optional<std::string> status, std::optional<std::string> message,
                 std::optional<std::string> raw = std::nullopt) {
    GrpcStatsReply r;
    r.kind = kind;
    r.grpcStatus = std::move(status);
    r.grpcMessage = std::move(message);
    r.rawBody = std::move(raw);
    return r;
  };
  using K = GrpcStatsReply::Kind;
  // The first three cases fail on the status, before the body is parsed. The last one sends status
  // 0 so that the frame is reached: its prefix declares 0x14 = 20 bytes, but only 12 follow.
  const std::vector<Case> cases = {
      {"status in trailers", make(K::normal, "14", "unavailable"), "QueryStats failed: grpc-status=14 — unavailable",
       "grpc status 14"},
      {"trailers-only error", make(K::trailersOnly, "12", "unknown service"),
       "QueryStats failed: grpc-status=12 — unknown service", "grpc status 12"},
      {"no status at all", make(K::normal, std::nullopt, std::nullopt), "QueryStats failed: grpc-status=(absent)",
       "grpc status (absent)"},
      {"truncated frame", make(K::normal, "0", std::nullopt, std::string("\0\0\0\0\x14", 5) + std::string(12, 'a')),
       "truncated gRPC frame: declared 20, got 12", "malformed reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own peer, so the counts of calls and connections below start from zero.
    GrpcStatsPeer peer;
    peer.setDefaultReply(c.reply);
    StatsGrpcClient client(addressOf(peer));
    std::string cls;
    EXPECT_EQ(failureOf(client.queryStatsWithRetry(), &cls), c.message);
    EXPECT_EQ(cls, c.cls);
    // Both attempts were made, each on a fresh connection.
    EXPECT_EQ(peer.calls().size(), 2u);
    EXPECT_EQ(peer.connectionsAccepted(), 2);
    // The connection is dropped after the second failure as well as between the attempts.
    EXPECT_FALSE(client.hasConnection());
  }
}

TEST(StatsClientAgainstPeer, TrailersOnlyOkIsAnEmptyReading) {
  GrpcStatsPeer peer;
  GrpcStatsReply reply;
  // The status then arrives in the header block and there is no body, so this covers readReply's
  // look into the headers.
  reply.kind = GrpcStatsReply::Kind::trailersOnly;
  peer.setDefaultReply(reply);
  StatsGrpcClient client(addressOf(peer));
  const auto counters = async::runUntil(client.queryStatsWithRetry());
  EXPECT_TRUE(counters.empty());
  EXPECT_EQ(sumOutboundTraffic(counters), OutboundTotals{});
}

TEST(StatsClientAgainstPeer, RetriesOnAFreshConnectionAfterThePeerClosesMidStream) {
  GrpcStatsPeer peer;
  GrpcStatsReply broken;
  broken.kind = GrpcStatsReply::Kind::closeMidStream;
  broken.counters = {{"outbound>>>srv-001>>>traffic>>>uplink", 1}};
  GrpcStatsReply good;
  good.counters = {{"outbound>>>srv-001>>>traffic>>>uplink", 77}};
  // The scripted reply serves the first call only; the retry falls through to the default reply,
  // so a result of 77 rather than 1 shows that the second attempt answered.
  peer.script({broken});
  peer.setDefaultReply(good);
  StatsGrpcClient client(addressOf(peer));
  const auto counters = async::runUntil(client.queryStatsWithRetry());
  EXPECT_EQ(counters, (std::vector<StatsCounter>{{"outbound>>>srv-001>>>traffic>>>uplink", 77}}));
  EXPECT_EQ(peer.connectionsAccepted(), 2);

  // A single attempt lets the broken stream's error through.
  peer.script({broken});
  std::string cls;
  failureOf(client.queryStats(), &cls);
  // How the broken stream surfaces depends on whether the client first notices the lost stream,
  // the closed socket or a failed new connect, so several classes are accepted.
  EXPECT_TRUE(cls == "h2 transport" || cls == "socket error" || cls == "refused") << cls;
}

TEST(StatsClientAgainstPeer, AStalledAttemptRunsOutAtTwoSecondsAndTheSecondAnswers) {
  GrpcStatsPeer peer;
  GrpcStatsReply stall;
  stall.kind = GrpcStatsReply::Kind::stall;
  GrpcStatsReply good;
  good.counters = {{"outbound>>>srv-001>>>traffic>>>downlink", 9}};
  peer.script({stall});
  peer.setDefaultReply(good);
  // Time stands still on this clock until the test advances it, so the limit can be checked to the
  // millisecond without real waiting.
  async::TestClock clock;
  StatsGrpcClient client(addressOf(peer), std::string(kQueryStatsPath), clock);
  auto result = client.queryStatsWithRetry();
  // The request must have reached the peer before time moves; otherwise the jump could run out the
  // 800 ms connect timeout instead of the attempt limit.
  async::waitFor([&] { return peer.calls().size() == 1; });
  clock.advance(1999ms);
  // Gives work that is due a chance to run, so that a limit firing too early would show in the
  // next check.
  async::runPending();
  EXPECT_FALSE(result.isReady());
  // 1999 + 1 reaches the 2000 ms limit exactly, which ends the stalled attempt and lets the retry
  // begin.
  clock.advance(1ms);
  const auto counters = async::runUntil(result);
  EXPECT_EQ(counters, (std::vector<StatsCounter>{{"outbound>>>srv-001>>>traffic>>>downlink", 9}}));
  EXPECT_EQ(peer.connectionsAccepted(), 2);
}

TEST(StatsClientAgainstPeer, BothAttemptsStalledGiveATimeout) {
  GrpcStatsPeer peer;
  GrpcStatsReply stall;
  stall.kind = GrpcStatsReply::Kind::stall;
  peer.setDefaultReply(stall);
  async::TestClock clock;
  StatsGrpcClient client(addressOf(peer), std::string(kQueryStatsPath), clock);
  auto result = client.queryStatsWithRetry();
  async::waitFor([&] { return peer.calls().size() == 1; });
  clock.advance(2s);
  // The second attempt's limit counts from its own start at 2 s, so it must be under way before
  // the clock moves on to 4 s. Advancing earlier would leave it without a timeout.
  async::waitFor([&] { return peer.calls().size() == 2; });
  clock.advance(2s);
  std::string cls;
  failureOf(result, &cls);
  EXPECT_EQ(cls, "timeout");
  EXPECT_FALSE(client.hasConnection());
}

using test::freeLoopbackPort;

TEST(StatsClientAgainstPeer, NothingListeningIsRefused) {
  StatsGrpcClient client(CoreApiTcpAddress{"127.0.0.1", freeLoopbackPort()});
  std::string cls;
  failureOf(client.queryStatsWithRetry(), &cls);
  // The retry is refused as well, and it is the second error that gets classified here.
  EXPECT_EQ(cls, "refused");
}

using V2ray = test::V2rayStatsPeer;

TEST(StatsClientAgainstV2ray, ReadsTheCountersThroughItsMethodPath) {
  V2ray core;
  StatsGrpcClient client(CoreApiTcpAddress{"127.0.0.1", core.port()},
                         "/v2ray.core.app.stats.command.StatsService/QueryStats");
  // Stays empty until one query succeeds, which is also what ends the loop; 200 refused tries add
  // up to at least 10 s of pauses.
  std::optional<std::vector<StatsCounter>> counters;
  // The core needs a moment before its API listens; a refused connect means "not yet".
  for (int attempt = 0; attempt < 200 && !counters; ++attempt) {
    try {
      counters = async::runUntil(client.queryStatsWithRetry());
    } catch (const h2::SocketError& e) {
      // Only a refused connect is worth another try; other socket errors end the test at once
      // instead of using up the loop.
      if (!isRefusedErrno(e.code())) throw;
      async::runUntil(async::delay(50ms));
    }
  }
  // Stops the test here if the core never answered, since the lines below dereference the value.
  ASSERT_TRUE(counters.has_value());
  // The API's own traffic runs through its "api" outbound: it is summed, but not as exit traffic.
  for (int call = 0; call < 3; ++call) counters = async::runUntil(client.queryStatsWithRetry());
  const auto totals = sumOutboundTraffic(*counters);
  EXPECT_EQ(totals.downExit, 0);
  EXPECT_EQ(totals.upExit, 0);
  // The request carries the pattern "outbound", so counters of other kinds should not come back.
  for (const auto& c : *counters) EXPECT_TRUE(c.name.starts_with("outbound>>>")) << c.name;
  EXPECT_TRUE(client.hasConnection());

  // The core we ship answers under another package: v2ray has no such method.
  StatsGrpcClient wrongPath(CoreApiTcpAddress{"127.0.0.1", core.port()});
  std::string cls;
  failureOf(wrongPath.queryStatsWithRetry(), &cls);
  // 12 is gRPC's UNIMPLEMENTED, the answer to an unknown service or method.
  EXPECT_EQ(cls, "grpc status 12");
}

// A program in the place of the core that prints what its statsquery would and exits.
class FakeCoreProgram {
 public:
  explicit FakeCoreProgram(const std::string& script) {
    // mkdtemp writes the generated name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qv-statsquery-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "xray";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(path_) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  // The script goes with the object, so a FakeCoreProgram must live until the run that uses it has
  // ended.
  ~FakeCoreProgram() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST(StatsqueryWithRealPrograms, ReadsOutputAndJudgesExitsAndSpawnFailures) {
  // The script checks its first five arguments and exits with 7 on a mismatch, so a changed
  // command line fails the run instead of printing counters.
  FakeCoreProgram good(
      R"(test "$1 $2 $3 $4 $5" = "api statsquery --server=127.0.0.1:4321 -reset=false -pattern=outbound" || exit 7
printf '{"stat":[{"name":"outbound>>>srv-002>>>traffic>>>uplink","value":"123"}]}\n')");
  const auto out = async::runUntil(runStatsquery(good.path(), CoreApiTcpAddress{"127.0.0.1", 4321}));
  // The value is a JSON string here, so it passes through parseDecimal; srv-002 is not a local tag
  // and therefore counts as exit traffic.
  EXPECT_EQ(parseStatsqueryOutput(out).upExit, 123);

  // The program's own words go to stderr; the expected error text below holds the exit code but
  // not those words.
  FakeCoreProgram failing("echo 'failed to dial' >&2; exit 1");
  auto failed = runStatsquery(failing.path(), CoreApiTcpAddress{"127.0.0.1", 4321});
  try {
    async::runUntil(failed);
    ADD_FAILURE() << "no error";
  } catch (const StatsStateError& e) {
    EXPECT_STREQ(e.what(), "xray api statsquery exited 1");
    EXPECT_EQ(classifyStatsFailure(std::current_exception()), "statsquery exit 1");
  }

  // No program exists at this path, so the failure comes from starting it and there is no exit
  // code to report.
  auto missing = runStatsquery(std::filesystem::path("/nonexistent/qv/xray"), CoreApiTcpAddress{"127.0.0.1", 4321});
  try {
    async::runUntil(missing);
    ADD_FAILURE() << "no error";
  } catch (const std::exception&) {
    EXPECT_EQ(classifyStatsFailure(std::current_exception()), "statsquery spawn");
  }
}

}  // namespace
}  // namespace qv
