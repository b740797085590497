#pragma once
// A fresh check of the failover candidates while the tunnel is up: one config pass whose probe
// core binds every outbound to the physical interface, so each candidate is asked through its
// own configuration past the tunnel.
//
//   auto measuring = measureFailoverCandidates(service, memo, entries, gone, stop);
//   std::optional<FailoverAnswers> answers = co_await measuring;   // none: could not run

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "locations/model/location_entry.h"
#include "platform/async/future.h"
#include "probes/best/best_location.h"

namespace qv {

class ConfigProbeService;
class EgressInterfaceMemo;

// The candidates that answered, in the order their answers came, with the first request's ms.
using FailoverAnswers = std::vector<LocationPick>;

// None when there is no service or physical interface, when `disposed` turned true before the
// pass, or when no candidate was reported (the probe core did not come up, the pass stopped
// first); otherwise the answers, empty when every reported candidate stayed silent. `stop` ends
// the pass early (the session left connected, the app is quitting). Never fails on a probe
// problem: the pass logs those itself.
async::Future<std::optional<FailoverAnswers>> measureFailoverCandidates(std::shared_ptr<ConfigProbeService> service,
                                                                        std::shared_ptr<EgressInterfaceMemo> memo,
                                                                        std::vector<LocationEntry> candidates,
                                                                        std::function<bool()> disposed,
                                                                        std::function<bool()> stop);

}  // namespace qv
