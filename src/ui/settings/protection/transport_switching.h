#pragma once
// Changing the transport mode (the home's quick switch and the settings): the confirmation
// before the system proxy, the stored mode, and the restart of a live session so that the new
// mode takes effect. Also the port the settings screens restart a session through.
//
//   auto changed = switchTransportMode(*this, container, VpnTransportMode::proxy);
//   bool yes = co_await changed;   // false: the same mode, or the confirmation was declined

#include <functional>
#include <stdexcept>
#include <string>

#include "connection/errors/connect_source.h"
#include "core/config/plan/core_config_builder.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/log/app_log.h"

namespace Gtk {
class Widget;
}

namespace qv {

// The controller's restart of a connected session with the given source, so that settings it
// read at connect time apply; nothing while no tunnel is up. The start-up binds the
// controller's operation here; until it does, a call fails and says so.
using ReconnectToApply = std::function<async::Future<void>(ConnectSource)>;
extern const state::Provider<ReconnectToApply> reconnectToApplyPortProvider;

// A settings write nobody awaits: its failure is logged, naming the user's change.
template <class T>
async::Future<void> logFailureOf(async::Future<T> write, std::string what) {
  try {
    co_await write;
  } catch (...) {
    appLogWrite("settings", what + " failed: " + async::errorMessage(std::current_exception()), AppLogLevel::warning);
  }
}

// Tells whether a widget still exists, for work that awaits something after being started
// from it; kept in the coroutine's frame (it cannot move).
class WidgetPresence {
 public:
  explicit WidgetPresence(const Gtk::Widget& widget);
  ~WidgetPresence();
  WidgetPresence(const WidgetPresence&) = delete;
  WidgetPresence& operator=(const WidgetPresence&) = delete;
  bool present() const { return object_ != nullptr; }

 private:
  void* object_;
};

// True when the mode was changed. The same mode as the notifier's answers false at once; the
// system proxy asks first (naming the local proxy's stored port) and anything but a
// confirmation answers false. Then the mode is stored and a live tunnel restarted with the
// source transportSwitch. A failure of either reaches the caller, with the mode left as
// published.
async::Future<bool> switchTransportMode(const Gtk::Widget& context, state::ProviderContainer& container,
                                        VpnTransportMode requested);

}  // namespace qv
