// The session health probe against a real session: the fake core as the session's core, its
// mixed inbound in proxy mode, its QueryStats counters read through the statistics source, and
// loopback check pages.
#include "probes/session_health/session_health.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "core/runner/stats_source/core_stats_source.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/async/timer.h"
#include "platform/process/process.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/loopback_server.h"
#include "support/v2ray_stats_peer.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using Json = nlohmann::json;

// A 204 lies within the 200 to 399 that count as an answer, so a page replying with this ends the
// walk over the endpoints at once.
test::Reply noContent() {
  auto reply = test::Reply::text(204, "");
  reply.headers.emplace_back("Content-Length", "0");
  return reply;
}

// The session's core: a mixed inbound routed to the "proxy" outbound, and the API whose
// counters carry what that outbound moved.
class SessionCore {
 public:
  // With an account, the mixed inbound asks for it as a password-protected local proxy does.
  explicit SessionCore(const std::string& proxyBehaviour, std::optional<ProbeProxyAccount> account = std::nullopt)
      : apiPort_(test::freeLoopbackPort()), mixedPort_(test::freeLoopbackPort()) {
    Json mixed = {{"tag", "mixed"}, {"listen", "127.0.0.1"}, {"port", mixedPort_}, {"protocol", "mixed"}};
    if (account) {
      // The extra pair of braces around the account makes nlohmann build an array holding one
      // object; with one pair less, the accounts would become a plain object.
      mixed["settings"] = {{"auth", "password"}, {"accounts", {{{"user", account->user}, {"pass", account->pass}}}}};
    }
    // The routing rule sends whatever enters "mixed" to the outbound "proxy", so a request through
    // proxyAddress() is what makes that outbound's counters grow. The "fake" section is the fake
    // core's own script: how the proxy outbound behaves, and a counter table that starts empty.
    Json config = {
        {"inbounds",
         {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort_}, {"protocol", "dokodemo-door"}}, mixed}},
        {"outbounds", {{{"tag", "proxy"}, {"protocol", "vless"}}, {{"tag", "direct"}, {"protocol", "freedom"}}}},
        {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"mixed"}}, {"outboundTag", "proxy"}}}}}},
        {"api", {{"tag", "api"}, {"services", {"StatsService"}}}},
        {"fake",
         {{"traffic", {{"outbounds", {{"proxy", proxyBehaviour}}}}}, {"stats", {{"counters", Json::object()}}}}}};
    process::SpawnOptions options;
    options.stdinData = config.dump();
    core_ = process::ChildProcess::spawn(QV_FAKE_CORE, {}, std::move(options));
    // Binding a port raises no event here, so a short tick has the loop look again.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Both ports have to accept before anything is built on them: the statistics source dials the
    // API port and the probes dial the mixed one, and an early dial would be refused.
    async::waitFor([&] { return accepts(apiPort_) && accepts(mixedPort_); }, 20s);
    g_source_remove(tick);
    source_ = newCoreStatsSource(CoreApiTcpAddress{"127.0.0.1", apiPort_}, std::nullopt);
    // The sampler is a static coroutine that gets the shared pointers by value, so it refers to no
    // SessionCore and may still be suspended when this object is gone.
    async::spawn(sampleForever(alive_, source_, latest_));
  }
  // The flag drops before the kill because waiting for the exit lets the sampler resume; it then
  // leaves its loop and stores no further reading.
  ~SessionCore() {
    *alive_ = false;
    core_->sendSignal(SIGKILL);
    async::waitFor([&] { return core_->hasExited(); }, 20s);
  }

  std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(mixedPort_); }
  // The session's traffic as the runner would hand it out: the latest good reading.
  TrafficReader reader() const {
    // The lambda holds the shared slot and not the object, and returns a copy of the newest
    // reading, which is none until the first sample has succeeded.
    return [latest = latest_] { return *latest; };
  }
  // Tests that judge byte counters call this first: a probe that finds no reading falls back to a
  // verdict on the HTTP fetch alone.
  void awaitFirstReading() {
    async::waitFor([&] { return latest_->has_value(); }, 20s);
  }

 private:
  // Tries one blocking connect on loopback, which is accepted or refused at once. If no socket
  // could be made, connect fails on the descriptor -1 and the answer is false.
  static bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  static async::Future<void> sampleForever(std::shared_ptr<bool> alive, std::shared_ptr<CoreStatsSource> source,
                                           std::shared_ptr<std::optional<SessionTraffic>> latest) {
    // The flag is looked at again after the wait for the sample, since the session may have ended
    // while the request was under way.
    while (*alive) {
      try {
        auto sampling = source->sample(std::nullopt);
        const TrafficSample sample = co_await sampling;
        if (*alive) *latest = subtractLegTraffic(sample, {}, async::currentClock().now());
      } catch (...) {
        // A sample that failed is taken again on the next round.
      }
      // The pause stands outside the try, so a core that refuses each sample is asked about ten
      // times a second and not in a tight loop. At 100 ms it is also shorter than the probe's 250
      // ms traffic poll, so a poll usually finds a newer reading.
      auto pausing = async::delay(100ms);
      co_await pausing;
    }
  }

  int apiPort_;
  int mixedPort_;
  std::shared_ptr<process::ChildProcess> core_;
  std::shared_ptr<CoreStatsSource> source_;
  // Shared with the sampler, whose coroutine frame may outlive this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::optional<SessionTraffic>> latest_ = std::make_shared<std::optional<SessionTraffic>>();
};

