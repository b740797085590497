#pragma once
// A road through the real program with the internet replaced by this machine: the test's own
// executable runs again in fresh network and mount namespaces (the loopback link alone), where
// a hosts file names the hosts the program dials as 127.0.0.1 and the system's CA bundle also
// trusts the loopback servers' test CA. Root only. The program under test keeps its ordinary
// name lookup, proxy resolution and certificate checks: only what they find differs.
//
//   class MyRoadInside : public ::testing::Test { ... };     // a fixture only the outer test runs
//   TEST_F(MyRoadInside, DISABLED_Road) {
//     RoadNamespace road(scratch, {"sub.quorvane.com", "www.gstatic.com"});
//     LoopbackServer secure({.https = true, .port = 443, .certificateNames = {...}});
//     ... launch the program, which now reaches those servers by name ...
//   }
//   TEST(MyRoad, Road) {
//     QV_REQUIRE_OR_SKIP(!roadNamespacesMissing(), *roadNamespacesMissing());
//     const auto run = runInRoadNamespaces("MyRoadInside.*");
//     EXPECT_TRUE(run.passed()) << run.output;
//   }

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// What making the namespaces (and the test CA) needs and is missing here ("root", "the unshare
// program", ...), or none.
std::optional<std::string> roadNamespacesMissing();

struct RoadRun {
  int exitCode = -1;
  std::string output;  // the inner run's standard output and error together
  // The inner run ended with success, ran at least one test and skipped none (a skip there
  // would leave the road untried while the outer test passes).
  bool passed() const;
};

// Runs this executable again inside fresh network and mount namespaces with the loopback up,
// with only the tests `gtestFilter` matches (disabled ones included) and with
// insideRoadNamespaces() true there.
RoadRun runInRoadNamespaces(const std::string& gtestFilter);

// True in a run that runInRoadNamespaces started.
bool insideRoadNamespaces();

// Inside the namespaces: checks that the loopback is the only link, gives the namespace an
// address on a link that leads nowhere (a machine with the loopback alone counts as offline to
// name lookups), then bind-mounts over /etc/hosts a file that gives 127.0.0.1 to localhost and
// every one of `hosts`, and over the system's CA bundle one that adds the test CA
// (support/loopback_server.h) to it. Both files are written into `scratchDir`. The link and the
// mounts end with the namespace. Throws std::runtime_error when a step fails, naming it.
class RoadNamespace {
 public:
  RoadNamespace(const std::string& scratchDir, const std::vector<std::string>& hosts);

  static constexpr const char* kLinkName = "qv-road0";
  static constexpr const char* kPeerLinkName = "qv-road1";
  static constexpr const char* kLinkAddress = "10.250.0.1/30";
  // The system's CA bundle that was replaced.
  static constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
};

}  // namespace qv::test
