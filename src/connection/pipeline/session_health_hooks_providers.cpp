/*
 * Supplies the post-connect probe hooks, built from the container that reads the provider.
 */
#include "connection/pipeline/session_health_hooks.h"

namespace qv {

const state::Provider<SessionHealthHooks> sessionHealthHooksProvider =
    state::provider([](state::Ref& ref) { return postConnectProbeHooks(ref.container()); });

}  // namespace qv
