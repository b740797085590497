#pragma once
// The steps of the sign-out wipe, in the order the session controller runs them. They live
// here, below the sign-in area, because the settings list names the step that clears each
// stored key (settings_list.h).

namespace qv {

enum class WipeStep {
  avatarImages,        // the in-memory avatar pictures
  userCache,           // the cached user
  subscriptionsCache,  // the offline subscription list and its confirmation time
  tunnel,              // the connection controller's disconnect
  logsAndTemp,         // the logs and the application's temporary files
  killSwitch,          // lifting the kill switch (beside the rest, at most 2 s)
  pushRegistration,    // forgetting the push token (beside the rest)
  accountFootprint,    // every file of the core's "configs" folder
  pullMemory,          // the location feed's memory of its pulls
  cacheKey,            // the sealed location caches' key
  pingCache,           // the saved latency readings
  avatarFolder,        // the profile photos on disk
  imageCache,          // the pictures fetched over HTTP on disk (support photos, news images)
  surveyCounters,      // the satisfaction survey's counters
  supportDraft,        // the unsent support message
  routingMemory,       // remembered locations and category exits by subscription
  localProxy,          // the local proxy settings, credentials included
  networkPlan,         // the network plan settings
};

const char* toString(WipeStep step);

}  // namespace qv
