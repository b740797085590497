/*
 * Defines the defaults: a port that does nothing and a check that answers false, used until a
 * container overrides them.
 */
#include "shell/startup/session_hooks.h"

namespace qv {

const state::Provider<std::shared_ptr<SessionHookPort>> sessionHookPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<SessionHookPort> { return std::make_shared<NoSessionHookPort>(); });

const state::Provider<std::function<bool()>> isSignedInCheckProvider =
    state::provider([](state::Ref&) { return SignedInCheck([] { return false; }); });

}  // namespace qv