// The fixture holds two check pages that answer 204, a listener that plays the reachable physical
// link, and a port for the unreachable one. Each test gets a fresh set, so request counts start at
// zero.
class SessionHealthTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Tests count matching log lines, so lines left by an earlier test have to go first.
    resetAppLogForTests();
    first.on("GET", "/generate_204", noContent());
    second.on("GET", "/generate_204", noContent());
  }

  // Sets the pinned dial and the socket targets to the same answer, so a test's outcome does not
  // depend on which of the two the probe asks. The netdiag host stays empty, which means no
  // connect snapshot.
  SessionProber prober(bool physicalUp) {
    SessionProber p;
    p.endpoints = {first.url("/generate_204"), second.url("/generate_204")};
    // Up: a listener that accepts; down: a port where nothing listens.
    p.socketTargets = {{"127.0.0.1", physicalUp ? static_cast<int>(linkUp.port()) : closedPort}};
    p.physicalLink = [physicalUp] { return async::makeReady(std::optional<bool>(physicalUp)); };
    // One second in place of the default six keeps the cases that run into a limit short.
    p.httpLimit = 1s;
    p.socketLimit = 1s;
    return p;
  }

  // The probe takes the prober by reference, so it is run to its end here, while the caller's
  // often temporary prober still lives. The empty second argument stands for a session without a
  // dial-fault getter.
  SessionHealthResult probe(const SessionProber& p, std::optional<std::string> proxy, TrafficReader reader,
                            std::function<bool()> connected = [] { return true; },
                            std::optional<ProbeProxyAccount> account = std::nullopt) {
    auto probing = probeSessionHealth(p, {}, std::move(proxy), std::move(reader), ProbeScope::tunnelCarriesProbe,
                                      std::move(connected), std::move(account));
    async::runUntil(probing, 60s);
    return probing.value();
  }

  test::LoopbackServer first;
  test::LoopbackServer second;
  test::LoopbackServer linkUp;
  int closedPort = test::freeLoopbackPort();
};

