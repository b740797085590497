/*
 * Changes the stored transport mode and then reconnects, asking for confirmation first when the
 * proxy mode is requested. The result is false when nothing was changed and true once both steps
 * have ended.
 */
#include "ui/home/quick/transport_switching.h"

#include "shell/l10n/app_l.h"
#include "ui/home/quick/quick_texts.h"
#include "ui/kit/dialogs.h"
#include "ui/settings/state/transport_mode_setting.h"

namespace qv {

async::Future<bool> switchTransportMode(const Gtk::Widget& context, state::ProviderContainer& container,
                                        VpnTransportMode requested) {
  const auto current = container.read(transportModeProvider);
  // With no mode loaded to compare, the request goes ahead instead of counting as unchanged.
  if (const auto* mode = current.valueOrNull(); mode && *mode == requested) co_return false;
  if (requested == VpnTransportMode::proxy) {
    const QuickTexts& texts = quickTextsFor(appLOf(context));
    auto answer = showConfirmDialog(context, std::string(texts.proxyConfirmMessage),
                                    std::string(texts.proxyConfirmAction),
                                    {.title = std::string(texts.proxyConfirmTitle)});
    const bool confirmed = co_await answer;
    if (!confirmed) co_return false;
  }
  // The context may be gone from here on; only the container is used.
  auto stored = container.read(transportModeProvider.notifier())->setTransportMode(requested);
  // The mode is stored before the reconnect is even asked for, so the two cannot overlap.
  co_await stored;
  auto reconnect = container.read(reconnectToApplyPortProvider);
  auto applied = reconnect(ConnectSource::transportSwitch);
  co_await applied;
  co_return true;
}

}  // namespace qv
