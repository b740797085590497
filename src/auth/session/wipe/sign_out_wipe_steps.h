#pragma once
// The wipe's steps as this application binds them: the connection, the kill switch, the
// core's files, the location feed and its cache key, the settings of the account's areas.
// Start-up binds them (signOutCoordinatorOverride); tests make one from their container.

#include "auth/session/sign_out_coordinator.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::string_view kSubscriptionsCacheEntry = "quor.subscriptions_cache_v1";
inline constexpr std::string_view kSubscriptionsCacheConfirmedKey = "quor.subscriptions_cache_confirmed_at";
inline constexpr std::string_view kAvatarCacheFolder = "avatar";
inline constexpr std::string_view kNpsSightingsKey = "quor.nps_prompt.sightings";
inline constexpr std::string_view kNpsLastSightingKey = "quor.nps_prompt.last_sighting_ms";
inline constexpr std::string_view kSupportDraftKey = "quor.support.draft";
inline constexpr std::string_view kNetworkPlanKeys[] = {"quor.network_plan.enabled", "quor.network_plan.wifi",
                                                        "quor.network_plan.cellular", "quor.network_plan.last_kind"};

SignOutCoordinator fullSignOutCoordinator(state::ProviderContainer& container);

state::Override signOutCoordinatorOverride();

}  // namespace qv
