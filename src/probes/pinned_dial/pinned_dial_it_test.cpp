// Pinned dials against real answers of a network: a second namespace behind a veth pair that
// accepts, refuses, stays silent or says the network is unreachable (root only).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/async.h"
#include "probes/pinned_dial/pinned_dial_lab_testing.h"
#include "probes/pinned_dial/pinned_dial_worker.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using test::DialLab;

class PinnedDialNetnsTest : public testing_samples::DialLabTest {
 protected:
  static PinnedDialResult dial(const std::string& host, int port, const std::string& link,
                               std::chrono::milliseconds timeout = 3000ms) {
    return async::runUntil(pinnedDial({.host = host, .port = port, .interfaceName = link, .timeout = timeout}), 30s);
  }
};

TEST_F(PinnedDialNetnsTest, EachAnswerOfTheNetworkHasItsOutcomeAndCode) {
  // A link of near that is down: the kernel refuses at once, without the network's mark.
  lab->near.ip({"link", "add", "qv-down0", "type", "veth", "peer", "name", "qv-down1"});
  lab->near.ip({"addr", "add", "10.234.0.1/24", "dev", "qv-down0"});

  struct Case {
    std::string what;
    std::string host;
    int port;
    std::string link;
    std::chrono::milliseconds timeout;
    PinnedDialOutcome outcome;
    int code;
  };
  const std::vector<Case> cases = {
      {"listening", DialLab::kFarAddress, DialLab::kOpenPort, DialLab::kNearLink, 3000ms, PinnedDialOutcome::ok, 0},
      {"refusing", DialLab::kFarAddress, DialLab::kClosedPort, DialLab::kNearLink, 3000ms, PinnedDialOutcome::refused, 111},
      {"silent", DialLab::kFarAddress, DialLab::kSilentPort, DialLab::kNearLink, 500ms, PinnedDialOutcome::timedOut, 110},
      {"network unreachable", DialLab::kUnreachableAddress, DialLab::kOpenPort, DialLab::kNearLink, 3000ms,
       PinnedDialOutcome::networkUnreachable, 65637},
      {"host unreachable", DialLab::kUnreachableHostAddress, DialLab::kOpenPort, DialLab::kNearLink, 3000ms,
       PinnedDialOutcome::networkUnreachable, 65649},
      {"link down", "10.234.0.2", DialLab::kOpenPort, "qv-down0", 3000ms, PinnedDialOutcome::networkUnreachable, 101},
      {"no such link", DialLab::kFarAddress, DialLab::kOpenPort, "qv-missing0", 3000ms, PinnedDialOutcome::failed, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PinnedDialResult result = dial(c.host, c.port, c.link, c.timeout);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.ms.has_value(), c.outcome == PinnedDialOutcome::ok);
  }
  // The far side took the connection (its acceptor may run a moment after the dial ended).
  async::waitFor([&] { return lab->open->accepted() >= 1; });
  // The silent case ended on the worker's deadline, not on the caller's outer limit.
  EXPECT_TRUE(probeErrorTally().empty());
}

TEST_F(PinnedDialNetnsTest, AFifteenCharacterNameBindsAndSixteenDoNot) {
  const std::string fifteen = "qv-fifteen-char";
  ASSERT_EQ(fifteen.size(), 15u);
  test::linkVeth(lab->near, fifteen, "10.235.0.1/24", lab->far, "qv-f15", "10.235.0.2/24");
  test::TcpListener there("10.235.0.2", 443, &lab->far);

  EXPECT_EQ(dial("10.235.0.2", 443, fifteen).outcome, PinnedDialOutcome::ok);
  EXPECT_EQ(dial("10.235.0.2", 443, fifteen + "x"), (PinnedDialResult{std::nullopt, PinnedDialOutcome::failed, 0}));
  async::waitFor([&] { return there.accepted() == 1; });
}

TEST_F(PinnedDialNetnsTest, AConnectBarredByASecurityPolicyIsBlockedByFilter) {
  // A policy that bars this program from TCP connects holds for the thread it is set on, so
  // the worker runs on a thread of this test's own.
  std::optional<PinnedDialReply> reply;
  std::string why;
  bool denied = false;
  std::thread barred([&] {
    test::EnterNamespace there(lab->near);
    denied = test::denyTcpConnectsOfThisThread(&why);
    if (!denied) return;
    PinnedDialWorker worker(LibcSockets::linked(), [&](const PinnedDialReply& r) { reply = r; });
    worker.handleDialRequest(5, {10, 231, 0, 2}, DialLab::kOpenPort, DialLab::kNearLink, 3000);
  });
  barred.join();
  QV_REQUIRE_OR_SKIP(denied, why);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (PinnedDialReply{5, 13, 0}));  // EACCES
  EXPECT_EQ(pinnedDialResultOf({reply->code, reply->elapsedMicros}),
            (PinnedDialResult{std::nullopt, PinnedDialOutcome::blockedByFilter, 13}));
  EXPECT_EQ(lab->open->accepted(), 0);
}

}  // namespace
}  // namespace qv
