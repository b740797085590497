/*
 * Supplies the default tray port, whose icon readiness is already complete with false.
 */
#include "desktop/tray/tray_port.h"

namespace qv {

const state::Provider<std::shared_ptr<TrayPort>> trayPortProvider =
    state::provider([](state::Ref&) -> std::shared_ptr<TrayPort> { return std::make_shared<UnboundTrayPort>(); });

}  // namespace qv
