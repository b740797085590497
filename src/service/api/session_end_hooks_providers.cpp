/*
 * Gives both session hooks a default that can be called and does nothing, whereas an empty
 * std::function would throw.
 */
#include "service/api/session_end_hooks.h"

namespace qv {

const state::Provider<std::function<void()>> onSessionRevokedProvider =
    state::provider([](state::Ref&) { return SessionHook([] {}); });

const state::Provider<std::function<void()>> onSessionVanishedProvider =
    state::provider([](state::Ref&) { return SessionHook([] {}); });

}  // namespace qv
