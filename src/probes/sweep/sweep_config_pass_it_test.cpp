// A sweep with the tunnel down: its transport pass over loopback listeners and its config pass
// through a real probe core (the fake core, carrying traffic) to loopback check pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "probes/config_probe/config_probe.h"
#include "probes/sweep/location_prober.h"
#include "probes/sweep/sweep_testing.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/v2ray_stats_peer.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using testing_samples::loopbackLocation;

// Unlike the sweeps with an empty prober, these go on to start a core process, so two things
// advance together: real sockets and processes in real time, the sweep's timers in virtual time.
// The check pages and listeners are members and outlive the container, which TearDown resets.
class SweepConfigPassTest : public testing_samples::SweepTest {
 protected:
  // The pages answer 204 before any probe starts, so a failed probe comes from the outbound or the
  // certificate and not from a missing page.
  void SetUp() override {
    SweepTest::SetUp();
    https.on("GET", "/generate_204", test::Reply::text(204, ""));
    plain.on("GET", "/generate_204", test::Reply::text(204, ""));
  }

  // The probe core's behaviour per outbound ("probe-out-<n>", in the sweep's order).
  void startWithProbeCore(nlohmann::json outbounds, bool trustTestCa = true) {
    ConfigProbeHooks hooks;
    hooks.coreBinaryPath = [] { return std::string(QV_FAKE_CORE); };
    // The script tells the fake core what to do with each outbound; an empty object changes none
    // of them.
    const nlohmann::json script = {{"traffic", {{"outbounds", outbounds}}}};
    hooks.coreEnvironment = [script] {
      return process::Environment{{"QV_FAKE_CORE_SCRIPT", script.dump()}, {"PATH", "/usr/bin:/bin"}};
    };
    hooks.configsDirectory = [this] { return configs.path(); };
    // The core's pid is normally remembered across runs; a test has no use for that, so both hooks
    // do nothing.
    hooks.rememberSpawnedCorePid = [](std::int64_t) {};
    hooks.forgetSpawnedCorePid = [](std::int64_t) {};
    // The https page comes first and the plain one second, which lets a probe with a refused
    // certificate still get an answer over http.
    hooks.targets = {{https.url("/generate_204"), plain.url("/generate_204")}};
    if (trustTestCa) hooks.request.trustedCaFile = https.caFile();
    auto service = std::make_shared<ConfigProbeService>(std::move(hooks));
    // Replaces the fixture's empty prober. The lambda holds the service by shared pointer, so it
    // lives as long as the override does.
    start({locationProberProvider.overrideWith([service](state::Ref&) { return LocationProber{service}; })});
  }
  std::vector<LocationEntry> threeLocations() {
    return {loopbackLocation("Amsterdam", amsterdam.port()), loopbackLocation("Berlin", berlin.port()),
            loopbackLocation("Chicago", refusedPort)};
  }
  bool sweepEnded() { return test::appLogHas("sweep completed") || test::appLogHas("sweep aborted"); }
  // Returns the first line of a sweep's end, or an empty string when there is none. The "probing"
  // line doesn't match, since the fragment needs "sweep" right after the tag.
  std::string summary() {
    for (const auto& line : test::appLogLines()) {
      if (line.find("[ping] sweep ") != std::string::npos) return line;
    }
    return "";
  }

  files::TempDir configs{"qv-sweep-configs-"};
  test::LoopbackServer https{test::LoopbackServer::Options{.https = true}};
  test::LoopbackServer plain;
  test::TcpListener amsterdam{"127.0.0.1", 0};
  test::TcpListener berlin{"127.0.0.1", 0};
  std::uint16_t refusedPort = test::freeLoopbackPort();
};

TEST_F(SweepConfigPassTest, AnsweringLocationsAreVerifiedThroughTheProbeCoreAndTheSummaryNamesTheUnreachable) {
  startWithProbeCore(nlohmann::json::object());
  setList(threeLocations());
  // The core needs real time to start. The 60 s are virtual: with up to 20 ms of real waiting per
  // 50 ms step, that is about 24 s at most before the test gives up.
  ASSERT_TRUE(drive([&] { return sweepEnded(); }, 60s)) << ::testing::PrintToString(test::appLogLines());

  const auto r = readings();
  for (const char* name : {"Amsterdam", "Berlin"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(r->at(name)->available);
    // The level tells a location verified through its configuration from one whose port merely
    // answered.
    EXPECT_EQ(r->at(name)->level, PingProbeLevel::core);
  }
  EXPECT_EQ(r->at("Chicago")->failureKind, PingFailureKind::refused);
  EXPECT_TRUE(summary().starts_with("warning [ping] sweep completed after ")) << summary();
  // Chicago's refusal counts as measured, hence 3/3, and it alone makes the line a warning. It
  // gave no transport answer, so just 2 of 3 went to the config pass.
  EXPECT_NE(summary().find("ms — measured 3/3 this pass; map now: 2 ok (2 config-verified), 1 unreachable → Chicago: "
                           "refused (socket error 111)"),
            std::string::npos)
      << summary();
  EXPECT_TRUE(test::appLogHas("config pass: 2 of 3 server(s) handed to it as their transport answers landed, 2 answered through "
                              "their actual configs"))
      << ::testing::PrintToString(test::appLogLines());
  // The first map, then at most one per 300 ms, then the last one.
  ASSERT_GE(publications.size(), 2u);
  // With two publications the loop checks nothing, as the last one may come early.
  for (std::size_t i = 1; i + 1 < publications.size(); ++i) {
    EXPECT_GE(publications[i].at - publications[i - 1].at, kSweepPublishInterval) << "publication " << i;
  }
}

TEST_F(SweepConfigPassTest, AFailedConfigProbeAndARefusedCertificateAreNotCountedAsVerified) {
  // Berlin's outbound refuses every connection; no certificate of the check page is trusted.
  startWithProbeCore({{"probe-out-2", "refuse"}}, /*trustTestCa=*/false);
  // Berlin is second in this list, which makes its outbound "probe-out-2", the one scripted to
  // refuse.
  setList(threeLocations());
  ASSERT_TRUE(drive([&] { return sweepEnded(); }, 60s)) << ::testing::PrintToString(test::appLogLines());

  const auto r = readings();
  // Answered over plain http after the refused certificate: a transport-level answer only.
  EXPECT_TRUE(r->at("Amsterdam")->available);
  EXPECT_EQ(r->at("Amsterdam")->level, PingProbeLevel::transport);
  // The port answered, the configuration did not.
  EXPECT_FALSE(r->at("Berlin")->available);
  // The config failure replaces the earlier transport success, so Berlin counts as unreachable
  // although its port is open.
  EXPECT_EQ(r->at("Berlin")->failureKind, PingFailureKind::config);
  EXPECT_EQ(r->at("Berlin")->level, PingProbeLevel::core);
  // Amsterdam is the 1 ok, at transport level; Berlin and Chicago are the 2 unreachable. The match
  // stops at the bracket, leaving out the core's own error text.
  EXPECT_NE(summary().find("map now: 1 ok but NONE config-verified — transport reachability only, which does not "
                           "prove a tunnel comes up through any of them, 2 unreachable → Berlin: config ("),
            std::string::npos)
      << summary();
}

}  // namespace
}  // namespace qv
