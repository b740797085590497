/*
 * Decides whether a location list calls for a write, and performs it. The two checks are
 * synchronous and write nothing; reconcileSelectedLocation makes the choice afresh once the
 * profile has loaded, then stores the location first and the categories' exits second.
 */
#include "ui/home/locations/location_reconcile.h"

#include <set>

#include "locations/choice/location_choice.h"
#include "shell/log/app_log.h"

namespace qv {

bool needsCategoryExitReconcile(const RoutingProfileNotifier& routing, const std::vector<LocationEntry>& rows,
                                std::optional<std::int64_t> subscriptionId) {
  if (!subscriptionId) return false;
  const auto names = connectableLocationNames(rows);
  const std::set<std::string> connectable(names.begin(), names.end());
  const auto* remembered = routing.memory().categoryExitsFor(*subscriptionId);
  const auto result =
      categoryExitChanges(routing.state().categories, connectable, remembered ? *remembered : CategoryExitMap{});
  return result && (!result->additions.empty() || !result->changes.empty());
}

bool needsLocationReconcile(const RoutingProfileNotifier& routing, const std::vector<LocationEntry>& rows,
                            std::optional<std::int64_t> subscriptionId) {
  if (dialableLocationNames(rows).empty()) return false;
  const auto& selected = routing.state().selectedServer;
  const auto remembered = routing.rememberedLocationFor(subscriptionId);
  if (pickLocationFor(rows, selected, remembered)) return true;
  // The selection can stand, but the subscription remembers another location or none, so it still
  // has to be stored.
  if (subscriptionId && selected && !selected->empty() && remembered != selected) return true;
  return needsCategoryExitReconcile(routing, rows, subscriptionId);
}

// The list is taken by value because the coroutine can outlive the caller's statement, and a
// reference could dangle across a wait.
async::Future<void> reconcileSelectedLocation(std::shared_ptr<RoutingProfileNotifier> routing, std::vector<LocationEntry> rows,
                                              std::optional<std::int64_t> subscriptionId) {
  if (!routing) co_return;
  auto loading = routing->ready();
  co_await loading;
  // The notifier may have been disposed of during the wait, so this is asked before its state is
  // read.
  if (!routing->mounted()) co_return;
  if (dialableLocationNames(rows).empty()) co_return;
  const auto selected = routing->state().selectedServer;
  const auto remembered = routing->rememberedLocationFor(subscriptionId);
  // A pick wins, then the present selection, then empty, which ends the work. With A selected and
  // B picked the target is B; with no pick it stays A and is stored again without a log entry.
  const auto target = pickLocationFor(rows, selected, remembered).value_or(selected.value_or(""));
  if (target.empty()) co_return;
  if (target != selected) {
    appLogWrite("vpn-routing", locationChoiceLogText(selected, remembered, target, rows.size(), subscriptionId),
                AppLogLevel::info);
  }
  auto selecting = routing->setSelectedLocation(target, subscriptionId);
  co_await selecting;
  if (!routing->mounted()) co_return;
  auto exits = routing->reconcileCategoryExits(connectableLocationNames(rows), subscriptionId);
  co_await exits;
}

}  // namespace qv
