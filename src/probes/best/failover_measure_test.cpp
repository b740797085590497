// The candidate check gives none, with no probe core started, when it cannot run.
#include <gtest/gtest.h>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "probes/best/failover_measure.h"
#include "probes/config_probe/config_probe.h"
#include "probes/egress/egress_interface.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each case breaks one precondition and leaves the others whole, so the none it gets can be traced
// to that condition.
TEST(FailoverMeasure, NoServiceNoPhysicalInterfaceOrAGoneControllerGiveNone) {
  int coresStarted = 0;
  ConfigProbeHooks hooks;
  // The pass asks for the core's path before it can start one, so this count shows whether a case
  // got that far. The path leads nowhere, so even then no process would run.
  hooks.coreBinaryPath = [&coresStarted] {
    ++coresStarted;
    return std::string("/nonexistent/core");
  };
  auto service = std::make_shared<ConfigProbeService>(hooks);
  const auto withRoute = [](std::optional<std::string> device) {
    EgressSources sources;
    sources.defaultRouteDevice = [device](std::set<std::string>) { return async::makeReady(device); };
    // The interface is listed in every case; only the default route differs, so "no default route"
    // fails for the route alone.
    sources.interfaces = [] { return std::vector<Ipv4Interface>{{"eth7", 7}}; };
    return std::make_shared<EgressInterfaceMemo>(sources);
  };
  // One candidate, so an empty list is never the reason for none.
  const std::vector<LocationEntry> candidates = {testing_samples::realityLocation("B", "203.0.113.9")};
  struct Case {
    const char* name;
    std::shared_ptr<ConfigProbeService> service;
    std::shared_ptr<EgressInterfaceMemo> memo;
    bool disposed;
  };
  for (const auto& c : std::vector<Case>{{"no probe service", nullptr, withRoute("eth7"), false},
                                         {"no default route", service, withRoute(std::nullopt), false},
                                         {"the controller went meanwhile", service, withRoute("eth7"), true}}) {
    SCOPED_TRACE(c.name);
    const auto answers = async::runUntil(
        measureFailoverCandidates(c.service, c.memo, candidates, [d = c.disposed] { return d; }, [] { return false; }),
        10s);
    EXPECT_EQ(answers, std::nullopt);
  }
  EXPECT_EQ(coresStarted, 0);
}

}  // namespace
}  // namespace qv
