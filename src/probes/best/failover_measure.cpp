/*
 * Finds the physical interface first, then sends the candidates through one config pass bound to
 * it and gathers the answers by callback. The hand-off is closed from the start, so the workers
 * finish once the given list is used up.
 */
#include "probes/best/failover_measure.h"

#include "probes/config_probe/config_probe.h"
#include "probes/egress/egress_interface.h"

namespace qv {

async::Future<std::optional<FailoverAnswers>> measureFailoverCandidates(std::shared_ptr<ConfigProbeService> service,
                                                                        std::shared_ptr<EgressInterfaceMemo> memo,
                                                                        std::vector<LocationEntry> candidates,
                                                                        std::function<bool()> disposed,
                                                                        std::function<bool()> stop) {
  if (!service || !memo) co_return std::nullopt;
  auto picking = memo->egressPin();
  const std::optional<EgressPin> pin = co_await picking;
  // Asked after the wait, since the caller may have gone while the interface was looked up.
  if (disposed && disposed()) co_return std::nullopt;
  if (!pin) co_return std::nullopt;

  // Reports are counted apart from answers: three silent candidates give 3 and an empty list, a
  // core that never came up gives 0 and none.
  struct Tally {
    FailoverAnswers answers;
    std::size_t reported = 0;
  };
  auto tally = std::make_shared<Tally>();
  auto handoff = LocationHandoff::closedWith(std::move(candidates));
  auto onResult = [tally](const LocationEntry& entry, const ConfigProbeResult& result) {
    ++tally->reported;
    if (result.ms) tally->answers.push_back(LocationPick{entry.name, *result.ms});
  };
  auto passing = configProbePass(std::move(service), handoff, std::move(stop), onResult, pin->name);
  co_await passing;
  if (tally->reported == 0) co_return std::nullopt;
  co_return tally->answers;
}

}  // namespace qv
