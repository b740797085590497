/*
 * Defines the one provider object, whose default body carries the error text for a missing
 * override.
 */
#include "features/routing/profile/routing_settings.h"

namespace qv {

const state::Provider<std::shared_ptr<prefs::PrefsStore>> routingSettingsStoreProvider =
    state::provider<std::shared_ptr<prefs::PrefsStore>>(
    state::mustOverride("routingSettingsStoreProvider: no settings store was given to the routing profile"));

}  // namespace qv
