/*
 * Changes the transport mode as one coroutine: compare with the current mode, confirm if the
 * target is the proxy, store, then restart the session. The widget that started it may be
 * destroyed during a wait, so its presence is checked before the dialog uses it, while the
 * container must outlive the whole run.
 */
#include "ui/settings/protection/transport_switching.h"

#include <gtkmm/widget.h>

#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/settings_list.h"
#include "ui/kit/dialogs.h"
#include "ui/settings/protection/protection_texts.h"

namespace qv {

namespace {

// The port the proxy inbound listens on at the next connect.
async::Future<std::int64_t> proxyPort(state::ProviderContainer& container) {
  // A loaded value is returned without waiting; otherwise the load is awaited. If that throws, the
  // failure is logged and the default port is used, so the confirmation can still be shown.
  const auto shown = container.read(localProxySettingsProvider);
  if (const auto* settings = shown.valueOrNull()) co_return settings->port;
  try {
    auto loading = container.read(localProxySettingsProvider.future());
    const LocalProxySettings settings = co_await loading;
    co_return settings.port;
  } catch (const std::exception& e) {
    appLogWrite("transport", std::string("local proxy settings unreadable: ") + e.what(), AppLogLevel::warning);
  }
  co_return settings::localProxyPort.defaultValue;
}

}  // namespace

WidgetPresence::WidgetPresence(const Gtk::Widget& widget) : object_(const_cast<GtkWidget*>(widget.gobj())) {
  // GLib sets object_ to null when the widget is disposed. It keeps the address of this member,
  // which is why the class cannot be copied or moved.
  g_object_add_weak_pointer(G_OBJECT(object_), &object_);
}

WidgetPresence::~WidgetPresence() {
  // A widget still alive must forget that address, or it would later write into a freed coroutine
  // frame. Once null, there is nothing to unregister.
  if (object_) g_object_remove_weak_pointer(G_OBJECT(object_), &object_);
}

async::Future<bool> switchTransportMode(const Gtk::Widget& context, state::ProviderContainer& container,
                                        VpnTransportMode requested) {
  const auto current = container.read(transportModeProvider);
  // While the mode is loading or failed there is no value to compare, so the request goes on as a
  // change.
  if (const auto* mode = current.valueOrNull(); mode && *mode == requested) co_return false;
  if (requested == VpnTransportMode::proxy) {
    const ProtectionTexts& texts = protectionTexts.pick(appLOf(context));
    // The settings are read before the screens show; should they still be loading, the
    // caller may go meanwhile, and then nothing is asked.
    const WidgetPresence caller(context);
    auto port = proxyPort(container);
    const std::int64_t shownPort = co_await port;
    if (!caller.present()) co_return false;
    auto answer = showConfirmDialog(context, proxyConfirmText(texts, shownPort), std::string(texts.proxyConfirmAction),
                                    {.title = std::string(texts.proxyConfirmTitle)});
    const bool confirmed = co_await answer;
    if (!confirmed) co_return false;
  }
  // The context may be gone from here on; only the container is used.
  auto stored = container.read(transportModeProvider.notifier())->setTransportMode(requested);
  // Awaited before the restart, so that the new session reads the new mode; if storing throws, no
  // restart happens.
  co_await stored;
  auto reconnect = container.read(reconnectToApplyPortProvider);
  auto applied = reconnect(ConnectSource::transportSwitch);
  co_await applied;
  co_return true;
}

// The failure comes as a failed future, not a throw from the call, so switchTransportMode meets it
// at its last wait, after the mode was stored.
const state::Provider<ReconnectToApply> reconnectToApplyPortProvider =
    state::provider([](state::Ref&) -> ReconnectToApply {
  return [](ConnectSource) -> async::Future<void> {
    return async::makeFailed<void>(std::make_exception_ptr(
        std::logic_error("ReconnectUnbound: no restart of the session is bound to apply a setting")));
  };
});

}  // namespace qv
