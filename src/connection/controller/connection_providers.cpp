/*
 * Gives each of the controller's published session values its starting state: no listeners, empty
 * location sets, unknown health, no dial fault and no verdict, none of them depending on another
 * provider.
 */
#include "connection/controller/connection_providers.h"

namespace qv {

// The header's extern declarations give these const objects external linkage; without that include
// each would be local to this file.
const state::NotifierProvider<state::StateController<std::vector<ProxyListener>>> proxyListenersProvider =
    state::stateProvider([](state::Ref&) { return std::vector<ProxyListener>(); });

const state::NotifierProvider<state::StateController<CategoryLocations>> categoryLocationsProvider =
    state::stateProvider([](state::Ref&) { return CategoryLocations{}; });

const state::NotifierProvider<state::StateController<EgressHealth>> egressHealthProvider =
    state::stateProvider([](state::Ref&) { return EgressHealth::unknown; });

const state::NotifierProvider<state::StateController<std::optional<EgressDialFault>>> egressDialFaultProvider =
    state::stateProvider([](state::Ref&) { return std::optional<EgressDialFault>(); });

const state::NotifierProvider<state::StateController<std::optional<CategoryLocationVerdict>>>
    categoryLocationVerdictProvider =
    state::stateProvider([](state::Ref&) { return std::optional<CategoryLocationVerdict>(); });

}  // namespace qv
