/*
 * Binds the idle port as default, so a quit without a session still works.
 */
#include "shell/lifecycle/quit_ports.h"

namespace qv {

const state::Provider<std::shared_ptr<QuitSessionPort>> quitSessionPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<QuitSessionPort> { return std::make_shared<IdleQuitSessionPort>(); });

}  // namespace qv
