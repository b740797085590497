#pragma once
// Whether the machine has any network connection, as NetworkManager reports it on the system
// bus: its connectivity state, read at start and again at each change it announces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/stream.h"
#include "platform/dbus/dbus.h"
#include "platform/state/state.h"

namespace qv {

// NetworkManager's connectivity (0 unknown, 1 none, 2 portal, 3 limited, 4 full) and primary
// connection type: online unless it reports no connection. Unknown counts as online only
// with a primary connection, since NetworkManager reports unknown when its check is off.
bool onlineFromConnectivity(std::int64_t connectivity, const std::string& primaryConnectionType);

// Yields the current state first, then each change. A missing NetworkManager reads as online,
// so that a machine without it is not shown as offline.
async::Stream<bool> watchOnlineStatus(dbus::BusType bus = dbus::BusType::system);

extern const state::StreamProvider<bool> onlineStatusProvider;

}  // namespace qv
