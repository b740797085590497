#pragma once
// Changing the transport mode from the home: the confirmation before the system proxy, the
// stored mode, and the restart of a live session so that the new mode takes effect.
//
//   auto changed = switchTransportMode(*this, container, VpnTransportMode::proxy);
//   bool yes = co_await changed;   // false: the same mode, or the confirmation was declined

#include <functional>

#include "connection/errors/connect_source.h"
#include "core/config/plan/core_config_builder.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

// The controller's restart of a connected session with the given source, so that settings it
// read at connect time apply; nothing while no tunnel is up. The start-up binds the
// controller's operation here; until it does, a call fails and says so.
using ReconnectToApply = std::function<async::Future<void>(ConnectSource)>;
inline const auto reconnectToApplyPortProvider = state::provider([](state::Ref&) -> ReconnectToApply {
  return [](ConnectSource) -> async::Future<void> {
    return async::makeFailed<void>(std::make_exception_ptr(
        std::logic_error("ReconnectUnbound: no restart of the session is bound to apply a setting")));
  };
});

// True when the mode was changed. The same mode as the notifier's answers false at once; the
// system proxy asks first and anything but a confirmation answers false. Then the mode is
// stored and a live tunnel restarted with the source transportSwitch. A failure of either
// reaches the caller, with the mode left as published.
async::Future<bool> switchTransportMode(const Gtk::Widget& context, state::ProviderContainer& container,
                                        VpnTransportMode requested);

}  // namespace qv