// The first field of the result tells whether the failure is held against the location, so a good
// session gives false there. The byte count and the times vary per run, hence the log line is
// matched in pieces around them.
TEST_F(SessionHealthTest, ARelayedAnswerWithGrowingCountersIsVerified) {
  SessionCore core("relay");
  core.awaitFirstReading();
  const auto r = probe(prober(true), core.proxyAddress(), core.reader());
  EXPECT_EQ(r, (SessionHealthResult{false, EgressHealth::ok}));
  const auto lines = test::appLogLinesWith("[health] egress OK (verified) — proxy core forwarded +");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(test::appLogLines());
  EXPECT_NE(lines[0].find("B through the VPN leg, HTTP probe 2xx in "), std::string::npos);
  EXPECT_NE(lines[0].find("ms (probe "), std::string::npos);
  // The first page's 204 settles the fetch, so the second is not asked.
  EXPECT_EQ(first.requestCount(), 1u);
  EXPECT_EQ(second.requestCount(), 0u);
}

// The account contains a space, an at sign and a colon, characters that would break it if it were
// pasted unescaped into a proxy address. One request on the first page shows that the listener let
// the probe in.
TEST_F(SessionHealthTest, APasswordProtectedLocalProxyIsEnteredWithItsAccount) {
  const ProbeProxyAccount account{"local user", "p@ss:word"};
  SessionCore core("relay", account);
  core.awaitFirstReading();
  const auto r = probe(prober(true), core.proxyAddress(), core.reader(), [] { return true; }, account);
  EXPECT_EQ(r, (SessionHealthResult{false, EgressHealth::ok})) << ::testing::PrintToString(test::appLogLines());
  EXPECT_EQ(first.requestCount(), 1u) << second.requestCount() << ::testing::PrintToString(test::appLogLines());
}

// The exit is dead in both rounds; the physical link decides only the blame. With the link down
// the first field turns false and the log line adds that the failure is not held against the
// location.
TEST_F(SessionHealthTest, ASilentExitIsDeadAndBlamedOnlyWithThePhysicalLinkUp) {
  for (const bool physicalUp : {true, false}) {
    SCOPED_TRACE(physicalUp ? "link up" : "link down");
    // Each round expects exactly one matching line, so the line of the round before must be
    // cleared.
    resetAppLogForTests();
    SessionCore core("silent");
    core.awaitFirstReading();
    const auto r = probe(prober(physicalUp), core.proxyAddress(), core.reader());
    EXPECT_EQ(r, (SessionHealthResult{physicalUp, EgressHealth::dead}));
    const auto lines = test::appLogLinesWith("[health] NO TUNNEL EGRESS — the core wrote +");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(test::appLogLines());
    EXPECT_EQ(lines[0].rfind("error ", 0), 0u);
    EXPECT_EQ(lines[0].find("not held against the location") == std::string::npos, physicalUp) << lines[0];
  }
}

// The page answers while the proxy outbound carries nothing, which has to read as degraded and not
// as ok.
TEST_F(SessionHealthTest, AnAnswerThatMovedNoCounterIsALeak) {
  SessionCore core("relay");
  core.awaitFirstReading();
  // Straight to the page, past the core: the counters stay where they were.
  const auto r = probe(prober(true), std::nullopt, core.reader());
  EXPECT_EQ(r, (SessionHealthResult{false, EgressHealth::degraded}));
  EXPECT_EQ(test::appLogCount("[health] LEAK / FALSE-GREEN — HTTP egress works but the core forwarded 0 bytes"), 1)
      << ::testing::PrintToString(test::appLogLines());
}

// The connection reads as up for 1000 ms while the settle lasts 1200 ms, so the session is already
// gone when the probe would send its first request. The clock starts after the core is up, because
// starting it may take longer than that second.
TEST_F(SessionHealthTest, ADisconnectDuringTheSettleAbortsWithoutARequest) {
  SessionCore core("relay");
  const auto started = std::chrono::steady_clock::now();
  const auto r = probe(prober(true), core.proxyAddress(), core.reader(),
                       [started] { return std::chrono::steady_clock::now() - started < 1s; });
  EXPECT_EQ(r, (SessionHealthResult{false, EgressHealth::unknown}));
  EXPECT_TRUE(test::appLogHas("[health] probe aborted — session ended mid-probe; no honest verdict (a reading now "
                              "measures the direct path, not the tunnel) (probe "));
  EXPECT_EQ(first.requestCount() + second.requestCount(), 0u);
}

