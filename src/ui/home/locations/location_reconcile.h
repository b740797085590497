#pragma once
// Keeps the selected location in step with the subscription the home shows: when a list
// arrives whose rows do not bear the selected location, or the subscription remembers another
// one, the home restores the remembered location (or picks the first it can connect to) and
// remembers the outcome for the subscription, together with the categories' exits.
//
//   if (needsLocationReconcile(routing, rows, id)) reconcileSelectedLocation(routing, rows, id);
//
// The routing profile sits below the location rules, so these live with the home, which knows
// both; they only use the notifier's own operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/routing/profile/routing_profile_notifier.h"
#include "locations/model/location_entry.h"
#include "platform/async/future.h"

namespace qv {

// False with no id, or when the list changes no category's exit and adds nothing to remember.
bool needsCategoryExitReconcile(const RoutingProfileNotifier& routing, const std::vector<LocationEntry>& rows,
                                std::optional<std::int64_t> subscriptionId);

// Whether the remembered location of the subscription should change for this list: false for a
// list without dialable rows; asked before reconciling, so that a rebuild writes nothing when
// nothing would change.
bool needsLocationReconcile(const RoutingProfileNotifier& routing, const std::vector<LocationEntry>& rows,
                            std::optional<std::int64_t> subscriptionId);

// Restores or picks the location for the subscription and stores it, then reconciles the
// categories' exits with the list. A change of the selected location is logged with its reason.
async::Future<void> reconcileSelectedLocation(std::shared_ptr<RoutingProfileNotifier> routing, std::vector<LocationEntry> rows,
                                              std::optional<std::int64_t> subscriptionId);

}  // namespace qv
