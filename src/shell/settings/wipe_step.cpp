/*
 * Gives each sign-out wipe step a printable name, spelled exactly like its enumerator. The results
 * are string literals, so callers may keep the pointer and must not free it.
 */
#include "shell/settings/wipe_step.h"

namespace qv {

const char* toString(WipeStep step) {
  // There is no default label, so compilers that check enum switches can point out a newly added
  // step without a name.
  switch (step) {
    case WipeStep::avatarImages: return "avatarImages";
    case WipeStep::userCache: return "userCache";
    case WipeStep::subscriptionsCache: return "subscriptionsCache";
    case WipeStep::tunnel: return "tunnel";
    case WipeStep::logsAndTemp: return "logsAndTemp";
    case WipeStep::killSwitch: return "killSwitch";
    case WipeStep::pushRegistration: return "pushRegistration";
    case WipeStep::accountFootprint: return "accountFootprint";
    case WipeStep::pullMemory: return "pullMemory";
    case WipeStep::cacheKey: return "cacheKey";
    case WipeStep::pingCache: return "pingCache";
    case WipeStep::avatarFolder: return "avatarFolder";
    case WipeStep::imageCache: return "imageCache";
    case WipeStep::surveyCounters: return "surveyCounters";
    case WipeStep::supportDraft: return "supportDraft";
    case WipeStep::routingMemory: return "routingMemory";
    case WipeStep::localProxy: return "localProxy";
    case WipeStep::networkPlan: return "networkPlan";
  }
  // Reached only by a value outside the enumerators, for instance from a cast.
  return "unknown";
}

}  // namespace qv
