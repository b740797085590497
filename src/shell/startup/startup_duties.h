#pragma once
// The services the duties after the root screen reach through the root container: the geo
// database updater, and what the resume refresh invalidates.

#include <memory>

#include "core/config/geo_update/geo_database_updater.h"
#include "platform/state/state.h"
#include "shell/lifecycle/resume_refresh.h"

namespace qv {

inline constexpr auto kCacheMigrationDelay = std::chrono::seconds(5);

// The application's one geo updater, bound to this container's routing profile and geo providers.
// Kept inline here: the advanced settings screen, below the start-up module, reads it too.
inline const auto geoDatabaseUpdaterProvider = state::provider([](state::Ref& ref) {
  return std::make_shared<GeoDatabaseUpdater>(geoUpdaterOptionsFor(ref.container()));
});

// The invalidations of a refresh on resume in this container.
ResumeRefreshTargets resumeRefreshTargetsFor(state::ProviderContainer& container);

}  // namespace qv