// With an empty reader a failed fetch gives unknown and not dead: without counters nothing shows
// whether the core sent bytes that got no reply.
TEST_F(SessionHealthTest, WithoutCountersTheVerdictRestsOnTheHttpProbe) {
  struct Case {
    bool pagesAnswer;
    EgressHealth health;
    std::string text;
  };
  // The answering case has to come first, since the second case switches both pages to 500 and
  // nothing switches them back.
  const std::vector<Case> cases = {
      {true, EgressHealth::ok, "[health] egress OK (unverified) — HTTP probe 2xx in "},
      {false, EgressHealth::unknown, "[health] NO EGRESS — HTTP probe failed (HTTP 500); proxy byte-counters unavailable"},
  };
  for (const auto& c : cases) {
    resetAppLogForTests();
    if (!c.pagesAnswer) {
      first.on("GET", "/generate_204", test::Reply::text(500, "down"));
      second.on("GET", "/generate_204", test::Reply::text(500, "down"));
    }
    const auto r = probe(prober(true), std::nullopt, {});
    EXPECT_EQ(r.health, c.health);
    EXPECT_TRUE(test::appLogHas(c.text)) << ::testing::PrintToString(test::appLogLines());
  }
}

// A 302 falls within 200 to 399 and counts as it stands, so the second page gets 0 requests. A 404
// or 500 moves on, and the second page's 204 makes the whole fetch ok after 1 request there.
TEST_F(SessionHealthTest, RedirectsCountAndFailuresMoveOnToTheSecondPage) {
  struct Case {
    test::Reply firstReply;
    bool ok;
    std::size_t secondRequests;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {test::Reply::redirect(302, "/elsewhere"), true, 0, std::nullopt},
      {test::Reply::text(404, "no"), true, 1, std::nullopt},
      {test::Reply::text(500, "no"), true, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // New servers per case, because request counts add up over a server's life.
    test::LoopbackServer one;
    test::LoopbackServer two;
    one.on("GET", "/generate_204", c.firstReply);
    two.on("GET", "/generate_204", noContent());
    auto p = prober(true);
    p.endpoints = {one.url("/generate_204"), two.url("/generate_204")};
    auto fetching = httpEgressProbe(p, std::nullopt);
    async::runUntil(fetching, 30s);
    EXPECT_EQ(fetching.value().ok, c.ok);
    EXPECT_EQ(two.requestCount(), c.secondRequests);
  }
  // Both failing: the last failure is the one reported.
  test::LoopbackServer one;
  one.on("GET", "/generate_204", test::Reply::text(404, "no"));
  auto p = prober(true);
  // The first page fails with a 404 and the second with a refused connection, so an error other
  // than "HTTP 404" proves that the later failure replaced the earlier one.
  p.endpoints = {one.url("/generate_204"), "http://127.0.0.1:" + std::to_string(closedPort) + "/generate_204"};
  auto fetching = httpEgressProbe(p, std::nullopt);
  async::runUntil(fetching, 30s);
  EXPECT_FALSE(fetching.value().ok);
  ASSERT_TRUE(fetching.value().error);
  EXPECT_NE(*fetching.value().error, "HTTP 404");
  // The same failing page twice pins the text of an HTTP failure. The earlier fetch has ended, so
  // the prober it refers to may be changed.
  p.endpoints = {one.url("/generate_204"), one.url("/generate_204")};
  auto twice = httpEgressProbe(p, std::nullopt);
  async::runUntil(twice, 30s);
  EXPECT_EQ(twice.value().error, std::optional<std::string>("HTTP 404"));
}

}  // namespace
}  // namespace qv
